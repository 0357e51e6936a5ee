'use strict';
// The server-side operations agent as the console sees it under /ops/agent/: its run status,
// incidents (paged by "limit" and "cursor") with their reports, maintenance windows and the run
// policy. Acknowledging or silencing needs a writing role; the policy and the windows need a
// super administrator. Every write needs a non-blank reason (reconcile excepted). Tests script
// other incidents, stale data and 401/403 through the control API's scripted answers.

const { data, ApiError } = require('../lib/http');
const { requireConsole, pageOf, requiredText } = require('../lib/ops_access');
const { BASE, iso } = require('../lib/ops_world');

const HOUR = 3600 * 1000;
const SERVICES = ['api', 'worker', 'caddy', 'tunnel', 'collector', 'backup', 'web'];
const STATES = ['open', 'recovering', 'resolved', 'open', 'resolved'];
const SEVERITIES = ['critical', 'warning', 'info'];
const SEED_INCIDENTS = 64;
const MAX_WINDOW_MS = 2 * HOUR;

function seedIncidents() {
  const incidents = [];
  for (let i = 1; i <= SEED_INCIDENTS; i++) {
    const state = STATES[i % STATES.length];
    const service = SERVICES[i % SERVICES.length];
    incidents.push({
      id: `inc_${String(i).padStart(3, '0')}`,
      incidentKey: `${service}:probe-${i % 9}`,
      title: i === 1 ? 'API 就绪检查连续失败' : `${service} 检查异常 ${i}`,
      service,
      severity: SEVERITIES[i % SEVERITIES.length],
      state,
      reportState: i % 4 === 0 ? 'pending' : 'ready',
      firstSeenAt: iso(BASE - (i + 2) * HOUR),
      lastSeenAt: iso(BASE - i * HOUR),
      recoveredAt: state === 'resolved' ? iso(BASE - i * HOUR + 600000) : null,
      requiresDevelopment: i % 3 === 0,
      evidence: [`probe ${service} failed`, { status: 503, attempt: i }],
      actions: i % 2 ? [{ kind: 'notify', channel: 'qq' }] : [],
      acknowledgements: [],
      silencedUntil: null,
    });
  }
  return incidents;
}

function agentWorld(store) {
  const world = store.current;
  if (!world.opsAgent) {
    world.opsAgent = {
      incidents: seedIncidents(),
      windows: [
        {
          id: 'mw_release_0150', releaseId: 'release-1.5.0', actor: 'ops-lead', state: 'active', externalSync: 'synced',
          phase: 'verifying', attemptId: 'att_01', verification: { status: 'verification_incomplete' },
          expectedReleases: { web: { version: '1.5.0', buildNumber: 92, sourceIdentity: 'a'.repeat(40) } },
          services: ['api', 'web'], startedAt: null, expiresAt: null, maxExpiresAt: null,
          expectedIdentities: { api: 'sha256:' + 'b'.repeat(64) },
        },
        {
          id: 'mw_release_0149', releaseId: 'release-1.4.9', actor: 'ops-lead', state: 'ended', externalSync: 'synced',
          phase: 'done', attemptId: 'att_00', verification: { status: 'healthy' }, expectedReleases: null,
          services: ['api'], startedAt: iso(BASE - 30 * HOUR), expiresAt: iso(BASE - 29 * HOUR),
          maxExpiresAt: iso(BASE - 28 * HOUR), expectedIdentities: {},
        },
      ],
      policy: { mode: 'observe', monthlyLimitCny: 10, observationHours: 24 },
      writes: [],
      sequence: 0,
    };
    // The active window runs now: started 10 minutes ago, 30 minutes long, 2 hours at most.
    const now = Date.now();
    const active = world.opsAgent.windows[0];
    active.startedAt = iso(now - 10 * 60000);
    active.expiresAt = iso(now + 20 * 60000);
    active.maxExpiresAt = iso(now - 10 * 60000 + MAX_WINDOW_MS);
  }
  return world.opsAgent;
}

function incidentOut(incident) {
  const { acknowledgements, silencedUntil, ...out } = incident;
  return out;
}

