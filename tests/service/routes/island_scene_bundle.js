'use strict';
// An island's scene bundle, cut from the world as it is now: the sample bundle's layout with the
// island's scene version, pipeline version, buildings, decorations and voice rooms. Read conditionally: the
// ETag is the digest of the bundle (so it moves with every scene write), and a request whose
// If-None-Match names the current one is answered 304 without a body. The bundle carries the
// island's scene world: the projection the service compiled from the island as it is now with its
// publication state (lib/scene_world_compiler), or a projection given to the island as a whole
// (an applied authoring candidate, a test's fixture) with the state the island keeps beside it.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { data } = require('../lib/http');
const w = require('../lib/island_world');
const { sceneVoiceRooms } = require('../lib/voice_rooms');
const { sceneWorldOf } = require('../lib/scene_world_compiler');

const TEMPLATE = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'worlds', 'sample_scene_bundle.json'), 'utf8'));

function bundleOf(store, island) {
  const visuals = w.visualsOf(store, island.id);
  const bundle = structuredClone(TEMPLATE);
  bundle.island = { id: island.id, name: island.name, sceneVersion: island.sceneVersion ?? 0 };
  bundle.buildings = visuals.buildings;
  bundle.decorations = visuals.decorations;
  bundle.furniture = [];
  bundle.voiceRooms = sceneVoiceRooms(store, island.id);
  bundle.sceneGraph = null;
  // What committed scene patches made of the scenery (lib/scene_patch_review).
  if (island.scenery) bundle.scenery = island.scenery;
  if (island.ambientProps) bundle.aiScenery.ambientProps = island.ambientProps;
  delete bundle.sceneWorldState;
  const world = sceneWorldOf(store, island);
  if (world) bundle.sceneWorld = world.projection;
  if (world && world.state) bundle.sceneWorldState = world.state;
  bundle.sceneChangePipelineVersion = island.sceneChangePipelineVersion ?? 1;
  bundle.sceneChangePipelineRequired = false;
  return bundle;
}

module.exports = function registerIslandSceneBundleRoutes(router, { store }) {
  router.get('/islands/:islandId/scene-bundle', (ctx) => {
    const { island } = w.requireMember(ctx, ctx.params.islandId);
    const bundle = bundleOf(store, island);
    const etag = `"sb-${crypto.createHash('sha256').update(JSON.stringify(bundle)).digest('hex').slice(0, 24)}"`;
    if (ctx.headers['if-none-match'] === etag) {
      return { status: 304, headers: { etag }, body: '', contentType: null };
    }
    return data(bundle, { headers: { etag } });
  });
};
