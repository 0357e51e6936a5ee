'use strict';
// The sample console world behind the /ops routes: reports, users, islands, monitoring events,
// audit-log entries, system administrators and AI usage, large enough that every list pages. It
// is made from the world on first use and kept in `store.current.ops`, so a reset (or a new
// seed) makes it afresh and a state file keeps its changes.

const BASE = Date.parse('2026-03-01T08:00:00.000Z');
const HOUR = 3600 * 1000;

const iso = (ms) => new Date(ms).toISOString();
const pad = (n) => String(n).padStart(2, '0');

const SEED_USERS = 30;
const SEED_ISLANDS = 20;
const SEED_REPORTS = 32;
const SEED_EVENTS = 60;
const SEED_AUDIT = 40;
const SEED_CALLS = 40;

const REPORT_CATEGORIES = ['SAFETY', 'HARASSMENT', 'SPAM', 'OTHER'];
const REPORT_STATUSES = ['OPEN', 'OPEN', 'REVIEWING', 'RESOLVED', 'DISMISSED'];
const REPORT_TARGETS = ['FEEDBACK', 'TEXT_CHAT_MESSAGE', 'MUSIC_ROOM_TRACK'];
const SEVERITIES = ['info', 'warning', 'error', 'critical', 'info'];

// The service's defaults for a personal AI limit of none.
const AI_DEFAULTS = { wholeStarterLimit: 2, wholeMonthlyLimit: 3, localDailyLimit: 10 };

function seedUsers() {
  const users = [];
  for (let i = 1; i <= SEED_USERS; i++) {
    users.push({ id: `usr_seed_${pad(i)}`, displayName: `样例岛民 ${pad(i)}`, email: i % 3 === 0 ? null : `seed${pad(i)}@vantrel.local` });
  }
  return users;
}

function seedIslands() {
  const islands = [];
  for (let i = 1; i <= SEED_ISLANDS; i++) {
    islands.push({
      id: `isl_seed_${pad(i)}`,
      slug: `seed-island-${pad(i)}`,
      name: `样例岛 ${pad(i)}`,
      description: i % 2 ? '运营样例岛屿' : null,
      ownerUserId: `usr_seed_${pad(((i - 1) % SEED_USERS) + 1)}`,
      archivedAt: i % 7 === 0 ? iso(BASE - i * HOUR) : null,
      createdAt: iso(BASE - (100 + i) * HOUR),
      updatedAt: iso(BASE - i * HOUR),
    });
  }
  return islands;
}

function seedReports(world) {
  const islands = world.islands.length ? world.islands : [{ id: 'isl_unknown', name: '未知岛屿' }];
  const users = world.users.length ? world.users : [{ id: 'usr_unknown', displayName: '未知用户' }];
  const reports = [];
  for (let i = 1; i <= SEED_REPORTS; i++) {
    const island = islands[i % islands.length];
    const reporter = users[i % users.length];
    const targetType = REPORT_TARGETS[i % REPORT_TARGETS.length];
    reports.push({
      id: `rpt_ops_${pad(i)}`,
      status: REPORT_STATUSES[i % REPORT_STATUSES.length],
      islandId: island.id,
      reporterUserId: reporter.id,
      category: REPORT_CATEGORIES[i % REPORT_CATEGORIES.length],
      targetType,
      targetId: targetType === 'FEEDBACK' ? null : `msg_ops_${pad(i)}`,
      reason: `样例举报 ${pad(i)}：请运营核实。`,
      createdAt: iso(BASE - i * HOUR),
    });
  }
  return reports;
}

function seedEvents() {
  const events = [];
  for (let i = 1; i <= SEED_EVENTS; i++) {
    const severity = SEVERITIES[i % SEVERITIES.length];
    const http = i % 4 !== 0;
    events.push({
      id: `evt_ops_${pad(i)}`,
      source: i % 2 ? 'api' : 'realtime',
      severity,
      code: severity === 'info' ? 'REQUEST_SLOW' : 'UPSTREAM_FAILED',
      message: `样例运行事件 ${pad(i)}`,
      route: http ? '/ops/health' : null,
      method: http ? 'GET' : null,
      statusCode: http ? (severity === 'info' ? 200 : 503) : null,
      requestId: `req_ops_${pad(i)}`,
      userId: null,
      islandId: i % 5 === 0 ? 'isl_tinglan_0001' : null,
      createdAt: iso(BASE - i * HOUR),
    });
  }
  return events;
}

function seedAudit() {
  const entries = [];
  const actions = ['REPORT_STATUS_UPDATED', 'USER_BANNED', 'USER_UNBANNED', 'VOICE_BUBBLE_ARCHIVED'];
  const targets = ['REPORT', 'USER', 'USER', 'VOICE_BUBBLE'];
  for (let i = 1; i <= SEED_AUDIT; i++) {
    entries.push({
      id: `aud_ops_${pad(i)}`,
      action: actions[i % actions.length],
      targetType: targets[i % targets.length],
      targetId: i % 6 === 0 ? null : `target_${pad(i)}`,
      createdAt: iso(BASE - i * 2 * HOUR),
      requestId: `req_aud_${pad(i)}`,
    });
  }
  return entries;
}

