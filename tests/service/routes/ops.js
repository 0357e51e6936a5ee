'use strict';
// The operations console: overview, scene pipeline, health with screen-sharing observability,
// reports, users, islands, monitoring events, audit logs, moderation writes and system
// administrators, over the sample console world of lib/ops_world.js.

const { data, ApiError } = require('../lib/http');
const { ROLES, requireConsole, pageOf, requiredText } = require('../lib/ops_access');
const { opsWorld, nextOpsId, iso } = require('../lib/ops_world');

const REPORT_STATUSES = ['OPEN', 'REVIEWING', 'RESOLVED', 'DISMISSED'];
const ADMIN_STATUSES = ['ACTIVE', 'SUSPENDED'];

function emailOf(store, userId) {
  const account = store.current.accounts.find((a) => a.userId === userId);
  return account ? account.email : null;
}

function devKeyOf(store, userId) {
  const entry = Object.entries(store.current.devUsers || {}).find(([, id]) => id === userId);
  return entry ? entry[0] : null;
}

/** Every user the console knows: the world's, then the seeded ones. */
function consoleUsers(store) {
  const ops = opsWorld(store);
  const status = (id) => ops.userStatus[id] || 'ACTIVE';
  return [
    ...store.current.users.map((u) => ({
      id: u.id,
      displayName: u.displayName,
      status: status(u.id),
      email: emailOf(store, u.id),
      devUserKey: devKeyOf(store, u.id),
    })),
    ...ops.extraUsers.map((u) => ({ id: u.id, displayName: u.displayName, status: status(u.id), email: u.email, devUserKey: null })),
  ];
}

function consoleIslands(store) {
  const ops = opsWorld(store);
  const owner = (islandId) => {
    const m = store.current.memberships.find((x) => x.islandId === islandId && String(x.role).toUpperCase() === 'OWNER');
    return m ? m.userId : 'usr_demo_0001';
  };
  return [
    ...store.current.islands.map((i) => ({
      id: i.id,
      slug: i.id.replace(/^isl_/, '').replace(/_/g, '-'),
      name: i.name,
      description: i.description || null,
      ownerUserId: owner(i.id),
      archivedAt: i.archivedAt || null,
      createdAt: '2025-01-01T08:00:00.000Z',
      updatedAt: '2025-03-01T08:00:00.000Z',
    })),
    ...ops.extraIslands,
  ];
}

function islandName(store, islandId) {
  const island = store.island(islandId) || opsWorld(store).extraIslands.find((i) => i.id === islandId);
  return island ? island.name : '未知岛屿';
}

function userName(store, userId) {
  const user = consoleUsers(store).find((u) => u.id === userId);
  return user ? user.displayName : '未知用户';
}

/** Reports submitted through /reports first, then the seeded ones; newest first. */
function allReports(store) {
  return [...(store.current.reports || []), ...opsWorld(store).reports].sort((a, b) =>
    a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0);
}

function reportOut(store, r) {
  return {
    id: r.id,
    island: { id: r.islandId, name: islandName(store, r.islandId) },
    reporter: { id: r.reporterUserId, displayName: userName(store, r.reporterUserId) },
    category: r.category,
    status: r.status,
    targetType: r.targetType,
    targetId: r.targetId ?? null,
    reason: r.reason,
    createdAt: r.createdAt,
  };
}

function adminOut(store, a) {
  const user = consoleUsers(store).find((u) => u.id === a.userId) || { displayName: a.userId, email: null, status: 'ACTIVE' };
  return {
    id: a.id,
    userId: a.userId,
    user: { id: a.userId, displayName: user.displayName, email: user.email, status: user.status },
    role: a.role,
    status: a.status,
    createdByUserId: a.createdByUserId,
    revokedByUserId: a.revokedByUserId,
    revokedAt: a.revokedAt,
    lastUsedAt: a.lastUsedAt,
    createdAt: a.createdAt,
    updatedAt: a.updatedAt,
  };
}

/** The user's console access follows the grant: an active one gives its role, else none. */
function syncAccess(store, admin) {
  const user = store.user(admin.userId);
  if (!user) return;
  user.ops = admin.status === 'ACTIVE' ? { canAccess: true, role: admin.role } : { canAccess: false };
}

function audit(ctx, action, targetType, targetId) {
  const ops = opsWorld(ctx.store);
  ops.auditLogs.unshift({
    id: nextOpsId(ops, 'aud'),
    action,
    targetType,
    targetId,
    createdAt: new Date().toISOString(),
    requestId: ctx.requestId,
  });
}

