'use strict';
// Assisted authoring jobs of an island's scene world (routes/scene_world_authoring.js): the jobs,
// their requests and apply receipts, kept in store.current.authoring, and the documents the
// client reads about them. A job's state is derived from the service clock whenever it is read:
// queued for 1.5 s, then running three rounds of 1.5 s each, then READY (or DRAFT when its outcome
// says so) with its candidate; a candidate left undecided expires after 7 days (1 day for a draft);
// a job still active at its deadline (300 s after acceptance) ends DEADLINE_EXCEEDED. The control
// API moves the clock, holds a job queued or running, fails it, chooses its outcome, and sets the
// service state and the quota limits.

const crypto = require('node:crypto');
const { ApiError } = require('./http');

const SECOND = 1000;
const DAY = 86400 * SECOND;
const DEADLINE_MS = 300 * SECOND;
const QUEUED_MS = 1500;
const ROUND_MS = 1500;
const ROUNDS = 3;
const MAX_ROUNDS = 5;
const RECEIPT_LIFE_MS = 30 * DAY;
const REQUEST_KEPT_MS = DAY; // a finished job's detail names its request this long
const PHASES = ['AUTHORING', 'COMPILING', 'RENDERING', 'EVALUATING', 'REPAIRING'];
const FAILURE_REASONS = [
  'PERMISSION_REVOKED', 'AUTHORING_PROVIDER_UNAVAILABLE', 'AUTHORING_PROVIDER_TIMEOUT', 'AUTHORING_PROTOCOL_INVALID',
  'CANDIDATE_INVALID', 'PREVIEW_WORKER_UNAVAILABLE', 'PREVIEW_WORKER_TIMEOUT', 'PREVIEW_WORKER_RESPONSE_INVALID',
  'VISUAL_PROVIDER_UNAVAILABLE', 'VISUAL_PROVIDER_TIMEOUT', 'VISUAL_PROVIDER_RESPONSE_INVALID', 'VISUAL_EVIDENCE_INVALID',
  'INTERNAL_FAILURE',
];
const DEFAULT_LIMITS = { wholeStarter: 3, wholeMonthly: 20, localDaily: 10 };
// The starter bucket never resets; its period is the service's first day.
const STARTER_PERIOD_START = Date.UTC(2025, 0, 1);

function authoringOf(store) {
  if (!store.current.authoring) {
    store.current.authoring = {
      clockOffsetMs: 0,
      frozenAt: null, // the service clock stands here while frozen
      service: 'READY',
      limits: { ...DEFAULT_LIMITS },
      nextOutcome: 'READY',
      jobs: [],
      requests: {},
    };
  }
  return store.current.authoring;
}

/** The service clock, in ms since the epoch: the wall clock moved on by the control API, or where it was frozen. */
function now(store) {
  const authoring = authoringOf(store);
  return authoring.frozenAt ?? Date.now() + authoring.clockOffsetMs;
}

const iso = (ms) => new Date(ms).toISOString();

function requestSlot(islandId, userId, clientRequestId) {
  return `${islandId}|${userId}|${clientRequestId}`;
}

// --- A job's state at a time

/**
 * {status, finishedAt?, reason, rounds, phase?, decision, decidedAt?, expiresAt?, revision} of a
 * job at `t`.
 */
function stateAt(job, t) {
  const deadline = job.acceptedAt + DEADLINE_MS;
  let ended = null;
  if (job.canceledAt !== null) ended = { status: 'CANCELED', at: job.canceledAt, reason: 'JOB_CANCELED' };
  else if (job.failure) ended = { status: 'FAILED', at: job.failure.at, reason: job.failure.reason };
  else if (!job.hold) {
    const natural = job.scheduleFrom + QUEUED_MS + ROUNDS * ROUND_MS;
    ended = { status: job.outcome, at: natural, reason: job.outcome === 'DRAFT' ? 'VISUAL_QUALITY_NOT_MET' : null };
  }
  if ((!ended || ended.at >= deadline) && t >= deadline) {
    ended = { status: 'DEADLINE_EXCEEDED', at: deadline, reason: 'JOB_DEADLINE_EXCEEDED' };
  }
  const runningFrom = job.scheduleFrom + QUEUED_MS;
  const roundsAt = (time) => Math.min(ROUNDS, Math.max(0, 1 + Math.floor((time - runningFrom) / ROUND_MS)));
  if (!ended || t < ended.at) {
    const held = job.hold;
    const queued = held ? held === 'QUEUED' : t < runningFrom;
    if (queued) return { status: 'QUEUED', reason: null, rounds: 0, decision: 'NONE', revision: 1 };
    const rounds = held ? 1 : roundsAt(t);
    return { status: 'RUNNING', reason: null, rounds, phase: PHASES[rounds - 1], decision: 'NONE', revision: 2 };
  }
  const result = {
    status: ended.status,
    finishedAt: ended.at,
    reason: ended.reason,
    rounds: job.hold === 'QUEUED' || ended.at < runningFrom ? 0 : job.hold ? 1 : roundsAt(ended.at),
    decision: 'NONE',
    revision: 3,
  };
  if (ended.status === 'READY' || ended.status === 'DRAFT') {
    result.expiresAt = ended.at + (ended.status === 'READY' ? 7 * DAY : DAY);
    if (job.decision && job.decision.at < result.expiresAt) {
      result.decision = job.decision.kind;
      result.decidedAt = job.decision.at;
    } else if (t >= result.expiresAt) {
      result.decision = 'EXPIRED';
      result.decidedAt = result.expiresAt;
    } else {
      result.decision = 'PENDING';
    }
    if (result.decision !== 'PENDING') result.revision = 4;
  }
  return result;
}

