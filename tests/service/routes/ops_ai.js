'use strict';
// AI usage of the operations console: the service overview, users with their usage and personal
// quota policy, a user's quota buckets with the change history, model calls, and the two quota
// writes. A write carries an operation id: the same id is applied once, and a re-send answers
// with the first write's receipt; a stale expected revision is AI_QUOTA_REVISION_CONFLICT.

const { data, ApiError } = require('../lib/http');
const { requireConsole, pageOf, requiredText } = require('../lib/ops_access');
const { opsWorld, AI_DEFAULTS, iso } = require('../lib/ops_world');

const KINDS = ['WHOLE_MONTHLY', 'LOCAL_DAILY'];
const MAX_QUOTA = 1000000;

function monthStart(now) {
  const d = new Date(now);
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1);
}

function dayStart(now) {
  const d = new Date(now);
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate());
}

function aiUserRecord(ai, userId) {
  const record = ai.users[userId];
  if (!record) throw new ApiError(404, 'AI_USER_NOT_FOUND', 'No such user.');
  return record;
}

function people(store) {
  const ops = opsWorld(store);
  const email = (id) => {
    const account = store.current.accounts.find((a) => a.userId === id);
    return account ? account.email : null;
  };
  return [
    ...store.current.users.map((u) => ({ userId: u.id, displayName: u.displayName, email: email(u.id) })),
    ...ops.extraUsers.map((u) => ({ userId: u.id, displayName: u.displayName, email: u.email })),
  ];
}

function userOut(person, record) {
  return { ...person, policy: { ...record.policy }, usage: record.usage, lastUsedAt: record.lastUsedAt };
}

/** One bucket of the current period: the policy limit (or its default) plus the period's grants. */
function bucket(record, kind, islandId, now) {
  const policyKey = { wholeStarter: 'wholeStarterLimit', wholeMonthly: 'wholeMonthlyLimit', localDaily: 'localDailyLimit' }[kind];
  const base = record.policy[policyKey] ?? AI_DEFAULTS[policyKey];
  const start = kind === 'localDaily' ? dayStart(now) : kind === 'wholeMonthly' ? monthStart(now) : Date.parse('2025-01-01T00:00:00.000Z');
  const granted = record.grants
    .filter((g) => (kind === 'wholeMonthly' ? g.kind === 'WHOLE_MONTHLY' : kind === 'localDaily' && g.kind === 'LOCAL_DAILY' && g.islandId === islandId))
    .filter((g) => Date.parse(g.at) >= start)
    .reduce((sum, g) => sum + g.amount, 0);
  const limit = base + granted;
  const consumed = record.consumed[kind];
  const reserved = record.reserved[kind];
  const end = kind === 'localDaily' ? start + 24 * 3600 * 1000 : kind === 'wholeMonthly' ? Date.UTC(new Date(now).getUTCFullYear(), new Date(now).getUTCMonth() + 1, 1) : null;
  return {
    limit,
    consumed,
    reserved,
    remaining: Math.max(0, limit - consumed - reserved),
    resetsAt: end === null ? null : iso(end),
    scope: kind === 'localDaily' ? 'ISLAND' : 'ACCOUNT',
    periodStart: iso(start),
  };
}

function islandsOf(store, userId) {
  return store.current.memberships
    .filter((m) => m.userId === userId && m.status === 'ACTIVE')
    .map((m) => ({ islandId: m.islandId, name: (store.island(m.islandId) || { name: m.islandId }).name }));
}

function inWindow(ctx, at) {
  const from = typeof ctx.query.from === 'string' ? Date.parse(ctx.query.from) : NaN;
  const to = typeof ctx.query.to === 'string' ? Date.parse(ctx.query.to) : NaN;
  const t = Date.parse(at);
  return (Number.isNaN(from) || t >= from) && (Number.isNaN(to) || t <= to);
}

function history() {
  return { tokenCollectionStartedAt: '2025-06-01T00:00:00.000Z', legacyTokens: 'NOT_RECORDED' };
}

function totals(records) {
  const sum = { acceptedJobs: 0, readyJobs: 0, failedJobs: 0, canceledJobs: 0, otherJobs: 0, calls: 0,
    inputTokens: 0, outputTokens: 0, totalTokens: 0, unknownCalls: 0,
    legacyQuotaRecords: { total: 0, consumed: 0, released: 0, reserved: 0 } };
  for (const r of records) {
    for (const key of ['acceptedJobs', 'readyJobs', 'failedJobs', 'canceledJobs', 'otherJobs', 'calls', 'unknownCalls']) sum[key] += r.usage[key];
    for (const key of ['inputTokens', 'outputTokens', 'totalTokens']) sum[key] += r.usage[key] || 0;
    for (const key of Object.keys(sum.legacyQuotaRecords)) sum.legacyQuotaRecords[key] += r.usage.legacyQuotaRecords[key];
  }
  return sum;
}

/**
 * Applies a quota write once per operation id: a replay answers as the first time did.
 * `apply(record)` changes the record and gives the change's kind-specific fields.
 */
