'use strict';
// Assisted authoring on an island's scene world, under "/islands/:islandId/scene-world": the
// availability by role (whole island for owners and admins, local for builders) with the quotas on
// the service clock, jobs created once per client request id, looked up and cancelled by that id,
// their detail (with the candidate of lib/authoring_candidate while it can be previewed), cancel,
// discard at the expected revision, apply through the scene-mutation envelope (announced to the
// island's clients) and its receipt by idempotency key, the caller's recovery overview and the
// quality view. A caller sees only the jobs they created. The job model and its clock are
// lib/authoring.js.

const { ApiError, data } = require('../lib/http');
const w = require('../lib/island_world');
const a = require('../lib/authoring');
const { baseProjection, generateCandidate } = require('../lib/authoring_candidate');
const edit = require('../lib/scene_world_edit');
const review = require('../lib/scene_patch_review');
const { sceneWrite, answer } = require('../lib/scene_writes');
const { announce } = require('../namespaces/realtime');
// An idea and its apply are fenced by the island's scene world as it is now.
const { planRevisionOf, sceneWorldOf } = require('../lib/scene_world_compiler');

const BASE = '/islands/:islandId/scene-world';
const WORKFLOWS = `${BASE}/authoring-workflows`;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const CREATE_KEYS = ['clientRequestId', 'mode', 'prompt', 'expectedSceneVersion', 'expectedPlanRevision'];

function invalid(message) {
  return new ApiError(422, 'SCENE_WORLD_AUTHORING_REQUEST_INVALID', message);
}

const isVersion = (value) => Number.isSafeInteger(value) && value >= 0;

function isPrompt(value) {
  // 1 to 1000 UTF-16 code units, no control characters but tab, line feed and carriage return.
  return typeof value === 'string' && value.length >= 1 && value.length <= 1000 && !/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/.test(value);
}

function readScope(value, projection) {
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw invalid('A local idea needs a scope.');
  if (value.type === 'RADIUS') {
    const keys = Object.keys(value).sort().join(',');
    const finite = ['x', 'z', 'radius'].every((k) => typeof value[k] === 'number' && Number.isFinite(value[k]));
    if (keys !== 'radius,type,x,z' || !finite || value.radius < 3 || value.radius > 12) throw invalid('Bad radius scope.');
    if (value.x < 0 || value.x > 64 || value.z < 0 || value.z > 64) throw invalid('The circle lies outside the island.');
    return { type: 'RADIUS', x: value.x, z: value.z, radius: value.radius };
  }
  if (value.type === 'REGION' && Object.keys(value).length === 2 && typeof value.regionId === 'string') {
    if (!(projection.regions || []).some((r) => r.id === value.regionId)) throw invalid('No such region.');
    return { type: 'REGION', regionId: value.regionId };
  }
  throw invalid('Bad scope.');
}

/** The create body, checked field by field; the scope only in local mode. */
function readCreate(body, projection) {
  const local = body.mode === 'LOCAL';
  const keys = local ? [...CREATE_KEYS, 'scope'] : CREATE_KEYS;
  if (Object.keys(body).length !== keys.length || !keys.every((k) => k in body)) throw invalid('Unexpected or missing fields.');
  if (typeof body.clientRequestId !== 'string' || !UUID.test(body.clientRequestId)) throw invalid('Bad clientRequestId.');
  if (body.mode !== 'LOCAL' && body.mode !== 'WHOLE_ISLAND') throw invalid('Bad mode.');
  if (!isPrompt(body.prompt)) throw invalid('Bad prompt.');
  if (!isVersion(body.expectedSceneVersion) || !isVersion(body.expectedPlanRevision)) throw invalid('Bad versions.');
  return {
    clientRequestId: body.clientRequestId,
    mode: body.mode,
    prompt: body.prompt,
    expectedSceneVersion: body.expectedSceneVersion,
    expectedPlanRevision: body.expectedPlanRevision,
    scope: local ? readScope(body.scope, projection) : null,
  };
}

const sameRequest = (job, request) =>
  job.mode === request.mode && job.prompt === request.prompt && job.expectedSceneVersion === request.expectedSceneVersion &&
  job.expectedPlanRevision === request.expectedPlanRevision && JSON.stringify(job.scope) === JSON.stringify(request.scope);

