'use strict';
// Bearer tokens of the service API. For now a token is valid when the world's "tokens" map names
// a user for it; `issueToken` adds one at run time. Hosted sign-in replaces or extends
// `resolveBearer`, and every route goes through `requireUser`, so nothing else has to change.

const crypto = require('node:crypto');
const { ApiError } = require('./http');

function bearerToken(req) {
  const header = req.headers.authorization;
  if (typeof header !== 'string') return null;
  const m = /^Bearer\s+(\S+)\s*$/i.exec(header);
  return m ? m[1] : null;
}

/**
 * The principal of a request's bearer token, or null when it has none or an unknown one.
 * @returns {{token: string, userId: string} | null}
 */
function resolveBearer(req, store) {
  const token = bearerToken(req);
  if (!token) return null;
  const userId = store.current.tokens[token];
  return typeof userId === 'string' && userId ? { token, userId } : null;
}

/** The signed-in user record; throws the 401 failure when there is none. */
function requireUser(req, store) {
  const principal = resolveBearer(req, store);
  const user = principal ? store.user(principal.userId) : null;
  if (!user) throw new ApiError(401, 'UNAUTHENTICATED', 'A valid bearer token is required.');
  return user;
}

function issueToken(store, userId) {
  const token = `vt_${crypto.randomBytes(18).toString('base64url')}`;
  store.current.tokens[token] = userId;
  return token;
}

function revokeTokensOf(store, userId) {
  for (const [token, owner] of Object.entries(store.current.tokens)) {
    if (owner === userId) delete store.current.tokens[token];
  }
}

module.exports = { bearerToken, resolveBearer, requireUser, issueToken, revokeTokensOf };
