'use strict';
// An island's buildings and decorations; each write takes both forms of a scene write
// (lib/scene_writes), and one the service applied (not a replay) is announced on the island's
// realtime channel ("building.placed", "decoration.updated", ...).

const { data, ApiError } = require('../lib/http');
const { sceneWrite, answer } = require('../lib/scene_writes');
const w = require('../lib/island_world');
const { announce } = require('../namespaces/realtime');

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

module.exports = function registerIslandVisualRoutes(router, services) {
  const { store } = services;
  // Runs one write in the form its body asks for; `apply` changes the world and gives the item.
  function write(ctx, kind, apply, event) {
    const { user, island, membership } = w.requireMember(ctx, ctx.params.islandId, {
      roles: w.MANAGE_SCENE,
      code: 'SCENE_PERMISSION_REQUIRED',
    });
    const single = KINDS[kind].single;
    const written = sceneWrite(ctx, store, island, user, (body) => {
      const item = apply(body);
      w.touch(store, island, { scene: true });
      w.addActivity(store, island.id, `${single.toUpperCase()}_CHANGED`, `${user.displayName}调整了${KINDS[kind].label}`, membership.id);
      return { [single]: item };
    });
    if (!written.meta || !written.meta.idempotentReplay) {
      announce(services, { event: `${single}.${event}`, island, data: { [`${single}Id`]: written.result[single].id } });
    }
    return answer(written);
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
      }, 'placed'),
    );

    router.patch(`/islands/:islandId/${kind}/:itemId`, (ctx) =>
      write(ctx, kind, (body) => {
        const list = w.visualsOf(store, ctx.params.islandId)[kind];
        const index = list.findIndex((item) => item.id === ctx.params.itemId);
        if (index < 0) throw new ApiError(404, `${KINDS[kind].single.toUpperCase()}_NOT_FOUND`, 'No such item.');
        list[index] = updated(kind, list[index], body);
        return list[index];
      }, 'updated'),
    );
  }
};
