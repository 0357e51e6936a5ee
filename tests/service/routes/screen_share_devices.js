'use strict';
// Screen-share devices, the device mesh and relays: registering a device (Idempotency-Key), the
// mesh bootstrap with its one-time credential, mesh readiness, attaching and detaching role
// grants, stopping the mesh, and registering (Idempotency-Key) and withdrawing a relay lease.
// The mesh answers "available": false unless the island's configuration enables it (control
// "configure" of the screen-share namespace); relays need "relayEnabled" (on by default) and a
// device that registered "canRelay".

const crypto = require('node:crypto');
const { data, ApiError } = require('../lib/http');
const w = require('../lib/island_world');
const ss = require('../lib/screen_share');

const AUDIO_MODES = ['PROCESS_EXCLUSION', 'OWN_PAGE_EXCLUSION', 'NONE'];
const VIDEO_CODECS = ['VP8', 'H264'];
const MESH_GRANT_MS = 10 * 60 * 1000;

const { invalid, readText, requireProtocol } = ss;

function readInteger(body, key, min, max) {
  const value = body[key];
  if (!Number.isSafeInteger(value) || value < min || value > max) throw invalid(`${key} must be an integer of ${min}..${max}.`);
  return value;
}

function readCapabilities(value) {
  if (!ss.isPlainObject(value)) throw invalid('capabilities must be an object.');
  for (const key of ['canCaptureVideo', 'supportsFrameEncryption', 'canRelay']) {
    if (typeof value[key] !== 'boolean') throw invalid(`capabilities.${key} must be a boolean.`);
  }
  if (!AUDIO_MODES.includes(value.audioMode)) throw invalid('Unknown capabilities.audioMode.');
  const codecs = value.videoCodecs;
  if (!Array.isArray(codecs) || codecs.length > 4 || codecs.some((c) => !VIDEO_CODECS.includes(c))) {
    throw invalid('capabilities.videoCodecs must list VP8 or H264.');
  }
  return {
    canCaptureVideo: value.canCaptureVideo,
    supportsFrameEncryption: value.supportsFrameEncryption,
    canRelay: value.canRelay,
    audioMode: value.audioMode,
    videoCodecs: [...new Set(codecs)],
  };
}

/** The role grant of a mesh call: islandId and the fields of one publisher, viewer or relay role. */
function readRoleGrant(state, user, body) {
  const islandId = readText(body, 'islandId');
  if (body.relayLeaseId !== undefined) {
    const relay = state.relays.get(readText(body, 'relayLeaseId'));
    if (!relay || relay.userId !== user.id || relay.islandId !== islandId) {
      throw new ApiError(403, 'SCREEN_SHARE_FORBIDDEN', 'Not a relay lease of this user.');
    }
    return { islandId, relayLeaseId: relay.id };
  }
  const share = state.shares.get(readText(body, 'shareId'));
  const entryAttemptId = readText(body, 'entryAttemptId');
  if (!share || share.islandId !== islandId || share.status === 'ENDED') {
    throw new ApiError(409, 'SCREEN_SHARE_NOT_READY', 'No such live share.');
  }
  if (body.watchSessionId === undefined) {
    if (share.publisherUserId !== user.id || share.publisher.entryAttemptId !== entryAttemptId) {
      throw new ApiError(403, 'SCREEN_SHARE_FORBIDDEN', 'Not the publisher of this share.');
    }
    return { islandId, shareId: share.id, entryAttemptId };
  }
  const viewer = share.viewers.get(readText(body, 'watchSessionId'));
  if (!viewer || viewer.userId !== user.id || viewer.entryAttemptId !== entryAttemptId) {
    throw new ApiError(403, 'SCREEN_SHARE_FORBIDDEN', 'Not a viewer of this share.');
  }
  return { islandId, shareId: share.id, watchSessionId: viewer.id, entryAttemptId };
}