function quotaWrite(ctx, kindOf, apply) {
  const { user: actor } = requireConsole(ctx, { write: true });
  const body = ctx.jsonObject();
  const ai = opsWorld(ctx.store).ai;
  const userId = ctx.params.userId;
  const record = aiUserRecord(ai, userId);
  const operationId = requiredText(body, 'operationId');
  const reason = requiredText(body, 'reason');
  if (!Number.isInteger(body.expectedRevision)) throw new ApiError(400, 'VALIDATION_ERROR', 'expectedRevision is required.');
  const done = ai.operations[operationId];
  if (done) {
    if (done.userId !== userId) throw new ApiError(409, 'AI_QUOTA_OPERATION_CONFLICT', 'The operation id names another write.');
    return data(done.receipt);
  }
  if (body.expectedRevision !== record.policy.revision) {
    throw new ApiError(409, 'AI_QUOTA_REVISION_CONFLICT', 'The policy changed since it was read.');
  }
  const kind = kindOf(body);
  const beforePolicy = { ...record.policy };
  const extra = apply(record, body);
  record.policy.revision += 1;
  record.changes.unshift({
    operationId,
    actor: { userId: actor.id, displayName: actor.displayName },
    grant: extra.grant ?? null,
    createdAt: new Date().toISOString(),
    reason,
    kind,
    beforePolicy,
    afterPolicy: { ...record.policy },
    result: 'APPLIED',
  });
  const receipt = { schemaVersion: 1, userId, operationId, policy: { ...record.policy } };
  ai.operations[operationId] = { userId, receipt };
  return data(receipt);
}

module.exports = function registerOpsAiRoutes(router, { store }) {
  router.get('/ops/ai/overview', (ctx) => {
    requireConsole(ctx);
    const ai = opsWorld(store).ai;
    const now = new Date().toISOString();
    return data({
      schemaVersion: 1,
      serverTime: now,
      service: {
        state: 'ACCEPTING', reason: null, checkedAt: now, configurationValid: true, consumerReady: true,
        providersReady: true, operatorEnabled: true, providerBlockCode: null,
      },
      userUsage: totals(Object.values(ai.users)),
      systemUsage: { ...totals([]), calls: 6, unknownCalls: 1, inputTokens: null, outputTokens: null, totalTokens: null },
      history: history(),
    });
  });

  router.get('/ops/ai/users', (ctx) => {
    requireConsole(ctx);
    const ai = opsWorld(store).ai;
    const q = typeof ctx.query.q === 'string' ? ctx.query.q.trim().toLowerCase() : '';
    const matches = people(store).filter(
      (p) => ai.users[p.userId] && (!q || [p.userId, p.displayName, p.email || ''].some((t) => t.toLowerCase().includes(q))));
    const page = pageOf(ctx, matches);
    return data({ schemaVersion: 1, items: page.items.map((p) => userOut(p, ai.users[p.userId])), nextCursor: page.nextCursor });
  });

  router.get('/ops/ai/users/:userId', (ctx) => {
    requireConsole(ctx);
    const ai = opsWorld(store).ai;
    const record = aiUserRecord(ai, ctx.params.userId);
    const person = people(store).find((p) => p.userId === ctx.params.userId);
    const islandId = typeof ctx.query.islandId === 'string' && ctx.query.islandId ? ctx.query.islandId : null;
    const now = Date.now();
    return data({
      schemaVersion: 1,
      user: userOut(person, record),
      quotas: {
        wholeStarter: bucket(record, 'wholeStarter', null, now),
        wholeMonthly: bucket(record, 'wholeMonthly', null, now),
        localDaily: islandId ? bucket(record, 'localDaily', islandId, now) : null,
      },
      islands: islandsOf(store, ctx.params.userId),
      changes: record.changes.slice(0, 20),
      history: history(),
    });
  });

  router.get('/ops/ai/users/:userId/calls', (ctx) => {
    requireConsole(ctx);
    const record = aiUserRecord(opsWorld(store).ai, ctx.params.userId);
    const wanted = (key, value) => typeof ctx.query[key] !== 'string' || !ctx.query[key] || ctx.query[key] === value;
    const calls = record.calls.filter(
      (c) => wanted('islandId', c.islandId) && wanted('mode', c.mode) && wanted('outcome', c.outcome) && inWindow(ctx, c.startedAt));
    const page = pageOf(ctx, calls);
    return data({ schemaVersion: 1, items: page.items, nextCursor: page.nextCursor });
  });

  router.post('/ops/ai/users/:userId/quota-grants', (ctx) =>
    quotaWrite(ctx, (body) => {
      if (!KINDS.includes(body.kind)) throw new ApiError(400, 'VALIDATION_ERROR', 'Unknown grant kind.');
      return body.kind;
    }, (record, body) => {
      if (!Number.isInteger(body.amount) || body.amount < 1 || body.amount > MAX_QUOTA) {
        throw new ApiError(400, 'VALIDATION_ERROR', 'amount must be 1 to 1000000.');
      }
      const islandId = body.kind === 'LOCAL_DAILY' ? requiredText(body, 'islandId') : null;
      const kindKey = body.kind === 'LOCAL_DAILY' ? 'localDaily' : 'wholeMonthly';
      const now = Date.now();
      const before = bucket(record, kindKey, islandId, now);
      record.grants.push({ kind: body.kind, islandId, amount: body.amount, at: new Date(now).toISOString() });
      const after = bucket(record, kindKey, islandId, now);
      return { grant: { amount: body.amount, islandId, effectiveQuotaBefore: before, effectiveQuotaAfter: after } };
    }));

  router.patch('/ops/ai/users/:userId/quota', (ctx) =>
    quotaWrite(ctx, () => 'LIMITS', (record, body) => {
      const limits = body.limits;
      if (!limits || typeof limits !== 'object') throw new ApiError(400, 'VALIDATION_ERROR', 'limits is required.');
      for (const key of ['wholeStarterLimit', 'wholeMonthlyLimit', 'localDailyLimit']) {
        const value = limits[key];
        if (value !== null && !(Number.isInteger(value) && value >= 0 && value <= MAX_QUOTA)) {
          throw new ApiError(400, 'VALIDATION_ERROR', `${key} must be null or 0 to 1000000.`);
        }
      }
      for (const key of ['wholeStarterLimit', 'wholeMonthlyLimit', 'localDailyLimit']) record.policy[key] = limits[key];
      return {};
    }));
};