const isActive = (state) => state.status === 'QUEUED' || state.status === 'RUNNING';
const isPreviewable = (state) => state.decision === 'PENDING';

function actionsOf(state) {
  if (isActive(state)) return ['CANCEL'];
  if (state.decision !== 'PENDING') return [];
  return state.status === 'READY' ? ['APPLY', 'DISCARD'] : ['DISCARD'];
}

function quotaOutcomeOf(state) {
  if (isActive(state)) return 'RESERVED';
  return state.status === 'READY' ? 'CONSUMED' : 'RELEASED';
}

// --- Documents

function summaryOf(job, t) {
  const state = stateAt(job, t);
  const summary = {
    schemaVersion: 1,
    jobId: job.jobId,
    executionStatus: state.status,
    decision: state.decision,
    revision: state.revision,
    mode: job.mode,
  };
  if (job.mode === 'LOCAL') summary.scope = job.scope;
  summary.expectedSceneVersion = job.expectedSceneVersion;
  summary.expectedPlanRevision = job.expectedPlanRevision;
  summary.acceptedAt = iso(job.acceptedAt);
  summary.deadlineAt = iso(job.acceptedAt + DEADLINE_MS);
  if (state.finishedAt !== undefined) summary.executionFinishedAt = iso(state.finishedAt);
  if (state.expiresAt !== undefined) summary.candidateExpiresAt = iso(state.expiresAt);
  if (state.decidedAt !== undefined) summary.decidedAt = iso(state.decidedAt);
  summary.quotaOutcome = quotaOutcomeOf(state);
  summary.actions = actionsOf(state);
  summary.reason = state.reason;
  summary.progress = { startedRounds: state.rounds, maxRounds: MAX_ROUNDS };
  if (state.phase) summary.progress.phase = state.phase;
  return summary;
}

function detailOf(job, t) {
  const state = stateAt(job, t);
  const detail = { ...summaryOf(job, t), serverTime: iso(t) };
  const recent = !isActive(state) && state.decision === 'NONE' && t < state.finishedAt + REQUEST_KEPT_MS;
  if (isActive(state) || isPreviewable(state) || recent) {
    detail.acceptedPrompt = job.prompt;
    detail.clientRequestId = job.clientRequestId;
  }
  if (isPreviewable(state)) {
    detail.candidate = job.candidate;
    detail.previewToken = job.previewToken;
  }
  const elapsed = Math.min(DEADLINE_MS, Math.max(0, (state.finishedAt ?? t) - job.acceptedAt));
  detail.diagnostics = { executionAttempts: 1, elapsedMs: elapsed };
  if (state.status === 'READY' || state.status === 'DRAFT') {
    const ready = state.status === 'READY';
    detail.diagnostics.quality = {
      decision: ready ? 'PASS' : 'REVISE',
      deterministicScore: ready ? 8600 : 6100,
      confidenceBasisPoints: ready ? 9100 : 7400,
      highestSeverity: ready ? 0 : 2,
      hardGateFailures: [],
    };
  }
  return detail;
}

