'use strict';
// The review side of scene patches: the island's patches and versions (newest first, paged by
// "limit" up to 50 and an opaque "cursor"), validate, approve, reject and roll back a patch, and
// restore a listed version. Each write comes legacy or as a scene mutation (lib/scene_writes);
// reject's scene-mutation form carries the Idempotency-Key but no expected version.

const { data, ApiError } = require('../lib/http');
const { sceneWrite, answer } = require('../lib/scene_writes');
const w = require('../lib/island_world');
const edit = require('../lib/scene_world_edit');
const review = require('../lib/scene_patch_review');
const { announce } = require('../namespaces/realtime');

function page(ctx, items) {
  const limit = Math.min(Math.max(Number.parseInt(ctx.query.limit ?? '50', 10) || 50, 1), 50);
  const start = ctx.query.cursor === undefined ? 0 : Number.parseInt(String(ctx.query.cursor).replace(/^c_/, ''), 10);
  if (!Number.isInteger(start) || start < 0 || start > items.length) throw new ApiError(400, 'INVALID_CURSOR', 'Unknown cursor.');
  const slice = items.slice(start, start + limit);
  return { slice, nextCursor: start + limit < items.length ? `c_${start + limit}` : null };
}

module.exports = function registerScenePatchReviewRoutes(router, services) {
  const { store } = services;
  function requireEditor(ctx, islandId) {
    return w.requireMember(ctx, islandId, { roles: w.MANAGE_SCENE, code: 'SCENE_PERMISSION_REQUIRED' });
  }

  function requirePatch(ctx) {
    const patch = edit.patchesOf(store)[ctx.params.patchId];
    if (!patch) throw new ApiError(404, 'SCENE_PATCH_NOT_FOUND', 'No such scene patch.');
    return { patch, ...requireEditor(ctx, patch.islandId) };
  }

  function touched(patch) {
    patch.updatedAt = new Date().toISOString();
    return { patch: review.patchObject(patch) };
  }

  router.get('/islands/:islandId/scene-patches', (ctx) => {
    const { island } = w.requireMember(ctx, ctx.params.islandId);
    const all = Object.values(edit.patchesOf(store)).filter((p) => p.islandId === island.id).reverse();
    const { slice, nextCursor } = page(ctx, all);
    return data({ patches: slice.map(review.patchObject), nextCursor });
  });

  router.get('/islands/:islandId/scene-versions', (ctx) => {
    const { island } = w.requireMember(ctx, ctx.params.islandId);
    const { slice, nextCursor } = page(ctx, edit.versionsOf(store, island.id).slice().reverse());
    return data({ versions: slice, nextCursor });
  });

  router.post('/scene-patches/:patchId/validate', (ctx) => {
    const { patch, island, user } = requirePatch(ctx);
    return answer(sceneWrite(ctx, store, island, user, () => {
      if (!['DRAFT', 'PREVIEW', 'PENDING_APPROVAL', 'APPROVED'].includes(patch.status)) {
        throw new ApiError(409, 'SCENE_PATCH_NOT_VALIDATABLE', `A ${patch.status} patch is not validated again.`);
      }
      if (!review.isWorldEdit(patch)) patch.validation = review.verdictOf(patch.operations);
      const result = touched(patch);
      return { ...result, validation: result.patch.validation };
    }, { plainAllowed: true }));
  });

  router.post('/scene-patches/:patchId/approve', (ctx) => {
    const { patch, island, user } = requirePatch(ctx);
    return answer(sceneWrite(ctx, store, island, user, () => {
      if (patch.status !== 'PENDING_APPROVAL') throw new ApiError(409, 'SCENE_PATCH_NOT_PENDING', 'Only a pending patch is approved.');
      if (!patch.validation.valid) throw new ApiError(409, 'SCENE_PATCH_VALIDATION_BLOCKED', 'The patch is blocked by its validation.');
      patch.status = 'APPROVED';
      announce(services, { event: 'island.scene.patch.approved', island, data: { patchId: patch.id } });
      return touched(patch);
    }, { plainAllowed: true }));
  });

  router.post('/scene-patches/:patchId/reject', (ctx) => {
    const { patch, island, user } = requirePatch(ctx);
    return answer(sceneWrite(ctx, store, island, user, () => {
      if (!['DRAFT', 'PREVIEW', 'PENDING_APPROVAL', 'APPROVED'].includes(patch.status)) {
        throw new ApiError(409, 'SCENE_PATCH_NOT_REJECTABLE', `A ${patch.status} patch cannot be rejected.`);
      }
      patch.status = 'REJECTED';
      announce(services, { event: 'island.scene.patch.rejected', island, data: { patchId: patch.id } });
      return touched(patch);
    }, { plainAllowed: true, versionless: true }));
  });

  router.post('/scene-patches/:patchId/rollback', (ctx) => {
    const { patch, island, user, membership } = requirePatch(ctx);
    return answer(sceneWrite(ctx, store, island, user, () => {
      if (patch.status !== 'COMMITTED' || !patch.restore) {
        throw new ApiError(409, 'SCENE_PATCH_NOT_COMMITTED', 'Only a committed style patch is rolled back.');
      }
      island.scenery = patch.restore.scenery;
      island.ambientProps = patch.restore.ambientProps;
      delete patch.restore;
      w.touch(store, island, { scene: true });
      patch.status = 'ROLLED_BACK';
      const result = touched(patch);
      const version = edit.recordVersion(store, island.id, {
        id: w.stableId('sv'), createdByMemberId: membership.id, source: 'ROLLBACK', title: `撤回：${patch.title}`, patchId: patch.id, createdAt: patch.updatedAt,
      });
      review.recordSnapshot(store, island, version);
      announce(services, { event: 'island.scene.patch.committed', island, data: { patchId: patch.id } });
      return { ...result, version };
    }));
  });

  router.post('/islands/:islandId/scene-versions/:versionId/restore', (ctx) => {
    const { island, user, membership } = requireEditor(ctx, ctx.params.islandId);
    return answer(sceneWrite(ctx, store, island, user, () => {
      const from = edit.versionsOf(store, island.id).find((v) => v.id === ctx.params.versionId);
      if (!from) throw new ApiError(404, 'SCENE_VERSION_NOT_FOUND', 'No such scene version.');
      const snapshot = review.snapshotsOf(store)[from.id];
      if (snapshot) review.restoreSnapshot(store, island, snapshot);
      w.touch(store, island, { scene: true });
      const version = edit.recordVersion(store, island.id, {
        id: w.stableId('sv'), createdByMemberId: membership.id, source: 'RESTORE', title: `恢复到第 ${from.versionNumber} 版`, patchId: null, createdAt: new Date().toISOString(),
      });
      version.restoredFromVersionId = from.id;
      review.recordSnapshot(store, island, version);
      announce(services, { event: 'island.scene.version.restored', island, data: { versionId: version.id } });
      return { version };
    }));
  });
};
