'use strict';
// Scene patches beside the hand-made world edits: drafts from the stylist or the client's built-in
// draft ("LLM", "STYLE", ...), with the service's own verdict, approval, commit, rollback and the
// restore of a listed version. A committed patch changes the island's scenery (weather, time of
// day, fog, ambient props) that its scene bundle carries; a rollback puts back what it changed.

const { ApiError } = require('./http');
const w = require('./island_world');
const edit = require('./scene_world_edit');

const SCENERY_OPS = new Set(['set_scenery', 'set_weather', 'set_time_of_day', 'set_palette', 'set_lighting', 'set_fog',
  'set_soundscape', 'add_ai_ambient_prop', 'remove_ai_ambient_prop']);
const KNOWN_OPS = new Set([...SCENERY_OPS, 'adjust_manual_object_layout', 'add_manual_object', 'update_manual_object',
  'archive_manual_object', 'update_voice_room_visual', 'close_voice_room_visual', 'terrain.raise', 'terrain.lower',
  'terrain.flatten', 'surface.paint', 'placement.move', 'scene_world.upgrade_transform', 'upsert_scene_zone',
  'archive_scene_zone', 'update_scene_constraints']);

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function verdictOf(operations) {
  const blockedReasons = [];
  operations.forEach((op, i) => {
    if (!KNOWN_OPS.has(op.op)) blockedReasons.push(`Operation ${i + 1} is not supported: ${String(op.op).slice(0, 40)}`);
  });
  const warnings = operations.some((op) => op.op === 'set_fog' && Number(op.intensity) > 0.8) ? ['Dense fog hides the island.'] : [];
  return blockedReasons.length
    ? { valid: false, riskLevel: 'blocked', warnings, blockedReasons }
    : { valid: true, riskLevel: operations.length > 6 ? 'medium' : 'low', warnings, blockedReasons };
}

function readDraft(body) {
  for (const key of ['source', 'title']) {
    if (typeof body[key] !== 'string' || !body[key].trim()) throw new ApiError(422, 'VALIDATION_ERROR', `"${key}" must be a non-empty string.`);
  }
  if (!Array.isArray(body.operations) || !body.operations.length || body.operations.length > 64
      || !body.operations.every((op) => isPlainObject(op) && typeof op.op === 'string' && op.op)) {
    throw new ApiError(422, 'VALIDATION_ERROR', '"operations" must be 1 to 64 objects with an "op".');
  }
  return body;
}

// A world edit's record carries no source: it is the fixed MANUAL patch of lib/scene_world_edit.
function isWorldEdit(patch) {
  return patch.source === undefined || patch.source === 'MANUAL';
}

function patchObject(patch) {
  if (isWorldEdit(patch)) return edit.patchObject(patch);
  return {
    id: patch.id,
    islandId: patch.islandId,
    creatorMemberId: patch.creatorMemberId,
    source: patch.source,
    title: patch.title,
    prompt: patch.prompt ?? null,
    summary: patch.summary ?? null,
    status: patch.status,
    operations: patch.operations,
    preview: {
      operationCount: patch.operations.length,
      operations: patch.operations.map((op) => ({ op: op.op })),
      valid: patch.validation.valid,
      riskLevel: patch.validation.riskLevel,
    },
    validation: patch.validation,
    createdAt: patch.createdAt,
    updatedAt: patch.updatedAt,
  };
}

function createPatch(store, island, membership, body) {
  const draft = readDraft(body);
  const now = new Date().toISOString();
  const patches = edit.patchesOf(store);
  const patch = {
    id: `sp_${String(Object.keys(patches).length + 1).padStart(4, '0')}`,
    islandId: island.id,
    creatorMemberId: membership.id,
    source: draft.source,
    title: draft.title.slice(0, 120),
    prompt: typeof draft.prompt === 'string' ? draft.prompt.slice(0, 500) : null,
    summary: typeof draft.summary === 'string' ? draft.summary.slice(0, 500) : null,
    status: 'PENDING_APPROVAL',
    operations: structuredClone(draft.operations),
    createdAt: now,
    updatedAt: now,
  };
  patch.validation = verdictOf(patch.operations);
  patches[patch.id] = patch;
  return patch;
}

// What each committed version left of the island's scene, by version id, for a restore.
function snapshotsOf(store) {
  return store.current.sceneVersionSnapshots || (store.current.sceneVersionSnapshots = {});
}

// The island's scene as a version leaves it: the scenery and ambient props, and its scene world:
// the projection given to the island as a whole with the state kept beside it, or none (the
// service compiles the island's own), and the island's terrain that the compiled one grows from.
function sceneSnapshot(store, island) {
  return structuredClone({
    scenery: island.scenery ?? null,
    ambientProps: island.ambientProps ?? [],
    world: {
      projection: island.sceneWorld ?? null,
      state: island.sceneWorldState ?? null,
      terrain: store.current.sceneTerrains?.[island.id] ?? null,
    },
  });
}