/** The caller's grant was used now. */
function touch(ctx, userId) {
  const admin = opsWorld(ctx.store).systemAdmins.find((a) => a.userId === userId && a.status === 'ACTIVE');
  if (admin) admin.lastUsedAt = new Date().toISOString();
}

function screenSharing(now) {
  return {
    version: 1,
    flags: { screeningRoomsEnabled: true, enabled: true, meshEnabled: true, relayEnabled: false },
    controlPlane: [
      { name: 'LEASE_STORE', state: 'OK', evidence: 'SNAPSHOT_READ', observedAt: now },
      { name: 'HEADSCALE', state: 'DEGRADED', evidence: 'API_INSTANCE_LAST_OPERATION', observedAt: now },
      { name: 'DISCOVERY', state: 'UNKNOWN', evidence: 'NO_OBSERVATIONS', observedAt: null },
    ],
    state: 'DEGRADED',
    checkedAt: now,
    connections: {
      scope: 'API_INSTANCE', windowSeconds: 900, capacity: 2048, state: 'AVAILABLE',
      admitted: 12, succeeded: 9, expired: 3, cancelled: 1, pending: 2, unknown: 0,
      successRate: 0.75, resetAt: iso(Date.parse(now) - 6 * 3600 * 1000), windowStartedAt: iso(Date.parse(now) - 900 * 1000),
    },
    snapshot: {
      scope: 'CURRENT_ACTIVE_LEASES', limit: 100, partial: false, assistedCoverageRate: 0.5, state: 'AVAILABLE',
      observedAt: now, activeShares: 2, readyPublishers: 2,
      viewers: { reserved: 1, connected: 4, recovering: 0 },
      routes: { direct: 2, tailnet: 1, assisted: 1, unknown: 0 },
      assistance: {
        usageScope: 'ACTIVE_DEVICES_CURRENT_UTC_MONTH', month: now.slice(0, 7), state: 'AVAILABLE',
        activeDevices: 3, eligibleDevices: 2, reportingDevices: 3, probingDevices: 1, measuredDevices: 2,
        thermalUnavailableDevices: 0, meanMachineLoadRatio: 0.42, maxMachineLoadRatio: 0.81,
        measuredUplinkBitsPerSecond: 12345678, usedThisMonthBytes: 1610612736, monthlyBudgetBytes: 10737418240,
      },
    },
  };
}

