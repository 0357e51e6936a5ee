'use strict';
// The two forms of a scene write, shared by the routes that change an island's scene: the legacy
// request of islands whose scene pipeline is not version 2, and the scene-mutation request that
// carries "expectedSceneVersion" (and "expectedPlanRevision") in its body and an Idempotency-Key
// header, answered with {"data", "meta": {"sceneVersion", "idempotentReplay"}}. A repeat of a key
// answers the first result again; another body under the same key is an IDEMPOTENCY_CONFLICT; a
// stale expected version is a SCENE_VERSION_CONFLICT, and a stale expected plan revision (the
// island's scene world, lib/scene_world_compiler) a SCENE_WORLD_REVISION_CONFLICT.

const crypto = require('node:crypto');
const { data, json, ApiError } = require('./http');
const { planRevisionOf, sceneWorldOf } = require('./scene_world_compiler');

// Runs one create or edit in the form its body asks for; `apply` gets the body without the scene
// fields and gives the data of the answer. `plainAllowed`: a plain request is taken on every
// island (an edit that renames or resizes a room is no scene write). `versionless`: the
// scene-mutation form carries the Idempotency-Key but no expected version (a rejection).
function sceneWrite(ctx, store, island, user, apply, { plainAllowed = false, versionless = false } = {}) {
  const body = ctx.body === undefined ? {} : { ...ctx.jsonObject() };
  const versioned = Object.prototype.hasOwnProperty.call(body, 'expectedSceneVersion')
    || (versionless && ctx.headers['idempotency-key'] !== undefined);
  const pipeline = island.sceneChangePipelineVersion ?? 1;
  if (!versioned) {
    if (pipeline === 2 && !plainAllowed) {
      throw new ApiError(409, 'CLIENT_SCENE_CONTRACT_UPGRADE_REQUIRED', 'This island takes scene-mutation writes only.');
    }
    const result = apply(body);
    sceneWorldOf(store, island);
    return { result, meta: null };
  }
  const key = ctx.headers['idempotency-key'];
  if (typeof key !== 'string' || !key) throw new ApiError(400, 'IDEMPOTENCY_KEY_REQUIRED', 'Scene writes need an Idempotency-Key.');
  const replays = store.current.sceneMutations || (store.current.sceneMutations = {});
  const slot = `${island.id}|${user.id}|${key}`;
  const fingerprint = crypto.createHash('sha256').update(`${ctx.method} ${ctx.path} ${JSON.stringify(body)}`).digest('hex');
  if (replays[slot]) {
    if (replays[slot].fingerprint !== fingerprint) {
      throw new ApiError(409, 'IDEMPOTENCY_CONFLICT', 'This key was used for another scene write.');
    }
    return { result: replays[slot].data, meta: { sceneVersion: replays[slot].sceneVersion, idempotentReplay: true } };
  }
  if (pipeline !== 2) throw new ApiError(409, 'SCENE_EDITING_UNAVAILABLE', 'This island takes legacy writes only.');
  if (!versionless && (!Number.isInteger(body.expectedSceneVersion) || body.expectedSceneVersion !== (island.sceneVersion ?? 0))) {
    throw new ApiError(409, 'SCENE_VERSION_CONFLICT', 'The scene changed since this write was prepared.');
  }
  if (body.expectedPlanRevision !== undefined && body.expectedPlanRevision !== planRevisionOf(store, island)) {
    throw new ApiError(409, 'SCENE_WORLD_REVISION_CONFLICT', 'The scene world plan changed.');
  }
  delete body.expectedSceneVersion;
  delete body.expectedPlanRevision;
  const result = apply(body);
  // The write's scene world, compiled now: its plan revision moved when the compiled world changed.
  sceneWorldOf(store, island);
  replays[slot] = { fingerprint, data: result, sceneVersion: island.sceneVersion };
  // Writes applied (not replayed), per island: tests read it through /__control/world.
  const applied = store.current.appliedSceneWrites || (store.current.appliedSceneWrites = {});
  applied[island.id] = (applied[island.id] ?? 0) + 1;
  return { result, meta: { sceneVersion: island.sceneVersion, idempotentReplay: false } };
}

function answer({ result, meta }, status = 200) {
  return meta ? json({ data: result, meta }, { status }) : data(result, { status });
}

module.exports = { sceneWrite, answer };
