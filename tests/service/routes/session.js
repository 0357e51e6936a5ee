'use strict';
// The session endpoints beside GET /users/me: the default-island edit, revoking every session of
// the account, and developer sign-in. The profile edit is in account_profile.js.

const { data, ApiError } = require('../lib/http');
const { currentUser } = require('../lib/present');
const { issueToken, revokeTokensOf } = require('../lib/auth');

module.exports = function registerSessionRoutes(router, { store }) {
  router.patch('/users/me/default-island', (ctx) => {
    const user = ctx.requireUser();
    const islandId = ctx.jsonObject().islandId;
    const island = typeof islandId === 'string' ? store.island(islandId) : null;
    if (!island) throw new ApiError(404, 'ISLAND_NOT_FOUND', 'No such island.');
    if (!store.membershipsOfUser(user.id).some((m) => m.islandId === island.id)) {
      throw new ApiError(403, 'ISLAND_MEMBERSHIP_REQUIRED', 'Not a member of this island.');
    }
    user.defaultIslandId = island.id;
    return data(currentUser(store, user));
  });

  // Ends every session of the account at the service: no bearer token of the user is accepted any
  // more. Hosted sessions are ended by the hosted logout (scope global) that the client sends next.
  router.delete('/auth/sessions', (ctx) => {
    const user = ctx.requireUser();
    revokeTokensOf(store, user.id);
    return data({ revoked: true });
  });

  router.post('/auth/dev-login', (ctx) => {
    const key = ctx.jsonObject().devUserKey;
    const userId = typeof key === 'string' ? (store.current.devUsers || {})[key] : undefined;
    if (!userId || !store.user(userId)) throw new ApiError(401, 'DEV_LOGIN_REFUSED', 'Unknown developer user key.');
    return data({ accessToken: issueToken(store, userId) });
  });
};