module.exports = function registerOpsRoutes(router, { store }) {
  const read = (pattern, answer) =>
    router.get(pattern, (ctx) => {
      const { user } = requireConsole(ctx);
      touch(ctx, user.id);
      return data(answer(ctx));
    });

  read('/ops/overview', () => {
    const ops = opsWorld(store);
    const users = consoleUsers(store);
    const islands = consoleIslands(store);
    const reports = allReports(store);
    const bubbles = Object.values(store.current.islandVoiceBubbles || {}).flat();
    return {
      overview: {
        users: { total: users.length, active: users.filter((u) => u.status !== 'BANNED').length,
          banned: users.filter((u) => u.status === 'BANNED').length, createdToday: 0, createdSevenDays: 3 },
        islands: { total: islands.length, active: islands.filter((i) => !i.archivedAt).length,
          archived: islands.filter((i) => i.archivedAt).length },
        voice: { openRooms: 4, activeRooms: 1, activeParticipants: 2 },
        voiceBubbles: { total: bubbles.length, published: bubbles.filter((b) => b.status === 'ACTIVE').length,
          archived: bubbles.filter((b) => b.status === 'ARCHIVED').length },
        media: { total: 18, ready: 16, pending: 1, failed: 1 },
        reports: { total: reports.length, open: reports.filter((r) => r.status === 'OPEN').length,
          reviewing: reports.filter((r) => r.status === 'REVIEWING').length },
        domainEvents: { pending: 2, failed: 0, deadLetter: 1 },
        latestAuditAt: ops.auditLogs.length ? ops.auditLogs[0].createdAt : null,
        latestOperationalEventAt: ops.events.length ? ops.events[0].createdAt : null,
        generatedAt: new Date().toISOString(),
      },
    };
  });

  read('/ops/scene-pipeline/overview', () => {
    const total = consoleIslands(store).length;
    return {
      scenePipeline: {
        mode: 'optional',
        islands: { total, ready: total - 3, incomplete: 3 },
        blockers: { activeV1Patches: 2, unlinkedProposals: 0 },
        receipts: {
          last24Hours: { succeeded: 14, legacy: 2 },
          last7Days: { succeeded: 96, legacy: 11 },
          expired: 1,
          latestSucceededAt: iso(Date.now() - 20 * 60 * 1000),
        },
        events: {
          last24Hours: { replays: 5, versionConflicts: 0, idempotencyConflicts: 0, failures: 0 },
          last7Days: { replays: 31, versionConflicts: 2, idempotencyConflicts: 0, failures: 1 },
        },
      },
    };
  });

  read('/ops/health', () => {
    const now = new Date().toISOString();
    return {
      health: {
        status: 'degraded',
        checkedAt: now,
        checks: [
          { name: 'database', status: 'ok', message: '主库连接正常，延迟 4 ms。' },
          { name: 'object-store', status: 'ok', message: '上传与读取正常。' },
          { name: 'livekit', status: 'degraded', message: '一个媒体节点响应缓慢。' },
          { name: 'ai-worker', status: 'blocked', message: '预览服务等待校准。' },
        ],
        screenSharing: screenSharing(now),
      },
    };
  });

  read('/ops/reports', (ctx) => {
    const page = pageOf(ctx, allReports(store));
    return { reports: page.items.map((r) => reportOut(store, r)), nextCursor: page.nextCursor };
  });
  read('/ops/users', (ctx) => {
    const page = pageOf(ctx, consoleUsers(store));
    return { users: page.items, nextCursor: page.nextCursor };
  });
  read('/ops/islands', (ctx) => {
    const page = pageOf(ctx, consoleIslands(store));
    return { islands: page.items, nextCursor: page.nextCursor };
  });
  read('/ops/monitoring/events', (ctx) => {
    const page = pageOf(ctx, opsWorld(store).events);
    return { events: page.items, nextCursor: page.nextCursor };
  });
  read('/ops/audit-logs', (ctx) => {
    const page = pageOf(ctx, opsWorld(store).auditLogs);
    return { auditLogs: page.items, nextCursor: page.nextCursor };
  });

  router.get('/ops/system-admins', (ctx) => {
    const { user } = requireConsole(ctx, { superAdmin: true });
    touch(ctx, user.id);
    return data({ systemAdmins: opsWorld(store).systemAdmins.map((a) => adminOut(store, a)) });
  });

  const setUserStatus = (ctx, status, action) => {
    requireConsole(ctx, { write: true });
    const userId = ctx.params.userId;
    if (!consoleUsers(store).some((u) => u.id === userId)) throw new ApiError(404, 'USER_NOT_FOUND', 'No such user.');
    opsWorld(store).userStatus[userId] = status;
    audit(ctx, action, 'USER', userId);
    return data({ user: consoleUsers(store).find((u) => u.id === userId) });
  };
  router.post('/ops/users/:userId/ban', (ctx) => setUserStatus(ctx, 'BANNED', 'USER_BANNED'));
  router.post('/ops/users/:userId/unban', (ctx) => setUserStatus(ctx, 'ACTIVE', 'USER_UNBANNED'));

  router.patch('/ops/reports/:reportId', (ctx) => {
    requireConsole(ctx, { write: true });
    const body = ctx.jsonObject();
    if (!REPORT_STATUSES.includes(body.status)) throw new ApiError(400, 'VALIDATION_ERROR', 'Unknown report status.');
    const report = allReports(store).find((r) => r.id === ctx.params.reportId);
    if (!report) throw new ApiError(404, 'REPORT_NOT_FOUND', 'No such report.');
    report.status = body.status;
    audit(ctx, 'REPORT_STATUS_UPDATED', 'REPORT', report.id);
    return data({ report: reportOut(store, report) });
  });

  const moderateBubble = (ctx, archive) => {
    requireConsole(ctx, { write: true });
    const body = ctx.body === undefined ? {} : ctx.jsonObject();
    const bubble = Object.values(store.current.islandVoiceBubbles || {})
      .flat()
      .find((b) => b.id === ctx.params.voiceBubbleId);
    if (!bubble) throw new ApiError(404, 'VOICE_BUBBLE_NOT_FOUND', 'No such voice bubble.');
    bubble.status = archive ? 'ARCHIVED' : 'ACTIVE';
    bubble.archivedAt = archive ? new Date().toISOString() : null;
    if (typeof body.reason === 'string') bubble.moderationReason = body.reason;
    audit(ctx, archive ? 'VOICE_BUBBLE_ARCHIVED' : 'VOICE_BUBBLE_RESTORED', 'VOICE_BUBBLE', bubble.id);
    return data({ voiceBubble: { id: bubble.id, status: bubble.status, archivedAt: bubble.archivedAt } });
  };
  router.post('/ops/voice-bubbles/:voiceBubbleId/archive', (ctx) => moderateBubble(ctx, true));
  router.post('/ops/voice-bubbles/:voiceBubbleId/restore', (ctx) => moderateBubble(ctx, false));

  router.post('/ops/system-admins', (ctx) => {
    const { user: actor } = requireConsole(ctx, { write: true, superAdmin: true });
    const body = ctx.jsonObject();
    const userId = requiredText(body, 'userId', 'SYSTEM_ADMIN_TARGET_REQUIRED');
    requiredText(body, 'reason', 'SYSTEM_ADMIN_REASON_REQUIRED');
    if (!ROLES.includes(body.role)) throw new ApiError(400, 'VALIDATION_ERROR', 'Unknown role.');
    if (!consoleUsers(store).some((u) => u.id === userId)) throw new ApiError(404, 'USER_NOT_FOUND', 'No such user.');
    const ops = opsWorld(store);
    const now = new Date().toISOString();
    let admin = ops.systemAdmins.find((a) => a.userId === userId && a.status !== 'REVOKED');
    if (admin) {
      Object.assign(admin, { role: body.role, status: 'ACTIVE', updatedAt: now });
    } else {
      admin = {
        id: nextOpsId(ops, 'sa'), userId, role: body.role, status: 'ACTIVE', createdByUserId: actor.id,
        revokedByUserId: null, revokedAt: null, lastUsedAt: null, createdAt: now, updatedAt: now,
      };
      ops.systemAdmins.unshift(admin);
    }
    syncAccess(store, admin);
    audit(ctx, 'SYSTEM_ADMIN_GRANTED', 'SYSTEM_ADMIN', admin.id);
    return data({ systemAdmin: adminOut(store, admin) }, { status: 201 });
  });

  const findAdmin = (ctx) => {
    const admin = opsWorld(store).systemAdmins.find((a) => a.id === ctx.params.systemAdminId);
    if (!admin) throw new ApiError(404, 'SYSTEM_ADMIN_NOT_FOUND', 'No such system administrator.');
    return admin;
  };

  router.patch('/ops/system-admins/:systemAdminId', (ctx) => {
    requireConsole(ctx, { write: true, superAdmin: true });
    const body = ctx.jsonObject();
    requiredText(body, 'reason', 'SYSTEM_ADMIN_REASON_REQUIRED');
    const admin = findAdmin(ctx);
    if (body.role !== undefined && !ROLES.includes(body.role)) throw new ApiError(400, 'VALIDATION_ERROR', 'Unknown role.');
    if (body.status !== undefined && !ADMIN_STATUSES.includes(body.status)) {
      throw new ApiError(400, 'VALIDATION_ERROR', 'Unknown status.');
    }
    if (body.role !== undefined) admin.role = body.role;
    if (body.status !== undefined) {
      admin.status = body.status;
      if (body.status === 'ACTIVE') Object.assign(admin, { revokedAt: null, revokedByUserId: null });
    }
    admin.updatedAt = new Date().toISOString();
    syncAccess(store, admin);
    audit(ctx, 'SYSTEM_ADMIN_UPDATED', 'SYSTEM_ADMIN', admin.id);
    return data({ systemAdmin: adminOut(store, admin) });
  });

  router.post('/ops/system-admins/:systemAdminId/revoke', (ctx) => {
    const { user: actor } = requireConsole(ctx, { write: true, superAdmin: true });
    requiredText(ctx.jsonObject(), 'reason', 'SYSTEM_ADMIN_REASON_REQUIRED');
    const admin = findAdmin(ctx);
    const now = new Date().toISOString();
    Object.assign(admin, { status: 'REVOKED', revokedAt: now, revokedByUserId: actor.id, updatedAt: now });
    syncAccess(store, admin);
    audit(ctx, 'SYSTEM_ADMIN_REVOKED', 'SYSTEM_ADMIN', admin.id);
    return data({ systemAdmin: adminOut(store, admin) });
  });
};
