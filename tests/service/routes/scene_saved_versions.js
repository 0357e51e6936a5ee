'use strict';
// An island's long-term saved scene versions: at most five, each naming a recorded scene version
// (lib/scene_world_edit's versions). Owners and admins (whole-island authoring) save, remove and
// restore them and decide save requests; builders (local authoring) only ask for a save. The
// restore is a scene-mutation write (lib/scene_writes) fenced by the plan revision and scene
// version the client shows; it puts back the scenery that version left and announces the restore.

const { data, ApiError } = require('../lib/http');
const { sceneWrite, answer } = require('../lib/scene_writes');
const w = require('../lib/island_world');
const edit = require('../lib/scene_world_edit');
const review = require('../lib/scene_patch_review');
const { announce } = require('../namespaces/realtime');

const LIMIT = 5;
const WHOLE_ISLAND = ['OWNER', 'ADMIN'];
const LOCAL = ['OWNER', 'ADMIN', 'BUILDER'];

function savedOf(store, islandId) {
  const all = store.current.savedSceneVersions || (store.current.savedSceneVersions = {});
  return all[islandId] || (all[islandId] = []);
}

function requestsOf(store, islandId) {
  const all = store.current.savedSceneVersionRequests || (store.current.savedSceneVersionRequests = {});
  return all[islandId] || (all[islandId] = []);
}

function savedObject({ id, sceneVersionId, title, createdAt }) {
  return { id, sceneVersionId, title, createdAt };
}

function requestObject({ id, sceneVersionId, requestedByUserId, status, decidedByUserId, decidedAt, createdAt }) {
  return { id, sceneVersionId, requestedByUserId, status, decidedByUserId, decidedAt, createdAt };
}

function requireSceneVersion(store, island, body) {
  const id = body && body.sceneVersionId;
  if (typeof id !== 'string' || !id) throw new ApiError(422, 'VALIDATION_ERROR', '"sceneVersionId" must be a non-empty string.');
  const version = edit.versionsOf(store, island.id).find((v) => v.id === id);
  if (!version) throw new ApiError(404, 'SCENE_VERSION_NOT_FOUND', 'No such scene version.');
  return version;
}

function keep(store, island, version, title) {
  const saved = savedOf(store, island.id);
  if (saved.some((s) => s.sceneVersionId === version.id)) {
    throw new ApiError(409, 'SAVED_SCENE_VERSION_EXISTS', 'This version is saved already.');
  }
  if (saved.length >= LIMIT) throw new ApiError(409, 'SAVED_SCENE_VERSION_LIMIT', 'An island keeps at most five versions.');
  const entry = { id: w.stableId('ssv'), sceneVersionId: version.id, title, createdAt: new Date().toISOString() };
  saved.unshift(entry);
  return entry;
}

