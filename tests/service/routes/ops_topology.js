'use strict';
// GET /ops/topology: the observed deployment as the operations console draws it. The sample has
// the twelve modules the console places in lanes plus a few dozen helper services, links with
// measured, dependency and configured evidence, a degraded worker, a down compiler, incidents and
// the resource samples of seven modules. Every observation is a few seconds old at the time of the
// request; tests script stale snapshots and 401/403 through the control API's scripted answers.

const { data } = require('../lib/http');
const { requireConsole } = require('../lib/ops_access');

const GIB = 1024 ** 3;

function isoAgo(now, seconds) {
  return new Date(now - seconds * 1000).toISOString();
}

const CORE = [
  { id: 'web', label: '正式站点', zone: 'edge', kind: 'service', probeScope: 'transport', status: 'healthy', source: 'runtime', latencyMs: 84.2 },
  { id: 'edge', label: 'Cloudflare 边缘', zone: 'edge', kind: 'capability', probeScope: 'transport', status: 'healthy', source: 'runtime', latencyMs: 31.5 },
  { id: 'home', label: '家庭主机 WSL2', zone: 'home', kind: 'host', probeScope: 'host', status: 'healthy', source: 'host-agent',
    metrics: { cpuPercent: 37.5, memoryUsedBytes: 22 * GIB, memoryTotalBytes: 32 * GIB, uptimeSeconds: 90061, version: 'wsl-2.3' } },
  { id: 'api', label: 'Vantrel API', zone: 'home', kind: 'service', probeScope: 'business', status: 'healthy', source: 'runtime', latencyMs: 12.4,
    metrics: { cpuPercent: 22.1, memoryUsedBytes: 1.4 * GIB, memoryTotalBytes: 2 * GIB, uptimeSeconds: 3725, restartCount: 1, version: '1.5.60+92' } },
  { id: 'postgres', label: 'PostgreSQL', zone: 'home', kind: 'service', probeScope: 'dependency', status: 'healthy', source: 'api-readiness', latencyMs: 2.1,
    metrics: { lastSuccessAt: null, version: '16.3' } },
  { id: 'redis', label: 'Redis', zone: 'home', kind: 'service', probeScope: 'dependency', status: 'healthy', source: 'api-readiness', latencyMs: 0.8 },
  { id: 'worker', label: '造景 Worker', zone: 'home', kind: 'service', probeScope: 'process', status: 'degraded', source: 'runtime',
    summary: '队列积压 42 项，处理延迟升高。' },
  { id: 'compiler', label: '场景编译器', zone: 'home', kind: 'service', probeScope: 'process', status: 'down', source: 'runtime',
    summary: '进程退出，等待重启。' },
  { id: 'supabase', label: 'Supabase 认证', zone: 'external', kind: 'external', probeScope: 'transport', status: 'healthy', source: 'runtime', latencyMs: 140.6 },
  { id: 'r2', label: 'R2 对象存储', zone: 'external', kind: 'external', probeScope: 'dependency', status: 'healthy', source: 'api-readiness' },
  { id: 'livekit', label: 'LiveKit 语音', zone: 'external', kind: 'external', probeScope: 'configuration', status: 'healthy', source: 'none' },
  { id: 'deepseek', label: 'DeepSeek', zone: 'external', kind: 'external', probeScope: 'dependency', status: 'healthy', source: 'api-readiness' },
];

const HELPERS = ['backup', 'caddy', 'tunnel', 'collector', 'alerts', 'metrics', 'logs', 'cron', 'mailer', 'thumbnails',
  'search', 'cdn-purge', 'snapshot', 'audit-export', 'rate-limit', 'feature-flags', 'geoip', 'webhooks', 'migrations', 'fallback-api'];