function reportOf(incident) {
  const markdown = [
    `# ${incident.title}`,
    '',
    `- 服务：${incident.service}`,
    `- 严重度：${incident.severity}`,
    `- 状态：${incident.state}`,
    '',
    '## 证据',
    ...incident.evidence.map((e) => `- ${typeof e === 'string' ? e : JSON.stringify(e)}`),
  ].join('\n');
  const analysis = incident.reportState === 'pending' ? null : {
    facts: [`${incident.service} 检查失败`],
    hypotheses: ['上游依赖超时'],
    unknowns: ['是否与发布有关'],
    requiresDevelopment: incident.requiresDevelopment,
    developerHandoff: incident.requiresDevelopment ? '请核对最近一次发布的连接池配置。' : null,
  };
  return { incident: incidentOut(incident), markdown, analysis };
}

function statusOf(agent) {
  const now = Date.now();
  return {
    schemaVersion: 1,
    serverTime: iso(now),
    observationStartedAt: iso(now - 30 * HOUR),
    automaticEligibleAt: iso(now - 6 * HOUR),
    mode: agent.policy.mode,
    agentHealthy: true,
    cloud: { configured: true, lastSuccessAt: iso(now - 60000) },
    notifications: {
      configured: true, pending: 0, failed: 1, ready: true, cloudEvidenceFresh: true,
      lastCloudAcceptedAt: iso(now - 120000), lastProviderAcceptedAt: iso(now - 110000),
      lastFailureAt: iso(now - 5 * HOUR), oldestQueuedAgeSeconds: 0, recipientReceipt: 'confirmed', inhibitionReason: null,
    },
    ai: {
      configured: true, provider: 'deepseek', model: 'deepseek-chat', keySource: 'shared_generation',
      credentialState: 'current', monthlyLimitCny: agent.policy.monthlyLimitCny, spentCny: 1.25, reservedCny: 0.5,
    },
    observation: { ready: false, coveragePercent: 87.5, freshSamples24h: 1260, maximumGapSeconds: 420 },
  };
}

function findIncident(agent, id) {
  const incident = agent.incidents.find((i) => i.id === id);
  if (!incident) throw new ApiError(404, 'AGENT_INCIDENT_NOT_FOUND', 'No such incident.');
  return incident;
}

function findWindow(agent, id) {
  const window = agent.windows.find((w) => w.id === id);
  if (!window) throw new ApiError(404, 'AGENT_MAINTENANCE_NOT_FOUND', 'No such maintenance window.');
  if (window.state !== 'active') throw new ApiError(409, 'AGENT_MAINTENANCE_NOT_ACTIVE', 'The window is not active.');
  return window;
}