function qualityOf(job, t) {
  const state = stateAt(job, t);
  const view = { schemaVersion: 1, jobId: job.jobId, state: 'NO_RESULT', rejectionCode: null, hardGateFailures: [], issues: [] };
  if (isActive(state)) view.state = 'PENDING';
  else if (state.status === 'READY') view.state = 'RESULT';
  else if (state.status === 'DRAFT') {
    view.state = 'RESULT';
    const target = (job.candidate.projection.placements || [])[0];
    view.issues = [
      {
        category: 'COMPOSITION_HIERARCHY',
        verdict: 'FAIL',
        code: 'LAYOUT_CROWDED',
        target: target ? { kind: 'OBJECT', ref: target.objectId } : { kind: 'IMAGE_AREA', ref: 'frame' },
        box: [180, 220, 560, 610],
      },
      { category: 'VEGETATION_PALETTE_RHYTHM', verdict: 'UNKNOWN', code: null, target: null, box: null },
    ];
  }
  return view;
}

function acceptedReceipt(job) {
  return {
    schemaVersion: 1,
    receiptStatus: 'ACCEPTED',
    clientRequestId: job.clientRequestId,
    jobId: job.jobId,
    acceptedAt: iso(job.acceptedAt),
    deadlineAt: iso(job.acceptedAt + DEADLINE_MS),
  };
}

function canceledReceipt(clientRequestId, canceledAt) {
  return {
    schemaVersion: 1,
    receiptStatus: 'CANCELED_BEFORE_ACCEPTANCE',
    clientRequestId,
    canceledAt: iso(canceledAt),
  };
}

function applyReceiptOf(job, record) {
  return {
    schemaVersion: 1,
    receiptStatus: 'SUCCEEDED',
    jobId: job.jobId,
    appliedAt: iso(record.appliedAt),
    receiptExpiresAt: iso(record.appliedAt + RECEIPT_LIFE_MS),
    result: record.result,
  };
}

// --- The caller's jobs and the availability

function jobsOf(store, userId, islandId) {
  return authoringOf(store).jobs.filter((job) => job.userId === userId && job.islandId === islandId);
}

/** The caller's job of this island, or the 404. */
function jobFor(store, userId, islandId, jobId) {
  const job = jobsOf(store, userId, islandId).find((j) => j.jobId === jobId);
  if (!job) throw new ApiError(404, 'SCENE_WORLD_AUTHORING_JOB_NOT_FOUND', 'No such authoring job.');
  return job;
}

function recoveryOf(store, userId, islandId, t) {
  const jobs = jobsOf(store, userId, islandId).map((job) => ({ job, state: stateAt(job, t) }));
  const newestFirst = (a, b) => b.job.acceptedAt - a.job.acceptedAt;
  const running = jobs.filter((j) => isActive(j.state)).sort(newestFirst)[0];
  const pending = jobs.filter((j) => isPreviewable(j.state)).sort(newestFirst).slice(0, running ? 1 : 2);
  const settledAt = (j) => j.state.decidedAt ?? j.state.finishedAt;
  const latest = jobs
    .filter((j) => !isActive(j.state) && !isPreviewable(j.state))
    .sort((a, b) => settledAt(b) - settledAt(a))[0];
  const recovery = { schemaVersion: 1, serverTime: iso(t), pendingCandidates: pending.map((j) => summaryOf(j.job, t)) };
  if (running) recovery.runningJob = summaryOf(running.job, t);
  if (latest) recovery.latestOutcome = summaryOf(latest.job, t);
  return recovery;
}

function permissionsOf(role) {
  const upper = String(role || '').toUpperCase();
  return { wholeIslandAllowed: upper === 'OWNER' || upper === 'ADMIN', localAllowed: ['OWNER', 'ADMIN', 'BUILDER'].includes(upper) };
}

function periodOf(bucket, t) {
  const d = new Date(t);
  if (bucket === 'wholeStarter') return { start: STARTER_PERIOD_START, resets: null };
  if (bucket === 'wholeMonthly') {
    return { start: Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1), resets: Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, 1) };
  }
  const start = Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate());
  return { start, resets: start + DAY };
}

// The jobs a bucket counts: the account's whole-island jobs, or the island's local jobs.
function bucketOf(store, name, { userId, islandId }, t) {
  const authoring = authoringOf(store);
  const { start, resets } = periodOf(name, t);
  let consumed = 0;
  let reserved = 0;
  for (const job of authoring.jobs) {
    if (job.bucket !== name) continue;
    if (name === 'localDaily' ? job.islandId !== islandId : job.userId !== userId) continue;
    const outcome = quotaOutcomeOf(stateAt(job, t));
    if (outcome === 'RESERVED') reserved += 1;
    else if (outcome === 'CONSUMED' && job.acceptedAt >= start) consumed += 1;
  }
  const limit = authoring.limits[name];
  return {
    limit,
    consumed,
    reserved,
    remaining: Math.min(limit, Math.max(0, limit - consumed - reserved)),
    resetsAt: resets === null ? null : iso(resets),
    scope: name === 'localDaily' ? 'ISLAND' : 'ACCOUNT',
    periodStart: iso(start),
  };
}