module.exports = function registerSceneSavedVersionRoutes(router, services) {
  const { store } = services;
  const base = '/islands/:islandId/scene-world';

  router.get(`${base}/saved-versions`, (ctx) => {
    const { island } = w.requireMember(ctx, ctx.params.islandId);
    return data(savedOf(store, island.id).map(savedObject));
  });

  router.get(`${base}/saved-version-requests`, (ctx) => {
    const { island } = w.requireMember(ctx, ctx.params.islandId);
    return data(requestsOf(store, island.id).slice(0, 100).map(requestObject));
  });

  router.post(`${base}/saved-versions`, (ctx) => {
    const { island } = w.requireMember(ctx, ctx.params.islandId, { roles: WHOLE_ISLAND, code: 'SCENE_PERMISSION_REQUIRED' });
    const body = ctx.jsonObject();
    const version = requireSceneVersion(store, island, body);
    const title = typeof body.title === 'string' ? body.title.trim() : '';
    if (!title || [...title].length > 120) throw new ApiError(422, 'VALIDATION_ERROR', '"title" must be 1 to 120 characters.');
    return data(savedObject(keep(store, island, version, title)), { status: 201 });
  });

  router.post(`${base}/saved-version-requests`, (ctx) => {
    const { user, island } = w.requireMember(ctx, ctx.params.islandId, { roles: LOCAL, code: 'SCENE_PERMISSION_REQUIRED' });
    const version = requireSceneVersion(store, island, ctx.jsonObject());
    const requests = requestsOf(store, island.id);
    const open = requests.find((r) => r.sceneVersionId === version.id && r.status === 'PENDING');
    if (open) return data(requestObject(open));
    const request = {
      id: w.stableId('svr'), sceneVersionId: version.id, requestedByUserId: user.id, status: 'PENDING',
      decidedByUserId: null, decidedAt: null, createdAt: new Date().toISOString(),
    };
    requests.unshift(request);
    return data(requestObject(request), { status: 201 });
  });

  router.post(`${base}/saved-version-requests/:requestId/:decision`, (ctx) => {
    const { user, island } = w.requireMember(ctx, ctx.params.islandId, { roles: WHOLE_ISLAND, code: 'SCENE_PERMISSION_REQUIRED' });
    const { decision } = ctx.params;
    if (decision !== 'approve' && decision !== 'reject') throw new ApiError(404, 'NOT_FOUND', 'No such route.');
    const request = requestsOf(store, island.id).find((r) => r.id === ctx.params.requestId);
    if (!request) throw new ApiError(404, 'SAVED_VERSION_REQUEST_NOT_FOUND', 'No such save request.');
    if (request.status !== 'PENDING') throw new ApiError(409, 'SAVED_VERSION_REQUEST_DECIDED', 'The request was decided already.');
    if (decision === 'approve') {
      const version = edit.versionsOf(store, island.id).find((v) => v.id === request.sceneVersionId);
      if (!version) throw new ApiError(404, 'SCENE_VERSION_NOT_FOUND', 'No such scene version.');
      keep(store, island, version, `岛屿版本 ${version.versionNumber}`);
    }
    request.status = decision === 'approve' ? 'APPROVED' : 'REJECTED';
    request.decidedByUserId = user.id;
    request.decidedAt = new Date().toISOString();
    return data(requestObject(request));
  });

  router.delete(`${base}/saved-versions/:savedVersionId`, (ctx) => {
    const { island } = w.requireMember(ctx, ctx.params.islandId, { roles: WHOLE_ISLAND, code: 'SCENE_PERMISSION_REQUIRED' });
    const saved = savedOf(store, island.id);
    const at = saved.findIndex((s) => s.id === ctx.params.savedVersionId);
    if (at < 0) throw new ApiError(404, 'SAVED_SCENE_VERSION_NOT_FOUND', 'No such saved version.');
    saved.splice(at, 1);
    return data({ removed: true });
  });

  router.post(`${base}/saved-versions/:savedVersionId/restore`, (ctx) => {
    const { user, island, membership } = w.requireMember(ctx, ctx.params.islandId, { roles: WHOLE_ISLAND, code: 'SCENE_PERMISSION_REQUIRED' });
    return answer(sceneWrite(ctx, store, island, user, () => {
      const saved = savedOf(store, island.id).find((s) => s.id === ctx.params.savedVersionId);
      if (!saved) throw new ApiError(404, 'SAVED_SCENE_VERSION_NOT_FOUND', 'No such saved version.');
      const from = edit.versionsOf(store, island.id).find((v) => v.id === saved.sceneVersionId);
      const snapshot = from && review.snapshotsOf(store)[from.id];
      if (snapshot) review.restoreSnapshot(store, island, snapshot);
      w.touch(store, island, { scene: true });
      const version = edit.recordVersion(store, island.id, {
        id: w.stableId('sv'), createdByMemberId: membership.id, source: 'RESTORE', title: `恢复：${saved.title}`, patchId: null,
        createdAt: new Date().toISOString(),
      });
      version.restoredFromVersionId = from ? from.id : null;
      review.recordSnapshot(store, island, version);
      announce(services, { event: 'island.scene.version.restored', island, data: { versionId: version.id } });
      return { savedVersionId: saved.id, sceneVersion: island.sceneVersion };
    }));
  });
};
