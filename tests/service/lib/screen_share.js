'use strict';
// Screen sharing in the local service: one share per screening voice room, its publisher and at
// most four viewers, their leases on the service's clock, the registered devices, relay leases
// and device-mesh grants, and the replies kept for idempotency keys. The REST routes
// (routes/screen_shares.js, routes/screen_share_devices.js) and the "screen-share" namespace
// (namespaces/screen_share.js) share this state; it lives beside the world store, is forgotten by
// a control reset, and never goes to the state file.
//
// Epochs: a share's key epoch starts at 1 and rises whenever a viewer leaves (the publisher is
// told to rotate keys); each watch session's route epoch starts at 1 and rises with every new
// route assignment. Routes are always DIRECT (one edge, publisher to viewer, transport "public").

const crypto = require('node:crypto');
const { ApiError } = require('./http');

const PROTOCOL_VERSION = 1;
const MAX_VIEWERS = 4;
const LEASE_MS = 45000;
const RESERVATION_MS = 15000;
const RENEW_AFTER_MS = 5000;
const SIGNAL_LIMIT_BYTES = 65536;
const DEFAULT_CONNECTION_LIMIT = 16;
const SWEEP_MS = 250;

const states = new WeakMap(); // store -> state

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function newId(prefix) {
  return `${prefix}_${crypto.randomBytes(8).toString('hex')}`;
}

function iso(ms) {
  return new Date(ms).toISOString();
}

/** A failure of a signalling message: the acknowledgement {"error": {"code"}}. */
class SignalError extends Error {
  constructor(code) {
    super(code);
    this.code = code;
  }
}

function freshState(services) {
  const state = {
    services,
    config: new Map(), // islandId -> flags
    devices: new Map(), // deviceId -> {id, userId, platform, capabilities, registeredAt}
    shares: new Map(), // shareId -> share
    replies: new Map(), // "userId method path key" -> {status, value}
    relays: new Map(), // relayLeaseId -> relay lease
    meshes: new Map(), // bootstrapId -> mesh bootstrap
    bound: new Map(), // role key -> socket id
    refusals: [], // {event, code, remaining}
    connectionLimit: DEFAULT_CONNECTION_LIMIT,
    stall: false,
    stalled: new Set(), // next callbacks of stalled handshakes
    timer: null,
  };
  state.timer = setInterval(() => sweep(state, Date.now()), SWEEP_MS);
  state.timer.unref();
  return state;
}

/** The screen-share state of this service (made on first use). */
function stateOf(services) {
  let state = states.get(services.store);
  if (!state) {
    state = freshState(services);
    states.set(services.store, state);
  }
  return state;
}

/** Forgets everything: timers stop, stalled handshakes are refused. */
function resetState(store) {
  const state = states.get(store);
  if (!state) return;
  clearInterval(state.timer);
  for (const next of state.stalled) {
    const err = new Error('reset');
    err.data = { code: 'SCREEN_SHARE_CONNECT_FAILED' };
    next(err);
  }
  states.delete(store);
}

function nspOf(state) {
  return state.services.sockets.hooks('screen-share').nsp;
}

// ---- configuration ----------------------------------------------------------------------------

function configOf(state, islandId) {
  const flags = state.config.get(islandId) || {};
  return {
    protocolVersion: PROTOCOL_VERSION,
    maxViewers: MAX_VIEWERS,
    enabled: flags.enabled ?? true,
    screeningRoomsEnabled: flags.screeningRoomsEnabled ?? true,
    meshEnabled: flags.meshEnabled ?? false,
    relayEnabled: flags.relayEnabled ?? true,
    iceServers: [], // loopback needs no discovery
    reservationMs: RESERVATION_MS,
    renewAfterMs: RENEW_AFTER_MS,
    leaseMs: LEASE_MS,
  };
}

function configure(state, { islandId, ...flags }) {
  if (typeof islandId !== 'string' || !islandId) throw new Error('"islandId" must be a string.');
  const known = state.config.get(islandId) || {};
  for (const key of ['enabled', 'screeningRoomsEnabled', 'meshEnabled', 'relayEnabled']) {
    if (flags[key] !== undefined) {
      if (typeof flags[key] !== 'boolean') throw new Error(`"${key}" must be a boolean.`);
      known[key] = flags[key];
    }
  }
  state.config.set(islandId, known);
  return configOf(state, islandId);
}

// ---- idempotency --------------------------------------------------------------------------------

/**
 * Runs `produce` once per (user, method, path, Idempotency-Key): a replay answers the first
 * answer. Failures are not kept, so a refused call may be tried again with the same key.
 */