// The block of each mode, first that applies, as the client derives it.
function blockOf(a, mode) {
  const whole = mode === 'WHOLE_ISLAND';
  if (a.service.state === 'PAUSED') return 'SERVICE_PAUSED';
  if (a.service.state === 'UNAVAILABLE') return 'SERVICE_UNAVAILABLE';
  if (!(whole ? a.permissions.wholeIslandAllowed : a.permissions.localAllowed)) return 'ROLE';
  const left = whole ? a.quotas.wholeStarter.remaining + a.quotas.wholeMonthly.remaining : a.quotas.localDaily.remaining;
  if (left === 0) return 'QUOTA';
  if (a.slots.running) return 'RUNNING';
  if (a.slots.occupiedSlots === 2) return 'CANDIDATE_SLOTS';
  if (whole && a.slots.wholeAccountReserved) return 'RUNNING';
  return null;
}

function availabilityOf(store, user, island, membership, t) {
  const authoring = authoringOf(store);
  const states = jobsOf(store, user.id, island.id).map((job) => stateAt(job, t));
  const running = states.some(isActive);
  const pending = Math.min(2, states.filter(isPreviewable).length);
  const wholeAccountReserved = authoring.jobs.some(
    (job) => job.userId === user.id && job.mode === 'WHOLE_ISLAND' && isActive(stateAt(job, t)),
  );
  const reasons = { READY: null, PAUSED: 'OPERATOR_PAUSED', UNAVAILABLE: 'DEPENDENCIES_UNAVAILABLE' };
  const scope = { userId: user.id, islandId: island.id };
  const availability = {
    schemaVersion: 1,
    serverTime: iso(t),
    service: { state: authoring.service, reason: reasons[authoring.service] },
    permissions: permissionsOf(membership.role),
    modes: null,
    quotas: {
      wholeStarter: bucketOf(store, 'wholeStarter', scope, t),
      wholeMonthly: bucketOf(store, 'wholeMonthly', scope, t),
      localDaily: bucketOf(store, 'localDaily', scope, t),
    },
    slots: {
      running,
      pendingCandidates: pending,
      occupiedSlots: Math.min(2, pending + (running ? 1 : 0)),
      wholeAccountReserved,
    },
  };
  const modeOf = (mode) => {
    const block = blockOf(availability, mode);
    return { allowed: block === null, block };
  };
  availability.modes = { wholeIsland: modeOf('WHOLE_ISLAND'), local: modeOf('LOCAL') };
  return availability;
}

// The failure a create meets for a block of its mode.
const BLOCK_FAILURES = {
  SERVICE_PAUSED: [503, 'SCENE_WORLD_AUTHORING_PAUSED', 'Authoring is paused.'],
  SERVICE_UNAVAILABLE: [503, 'SCENE_WORLD_AUTHORING_UNAVAILABLE', 'Authoring is unavailable.'],
  ROLE: [403, 'SCENE_WORLD_AUTHORING_FORBIDDEN', 'The role does not allow this mode.'],
  QUOTA: [429, 'SCENE_WORLD_AUTHORING_QUOTA_EXHAUSTED', 'No quota left for this mode.'],
  RUNNING: [409, 'SCENE_WORLD_AUTHORING_JOB_RUNNING', 'A job is running.'],
  CANDIDATE_SLOTS: [409, 'SCENE_WORLD_AUTHORING_CANDIDATE_SLOTS_FULL', 'Every candidate slot is taken.'],
};

function blockFailure(block) {
  const [status, code, message] = BLOCK_FAILURES[block];
  return new ApiError(status, code, message);
}

function newJob(store, { user, island, request, candidate, bucket, t }) {
  const authoring = authoringOf(store);
  const job = {
    jobId: `awj_${crypto.randomBytes(8).toString('hex')}`,
    islandId: island.id,
    userId: user.id,
    clientRequestId: request.clientRequestId,
    mode: request.mode,
    scope: request.scope ?? null,
    prompt: request.prompt,
    expectedSceneVersion: request.expectedSceneVersion,
    expectedPlanRevision: request.expectedPlanRevision,
    acceptedAt: t,
    scheduleFrom: t,
    bucket,
    outcome: authoring.nextOutcome,
    hold: null,
    failure: null,
    canceledAt: null,
    decision: null,
    previewToken: crypto.randomBytes(24).toString('base64url'),
    candidate,
    applies: {},
  };
  authoring.jobs.push(job);
  return job;
}