module.exports = function registerOpsAgentRoutes(router, { store }) {
  router.get('/ops/agent/status', (ctx) => {
    requireConsole(ctx);
    return data(statusOf(agentWorld(store)));
  });

  router.get('/ops/agent/incidents', (ctx) => {
    requireConsole(ctx);
    const page = pageOf(ctx, agentWorld(store).incidents);
    return data({ schemaVersion: 1, incidents: page.items.map(incidentOut), nextCursor: page.nextCursor });
  });

  router.get('/ops/agent/incidents/:id', (ctx) => {
    requireConsole(ctx);
    return data(incidentOut(findIncident(agentWorld(store), ctx.params.id)));
  });

  router.get('/ops/agent/incidents/:id/report', (ctx) => {
    requireConsole(ctx);
    return data(reportOf(findIncident(agentWorld(store), ctx.params.id)));
  });

  router.post('/ops/agent/incidents/:id/ack', (ctx) => {
    const { user } = requireConsole(ctx, { write: true });
    const agent = agentWorld(store);
    const incident = findIncident(agent, ctx.params.id);
    const reason = requiredText(ctx.jsonObject(), 'reason');
    incident.acknowledgements.push({ by: user.id, reason });
    if (incident.state === 'open') incident.state = 'recovering';
    incident.reportState = 'acknowledged';
    return data({ schemaVersion: 1, incident: incidentOut(incident) });
  });

  router.post('/ops/agent/incidents/:id/silence', (ctx) => {
    requireConsole(ctx, { write: true });
    const agent = agentWorld(store);
    const incident = findIncident(agent, ctx.params.id);
    const body = ctx.jsonObject();
    requiredText(body, 'reason');
    const until = typeof body.until === 'string' ? Date.parse(body.until) : NaN;
    if (Number.isNaN(until) || until <= Date.now() || until > Date.now() + 24 * HOUR + 60000) {
      throw new ApiError(400, 'VALIDATION_ERROR', 'until must lie within the next 24 hours.');
    }
    incident.silencedUntil = iso(until);
    incident.reportState = 'silenced';
    return data({ schemaVersion: 1, incident: incidentOut(incident) });
  });

  router.get('/ops/agent/maintenance', (ctx) => {
    requireConsole(ctx);
    return data({ schemaVersion: 1, maintenance: agentWorld(store).windows });
  });

  router.post('/ops/agent/maintenance', (ctx) => {
    const { user } = requireConsole(ctx, { superAdmin: true });
    const agent = agentWorld(store);
    const body = ctx.jsonObject();
    const releaseId = requiredText(body, 'releaseId');
    requiredText(body, 'reason');
    const services = Array.isArray(body.services) ? body.services.filter((s) => SERVICES.includes(s)) : [];
    if (!services.length) throw new ApiError(400, 'VALIDATION_ERROR', 'services are required.');
    const minutes = [30, 60, 120].includes(body.durationMinutes) ? body.durationMinutes : 30;
    const now = Date.now();
    agent.sequence += 1;
    const window = {
      id: `mw_${String(agent.sequence).padStart(4, '0')}`, releaseId, actor: user.id, state: 'active', externalSync: 'pending',
      phase: 'starting', attemptId: null, verification: null, expectedReleases: body.expectedReleases || null,
      services, startedAt: iso(now), expiresAt: iso(now + minutes * 60000), maxExpiresAt: iso(now + MAX_WINDOW_MS),
      expectedIdentities: body.expectedIdentities || {},
    };
    agent.windows.unshift(window);
    return data({ schemaVersion: 1, maintenance: window });
  });

  router.post('/ops/agent/maintenance/:id/end', (ctx) => {
    requireConsole(ctx, { superAdmin: true });
    const window = findWindow(agentWorld(store), ctx.params.id);
    requiredText(ctx.jsonObject(), 'reason');
    window.state = 'ended';
    window.expiresAt = iso(Date.now());
    return data({ schemaVersion: 1, maintenance: window });
  });

  router.post('/ops/agent/maintenance/:id/renew', (ctx) => {
    requireConsole(ctx, { superAdmin: true });
    const window = findWindow(agentWorld(store), ctx.params.id);
    requiredText(ctx.jsonObject(), 'reason');
    const next = Date.parse(window.expiresAt) + 30 * 60000;
    if (next > Date.parse(window.maxExpiresAt)) {
      throw new ApiError(409, 'AGENT_MAINTENANCE_LIMIT', 'The window would pass its latest end.');
    }
    window.expiresAt = iso(next);
    return data({ schemaVersion: 1, maintenance: window });
  });

  router.post('/ops/agent/maintenance/:id/reconcile', (ctx) => {
    requireConsole(ctx, { superAdmin: true });
    const window = findWindow(agentWorld(store), ctx.params.id);
    window.verification = { status: 'healthy' };
    window.phase = 'verified';
    return data({ schemaVersion: 1, maintenance: window });
  });

  router.get('/ops/agent/policy', (ctx) => {
    requireConsole(ctx);
    const { policy } = agentWorld(store);
    return data({ schemaVersion: 1, ...policy, automaticEligibleAt: iso(Date.now() - 6 * HOUR) });
  });

  router.put('/ops/agent/policy', (ctx) => {
    requireConsole(ctx, { superAdmin: true });
    const agent = agentWorld(store);
    const body = ctx.jsonObject();
    requiredText(body, 'reason');
    if (!['observe', 'automatic'].includes(body.mode)) throw new ApiError(400, 'VALIDATION_ERROR', 'Unknown mode.');
    if (typeof body.monthlyLimitCny !== 'number' || !(body.monthlyLimitCny >= 0)) {
      throw new ApiError(400, 'VALIDATION_ERROR', 'monthlyLimitCny must be a number of at least 0.');
    }
    if (body.observationHours !== 24) throw new ApiError(400, 'VALIDATION_ERROR', 'observationHours must be 24.');
    agent.policy = { mode: body.mode, monthlyLimitCny: body.monthlyLimitCny, observationHours: 24 };
    return data({ schemaVersion: 1, ...agent.policy });
  });
};
