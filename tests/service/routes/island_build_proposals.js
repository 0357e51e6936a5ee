'use strict';
// Build proposals of an island: the list (newest first, at most `limit`), create, vote, approve,
// reject and apply. Each write comes in two forms: legacy, and as a scene mutation carrying an
// Idempotency-Key header (and, for create, approve and apply, "expectedSceneVersion"), answered
// with {"data", "meta": {"sceneVersion", "idempotentReplay"}}; a repeated key replays the first
// answer. Applying adds the proposed building or decoration to the island's visuals.

const crypto = require('node:crypto');
const { data, json, ApiError } = require('../lib/http');
const w = require('../lib/island_world');

const PROPOSERS = ['OWNER', 'ADMIN', 'MEMBER', 'BUILDER'];
const TYPES = { ADD_BUILDING: 'BUILDING', UPDATE_BUILDING: 'BUILDING', ADD_DECORATION: 'DECORATION', UPDATE_DECORATION: 'DECORATION' };

function proposalsOf(store, islandId) {
  const all = store.current.buildProposals || (store.current.buildProposals = {});
  return all[islandId] || (all[islandId] = []);
}

function present(proposal, viewer) {
  const up = Object.values(proposal.ballots).filter((v) => v === 'UP').length;
  const down = Object.values(proposal.ballots).filter((v) => v === 'DOWN').length;
  const { ballots, ...rest } = proposal;
  return { ...rest, votes: { up, down, myVote: ballots[viewer.id] ?? null } };
}

const { announce } = require('../namespaces/realtime');