// --- Control

function controlJob(store, body) {
  const job = authoringOf(store).jobs.find((j) => j.jobId === body.jobId);
  if (!job) throw new Error(`Unknown jobId "${body.jobId}".`);
  return job;
}

/**
 * clock {advanceMs=0, frozen?}: the service clock moves on; frozen true stops it where it is (it then
 *   moves only when advanced), false lets it run on from there; {now}.
 * hold {jobId, status: "QUEUED" | "RUNNING" | null}: the job stays in that state (until its
 *   deadline) or, with null, goes on from the state it was held in.
 * fail {jobId, reason="INTERNAL_FAILURE"}: an active job fails now.
 * outcome {jobId?, status: "READY" | "DRAFT"}: what the job (or, without a job, every job created
 *   from now on) finishes as.
 * service {state: "READY" | "PAUSED" | "UNAVAILABLE"}.
 * quota {wholeStarter?, wholeMonthly?, localDaily?}: bucket limits.
 */
function control(store, action, body) {
  const authoring = authoringOf(store);
  const t = now(store);
  if (action === 'clock') {
    const advance = body.advanceMs ?? 0;
    if (!Number.isInteger(advance) || advance < 0) throw new Error('"advanceMs" must be an integer >= 0.');
    if (body.frozen !== undefined && typeof body.frozen !== 'boolean') throw new Error('"frozen" must be a boolean.');
    if (body.frozen === true && authoring.frozenAt === null) authoring.frozenAt = t;
    if (body.frozen === false && authoring.frozenAt !== null) {
      authoring.clockOffsetMs = authoring.frozenAt - Date.now();
      authoring.frozenAt = null;
    }
    if (authoring.frozenAt !== null) authoring.frozenAt += advance;
    else authoring.clockOffsetMs += advance;
    return { now: iso(now(store)) };
  }
  if (action === 'hold') {
    const job = controlJob(store, body);
    if (![null, 'QUEUED', 'RUNNING'].includes(body.status)) throw new Error('"status" must be "QUEUED", "RUNNING" or null.');
    if (!isActive(stateAt(job, t))) throw new Error('The job is no longer active.');
    if (body.status === null && job.hold) job.scheduleFrom = job.hold === 'QUEUED' ? t : t - QUEUED_MS;
    job.hold = body.status;
    return summaryOf(job, t);
  }
  if (action === 'fail') {
    const job = controlJob(store, body);
    const reason = body.reason === undefined ? 'INTERNAL_FAILURE' : body.reason;
    if (!FAILURE_REASONS.includes(reason)) throw new Error('Unknown failure reason.');
    if (!isActive(stateAt(job, t))) throw new Error('The job is no longer active.');
    job.failure = { reason, at: t };
    return summaryOf(job, t);
  }
  if (action === 'outcome') {
    if (!['READY', 'DRAFT'].includes(body.status)) throw new Error('"status" must be "READY" or "DRAFT".');
    if (body.jobId === undefined) {
      authoring.nextOutcome = body.status;
      return { nextOutcome: body.status };
    }
    const job = controlJob(store, body);
    job.outcome = body.status;
    return summaryOf(job, t);
  }
  if (action === 'service') {
    if (!['READY', 'PAUSED', 'UNAVAILABLE'].includes(body.state)) throw new Error('Unknown service state.');
    authoring.service = body.state;
    return { state: body.state };
  }
  if (action === 'quota') {
    for (const name of Object.keys(DEFAULT_LIMITS)) {
      if (body[name] === undefined) continue;
      if (!Number.isInteger(body[name]) || body[name] < 0) throw new Error(`"${name}" must be an integer >= 0.`);
      authoring.limits[name] = body[name];
    }
    return { ...authoring.limits };
  }
  throw new Error(`Unknown action ${action}.`);
}

module.exports = {
  authoringOf,
  now,
  iso,
  requestSlot,
  stateAt,
  isActive,
  isPreviewable,
  summaryOf,
  detailOf,
  qualityOf,
  acceptedReceipt,
  canceledReceipt,
  applyReceiptOf,
  jobsOf,
  jobFor,
  recoveryOf,
  availabilityOf,
  blockFailure,
  newJob,
  control,
};