function seedSystemAdmins(world) {
  const admins = [];
  let n = 0;
  for (const user of world.users) {
    const ops = user.ops || {};
    if (ops.canAccess !== true || typeof ops.role !== 'string' || !ops.role) continue;
    n += 1;
    admins.push({
      id: `sa_${String(n).padStart(4, '0')}`,
      userId: user.id,
      role: ops.role,
      status: 'ACTIVE',
      createdByUserId: null,
      revokedByUserId: null,
      revokedAt: null,
      lastUsedAt: null,
      createdAt: iso(BASE - 500 * HOUR),
      updatedAt: iso(BASE - 500 * HOUR),
    });
  }
  return admins;
}

function usage(seed) {
  const calls = (seed * 7) % 23;
  return {
    acceptedJobs: (seed * 3) % 11,
    readyJobs: (seed * 2) % 7,
    failedJobs: seed % 3,
    canceledJobs: seed % 2,
    otherJobs: 0,
    calls,
    inputTokens: calls ? calls * 1200 : null,
    outputTokens: calls ? calls * 300 : null,
    totalTokens: calls ? calls * 1500 : null,
    unknownCalls: seed % 4,
    legacyQuotaRecords: { total: seed % 5, consumed: seed % 3, released: seed % 2, reserved: 0 },
  };
}

function seedAi(world, extraUsers) {
  const users = {};
  const all = [...world.users.map((u) => u.id), ...extraUsers.map((u) => u.id)];
  all.forEach((userId, i) => {
    users[userId] = {
      policy: { revision: 1, wholeStarterLimit: null, wholeMonthlyLimit: i % 4 === 0 ? 20 : null, localDailyLimit: null },
      usage: usage(i + 1),
      lastUsedAt: i % 3 === 2 ? null : iso(BASE - i * HOUR),
      consumed: { wholeStarter: 1, wholeMonthly: (i % 3) + 1, localDaily: 2 },
      reserved: { wholeStarter: 0, wholeMonthly: i % 2, localDaily: 1 },
      grants: [],
      changes: [],
      calls: [],
    };
  });
  const demo = users.usr_demo_0001;
  if (demo) {
    const purposes = ['SCENE_AUTHORING', 'STYLE_PLAN', 'PREVIEW_RENDER'];
    const outcomes = ['SUCCEEDED', 'SUCCEEDED', 'FAILED', 'UNKNOWN'];
    for (let i = 1; i <= SEED_CALLS; i++) {
      const mode = i % 5 === 0 ? null : i % 2 ? 'WHOLE_ISLAND' : 'LOCAL';
      demo.calls.push({
        id: `call_${pad(i)}`,
        jobId: i % 4 === 0 ? null : `job_${pad(i)}`,
        islandId: mode === 'LOCAL' ? 'isl_tinglan_0001' : null,
        mode,
        purpose: purposes[i % purposes.length],
        model: i % 2 ? 'vantrel-scene-large' : 'vantrel-scene-small',
        startedAt: iso(BASE - i * HOUR),
        finishedAt: i % 4 === 3 ? null : iso(BASE - i * HOUR + 40000),
        status: outcomes[i % outcomes.length] === 'FAILED' ? 'ERROR' : 'DONE',
        outcome: outcomes[i % outcomes.length],
        inputTokens: i % 4 === 3 ? null : 1200 + i,
        outputTokens: i % 4 === 3 ? null : 300 + i,
        totalTokens: i % 4 === 3 ? null : 1500 + 2 * i,
        cachedInputTokens: null,
        reasoningTokens: null,
      });
    }
  }
  return { users, operations: {} };
}

/** The console world of the store, made on first use. */
function opsWorld(store) {
  const world = store.current;
  if (!world.ops) {
    const extraUsers = seedUsers();
    world.ops = {
      extraUsers,
      extraIslands: seedIslands(),
      reports: seedReports(world),
      events: seedEvents(),
      auditLogs: seedAudit(),
      systemAdmins: seedSystemAdmins(world),
      userStatus: { usr_seed_05: 'BANNED' },
      ai: seedAi(world, extraUsers),
      sequence: 0,
    };
  }
  return world.ops;
}

/** A new id with the prefix, unique in this world. */
function nextOpsId(ops, prefix) {
  ops.sequence += 1;
  return `${prefix}_${String(ops.sequence).padStart(4, '0')}`;
}

module.exports = { opsWorld, nextOpsId, AI_DEFAULTS, BASE, iso };
