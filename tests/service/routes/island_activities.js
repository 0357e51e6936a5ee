'use strict';
// An island's recent activity feed, newest first.

const { data, ApiError } = require('../lib/http');
const w = require('../lib/island_world');

module.exports = function registerIslandActivityRoutes(router, { store }) {
  router.get('/islands/:islandId/activities', (ctx) => {
    const { island } = w.requireMember(ctx, ctx.params.islandId);
    const text = ctx.query.limit === undefined ? '30' : String(ctx.query.limit);
    if (!/^\d+$/.test(text) || Number(text) < 1 || Number(text) > 100) {
      throw new ApiError(400, 'VALIDATION_ERROR', 'limit must be 1 to 100.');
    }
    return data({ activities: w.activitiesOf(store, island.id, Number(text)), nextCursor: null });
  });
};
