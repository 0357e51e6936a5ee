'use strict';
// The scene asset catalogue, paged: GET /scene-assets?types=A,B[&cursor=c]. The catalogue is the
// sample bundle's asset manifest plus a few more sprites (a world may replace it with
// "sceneAssets"); two items a page, the cursor is the next item's index as text.

const fs = require('node:fs');
const path = require('node:path');
const { data, ApiError } = require('../lib/http');

const TEMPLATE = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'worlds', 'sample_scene_bundle.json'), 'utf8'));
const EXTRA = [
  { id: 'asset_tree', type: 'DECORATION_SPRITE', assetKey: 'tree_round', name: '圆树', constraintsJson: { decorationType: 'TREE' } },
  { id: 'asset_sofa', type: 'FURNITURE_SPRITE', assetKey: 'sofa_soft', name: '沙发', constraintsJson: { decorationType: 'SOFA' } },
  { id: 'asset_gold', type: 'DECORATION_SPRITE', assetKey: 'gold_statue', name: '金像', isPremium: true, constraintsJson: { decorationType: 'STATUE' } },
  { id: 'asset_screening_room', type: 'VOICE_ROOM_SPRITE', assetKey: 'voice-room-screening', name: '放映厅' },
];
const PAGE_SIZE = 2;

module.exports = function registerSceneAssetRoutes(router, { store }) {
  router.get('/scene-assets', (ctx) => {
    ctx.requireUser();
    const types = typeof ctx.query.types === 'string' ? ctx.query.types.split(',').filter(Boolean) : [];
    if (!types.length) throw new ApiError(422, 'VALIDATION_ERROR', 'types is required.');
    const catalogue = store.current.sceneAssets || [...TEMPLATE.assetManifest, ...EXTRA];
    const matching = catalogue.filter((asset) => types.includes(asset.type));
    const start = ctx.query.cursor === undefined ? 0 : Number.parseInt(ctx.query.cursor, 10);
    if (!Number.isInteger(start) || start < 0) throw new ApiError(422, 'VALIDATION_ERROR', 'Invalid cursor.');
    const end = start + PAGE_SIZE;
    return data({
      assets: matching.slice(start, end),
      diagnostics: { missingAssetKeys: [], invalidAssetUrlKeys: [] },
      nextCursor: end < matching.length ? String(end) : null,
    });
  });
};