module.exports = function registerSceneWorldAuthoringRoutes(router, services) {
  const { store } = services;
  const caller = (ctx) => w.requireMember(ctx, ctx.params.islandId);

  router.get(`${WORKFLOWS}/availability`, (ctx) => {
    const { user, island, membership } = caller(ctx);
    return data(a.availabilityOf(store, user, island, membership, a.now(store)));
  });

  router.post(WORKFLOWS, (ctx) => {
    const { user, island, membership } = caller(ctx);
    const base = baseProjection(island, store);
    const request = readCreate(ctx.jsonObject(), base);
    const requests = a.authoringOf(store).requests;
    const slot = a.requestSlot(island.id, user.id, request.clientRequestId);
    const known = requests[slot];
    if (known && known.status === 'CANCELED') {
      throw new ApiError(409, 'SCENE_WORLD_AUTHORING_REQUEST_CANCELED', 'The request was cancelled before it arrived.');
    }
    if (known) {
      const job = a.jobFor(store, user.id, island.id, known.jobId);
      if (!sameRequest(job, request)) throw new ApiError(409, 'IDEMPOTENCY_CONFLICT', 'This request id was used for another idea.');
      return data(a.acceptedReceipt(job));
    }
    const t = a.now(store);
    const availability = a.availabilityOf(store, user, island, membership, t);
    const mode = request.mode === 'LOCAL' ? availability.modes.local : availability.modes.wholeIsland;
    if (mode.block) throw a.blockFailure(mode.block);
    if (request.expectedSceneVersion !== (island.sceneVersion ?? 0)) {
      throw new ApiError(409, 'SCENE_VERSION_CONFLICT', 'The scene changed since this idea was written.');
    }
    if (request.expectedPlanRevision !== planRevisionOf(store, island)) {
      throw new ApiError(409, 'SCENE_WORLD_REVISION_CONFLICT', 'The scene world plan changed.');
    }
    const bucket =
      request.mode === 'LOCAL' ? 'localDaily' : availability.quotas.wholeStarter.remaining > 0 ? 'wholeStarter' : 'wholeMonthly';
    const candidate = generateCandidate(base, request);
    const job = a.newJob(store, { user, island, request, candidate, bucket, t });
    requests[slot] = { status: 'ACCEPTED', jobId: job.jobId };
    return data(a.acceptedReceipt(job), { status: 201 });
  });

  router.get(`${WORKFLOWS}/by-request/:clientRequestId`, (ctx) => {
    const { user, island } = caller(ctx);
    const known = a.authoringOf(store).requests[a.requestSlot(island.id, user.id, ctx.params.clientRequestId)];
    if (!known) throw new ApiError(404, 'SCENE_WORLD_AUTHORING_REQUEST_NOT_FOUND', 'No request with this id.');
    if (known.status === 'CANCELED') return data(a.canceledReceipt(ctx.params.clientRequestId, known.canceledAt));
    return data(a.acceptedReceipt(a.jobFor(store, user.id, island.id, known.jobId)));
  });

  router.post(`${WORKFLOWS}/by-request/:clientRequestId/cancel`, (ctx) => {
    const { user, island } = caller(ctx);
    const id = ctx.params.clientRequestId;
    if (!UUID.test(id)) throw invalid('Bad clientRequestId.');
    const requests = a.authoringOf(store).requests;
    const slot = a.requestSlot(island.id, user.id, id);
    const t = a.now(store);
    // A cancel that arrives first keeps the request from ever being accepted.
    if (!requests[slot]) requests[slot] = { status: 'CANCELED', canceledAt: t };
    const known = requests[slot];
    if (known.status === 'CANCELED') return data({ schemaVersion: 1, receipt: a.canceledReceipt(id, known.canceledAt) });
    const job = a.jobFor(store, user.id, island.id, known.jobId);
    if (a.isActive(a.stateAt(job, t))) job.canceledAt = t;
    return data({ schemaVersion: 1, receipt: a.acceptedReceipt(job), job: a.summaryOf(job, t) });
  });

  router.get(`${WORKFLOWS}/:jobId`, (ctx) => {
    const { user, island } = caller(ctx);
    return data(a.detailOf(a.jobFor(store, user.id, island.id, ctx.params.jobId), a.now(store)));
  });

  router.post(`${WORKFLOWS}/:jobId/cancel`, (ctx) => {
    const { user, island } = caller(ctx);
    const job = a.jobFor(store, user.id, island.id, ctx.params.jobId);
    const t = a.now(store);
    const state = a.stateAt(job, t);
    if (a.isActive(state)) job.canceledAt = t;
    else if (state.status !== 'CANCELED') throw new ApiError(409, 'SCENE_WORLD_AUTHORING_JOB_NOT_ACTIVE', 'The job has finished.');
    return data(a.detailOf(job, t));
  });

  router.post(`${WORKFLOWS}/:jobId/discard`, (ctx) => {
    const { user, island } = caller(ctx);
    const job = a.jobFor(store, user.id, island.id, ctx.params.jobId);
    const body = ctx.jsonObject();
    if (Object.keys(body).length !== 1 || !isVersion(body.expectedRevision)) throw invalid('Bad expectedRevision.');
    const t = a.now(store);
    const state = a.stateAt(job, t);
    if (state.decision === 'DISCARDED') return data(a.detailOf(job, t));
    if (body.expectedRevision !== state.revision) {
      throw new ApiError(409, 'SCENE_WORLD_AUTHORING_REVISION_CONFLICT', 'The job changed since this decision.');
    }
    if (!a.isPreviewable(state)) throw new ApiError(409, 'SCENE_WORLD_AUTHORING_NOT_PENDING', 'No candidate waits for a decision.');
    job.decision = { kind: 'DISCARDED', at: t };
    return data(a.detailOf(job, t));
  });

  router.post(`${WORKFLOWS}/:jobId/apply`, (ctx) => {
    const { user, island, membership } = caller(ctx);
    const job = a.jobFor(store, user.id, island.id, ctx.params.jobId);
    const key = ctx.headers['idempotency-key'];
    const { result, meta } = sceneWrite(ctx, store, island, user, (body) => {
      const t = a.now(store);
      const state = a.stateAt(job, t);
      const allowed = ['previewToken', 'acceptVisualWarnings'];
      if (typeof body.previewToken !== 'string' || !Object.keys(body).every((k) => allowed.includes(k))) {
        throw invalid('Bad apply body.');
      }
      if (!a.isPreviewable(state)) throw new ApiError(409, 'SCENE_WORLD_AUTHORING_NOT_PENDING', 'No candidate waits for a decision.');
      if (body.previewToken !== job.previewToken) {
        throw new ApiError(409, 'SCENE_WORLD_AUTHORING_PREVIEW_TOKEN_INVALID', 'The preview token does not match.');
      }
      if (state.status === 'DRAFT' && body.acceptVisualWarnings !== true) {
        throw new ApiError(409, 'SCENE_WORLD_AUTHORING_VISUAL_WARNINGS_NOT_ACCEPTED', 'A draft needs its warnings accepted.');
      }
      if (job.expectedSceneVersion !== (island.sceneVersion ?? 0) || job.expectedPlanRevision !== planRevisionOf(store, island)) {
        throw new ApiError(409, 'SCENE_VERSION_CONFLICT', 'The scene changed since the candidate was made.');
      }
      const { projection, surface } = job.candidate;
      // A compiled world is published without a stored state: the applied one stays published.
      const published = sceneWorldOf(store, island)?.state?.status === 'PUBLISHED';
      island.sceneWorld = { ...structuredClone(projection), visualSurface: structuredClone(surface) };
      island.planRevision = projection.planRevision;
      w.touch(store, island, { scene: true });
      if (published) {
        island.sceneWorldState = {
          status: 'PUBLISHED',
          sceneVersion: island.sceneVersion,
          planRevision: projection.planRevision,
          contentHash: projection.contentHash,
          surfaceContentHash: surface.contentHash,
        };
      }
      const version = edit.recordVersion(store, island.id, {
        id: w.stableId('sv'),
        createdByMemberId: membership.id,
        source: 'AI',
        title: 'AI 造景',
        patchId: w.stableId('sp'),
        createdAt: a.iso(t),
      });
      review.recordSnapshot(store, island, version);
      job.decision = { kind: 'APPLIED', at: t };
      const applied = {
        patchId: version.patchId,
        versionId: version.id,
        planRevision: projection.planRevision,
        appliedSceneVersion: island.sceneVersion,
      };
      job.applies[key] = { appliedAt: t, result: applied };
      w.addActivity(store, island.id, 'SCENE_WORLD_EDITED', `${user.displayName}应用了 AI 造景`, membership.id);
      return applied;
    });
    // The island's other clients load the new version.
    if (!meta.idempotentReplay) {
      announce(services, { event: 'island.scene.patch.committed', island, data: { patchId: result.patchId } });
    }
    return answer({ result, meta });
  });

  router.get(`${WORKFLOWS}/:jobId/apply-receipt`, (ctx) => {
    const { user, island } = caller(ctx);
    const job = a.jobFor(store, user.id, island.id, ctx.params.jobId);
    const record = job.applies[ctx.headers['idempotency-key']];
    if (!record || a.now(store) >= record.appliedAt + 30 * 86400 * 1000) {
      throw new ApiError(404, 'SCENE_WORLD_AUTHORING_APPLY_RECEIPT_NOT_FOUND', 'No apply under this key.');
    }
    return data(a.applyReceiptOf(job, record));
  });

  router.get(`${WORKFLOWS}/:jobId/quality`, (ctx) => {
    const { user, island } = caller(ctx);
    return data(a.qualityOf(a.jobFor(store, user.id, island.id, ctx.params.jobId), a.now(store)));
  });

  router.get(`${BASE}/authoring-recovery`, (ctx) => {
    const { user, island } = caller(ctx);
    return data(a.recoveryOf(store, user.id, island.id, a.now(store)));
  });
};