function sampleTopology(now) {
  const nodes = CORE.map((node, i) => ({ ...node, checkedAt: isoAgo(now, 3 + (i % 5)), metrics: { ...(node.metrics || {}) } }));
  nodes.find((n) => n.id === 'postgres').metrics.lastSuccessAt = isoAgo(now, 3600);
  HELPERS.forEach((id, i) => {
    nodes.push({
      id, label: `运维辅助 ${id}`, zone: i % 3 === 0 ? 'edge' : 'home', kind: id === 'backup' ? 'service' : 'capability',
      probeScope: i % 4 === 0 ? 'configuration' : 'process', status: i % 7 === 3 ? 'disabled' : 'healthy',
      source: 'host-agent', checkedAt: isoAgo(now, 5), summary: `${id} 辅助服务`, metrics: {},
    });
  });
  const link = (id, from, to, evidence, status = 'healthy', label = undefined) =>
    ({ id, from, to, evidence, status, label, checkedAt: isoAgo(now, 4), latencyMs: evidence === 'measured' ? 10.5 : null });
  const links = [
    link('l-web-edge', 'web', 'edge', 'measured', 'healthy', 'HTTPS'),
    link('l-edge-api', 'edge', 'api', 'measured', 'healthy', 'Tunnel'),
    link('l-api-pg', 'api', 'postgres', 'dependency'),
    link('l-api-redis', 'api', 'redis', 'dependency'),
    link('l-api-worker', 'api', 'worker', 'measured', 'degraded', '任务队列'),
    link('l-api-compiler', 'api', 'compiler', 'measured', 'down', '编译请求'),
    link('l-api-supabase', 'api', 'supabase', 'measured'),
    link('l-api-r2', 'api', 'r2', 'dependency'),
    link('l-api-livekit', 'api', 'livekit', 'configured'),
    link('l-api-deepseek', 'api', 'deepseek', 'dependency'),
    link('l-home-api', 'home', 'api', 'measured'),
    link('l-worker-r2', 'worker', 'r2', 'dependency'),
  ];
  HELPERS.forEach((id, i) => links.push(link(`l-${id}`, i % 2 ? 'api' : 'home', id, i % 3 ? 'dependency' : 'configured')));
  return {
    schemaVersion: 1,
    generatedAt: isoAgo(now, 2),
    status: 'degraded',
    nodes,
    links,
    incidents: [
      { id: 'ti-1', title: '场景编译器进程退出', detail: '最近 5 分钟内退出 2 次。', severity: 'error', observedAt: isoAgo(now, 120) },
      { id: 'ti-2', title: 'Worker 队列积压', detail: null, severity: 'warning', observedAt: isoAgo(now, 300) },
    ],
    resources: [
      { id: 'home', checkedAt: isoAgo(now, 4), cpuPercent: 37.5, memoryUsedBytes: 22 * GIB, memoryTotalBytes: 32 * GIB },
      { id: 'api', checkedAt: isoAgo(now, 4), cpuPercent: 11, cpuQuotaPercent: 44, cpuLimitCores: 2, memoryUsedBytes: 1.75 * GIB, memoryTotalBytes: 2 * GIB },
      { id: 'postgres', checkedAt: isoAgo(now, 4), cpuPercent: 6, cpuQuotaPercent: 24, cpuLimitCores: 1.5, memoryUsedBytes: 1.9 * GIB, memoryTotalBytes: 2 * GIB },
      { id: 'redis', checkedAt: isoAgo(now, 4), cpuPercent: 1, memoryUsedBytes: 120 * 1024 ** 2, memoryTotalBytes: 512 * 1024 ** 2 },
      { id: 'worker', checkedAt: isoAgo(now, 4), cpuPercent: 48, cpuQuotaPercent: 190, cpuLimitCores: 1, memoryUsedBytes: 900 * 1024 ** 2, memoryTotalBytes: 1 * GIB },
      { id: 'caddy', checkedAt: isoAgo(now, 90), cpuPercent: 2, memoryUsedBytes: 60 * 1024 ** 2, memoryTotalBytes: 256 * 1024 ** 2 },
      { id: 'tunnel', checkedAt: isoAgo(now, 4), stale: false, cpuPercent: 3, memoryUsedBytes: 40 * 1024 ** 2, memoryTotalBytes: 128 * 1024 ** 2 },
    ],
  };
}

module.exports = function registerOpsTopologyRoutes(router) {
  router.get('/ops/topology', (ctx) => {
    requireConsole(ctx);
    return data(sampleTopology(Date.now()));
  });
};

module.exports.sampleTopology = sampleTopology;
