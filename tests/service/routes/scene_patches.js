'use strict';
// Scene patches of hand-made world edits: create a draft from edit operations, commit it. Both
// are scene-mutation writes (lib/scene_writes): an Idempotency-Key, "expectedSceneVersion" and
// "expectedPlanRevision" in the body, answered with the scene version in "meta"; a replay of a key
// answers the first result. A commit applies the operations to the island's scene world (the
// terrain and objects its projection is compiled from, or a projection it was given as a whole),
// moves the scene version and the plan revision by one and records one committed version.

const { ApiError } = require('../lib/http');
const { sceneWrite, answer } = require('../lib/scene_writes');
const w = require('../lib/island_world');
const edit = require('../lib/scene_world_edit');
const review = require('../lib/scene_patch_review');
const compiler = require('../lib/scene_world_compiler');
const { announce } = require('../namespaces/realtime');

const TITLE = '编辑岛屿世界';

module.exports = function registerScenePatchRoutes(router, services) {
  const { store } = services;
  function requireEditor(ctx, islandId) {
    return w.requireMember(ctx, islandId, { roles: w.MANAGE_SCENE, code: 'SCENE_PERMISSION_REQUIRED' });
  }

  router.post('/islands/:islandId/scene-patches', (ctx) => {
    const { user, island, membership } = requireEditor(ctx, ctx.params.islandId);
    return answer(
      sceneWrite(ctx, store, island, user, (body) => {
        if (body.source !== 'MANUAL') {
          const created = review.createPatch(store, island, membership, body);
          announce(services, { event: 'island.scene.patch.created', island, data: { patchId: created.id } });
          return { patch: review.patchObject(created) };
        }
        if (body.title !== TITLE) {
          throw new ApiError(422, 'SCENE_PATCH_INVALID', 'A world edit is a MANUAL patch with its fixed title.');
        }
        const now = new Date().toISOString();
        const patches = edit.patchesOf(store);
        const patch = {
          // Numbered per world, so that tests can name a patch's commit path before it exists.
          id: `sp_${String(Object.keys(patches).length + 1).padStart(4, '0')}`,
          islandId: island.id,
          creatorMemberId: membership.id,
          title: TITLE,
          status: 'DRAFT',
          operations: edit.readOperations(body.operations),
          baseSceneVersion: island.sceneVersion ?? 0,
          expectedPlanRevision: ctx.body.expectedPlanRevision,
          createdAt: now,
          updatedAt: now,
        };
        patches[patch.id] = patch;
        return { patch: edit.patchObject(patch) };
      }),
      201,
    );
  });

  router.post('/scene-patches/:patchId/commit', (ctx) => {
    const patch = edit.patchesOf(store)[ctx.params.patchId];
    if (!patch) throw new ApiError(404, 'SCENE_PATCH_NOT_FOUND', 'No such scene patch.');
    const { user, island, membership } = requireEditor(ctx, patch.islandId);
    const worldEdit = review.isWorldEdit(patch);
    const written = sceneWrite(ctx, store, island, user, () => {
        if (!worldEdit) return review.commitPatch(store, island, user, membership, patch);
        if (patch.status !== 'DRAFT') throw new ApiError(409, 'SCENE_PATCH_NOT_DRAFT', 'The patch was committed already.');
        if (ctx.body.expectedPlanRevision !== patch.expectedPlanRevision) {
          throw new ApiError(409, 'SCENE_WORLD_REVISION_CONFLICT', 'The patch was made on another plan revision.');
        }
        if (compiler.compiles(island)) {
          compiler.commitWorldEdit(store, island, patch.operations);
        } else if (island.sceneWorld) {
          island.sceneWorld = edit.applyOperations(island.sceneWorld, patch.operations);
          island.planRevision = island.sceneWorld.planRevision;
        } else {
          island.planRevision = (island.planRevision ?? 0) + 1;
        }
        w.touch(store, island, { scene: true });
        patch.status = 'COMMITTED';
        patch.updatedAt = new Date().toISOString();
        const version = edit.recordVersion(store, island.id, {
          id: w.stableId('sv'),
          createdByMemberId: membership.id,
          source: 'MANUAL',
          title: TITLE,
          patchId: patch.id,
          createdAt: patch.updatedAt,
        });
        review.recordSnapshot(store, island, version);
        w.addActivity(store, island.id, 'SCENE_WORLD_EDITED', `${user.displayName}编辑了岛屿世界`, membership.id);
        return { patch: edit.patchObject(patch), version };
      });
    // A committed patch is told to the island's other clients, once.
    if (!written.meta || !written.meta.idempotentReplay) {
      announce(services, { event: 'island.scene.patch.committed', island, data: { patchId: patch.id } });
    }
    return answer(written);
  });
};
