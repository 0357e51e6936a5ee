'use strict';
// The AI provider key slots of the console: GET /ops/ai/keys and PUT /ops/ai/keys/:scope (super
// administrators only). A write carries a fresh operation id and the revision the operator saw:
// a stale revision is AI_KEY_REVISION_CONFLICT (409), a key shorter than 16 characters is refused,
// and the same operation id is applied once. The typed key is never kept or sent back: the slot
// stores its masked form only. The slots live in the world, so a reset makes them afresh.

const { data, ApiError } = require('../lib/http');
const { requireConsole, requiredText } = require('../lib/ops_access');

function keyWorld(store) {
  const world = store.current;
  if (!world.opsKeys) {
    world.opsKeys = {
      storageReady: true,
      appliedOperations: [],
      items: [
        { scope: 'generation', label: '生成', source: 'managed', enabled: true, configured: true, applied: true, revision: 3,
          masked: 'sk-••••••••3f9a', lastOperationId: null, updatedAt: '2026-02-28T09:30:00.123456Z' },
        { scope: 'evaluation', label: '评估', source: 'deployment', enabled: false, configured: true, applied: false, revision: 1,
          masked: 'sk-••••••••77c0', lastOperationId: null, updatedAt: null },
        { scope: 'repair probe', label: '修复探针', source: 'deployment', enabled: false, configured: false, applied: true, revision: 0,
          masked: null, lastOperationId: null, updatedAt: null },
      ],
      changes: [
        { targetId: 'generation', createdAt: '2026-02-28T09:30:00Z', actorUserId: 'usr_admin_0001',
          metadata: { revision: 3, enabled: true, source: 'managed' } },
      ],
    };
  }
  return world.opsKeys;
}

function catalogOf(keys) {
  return {
    schemaVersion: 1,
    items: keys.items.map((item) => ({ ...item })),
    storageReady: keys.storageReady,
    serverTime: new Date().toISOString(),
    changes: keys.changes,
  };
}

function maskOf(key) {
  return `sk-••••••••${key.slice(-4)}`;
}

module.exports = function registerOpsKeysRoutes(router, { store }) {
  router.get('/ops/ai/keys', (ctx) => {
    requireConsole(ctx, { superAdmin: true });
    return data(catalogOf(keyWorld(store)));
  });

  router.put('/ops/ai/keys/:scope', (ctx) => {
    const { user } = requireConsole(ctx, { superAdmin: true });
    const keys = keyWorld(store);
    if (!keys.storageReady) throw new ApiError(409, 'AI_KEY_STORAGE_UNAVAILABLE', '加密存储不可用。');
    const item = keys.items.find((i) => i.scope === ctx.params.scope);
    if (!item) throw new ApiError(404, 'AI_KEY_SCOPE_NOT_FOUND', '没有这个Key用途。');
    const body = ctx.jsonObject();
    const operationId = requiredText(body, 'operationId');
    if (!/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(operationId)) {
      throw new ApiError(400, 'VALIDATION_ERROR', 'operationId must be a version-4 UUID.');
    }
    const reason = requiredText(body, 'reason');
    if (keys.appliedOperations.includes(operationId)) return data({ scope: item.scope, revision: item.revision });
    if (body.expectedRevision !== item.revision) {
      throw new ApiError(409, 'AI_KEY_REVISION_CONFLICT', 'Key版本已变化，请刷新后重试。');
    }
    if (typeof body.enabled !== 'boolean') throw new ApiError(400, 'VALIDATION_ERROR', 'enabled must be a boolean.');
    if (body.apiKey !== undefined) {
      if (typeof body.apiKey !== 'string' || body.apiKey.trim().length < 16 || body.apiKey !== body.apiKey.trim()) {
        throw new ApiError(400, 'AI_KEY_INVALID', 'Key无效。');
      }
      item.masked = maskOf(body.apiKey);
      item.configured = true;
      item.source = 'managed';
    } else if (!item.configured) {
      throw new ApiError(409, 'AI_KEY_NOT_CONFIGURED', '该用途还没有Key。');
    }
    item.enabled = body.enabled;
    item.revision += 1;
    item.applied = true;
    item.lastOperationId = operationId;
    item.updatedAt = new Date().toISOString();
    keys.appliedOperations.push(operationId);
    keys.changes.unshift({ targetId: item.scope, createdAt: item.updatedAt, actorUserId: user.id,
      metadata: { revision: item.revision, enabled: item.enabled, reason } });
    return data({ scope: item.scope, revision: item.revision });
  });
};

module.exports.keyWorld = keyWorld;
