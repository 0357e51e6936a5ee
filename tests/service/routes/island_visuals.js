'use strict';
// An island's buildings and decorations. Each write has two forms: the legacy request of islands
// whose scene pipeline is not version 2, and the scene-mutation request that carries
// "expectedSceneVersion" (and "expectedPlanRevision") in its body and an Idempotency-Key header,
// answered with {"data", "meta": {"sceneVersion", "idempotentReplay"}}. A repeat of a key answers
// the first result again; a stale expected version is a SCENE_VERSION_CONFLICT.

const crypto = require('node:crypto');
const { data, json, ApiError } = require('../lib/http');
const w = require('../lib/island_world');

const KINDS = {
  buildings: { single: 'building', prefix: 'bld', label: '建筑' },
  decorations: { single: 'decoration', prefix: 'dec', label: '装饰' },
};

function invalid(message) {
  return new ApiError(422, 'VALIDATION_ERROR', message);
}

function requireText(body, key) {
  if (typeof body[key] !== 'string' || !body[key].trim()) throw invalid(`${key} must be a non-empty string.`);
  return body[key];
}

function requireNumber(body, key) {
  if (typeof body[key] !== 'number' || !Number.isFinite(body[key])) throw invalid(`${key} must be a number.`);
  return body[key];
}

function requirePoint(value, keys, name) {
  if (value === null || typeof value !== 'object') throw invalid(`${name} must be an object.`);
  for (const key of keys) requireNumber(value, key);
  return Object.fromEntries(keys.map((k) => [k, value[k]]));
}

const CAPABILITIES = { transform: true, restoreTransform: true, changeSkin: false, setLock: true, setAiLayoutAdjust: true };

function created(kind, island, body) {
  const base = {
    id: w.stableId(KINDS[kind].prefix),
    islandId: island.id,
    type: requireText(body, 'type'),
    position: requirePoint(body.position, ['x', 'y'], 'position'),
    rotation: body.rotation === undefined ? 0 : requireNumber(body, 'rotation'),
    source: 'MANUAL',
    editCapabilities: CAPABILITIES,
    isLocked: false,
    allowAiLayoutAdjust: true,
    skinProtected: true,
  };
  if (kind === 'buildings') {
    return { ...base, name: requireText(body, 'name'), size: requirePoint(body.size, ['width', 'height'], 'size') };
  }
  return {
    ...base,
    assetKey: requireText(body, 'assetKey'),
    scale: body.scale === undefined ? 1 : requireNumber(body, 'scale'),
    layer: body.layer === undefined ? 0 : Math.round(requireNumber(body, 'layer')),
    category: 'DECORATION',
  };
}

function updated(kind, item, body) {
  const next = { ...item };
  if (body.position !== undefined) next.position = requirePoint(body.position, ['x', 'y'], 'position');
  if (body.rotation !== undefined) next.rotation = requireNumber(body, 'rotation');
  if (body.isLocked !== undefined) {
    if (typeof body.isLocked !== 'boolean') throw invalid('isLocked must be a boolean.');
    next.isLocked = body.isLocked;
  }
  if (body.allowAiLayoutAdjust !== undefined) {
    if (typeof body.allowAiLayoutAdjust !== 'boolean') throw invalid('allowAiLayoutAdjust must be a boolean.');
    next.allowAiLayoutAdjust = body.allowAiLayoutAdjust;
  }
  if (kind === 'buildings') {
    if (body.size !== undefined) next.size = requirePoint(body.size, ['width', 'height'], 'size');
  } else {
    if (body.assetKey !== undefined) next.assetKey = requireText(body, 'assetKey');
    if (body.scale !== undefined) next.scale = requireNumber(body, 'scale');
    if (body.layer !== undefined) next.layer = Math.round(requireNumber(body, 'layer'));
  }
  return next;
}

module.exports = function registerIslandVisualRoutes(router, { store }) {
  // Runs one write in the form its body asks for; `apply` changes the world and gives the item.
  function write(ctx, kind, apply) {
    const { user, island, membership } = w.requireMember(ctx, ctx.params.islandId, {
      roles: w.MANAGE_SCENE,
      code: 'SCENE_PERMISSION_REQUIRED',
    });
    const body = ctx.jsonObject();
    const single = KINDS[kind].single;
    const versioned = Object.prototype.hasOwnProperty.call(body, 'expectedSceneVersion');
    const pipeline = island.sceneChangePipelineVersion ?? 1;

    if (!versioned) {
      if (pipeline === 2) {
        throw new ApiError(409, 'CLIENT_SCENE_CONTRACT_UPGRADE_REQUIRED', 'This island takes scene-mutation writes only.');
      }
      const item = apply(body);
      w.touch(store, island, { scene: true });
      w.addActivity(store, island.id, `${single.toUpperCase()}_CHANGED`, `${user.displayName}调整了${KINDS[kind].label}`, membership.id);
      return data({ [single]: item });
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
      return json({ data: replays[slot].data, meta: { sceneVersion: replays[slot].sceneVersion, idempotentReplay: true } });
    }
    if (pipeline !== 2) throw new ApiError(409, 'SCENE_EDITING_UNAVAILABLE', 'This island takes legacy writes only.');
    if (!Number.isInteger(body.expectedSceneVersion) || body.expectedSceneVersion !== (island.sceneVersion ?? 0)) {
      throw new ApiError(409, 'SCENE_VERSION_CONFLICT', 'The scene changed since this write was prepared.');
    }
    if (body.expectedPlanRevision !== undefined && body.expectedPlanRevision !== (island.planRevision ?? 0)) {
      throw new ApiError(409, 'SCENE_WORLD_REVISION_CONFLICT', 'The scene world plan changed.');
    }
    const item = apply(body);
    w.touch(store, island, { scene: true });
    w.addActivity(store, island.id, `${single.toUpperCase()}_CHANGED`, `${user.displayName}调整了${KINDS[kind].label}`, membership.id);
    const result = { [single]: item };
    replays[slot] = { fingerprint, data: result, sceneVersion: island.sceneVersion };
    // Writes applied (not replayed), per island: tests read it through /__control/world.
    const applied = store.current.appliedSceneWrites || (store.current.appliedSceneWrites = {});
    applied[island.id] = (applied[island.id] ?? 0) + 1;
    return json({ data: result, meta: { sceneVersion: island.sceneVersion, idempotentReplay: false } });
  }

  for (const kind of Object.keys(KINDS)) {
    router.get(`/islands/:islandId/${kind}`, (ctx) => {
      const { island } = w.requireMember(ctx, ctx.params.islandId);
      return data({ [kind]: w.visualsOf(store, island.id)[kind] });
    });

    router.post(`/islands/:islandId/${kind}`, (ctx) =>
      write(ctx, kind, (body) => {
        const island = store.island(ctx.params.islandId);
        const item = created(kind, island, body);
        w.visualsOf(store, island.id)[kind].push(item);
        return item;
      }),
    );

    router.patch(`/islands/:islandId/${kind}/:itemId`, (ctx) =>
      write(ctx, kind, (body) => {
        const list = w.visualsOf(store, ctx.params.islandId)[kind];
        const index = list.findIndex((item) => item.id === ctx.params.itemId);
        if (index < 0) throw new ApiError(404, `${KINDS[kind].single.toUpperCase()}_NOT_FOUND`, 'No such item.');
        list[index] = updated(kind, list[index], body);
        return list[index];
      }),
    );
  }
};