function meshLeaseRecord(mesh) {
  return {
    id: mesh.leaseId,
    deviceId: mesh.deviceId,
    islandId: mesh.islandId,
    nodePublicKey: mesh.nodePublicKey,
    expiresAt: ss.iso(mesh.expiresAt),
    version: mesh.version,
  };
}

module.exports = function registerScreenShareDeviceRoutes(router, services) {
  const stateOf = () => ss.stateOf(services);

  /** The user's mesh bootstrap of this device, by the body's bootstrapId. */
  const requireMesh = (ctx, user, body) => {
    const mesh = stateOf().meshes.get(readText(body, 'bootstrapId'));
    if (!mesh || mesh.userId !== user.id || mesh.deviceId !== ctx.params.deviceId) {
      throw new ApiError(404, 'SCREEN_SHARE_MESH_NOT_FOUND', 'No such mesh bootstrap.');
    }
    return mesh;
  };

  router.post('/screen-share/devices', (ctx) => {
    const user = ctx.requireUser();
    const state = stateOf();
    return ss.once(state, ctx, user.id, () => {
      const body = ctx.jsonObject();
      requireProtocol(body);
      const deviceId = readText(body, 'deviceId');
      const platform = readText(body, 'platform', 32);
      const capabilities = readCapabilities(body.capabilities);
      const known = state.devices.get(deviceId);
      if (known && known.userId !== user.id) throw new ApiError(409, 'SCREEN_SHARE_FORBIDDEN', 'Another user owns this device.');
      const device = { id: deviceId, userId: user.id, platform, capabilities, registeredAt: ss.iso(Date.now()) };
      state.devices.set(deviceId, device);
      return data({ device: { id: device.id, platform, capabilities, registeredAt: device.registeredAt } }, { status: 201 });
    });
  });

  router.post('/screen-share/devices/:deviceId/mesh-bootstrap', (ctx) => {
    const user = ctx.requireUser();
    const state = stateOf();
    const body = ctx.jsonObject();
    ss.requireDevice(state, user.id, ctx.params.deviceId);
    const grant = readRoleGrant(state, user, body);
    w.requireMember(ctx, grant.islandId);
    if (!ss.configOf(state, grant.islandId).meshEnabled) return data({ available: false, reason: 'MESH_DISABLED' });
    const now = Date.now();
    const mesh = {
      bootstrapId: ss.newId('msb'),
      userId: user.id,
      deviceId: ctx.params.deviceId,
      islandId: grant.islandId,
      grants: new Map(),
      leaseId: null,
      nodePublicKey: null,
      version: 1,
      expiresAt: now + MESH_GRANT_MS,
    };
    const grantId = ss.newId('msg');
    mesh.grants.set(grantId, grant);
    state.meshes.set(mesh.bootstrapId, mesh);
    return data({
      available: true,
      controlUrl: 'https://mesh.vantrel.test/control',
      bootstrapId: mesh.bootstrapId,
      grantId,
      hostname: `vantrel-${crypto.createHash('sha256').update(mesh.deviceId).digest('hex').slice(0, 12)}`,
      leaseExpiresAt: ss.iso(mesh.expiresAt),
      grantVersion: mesh.version,
      authKey: `tskey-${crypto.randomBytes(24).toString('base64url')}`,
      expiresAt: ss.iso(now + 60 * 1000),
    });
  });

  router.post('/screen-share/devices/:deviceId/mesh-ready', (ctx) => {
    const user = ctx.requireUser();
    const body = ctx.jsonObject();
    const mesh = requireMesh(ctx, user, body);
    if (readText(body, 'islandId') !== mesh.islandId) throw invalid('islandId is not the bootstrap\'s island.');
    mesh.nodePublicKey = readText(body, 'nodePublicKey', 72);
    mesh.leaseId = mesh.bootstrapId; // a device's mesh lease is named by its bootstrap
    mesh.expiresAt = Date.now() + MESH_GRANT_MS;
    return data({ meshLease: meshLeaseRecord(mesh) });
  });

  router.post('/screen-share/devices/:deviceId/mesh-grants', (ctx) => {
    const user = ctx.requireUser();
    const body = ctx.jsonObject();
    const mesh = requireMesh(ctx, user, body);
    if (!mesh.leaseId) throw new ApiError(409, 'SCREEN_SHARE_MESH_NOT_READY', 'The mesh node is not ready.');
    const grant = readRoleGrant(stateOf(), user, body);
    if (grant.islandId !== mesh.islandId) throw invalid('islandId is not the bootstrap\'s island.');
    const grantId = ss.newId('msg');
    mesh.grants.set(grantId, grant);
    mesh.version += 1;
    return data({ grantId, meshLease: meshLeaseRecord(mesh) });
  });

  router.delete('/screen-share/devices/:deviceId/mesh-grants/:grantId', (ctx) => {
    const user = ctx.requireUser();
    const mesh = requireMesh(ctx, user, ctx.jsonObject());
    if (mesh.grants.delete(ctx.params.grantId)) mesh.version += 1;
    // The last grant gone, the device leaves the mesh.
    if (mesh.grants.size === 0) {
      stateOf().meshes.delete(mesh.bootstrapId);
      return data({ meshLease: null });
    }
    return data({ meshLease: mesh.leaseId ? meshLeaseRecord(mesh) : null });
  });

  router.delete('/screen-share/devices/:deviceId/mesh-bootstrap', (ctx) => {
    const user = ctx.requireUser();
    const mesh = requireMesh(ctx, user, ctx.jsonObject());
    stateOf().meshes.delete(mesh.bootstrapId);
    return data({ stopped: true });
  });

  router.post('/islands/:islandId/screen-relays', (ctx) => {
    const { user, island } = w.requireMember(ctx, ctx.params.islandId);
    const state = stateOf();
    return ss.once(state, ctx, user.id, () => {
      const body = ctx.jsonObject();
      requireProtocol(body);
      const deviceId = readText(body, 'deviceId');
      const maxOutboundBitsPerSecond = readInteger(body, 'maxOutboundBitsPerSecond', 1, 100000000);
      const monthlyBudgetBytes = readInteger(body, 'monthlyBudgetBytes', 1, 1000000000000);
      const usedThisMonthBytes = readInteger(body, 'usedThisMonthBytes', 0, Number.MAX_SAFE_INTEGER);
      const config = ss.configOf(state, island.id);
      if (!config.enabled || !config.screeningRoomsEnabled || !config.relayEnabled) {
        throw new ApiError(403, 'SCREEN_SHARE_DISABLED', 'Relays are off on this island.');
      }
      const device = ss.requireDevice(state, user.id, deviceId);
      if (!device.capabilities.canRelay) throw new ApiError(409, 'SCREEN_SHARE_DEVICE_UNSUPPORTED', 'The device cannot relay.');
      const relay = {
        id: ss.newId('srl'),
        userId: user.id,
        islandId: island.id,
        deviceId,
        maxOutboundBitsPerSecond,
        monthlyBudgetBytes,
        usedThisMonthBytes,
        expiresAt: Date.now() + ss.LEASE_MS,
      };
      state.relays.set(relay.id, relay);
      return data({ relayLease: ss.relayRecord(relay) }, { status: 201 });
    });
  });

  router.delete('/islands/:islandId/screen-relays/:relayLeaseId', (ctx) => {
    const { user } = w.requireMember(ctx, ctx.params.islandId);
    const state = stateOf();
    const deviceId = readText(ctx.jsonObject(), 'deviceId');
    const relay = state.relays.get(ctx.params.relayLeaseId);
    if (!relay || relay.islandId !== ctx.params.islandId) return data({ withdrawn: false });
    if (relay.userId !== user.id || relay.deviceId !== deviceId) {
      throw new ApiError(403, 'SCREEN_SHARE_FORBIDDEN', 'Not this relay.');
    }
    state.relays.delete(relay.id);
    ss.revokeRole(state, ss.relayKey(relay.id), { relayLeaseId: relay.id, code: 'SCREEN_SHARE_RELAY_WITHDRAWN' });
    return data({ withdrawn: true });
  });
};