function once(state, ctx, userId, produce) {
  const key = ctx.headers['idempotency-key'];
  if (typeof key !== 'string' || !key) return produce();
  const slot = `${userId} ${ctx.method} ${ctx.path} ${key}`;
  if (state.replies.has(slot)) return state.replies.get(slot);
  const reply = produce();
  state.replies.set(slot, reply);
  return reply;
}

// ---- records ------------------------------------------------------------------------------------

function shareRecord(share) {
  return {
    protocolVersion: PROTOCOL_VERSION,
    maxViewers: MAX_VIEWERS,
    id: share.id,
    islandId: share.islandId,
    voiceRoomId: share.voiceRoomId,
    publisherMemberId: share.publisherMemberId,
    status: share.status,
    viewerCount: share.viewers.size,
    startedAt: share.startedAt,
    endedAt: share.endedAt,
    endReason: share.endReason,
    videoCodec: share.videoCodec,
  };
}

function viewerRecord(viewer) {
  return {
    id: viewer.id,
    shareId: viewer.shareId,
    deviceId: viewer.deviceId,
    status: viewer.status,
    expiresAt: iso(viewer.expiresAt),
    reservationExpiresAt: viewer.status === 'RESERVED' ? iso(viewer.reservationExpiresAt) : null,
    keyEpoch: viewer.keyEpoch,
    routeEpoch: viewer.routeEpoch,
  };
}

function peerBinding(viewer) {
  return { watchSessionId: viewer.id, deviceId: viewer.deviceId, keyAgreementPublicKey: viewer.keyAgreementPublicKey };
}

/**
 * The route of a watch session at its current route epoch: DIRECT, or ASSISTED through the relay
 * that control "assist" gave it (publisher -> relay -> viewer).
 */
function assignmentOf(share, viewer) {
  const expiresAt = iso(viewer.expiresAt);
  const edge = (id, from, to) => ({
    id,
    fromDeviceId: from,
    toDeviceId: to,
    transport: 'public',
    fromPeerRole: 'viewer',
    toPeerRole: 'source',
    leaseExpiresAt: expiresAt,
  });
  const assisted = viewer.assist || null;
  const base = `edge_${viewer.id}_${viewer.routeEpoch}`;
  return {
    shareId: share.id,
    videoCodec: share.videoCodec,
    voiceRoomId: share.voiceRoomId,
    watchSessionId: viewer.id,
    routeEpoch: viewer.routeEpoch,
    keyEpoch: share.keyEpoch,
    route: assisted ? 'ASSISTED' : 'DIRECT',
    publisherDeviceId: share.publisher.deviceId,
    viewerDeviceId: viewer.deviceId,
    ...(assisted ? { relayDeviceId: assisted.relayDeviceId, relayLeaseId: assisted.relayLeaseId, relayState: 'ACTIVE' } : {}),
    relayFanout: assisted ? 1 : 0,
    allocationEpoch: 1,
    upstreamTransport: 'public',
    downstreamTransport: 'public',
    expiresAt,
    edges: assisted
      ? [edge(`${base}_up`, share.publisher.deviceId, assisted.relayDeviceId), edge(`${base}_down`, assisted.relayDeviceId, viewer.deviceId)]
      : [edge(base, share.publisher.deviceId, viewer.deviceId)],
  };
}

function relayRecord(relay) {
  return {
    id: relay.id,
    islandId: relay.islandId,
    deviceId: relay.deviceId,
    expiresAt: iso(relay.expiresAt),
    maxOutboundBitsPerSecond: relay.maxOutboundBitsPerSecond,
    remainingBudgetBytes: Math.max(0, relay.monthlyBudgetBytes - relay.usedThisMonthBytes),
  };
}

// ---- sockets of the roles -----------------------------------------------------------------------

const publisherKey = (shareId) => `publisher ${shareId}`;
const viewerKey = (watchSessionId) => `viewer ${watchSessionId}`;
const relayKey = (relayLeaseId) => `relay ${relayLeaseId}`;

function socketOf(state, roleKey) {
  const id = state.bound.get(roleKey);
  return id ? nspOf(state).sockets.get(id) || null : null;
}

/** Emits to the socket bound to the role; gives whether one was there. */
function emitToRole(state, roleKey, event, payload) {
  const socket = socketOf(state, roleKey);
  if (!socket) return false;
  socket.emit(event, payload);
  return true;
}

/** Binds the socket to the role; a socket bound to it before loses the role. */
function bind(state, socket, roleKey, role) {
  const previous = socketOf(state, roleKey);
  if (previous && previous.id !== socket.id) {
    previous.data.screenRole = null;
    previous.emit('screen.role-revoked', { ...role.revoked, code: 'SCREEN_SHARE_SESSION_SUPERSEDED' });
  }
  if (socket.data.screenRole && socket.data.screenRole.key !== roleKey) unbind(state, socket);
  state.bound.set(roleKey, socket.id);
  socket.data.screenRole = { key: roleKey, ...role };
}

