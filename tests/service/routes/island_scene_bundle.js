'use strict';
// An island's scene bundle, cut from the world as it is now: the sample bundle's layout with the
// island's scene version, pipeline version, buildings and decorations.

const fs = require('node:fs');
const path = require('node:path');
const { data } = require('../lib/http');
const w = require('../lib/island_world');

const TEMPLATE = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'worlds', 'sample_scene_bundle.json'), 'utf8'));

module.exports = function registerIslandSceneBundleRoutes(router, { store }) {
  router.get('/islands/:islandId/scene-bundle', (ctx) => {
    const { island } = w.requireMember(ctx, ctx.params.islandId);
    const visuals = w.visualsOf(store, island.id);
    const bundle = structuredClone(TEMPLATE);
    bundle.island = { id: island.id, name: island.name, sceneVersion: island.sceneVersion ?? 0 };
    bundle.buildings = visuals.buildings;
    bundle.decorations = visuals.decorations;
    bundle.furniture = [];
    bundle.voiceRooms = [];
    bundle.sceneGraph = null;
    delete bundle.sceneWorldState;
    bundle.sceneChangePipelineVersion = island.sceneChangePipelineVersion ?? 1;
    bundle.sceneChangePipelineRequired = false;
    return data(bundle);
  });
};
