'use strict';
// The presence heartbeat: POST /presence/heartbeat {islandId} marks the signed-in member active on
// the island and answers {"presence": {islandId, memberId, userId, lastActiveAt, presence}}.

const { data, ApiError } = require('../lib/http');
const w = require('../lib/island_world');

module.exports = function registerPresenceRoutes(router, { store }) {
  router.post('/presence/heartbeat', (ctx) => {
    const body = ctx.jsonObject();
    if (typeof body.islandId !== 'string' || !body.islandId) {
      throw new ApiError(400, 'VALIDATION_ERROR', '"islandId" must be a string.');
    }
    const { user, island, membership } = w.requireMember(ctx, body.islandId);
    const entry = {
      islandId: island.id,
      memberId: membership.id || membership.islandId,
      userId: user.id,
      presence: 'online',
      lastActiveAt: new Date().toISOString(),
      presenceSource: 'HEARTBEAT',
    };
    store.current.islandPresence = store.current.islandPresence || {};
    const list = (store.current.islandPresence[island.id] || []).filter((p) => p.userId !== user.id);
    store.current.islandPresence[island.id] = [...list, entry];
    const { presenceSource, ...presence } = entry;
    return data({ presence });
  });
};