function unbind(state, socket) {
  const role = socket.data.screenRole;
  if (!role) return null;
  socket.data.screenRole = null;
  if (state.bound.get(role.key) === socket.id) state.bound.delete(role.key);
  return role;
}

/** Takes the role away from whichever socket holds it, telling that socket why. */
function revokeRole(state, roleKey, payload) {
  const socket = socketOf(state, roleKey);
  state.bound.delete(roleKey);
  if (socket) {
    socket.data.screenRole = null;
    socket.emit('screen.role-revoked', payload);
  }
  return Boolean(socket);
}

// ---- shares and viewers -------------------------------------------------------------------------

function activeShareOfRoom(state, voiceRoomId) {
  for (const share of state.shares.values()) {
    if (share.voiceRoomId === voiceRoomId && share.status !== 'ENDED') return share;
  }
  return null;
}

function lastShareOfRoom(state, voiceRoomId) {
  let last = null;
  for (const share of state.shares.values()) if (share.voiceRoomId === voiceRoomId) last = share;
  return last;
}

function viewerOf(state, watchSessionId) {
  for (const share of state.shares.values()) {
    const viewer = share.viewers.get(watchSessionId);
    if (viewer) return { share, viewer };
  }
  return null;
}

function stateTo(state, share) {
  const payload = { shareId: share.id, viewerCount: share.viewers.size };
  emitToRole(state, publisherKey(share.id), 'screen.state', payload);
  for (const viewer of share.viewers.values()) emitToRole(state, viewerKey(viewer.id), 'screen.state', payload);
}

/**
 * A viewer leaves the share (on request, at lease or reservation expiry, or replaced): the
 * publisher hears "screen.viewer-left", then "screen.key-rotation-required" for the viewers that
 * remain under the next key epoch, and both ends of every remaining route hear its assignment
 * again under that epoch; the viewer's socket loses its role unless it asked to leave.
 */
function removeViewer(state, share, viewer, { reason, revokeCode = null }) {
  if (!share.viewers.delete(viewer.id)) return;
  viewer.status = 'LEFT';
  viewer.leftReason = reason;
  if (revokeCode) revokeRole(state, viewerKey(viewer.id), { shareId: share.id, watchSessionId: viewer.id, code: revokeCode });
  else {
    const socket = socketOf(state, viewerKey(viewer.id));
    if (socket) unbind(state, socket);
  }
  if (share.status === 'ENDED') return;
  share.keyEpoch += 1;
  const publisher = publisherKey(share.id);
  emitToRole(state, publisher, 'screen.viewer-left', { shareId: share.id, watchSessionId: viewer.id });
  emitToRole(state, publisher, 'screen.key-rotation-required', {
    shareId: share.id,
    keyEpoch: share.keyEpoch,
    routeEpoch: share.routeEpoch,
    viewers: [...share.viewers.values()].map(peerBinding),
  });
  // Every remaining route is assigned again under the new key epoch (same route epoch, same path).
  for (const remaining of share.viewers.values()) {
    const assignment = assignmentOf(share, remaining);
    emitToRole(state, publisher, 'screen.route-assigned', assignment);
    emitToRole(state, viewerKey(remaining.id), 'screen.route-assigned', assignment);
  }
  stateTo(state, share);
}

/** The share ends: every socket of it loses its role. */
/**
 * The room's members are told that its share started, went live or ended, as the service tells
 * them: "voiceRoom.updated" for the screening room on the island's channel.
 */
function announceShare(state, share) {
  const { services } = state;
  const island = services.store.island(share.islandId);
  if (!island || !services.sockets) return;
  // Required here: the realtime namespace is loaded after this module.
  const { announce } = require('../namespaces/realtime');
  announce(services, { event: 'voiceRoom.updated', island, data: { voiceRoomId: share.voiceRoomId } });
}

function endShare(state, share, reason, now = Date.now()) {
  if (share.status === 'ENDED') return;
  share.status = 'ENDED';
  share.endedAt = iso(now);
  share.endReason = reason;
  announceShare(state, share);
  const payload = { shareId: share.id, code: reason === 'LEASE_EXPIRED' ? 'SCREEN_SHARE_LEASE_EXPIRED' : 'SCREEN_SHARE_ENDED' };
  for (const viewer of share.viewers.values()) {
    viewer.status = 'LEFT';
    revokeRole(state, viewerKey(viewer.id), { ...payload, watchSessionId: viewer.id });
  }
  share.viewers.clear();
  revokeRole(state, publisherKey(share.id), payload);
}

