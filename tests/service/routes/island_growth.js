'use strict';
// An island's growth profile, read conditionally: the ETag is the digest of the profile, and a
// request whose If-None-Match names the current one is answered 304 without a body.

const crypto = require('node:crypto');
const { data, ApiError } = require('../lib/http');
const w = require('../lib/island_world');

module.exports = function registerIslandGrowthRoutes(router, { store }) {
  router.get('/islands/:islandId/growth', (ctx) => {
    const { island } = w.requireMember(ctx, ctx.params.islandId);
    const growth = store.current.islandGrowth?.[island.id];
    if (!growth) throw new ApiError(404, 'ISLAND_GROWTH_NOT_FOUND', 'No growth for this island.');
    if (growth.disabled) throw new ApiError(409, growth.disabled, 'Growth is not available for this island.');
    const etag = `"g-${crypto.createHash('sha256').update(JSON.stringify(growth)).digest('hex').slice(0, 20)}"`;
    if (ctx.headers['if-none-match'] === etag) {
      return { status: 304, headers: { etag }, body: '', contentType: null };
    }
    return data(growth, { headers: { etag } });
  });
};