function recordSnapshot(store, island, version) {
  snapshotsOf(store)[version.id] = sceneSnapshot(store, island);
}

// Puts the scene a version left back on the island; the caller then moves its scene version.
// Snapshots of a world kept before they held the scene world restore the scenery only.
function restoreSnapshot(store, island, snapshot) {
  const copy = structuredClone(snapshot);
  if (copy.scenery) island.scenery = copy.scenery;
  else delete island.scenery;
  island.ambientProps = copy.ambientProps ?? [];
  if (!copy.world) return;
  if (copy.world.projection) {
    island.sceneWorld = copy.world.projection;
    island.planRevision = copy.world.projection.planRevision;
    if (copy.world.state) island.sceneWorldState = copy.world.state;
    else delete island.sceneWorldState;
  } else {
    delete island.sceneWorld;
    delete island.sceneWorldState;
  }
  if (copy.world.terrain) {
    const terrains = store.current.sceneTerrains || (store.current.sceneTerrains = {});
    terrains[island.id] = copy.world.terrain;
  }
}

function sceneryOf(island) {
  return island.scenery || (island.scenery = { timeOfDay: 'evening' });
}

// Applies the scenery operations; returns what they replaced, for a rollback.
function applyScenery(island, operations) {
  const scenery = sceneryOf(island);
  const before = structuredClone({ scenery, ambientProps: island.ambientProps ?? [] });
  const props = island.ambientProps || (island.ambientProps = []);
  for (const op of operations) {
    switch (op.op) {
      case 'set_weather': scenery.weather = op.value; break;
      case 'set_time_of_day': scenery.timeOfDay = op.value; break;
      case 'set_soundscape': scenery.soundscape = op.value; break;
      case 'set_fog': scenery.fog = { enabled: true, intensity: op.intensity ?? op.value }; break;
      case 'set_palette': scenery.palette = op.value; break;
      case 'set_lighting': scenery.lighting = op.value; break;
      case 'set_scenery': Object.assign(scenery, op.value); break;
      case 'add_ai_ambient_prop':
        props.push({ id: op.id || w.stableId('amb'), assetKey: op.assetKey, position: op.position ?? { x: 0.5, y: 0.5 }, scale: op.scale ?? 1 });
        break;
      case 'remove_ai_ambient_prop': {
        const at = props.findIndex((p) => p.id === op.id);
        if (at < 0) throw new ApiError(409, 'SCENE_PATCH_TARGET_CONFLICT', 'An ambient prop the patch removes is gone.');
        props.splice(at, 1);
        break;
      }
      default: break;
    }
  }
  return before;
}

function requireCommittable(patch) {
  if (patch.targetConflict) throw new ApiError(409, 'SCENE_PATCH_TARGET_CONFLICT', 'An object the patch changes was changed meanwhile.');
  if (!patch.validation.valid) throw new ApiError(409, 'SCENE_PATCH_VALIDATION_BLOCKED', 'The patch is blocked by its validation.');
  if (!['DRAFT', 'PREVIEW', 'APPROVED'].includes(patch.status)) {
    throw new ApiError(409, 'SCENE_PATCH_NOT_COMMITTABLE', `A ${patch.status} patch cannot be committed.`);
  }
}

// Commits a patch that is no world edit; returns the answer's data.
function commitPatch(store, island, user, membership, patch) {
  requireCommittable(patch);
  patch.restore = applyScenery(island, patch.operations);
  w.touch(store, island, { scene: true });
  patch.status = 'COMMITTED';
  patch.updatedAt = new Date().toISOString();
  const version = edit.recordVersion(store, island.id, {
    id: w.stableId('sv'), createdByMemberId: membership.id, source: patch.source, title: patch.title, patchId: patch.id, createdAt: patch.updatedAt,
  });
  recordSnapshot(store, island, version);
  w.addActivity(store, island.id, 'SCENE_PATCH_COMMITTED', `${user.displayName}应用了场景方案`, membership.id);
  return { patch: patchObject(patch), version };
}

/**
 * target-conflict {patchId}: an object the patch changes was changed by someone else, so its
 * commit fails as SCENE_PATCH_TARGET_CONFLICT until "clear" {patchId}.
 */
function control(store, action, body) {
  const patch = edit.patchesOf(store)[body.patchId];
  if (!patch) throw new Error('No such scene patch.');
  if (action === 'target-conflict') patch.targetConflict = true;
  else if (action === 'clear') delete patch.targetConflict;
  else throw new Error(`Unknown scene-patch action ${action}.`);
  return { patchId: patch.id };
}

module.exports = { control, isWorldEdit, snapshotsOf, recordSnapshot, restoreSnapshot, verdictOf, patchObject, createPatch, commitPatch, requireCommittable, isPlainObject };