/** A new route epoch for the watch session, announced to both ends (and to its relay). */
function reassign(state, share, viewer) {
  viewer.routeEpoch += 1;
  const assignment = assignmentOf(share, viewer);
  emitToRole(state, publisherKey(share.id), 'screen.route-assigned', assignment);
  emitToRole(state, viewerKey(viewer.id), 'screen.route-assigned', assignment);
  if (viewer.assist) emitToRole(state, relayKey(viewer.assist.relayLeaseId), 'screen.route-assigned', assignment);
  return assignment;
}

/** Routes the watch session through the relay from its next route epoch on. */
function assist(state, share, viewer, relay) {
  viewer.assist = { relayLeaseId: relay.id, relayDeviceId: relay.deviceId };
  return reassign(state, share, viewer);
}

/** Revokes the watch session's current route at both ends; signals of that epoch are refused. */
function revokeRoute(state, share, viewer) {
  viewer.revokedRouteEpoch = viewer.routeEpoch;
  const payload = { shareId: share.id, watchSessionId: viewer.id, routeEpoch: viewer.routeEpoch };
  if (viewer.assist) payload.relayLeaseId = viewer.assist.relayLeaseId;
  emitToRole(state, publisherKey(share.id), 'screen.route-revoked', payload);
  emitToRole(state, viewerKey(viewer.id), 'screen.route-revoked', payload);
  if (viewer.assist) emitToRole(state, relayKey(viewer.assist.relayLeaseId), 'screen.route-revoked', payload);
  return payload;
}

/** Ends what outlived its lease: shares, viewers (lease or unconfirmed reservation) and relays. */
function sweep(state, now) {
  for (const share of state.shares.values()) {
    if (share.status === 'ENDED') continue;
    if (share.publisherExpiresAt <= now) {
      endShare(state, share, 'LEASE_EXPIRED', now);
      continue;
    }
    for (const viewer of [...share.viewers.values()]) {
      if (viewer.expiresAt <= now) {
        removeViewer(state, share, viewer, { reason: 'LEASE_EXPIRED', revokeCode: 'SCREEN_SHARE_LEASE_EXPIRED' });
      } else if (viewer.status === 'RESERVED' && viewer.reservationExpiresAt <= now) {
        removeViewer(state, share, viewer, { reason: 'RESERVATION_EXPIRED', revokeCode: 'SCREEN_SHARE_RESERVATION_EXPIRED' });
      }
    }
  }
  for (const relay of [...state.relays.values()]) {
    if (relay.expiresAt <= now) {
      state.relays.delete(relay.id);
      revokeRole(state, relayKey(relay.id), { relayLeaseId: relay.id, code: 'SCREEN_SHARE_LEASE_EXPIRED' });
    }
  }
}

/** Takes a refusal scripted for this event (control "refuse-bind" / "fail-ack"), if any. */
function takeRefusal(state, event) {
  const index = state.refusals.findIndex((r) => r.event === event);
  if (index < 0) return null;
  const refusal = state.refusals[index];
  if (refusal.remaining !== null && --refusal.remaining <= 0) state.refusals.splice(index, 1);
  return refusal.code;
}

function byteLength(value) {
  return Buffer.byteLength(JSON.stringify(value), 'utf8');
}

function invalid(message) {
  return new ApiError(422, 'VALIDATION_ERROR', message);
}

/** A body's string of 1..max characters, else the 422 failure. */
function readText(body, key, max = 128) {
  const value = body[key];
  if (typeof value !== 'string' || value.length < 1 || value.length > max) throw invalid(`${key} must be a string of 1..${max}.`);
  return value;
}

function requireProtocol(body) {
  if (body.protocolVersion !== PROTOCOL_VERSION) throw invalid('protocolVersion must be 1.');
}

function requireDevice(state, userId, deviceId) {
  const device = state.devices.get(deviceId);
  if (!device || device.userId !== userId) {
    throw new ApiError(409, 'SCREEN_SHARE_DEVICE_UNSUPPORTED', 'The device is not registered for screen sharing.');
  }
  return device;
}

module.exports = {
  PROTOCOL_VERSION, MAX_VIEWERS, LEASE_MS, RESERVATION_MS, RENEW_AFTER_MS, SIGNAL_LIMIT_BYTES,
  SignalError, isPlainObject, newId, iso, stateOf, resetState, configOf, configure, once,
  shareRecord, viewerRecord, peerBinding, assignmentOf, relayRecord,
  publisherKey, viewerKey, relayKey, socketOf, emitToRole, bind, unbind, revokeRole,
  activeShareOfRoom, lastShareOfRoom, viewerOf, stateTo, removeViewer, announceShare, endShare, reassign, assist, revokeRoute, sweep,
  takeRefusal, byteLength, invalid, readText, requireProtocol, requireDevice,
};