module.exports = function registerBuildProposalRoutes(router, services) {
  const { store } = services;
  function sceneWrite(ctx, { roles, code, sendsVersion }, run) {
    const found = w.requireMember(ctx, ctx.params.islandId, roles ? { roles, code } : {});
    const body = ctx.body === undefined ? {} : ctx.jsonObject();
    const key = ctx.headers['idempotency-key'];
    if (key === undefined) {
      const result = run(found, body);
      return data(result);
    }
    if (typeof key !== 'string' || !key) throw new ApiError(400, 'IDEMPOTENCY_KEY_REQUIRED', 'Scene writes need an Idempotency-Key.');
    const replays = store.current.sceneMutations || (store.current.sceneMutations = {});
    const slot = `${found.island.id}|${found.user.id}|${key}`;
    const fingerprint = crypto.createHash('sha256').update(`${ctx.method} ${ctx.path} ${JSON.stringify(body)}`).digest('hex');
    if (replays[slot]) {
      if (replays[slot].fingerprint !== fingerprint) {
        throw new ApiError(409, 'IDEMPOTENCY_CONFLICT', 'This key was used for another scene write.');
      }
      return json({ data: replays[slot].data, meta: { sceneVersion: replays[slot].sceneVersion, idempotentReplay: true } });
    }
    if (sendsVersion && body.expectedSceneVersion !== (found.island.sceneVersion ?? 0)) {
      throw new ApiError(409, 'SCENE_VERSION_CONFLICT', 'The scene changed since this write was prepared.');
    }
    const { expectedSceneVersion, ...plain } = body;
    const result = run(found, plain);
    replays[slot] = { fingerprint, data: result, sceneVersion: found.island.sceneVersion ?? 0 };
    return json({ data: result, meta: { sceneVersion: found.island.sceneVersion ?? 0, idempotentReplay: false } });
  }

  function requireProposal(island, id) {
    const proposal = proposalsOf(store, island.id).find((p) => p.id === id);
    if (!proposal) throw new ApiError(404, 'BUILD_PROPOSAL_NOT_FOUND', 'No such proposal.');
    return proposal;
  }

  function decide(proposal, membership, status) {
    if (proposal.status !== 'OPEN') throw new ApiError(409, 'BUILD_PROPOSAL_NOT_OPEN', 'The proposal is decided.');
    proposal.status = status;
    proposal.decidedByMemberId = membership.id;
    proposal.decidedAt = new Date().toISOString();
    proposal.updatedAt = proposal.decidedAt;
  }

  router.get('/islands/:islandId/build-proposals', (ctx) => {
    const { island, user } = w.requireMember(ctx, ctx.params.islandId);
    const limit = Math.min(Math.max(Number(ctx.query.limit ?? 20) || 20, 1), 50);
    const list = proposalsOf(store, island.id).slice().reverse();
    return data({ proposals: list.slice(0, limit).map((p) => present(p, user)), nextCursor: list.length > limit ? 'more' : null });
  });

  router.post('/islands/:islandId/build-proposals', (ctx) =>
    sceneWrite(ctx, { roles: PROPOSERS, code: 'BUILD_PROPOSAL_PERMISSION_REQUIRED', sendsVersion: true }, ({ island, user, membership }, body) => {
      if (!TYPES[body.type] || TYPES[body.type] !== body.targetType) throw new ApiError(400, 'VALIDATION_ERROR', 'Unknown proposal type.');
      if (!body.patch || typeof body.patch !== 'object' || Array.isArray(body.patch)) throw new ApiError(400, 'VALIDATION_ERROR', 'The patch is an object.');
      const now = new Date().toISOString();
      const proposal = {
        id: w.stableId('bp'),
        islandId: island.id,
        createdByMemberId: membership.id,
        type: body.type,
        targetType: body.targetType,
        targetId: null,
        scenePatchId: null,
        patch: body.patch,
        reason: typeof body.reason === 'string' ? body.reason : null,
        status: 'OPEN',
        decidedByMemberId: null,
        decidedAt: null,
        appliedAt: null,
        ballots: {},
        createdAt: now,
        updatedAt: now,
      };
      proposalsOf(store, island.id).push(proposal);
      w.addActivity(store, island.id, 'BUILD_PROPOSAL_CREATED', `${user.displayName}提交了建设提案`, membership.id);
      return { proposal: present(proposal, user) };
    }));

  router.post('/islands/:islandId/build-proposals/:proposalId/votes', (ctx) =>
    sceneWrite(ctx, { sendsVersion: false }, ({ island, user }, body) => {
      const proposal = requireProposal(island, ctx.params.proposalId);
      if (body.value !== 'UP' && body.value !== 'DOWN') throw new ApiError(400, 'VALIDATION_ERROR', 'A vote is UP or DOWN.');
      if (proposal.status !== 'OPEN') throw new ApiError(409, 'BUILD_PROPOSAL_NOT_OPEN', 'The proposal is decided.');
      proposal.ballots[user.id] = body.value;
      proposal.updatedAt = new Date().toISOString();
      return { proposal: present(proposal, user) };
    }));

  router.post('/islands/:islandId/build-proposals/:proposalId/approve', (ctx) =>
    sceneWrite(ctx, { roles: w.MANAGE_SCENE, code: 'SCENE_PERMISSION_REQUIRED', sendsVersion: true }, ({ island, user, membership }) => {
      const proposal = requireProposal(island, ctx.params.proposalId);
      decide(proposal, membership, 'APPROVED');
      return { proposal: present(proposal, user) };
    }));

  router.post('/islands/:islandId/build-proposals/:proposalId/reject', (ctx) =>
    sceneWrite(ctx, { roles: w.MANAGE_SCENE, code: 'SCENE_PERMISSION_REQUIRED', sendsVersion: false }, ({ island, user, membership }) => {
      const proposal = requireProposal(island, ctx.params.proposalId);
      decide(proposal, membership, 'REJECTED');
      return { proposal: present(proposal, user) };
    }));

  router.post('/islands/:islandId/build-proposals/:proposalId/apply', (ctx) =>
    sceneWrite(ctx, { roles: w.MANAGE_SCENE, code: 'SCENE_PERMISSION_REQUIRED', sendsVersion: true }, ({ island, user, membership }) => {
      const proposal = requireProposal(island, ctx.params.proposalId);
      if (proposal.status !== 'APPROVED') throw new ApiError(409, 'BUILD_PROPOSAL_NOT_APPROVED', 'Only approved proposals apply.');
      const visuals = w.visualsOf(store, island.id);
      const building = proposal.targetType === 'BUILDING';
      const item = { id: w.stableId(building ? 'bld' : 'dec'), islandId: island.id, ...proposal.patch };
      (building ? visuals.buildings : visuals.decorations).push(item);
      proposal.status = 'APPLIED';
      proposal.targetId = item.id;
      proposal.appliedAt = new Date().toISOString();
      proposal.updatedAt = proposal.appliedAt;
      w.touch(store, island, { scene: true });
      w.addActivity(store, island.id, 'BUILD_PROPOSAL_APPLIED', `${user.displayName}应用了建设提案`, membership.id);
      announce(services, { event: 'buildProposal.applied', island, data: { proposalId: proposal.id } });
      return { proposal: present(proposal, user), result: { targetType: proposal.targetType, targetId: item.id } };
    }));
};
