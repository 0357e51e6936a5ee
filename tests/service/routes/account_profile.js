'use strict';
// The account profile edit: PATCH /users/me {displayName, avatarMediaId}. GET /users/me lives in
// users.js and DELETE /auth/sessions (sign out every device) in session.js.
//
// An avatar id must name a completed AVATAR asset of the user (media.js keeps the assets);
// anything else is refused with 422 AVATAR_MEDIA_INVALID, and null clears the avatar.

const { data, ApiError } = require('../lib/http');
const { currentUser } = require('../lib/present');

const ID = /^[A-Za-z0-9_-]{1,128}$/;

module.exports = function registerAccountProfileRoutes(router, services) {
  const { store } = services;

  router.patch('/users/me', (ctx) => {
    const user = ctx.requireUser();
    const body = ctx.jsonObject();
    const name = typeof body.displayName === 'string' ? body.displayName.trim() : '';
    if (!name || name.length > 40) throw new ApiError(422, 'DISPLAY_NAME_INVALID', 'Display name must be 1 to 40 characters.');
    const avatar = body.avatarMediaId;
    if (avatar !== null && avatar !== undefined) {
      if (typeof avatar !== 'string' || !ID.test(avatar)) {
        throw new ApiError(422, 'VALIDATION_ERROR', 'avatarMediaId must be an id or null.');
      }
      // An unchanged avatar stays valid even when the asset is not known here (seeded worlds).
      if (avatar !== user.avatarMediaId) {
        const asset = services.mediaAssets ? services.mediaAssets.get(avatar) : undefined;
        if (!asset || asset.ownerUserId !== user.id || asset.kind !== 'AVATAR' || asset.status !== 'COMPLETED') {
          throw new ApiError(422, 'AVATAR_MEDIA_INVALID', 'The avatar must be a completed avatar asset of the user.');
        }
      }
    }
    user.displayName = name;
    user.avatarMediaId = avatar ?? null;
    return data(currentUser(store, user));
  });
};
