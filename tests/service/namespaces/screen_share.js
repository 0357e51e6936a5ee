'use strict';
// The "screen-share" namespace: the signalling of screen shares (state in lib/screen_share.js).
//
// Handshake: websocket transport only; auth {"token", "client"} naming a user of the world, else
// connect_error data {code: "UNAUTHENTICATED"}; a user's sockets beyond the connection limit
// (16, control "limit") are refused with data {code: "REALTIME_CONNECTION_LIMITED"}.
//
// Client to server, every message with an acknowledgement ({"data": {...}} or {"error": {"code"}};
// a message without one is ignored), bodies JSON objects of at most 65,536 UTF-8 bytes:
//   "screen.bind"         {protocolVersion 1, deviceId, entryAttemptId, shareId[, watchSessionId]}
//                         or, for a relay, {protocolVersion 1, deviceId, islandId, relayLeaseId}
//                         → publisher {keyEpoch, routeEpoch, expiresAt, assignments, peerBindings};
//                           viewer {keyEpoch, routeEpoch, expiresAt, assignments}; relay {relayLease, assignments}
//   "screen.source-ready" {} → {expiresAt} (the share goes LIVE)
//   "screen.renew"        {} → publisher {expiresAt}, viewer {viewerSession}, relay {relayLease}
//   "screen.media-ready"  {} → {viewerSession} (status CONNECTED)
//   "screen.relay-state"  {usedThisMonthBytes, ...} → {relayLease}
//   "screen.signal"       {shareId, watchSessionId, routeEpoch, keyEpoch, targetDeviceId, kind, payload}
//                         → {delivered}; relayed to the other end as "screen.signal"
//   "screen.key-envelope" {shareId, watchSessionId, keyEpoch, recipientDeviceId, envelope} (publisher)
//                         → {delivered}; relayed to the viewer as "screen.key-envelope"
//   "screen.route-state"  {watchSessionId, routeEpoch, route, failed, initialProbe?, meshReady}
//                         → {assignment}: an initial probe gets the current route, a failure a new one
// Failure codes: SCREEN_SHARE_SIGNAL_INVALID (shape, size, a key epoch from the future),
// SCREEN_SHARE_SESSION_SUPERSEDED (unbound socket, gone or replaced role, a stale route or key
// epoch), SCREEN_SHARE_FORBIDDEN (another user's or another role's business), RATE_LIMITED (more
// than 200 messages a second on one socket), or a scripted code.
//
// Server to client: "screen.viewer-requested" and "screen.route-assigned" (publisher, when a viewer
// binds), "screen.route-assigned" (viewer, with every new route epoch), "screen.viewer-left" and
// "screen.key-rotation-required" (publisher, when a viewer goes), "screen.route-revoked",
// "screen.role-revoked" {code} (share ended, lease expired, role taken by a newer socket),
// "screen.state" {shareId, viewerCount}, "screen.signal", "screen.key-envelope".
//
// Control actions (POST /__control/namespace/screen-share/<action>):
//   screening-room {islandId, name?}       a new screening voice room → {roomId}
//   configure {islandId, enabled?, screeningRoomsEnabled?, meshEnabled?, relayEnabled?} → the configuration
//   drop {userId?, role?, mode="transport"|"server"}  drops sockets (role "publisher", "viewer", "relay") → {dropped}
//   expire-lease {shareId | watchSessionId | relayLeaseId}  the lease runs out now → {expired}
//   refuse-bind {code="SCREEN_SHARE_FORBIDDEN", times=1}  the next binds fail with the code
//   fail-ack {event, code, times=1}        the next messages of the event fail with the code
//   revoke-route {watchSessionId}          "screen.route-revoked" at both ends → {shareId, watchSessionId, routeEpoch}
//   assign-route {watchSessionId}          a new route epoch at both ends → the assignment
//   assist {watchSessionId, relayLeaseId}  ASSISTED through the relay from a new route epoch on (both
//                                          ends and the relay hear it; signals then go through the relay)
//   revoke-role {shareId | watchSessionId, code="SCREEN_SHARE_SESSION_SUPERSEDED"} → {revoked}
//   limit {max}                            the per-user connection limit
//   stall {on=true}                        handshakes wait unanswered (a connect time-out)
//   flood {event="screen.state", data={}, count=10000, perSecond=10000, userId?}  → {sockets}
//   state {}                               shares, viewers, epochs and bound roles

const { socketUser } = require('../lib/auth');
const ss = require('../lib/screen_share');
const vr = require('../lib/voice_rooms');

const NAME = 'screen-share';
const RATE_PER_SECOND = 200;
const SIGNAL_KINDS = ['offer', 'answer', 'ice'];
const ROUTES = ['DIRECT', 'TAILNET', 'ASSISTED'];

const servicesOfNsp = new WeakMap(); // nsp -> services
const floods = new Set();

const fail = (code) => new ss.SignalError(code);

function text(value, max = 128) {
  if (typeof value !== 'string' || value.length < 1 || value.length > max) throw fail('SCREEN_SHARE_SIGNAL_INVALID');
  return value;
}

function epoch(value) {
  if (!Number.isSafeInteger(value) || value < 1) throw fail('SCREEN_SHARE_SIGNAL_INVALID');
  return value;
}

function refused(message, code) {
  const err = new Error(message);
  err.data = { code };
  return err;
}

// ---- roles --------------------------------------------------------------------------------------

function requireRole(socket, ...kinds) {
  const role = socket.data.screenRole;
  if (!role) throw fail('SCREEN_SHARE_SESSION_SUPERSEDED');
  if (!kinds.includes(role.kind)) throw fail('SCREEN_SHARE_FORBIDDEN');
  return role;
}

/** The share (and for a viewer its session) of a bound role, still live. */
function liveShare(state, role) {
  const share = state.shares.get(role.shareId);
  if (!share || share.status === 'ENDED') throw fail('SCREEN_SHARE_SESSION_SUPERSEDED');
  return share;
}

function liveViewer(share, watchSessionId) {
  const viewer = share.viewers.get(watchSessionId);
  if (!viewer) throw fail('SCREEN_SHARE_SESSION_SUPERSEDED');
  return viewer;
}

function boundViewers(share) {
  return [...share.viewers.values()].filter((v) => v.bound);
}

function bindPublisher(state, socket, body) {
  const share = state.shares.get(text(body.shareId));
  const deviceId = text(body.deviceId);
  const entryAttemptId = text(body.entryAttemptId);
  if (!share || share.status === 'ENDED') throw fail('SCREEN_SHARE_SESSION_SUPERSEDED');
  if (share.publisherUserId !== socket.data.userId) throw fail('SCREEN_SHARE_FORBIDDEN');
  if (share.publisher.deviceId !== deviceId || share.publisher.entryAttemptId !== entryAttemptId) {
    throw fail('SCREEN_SHARE_SESSION_SUPERSEDED');
  }
  share.publisherExpiresAt = Date.now() + ss.LEASE_MS;
  ss.bind(state, socket, ss.publisherKey(share.id), { kind: 'publisher', shareId: share.id, deviceId, revoked: { shareId: share.id } });
  const viewers = boundViewers(share);
  return {
    keyEpoch: share.keyEpoch,
    routeEpoch: share.routeEpoch,
    expiresAt: ss.iso(share.publisherExpiresAt),
    assignments: viewers.map((v) => ss.assignmentOf(share, v)),
    peerBindings: viewers.map(ss.peerBinding),
  };
}

function bindViewer(state, socket, body, later) {
  const shareId = text(body.shareId);
  const watchSessionId = text(body.watchSessionId);
  const deviceId = text(body.deviceId);
  const entryAttemptId = text(body.entryAttemptId);
  const found = ss.viewerOf(state, watchSessionId);
  if (!found || found.share.id !== shareId || found.share.status === 'ENDED') throw fail('SCREEN_SHARE_SESSION_SUPERSEDED');
  const { share, viewer } = found;
  if (viewer.userId !== socket.data.userId) throw fail('SCREEN_SHARE_FORBIDDEN');
  if (viewer.deviceId !== deviceId || viewer.entryAttemptId !== entryAttemptId) throw fail('SCREEN_SHARE_SESSION_SUPERSEDED');
  viewer.expiresAt = Date.now() + ss.LEASE_MS;
  viewer.bound = true;
  ss.bind(state, socket, ss.viewerKey(viewer.id), {
    kind: 'viewer', shareId: share.id, watchSessionId: viewer.id, deviceId, revoked: { shareId: share.id, watchSessionId: viewer.id },
  });
  const assignment = ss.assignmentOf(share, viewer);
  // The publisher hears of the viewer once the viewer's bind is answered.
  later(() => {
    const publisher = ss.publisherKey(share.id);
    ss.emitToRole(state, publisher, 'screen.viewer-requested', {
      shareId: share.id,
      watchSessionId: viewer.id,
      deviceId: viewer.deviceId,
      keyAgreementPublicKey: viewer.keyAgreementPublicKey,
      keyEpoch: share.keyEpoch,
      routeEpoch: viewer.routeEpoch,
    });
    ss.emitToRole(state, publisher, 'screen.route-assigned', assignment);
  });
  return { keyEpoch: share.keyEpoch, routeEpoch: viewer.routeEpoch, expiresAt: ss.iso(viewer.expiresAt), assignments: [assignment] };
}

function bindRelay(state, socket, body) {
  const deviceId = text(body.deviceId);
  const islandId = text(body.islandId);
  const relay = state.relays.get(text(body.relayLeaseId));
  if (!relay) throw fail('SCREEN_SHARE_SESSION_SUPERSEDED');
  if (relay.userId !== socket.data.userId) throw fail('SCREEN_SHARE_FORBIDDEN');
  if (relay.deviceId !== deviceId || relay.islandId !== islandId) throw fail('SCREEN_SHARE_SESSION_SUPERSEDED');
  relay.expiresAt = Date.now() + ss.LEASE_MS;
  ss.bind(state, socket, ss.relayKey(relay.id), { kind: 'relay', relayLeaseId: relay.id, deviceId, revoked: { relayLeaseId: relay.id } });
  return { relayLease: ss.relayRecord(relay), assignments: [] };
}

// ---- messages -----------------------------------------------------------------------------------

const handlers = {
  'screen.bind'(state, socket, body, later) {
    if (body.protocolVersion !== ss.PROTOCOL_VERSION) throw fail('SCREEN_SHARE_SIGNAL_INVALID');
    const code = ss.takeRefusal(state, 'screen.bind');
    if (code) throw fail(code);
    if (body.relayLeaseId !== undefined) return bindRelay(state, socket, body);
    if (body.watchSessionId !== undefined) return bindViewer(state, socket, body, later);
    return bindPublisher(state, socket, body);
  },

  'screen.source-ready'(state, socket) {
    const share = liveShare(state, requireRole(socket, 'publisher'));
    if (share.status !== 'LIVE') ss.announceShare(state, share);
    share.status = 'LIVE';
    share.publisherExpiresAt = Date.now() + ss.LEASE_MS;
    return { expiresAt: ss.iso(share.publisherExpiresAt) };
  },

  'screen.renew'(state, socket) {
    const role = requireRole(socket, 'publisher', 'viewer', 'relay');
    const now = Date.now();
    if (role.kind === 'relay') {
      const relay = state.relays.get(role.relayLeaseId);
      if (!relay) throw fail('SCREEN_SHARE_SESSION_SUPERSEDED');
      relay.expiresAt = now + ss.LEASE_MS;
      return { relayLease: ss.relayRecord(relay) };
    }
    const share = liveShare(state, role);
    if (role.kind === 'publisher') {
      share.publisherExpiresAt = now + ss.LEASE_MS;
      return { expiresAt: ss.iso(share.publisherExpiresAt) };
    }
    const viewer = liveViewer(share, role.watchSessionId);
    viewer.expiresAt = now + ss.LEASE_MS;
    return { viewerSession: ss.viewerRecord(viewer) };
  },

  'screen.media-ready'(state, socket) {
    const role = requireRole(socket, 'viewer');
    const viewer = liveViewer(liveShare(state, role), role.watchSessionId);
    viewer.status = 'CONNECTED';
    viewer.expiresAt = Date.now() + ss.LEASE_MS;
    return { viewerSession: ss.viewerRecord(viewer) };
  },

  'screen.relay-state'(state, socket, body) {
    const role = requireRole(socket, 'relay');
    const relay = state.relays.get(role.relayLeaseId);
    if (!relay) throw fail('SCREEN_SHARE_SESSION_SUPERSEDED');
    if (body.usedThisMonthBytes !== undefined) {
      if (!Number.isSafeInteger(body.usedThisMonthBytes) || body.usedThisMonthBytes < 0) throw fail('SCREEN_SHARE_SIGNAL_INVALID');
      relay.usedThisMonthBytes = body.usedThisMonthBytes;
    }
    return { relayLease: ss.relayRecord(relay) };
  },

  'screen.signal'(state, socket, body) {
    const role = requireRole(socket, 'publisher', 'viewer', 'relay');
    const share = role.kind === 'relay' ? liveShare(state, { shareId: text(body.shareId) }) : liveShare(state, role);
    if (text(body.shareId) !== share.id) throw fail('SCREEN_SHARE_SESSION_SUPERSEDED');
    const watchSessionId = text(body.watchSessionId);
    if (role.kind === 'viewer' && role.watchSessionId !== watchSessionId) throw fail('SCREEN_SHARE_FORBIDDEN');
    const viewer = liveViewer(share, watchSessionId);
    const assisted = viewer.assist || null;
    if (role.kind === 'relay' && (!assisted || assisted.relayLeaseId !== role.relayLeaseId)) throw fail('SCREEN_SHARE_FORBIDDEN');
    const routeEpoch = epoch(body.routeEpoch);
    const keyEpoch = epoch(body.keyEpoch);
    if (keyEpoch > share.keyEpoch || routeEpoch > viewer.routeEpoch) throw fail('SCREEN_SHARE_SIGNAL_INVALID');
    if (routeEpoch < viewer.routeEpoch || routeEpoch <= viewer.revokedRouteEpoch) throw fail('SCREEN_SHARE_SESSION_SUPERSEDED');
    // On an assisted route both ends talk to the relay, and the relay to either end.
    let target;
    let to;
    if (role.kind === 'relay') {
      target = text(body.targetDeviceId);
      if (target === share.publisher.deviceId) to = ss.publisherKey(share.id);
      else if (target === viewer.deviceId) to = ss.viewerKey(watchSessionId);
      else throw fail('SCREEN_SHARE_FORBIDDEN');
    } else if (assisted) {
      target = assisted.relayDeviceId;
      to = ss.relayKey(assisted.relayLeaseId);
    } else {
      const publisherSends = role.kind === 'publisher';
      target = publisherSends ? viewer.deviceId : share.publisher.deviceId;
      to = publisherSends ? ss.viewerKey(watchSessionId) : ss.publisherKey(share.id);
    }
    if (text(body.targetDeviceId) !== target) throw fail('SCREEN_SHARE_FORBIDDEN');
    if (!SIGNAL_KINDS.includes(body.kind) || !ss.isPlainObject(body.payload)) throw fail('SCREEN_SHARE_SIGNAL_INVALID');
    if (body.kind === 'ice') {
      const { candidates } = body.payload;
      const valid = Array.isArray(candidates) && candidates.length >= 1 && candidates.length <= 8
        && candidates.every((c) => ss.isPlainObject(c) && typeof c.candidate === 'string');
      if (!valid) throw fail('SCREEN_SHARE_SIGNAL_INVALID');
    } else if (typeof body.payload.sdp !== 'string' || !body.payload.sdp) {
      throw fail('SCREEN_SHARE_SIGNAL_INVALID');
    }
    const relayed = {
      protocolVersion: ss.PROTOCOL_VERSION,
      kind: body.kind,
      shareId: share.id,
      watchSessionId,
      routeEpoch,
      senderDeviceId: role.deviceId,
      keyEpoch,
      publisherDeviceId: share.publisher.deviceId,
      payload: body.payload,
    };
    if (ss.byteLength(relayed) > ss.SIGNAL_LIMIT_BYTES) throw fail('SCREEN_SHARE_SIGNAL_INVALID');
    return { delivered: ss.emitToRole(state, to, 'screen.signal', relayed) };
  },

  'screen.key-envelope'(state, socket, body) {
    const role = requireRole(socket, 'publisher');
    const share = liveShare(state, role);
    if (text(body.shareId) !== share.id) throw fail('SCREEN_SHARE_SESSION_SUPERSEDED');
    const viewer = liveViewer(share, text(body.watchSessionId));
    const keyEpoch = epoch(body.keyEpoch);
    if (keyEpoch > share.keyEpoch) throw fail('SCREEN_SHARE_SIGNAL_INVALID');
    if (keyEpoch < share.keyEpoch) throw fail('SCREEN_SHARE_SESSION_SUPERSEDED');
    if (text(body.recipientDeviceId) !== viewer.deviceId) throw fail('SCREEN_SHARE_FORBIDDEN');
    if (!ss.isPlainObject(body.envelope)) throw fail('SCREEN_SHARE_SIGNAL_INVALID');
    const relayed = {
      protocolVersion: ss.PROTOCOL_VERSION,
      shareId: share.id,
      watchSessionId: viewer.id,
      publisherDeviceId: share.publisher.deviceId,
      recipientDeviceId: viewer.deviceId,
      senderDeviceId: role.deviceId,
      keyEpoch,
      envelope: body.envelope,
    };
    if (ss.byteLength(relayed) > ss.SIGNAL_LIMIT_BYTES) throw fail('SCREEN_SHARE_SIGNAL_INVALID');
    viewer.keyEpoch = keyEpoch;
    return { delivered: ss.emitToRole(state, ss.viewerKey(viewer.id), 'screen.key-envelope', relayed) };
  },

  'screen.route-state'(state, socket, body) {
    const role = requireRole(socket, 'publisher', 'viewer');
    const share = liveShare(state, role);
    const watchSessionId = text(body.watchSessionId);
    if (role.kind === 'viewer' && role.watchSessionId !== watchSessionId) throw fail('SCREEN_SHARE_FORBIDDEN');
    const viewer = liveViewer(share, watchSessionId);
    const routeEpoch = epoch(body.routeEpoch);
    if (!ROUTES.includes(body.route)) throw fail('SCREEN_SHARE_SIGNAL_INVALID');
    if (routeEpoch > viewer.routeEpoch) throw fail('SCREEN_SHARE_SIGNAL_INVALID');
    if (routeEpoch < viewer.routeEpoch) throw fail('SCREEN_SHARE_SESSION_SUPERSEDED');
    if (body.initialProbe === true) return { assignment: ss.assignmentOf(share, viewer) };
    if (body.failed === true) return { assignment: ss.reassign(state, share, viewer) };
    return {};
  },
};

/** More than RATE_PER_SECOND messages within one second on this socket. */
function overRate(socket, now) {
  const window = socket.data.screenRate || { start: now, count: 0 };
  if (now - window.start >= 1000) {
    window.start = now;
    window.count = 0;
  }
  window.count += 1;
  socket.data.screenRate = window;
  return window.count > RATE_PER_SECOND;
}

function listen(state, socket, event, handler) {
  socket.on(event, (...args) => {
    const ack = args.length > 0 && typeof args[args.length - 1] === 'function' ? args.pop() : null;
    if (!ack) return;
    const body = args[0];
    const after = [];
    let reply;
    try {
      if (overRate(socket, Date.now())) throw fail('RATE_LIMITED');
      if (!ss.isPlainObject(body) || ss.byteLength(body) > ss.SIGNAL_LIMIT_BYTES) throw fail('SCREEN_SHARE_SIGNAL_INVALID');
      const code = event === 'screen.bind' ? null : ss.takeRefusal(state, event);
      if (code) throw fail(code);
      reply = { data: handler(state, socket, body, (fn) => after.push(fn)) };
    } catch (err) {
      if (!(err instanceof ss.SignalError)) {
        process.stderr.write(`service: screen-share ${event} failed: ${err && err.stack ? err.stack : err}\n`);
      }
      reply = { error: { code: err instanceof ss.SignalError ? err.code : 'INTERNAL_ERROR' } };
      after.length = 0;
    }
    ack(reply);
    for (const fn of after) fn();
  });
}

function onDisconnect(state, socket) {
  // A socket whose role a newer bind took over leaves the share as it is.
  const held = socket.data.screenRole && state.bound.get(socket.data.screenRole.key) === socket.id;
  const role = ss.unbind(state, socket);
  if (!held || !role || role.kind === 'relay') return;
  const share = state.shares.get(role.shareId);
  if (!share || share.status === 'ENDED') return;
  if (role.kind === 'publisher') share.status = 'RECOVERING';
  else {
    const viewer = share.viewers.get(role.watchSessionId);
    if (viewer && viewer.status === 'CONNECTED') viewer.status = 'RECOVERING';
  }
}

function controlState(services) {
  return ss.stateOf(services);
}

function requireText(body, key) {
  if (typeof body[key] !== 'string' || !body[key]) throw new Error(`"${key}" must be a non-empty string.`);
  return body[key];
}

function requireViewer(state, body) {
  const found = ss.viewerOf(state, requireText(body, 'watchSessionId'));
  if (!found) throw new Error('No such watch session.');
  return found;
}

function countOf(body, key, fallback, max) {
  const value = body[key] === undefined ? fallback : body[key];
  if (!Number.isSafeInteger(value) || value < 0 || value > max) throw new Error(`"${key}" must be an integer of 0..${max}.`);
  return value;
}

module.exports = {
  name: NAME,
  authenticate(socket, services) {
    const userId = socketUser(socket, services.store);
    if (!userId) throw refused('unauthorized', 'UNAUTHENTICATED');
    if (socket.conn.transport.name !== 'websocket') throw refused('websocket only', 'SCREEN_SHARE_CONNECT_FAILED');
    const state = ss.stateOf(services);
    const open = [...socket.nsp.sockets.values()].filter((s) => s.data.userId === userId).length;
    if (open >= state.connectionLimit) throw refused('connection limited', 'REALTIME_CONNECTION_LIMITED');
    socket.data.userId = userId;
  },
  register(nsp, services) {
    servicesOfNsp.set(nsp, services);
    nsp.use((socket, next) => {
      const state = ss.stateOf(services);
      if (!state.stall) {
        next();
        return;
      }
      state.stalled.add(next);
      socket.conn.once('close', () => state.stalled.delete(next));
    });
    nsp.on('connection', (socket) => {
      const state = ss.stateOf(services);
      for (const [event, handler] of Object.entries(handlers)) listen(state, socket, event, handler);
      socket.on('disconnect', () => onDisconnect(ss.stateOf(services), socket));
    });
  },
  reset(nsp) {
    for (const timer of floods) clearInterval(timer);
    floods.clear();
    const services = servicesOfNsp.get(nsp);
    if (services) ss.resetState(services.store);
  },
  control: {
    'screening-room'(body, services) {
      const islandId = requireText(body, 'islandId');
      if (!services.store.island(islandId)) throw new Error('No such island.');
      const now = new Date().toISOString();
      const id = ss.newId('vr');
      vr.roomsOf(services.store, islandId).push({
        id,
        islandId,
        name: typeof body.name === 'string' && body.name ? body.name : '放映厅',
        purpose: 'SCREENING',
        status: 'ACTIVE',
        livekitRoomName: `${islandId}-${id}`,
        assetKey: 'voice_room_hut',
        position: { x: 0.5, y: 0.8 },
        rotation: 0,
        capacity: 8,
        hasPassword: false,
        createdByMemberId: null,
        closedAt: null,
        createdAt: now,
        updatedAt: now,
        participants: [],
      });
      return { roomId: id };
    },
    configure(body, services) {
      return ss.configure(controlState(services), body);
    },
    drop({ userId, role, mode = 'transport' }, { nsp }) {
      const sockets = [...nsp.sockets.values()].filter(
        (s) => (!userId || s.data.userId === userId) && (!role || (s.data.screenRole && s.data.screenRole.kind === role)),
      );
      for (const socket of sockets) {
        if (mode === 'server') socket.disconnect(true);
        else socket.conn.close();
      }
      return { dropped: sockets.length };
    },
    'expire-lease'(body, services) {
      const state = controlState(services);
      const past = Date.now() - 1;
      if (body.shareId !== undefined) {
        const share = state.shares.get(requireText(body, 'shareId'));
        if (!share) throw new Error('No such share.');
        share.publisherExpiresAt = past;
      } else if (body.watchSessionId !== undefined) {
        requireViewer(state, body).viewer.expiresAt = past;
      } else {
        const relay = state.relays.get(requireText(body, 'relayLeaseId'));
        if (!relay) throw new Error('No such relay lease.');
        relay.expiresAt = past;
      }
      ss.sweep(state, Date.now());
      return { expired: true };
    },
    'refuse-bind'(body, services) {
      const code = body.code === undefined ? 'SCREEN_SHARE_FORBIDDEN' : requireText(body, 'code');
      const times = countOf(body, 'times', 1, 1000);
      controlState(services).refusals.push({ event: 'screen.bind', code, remaining: times > 0 ? times : null });
      return { ok: true };
    },
    'fail-ack'(body, services) {
      const event = requireText(body, 'event');
      const code = requireText(body, 'code');
      const times = countOf(body, 'times', 1, 1000);
      controlState(services).refusals.push({ event, code, remaining: times > 0 ? times : null });
      return { ok: true };
    },
    'revoke-route'(body, services) {
      const state = controlState(services);
      const { share, viewer } = requireViewer(state, body);
      return ss.revokeRoute(state, share, viewer);
    },
    assist(body, services) {
      const state = controlState(services);
      const { share, viewer } = requireViewer(state, body);
      const relay = state.relays.get(requireText(body, 'relayLeaseId'));
      if (!relay) throw new Error('No such relay lease.');
      return ss.assist(state, share, viewer, relay);
    },
    'assign-route'(body, services) {
      const state = controlState(services);
      const { share, viewer } = requireViewer(state, body);
      return ss.reassign(state, share, viewer);
    },
    'revoke-role'(body, services) {
      const state = controlState(services);
      const code = body.code === undefined ? 'SCREEN_SHARE_SESSION_SUPERSEDED' : requireText(body, 'code');
      if (body.watchSessionId !== undefined) {
        const { share, viewer } = requireViewer(state, body);
        return { revoked: ss.revokeRole(state, ss.viewerKey(viewer.id), { shareId: share.id, watchSessionId: viewer.id, code }) };
      }
      const shareId = requireText(body, 'shareId');
      return { revoked: ss.revokeRole(state, ss.publisherKey(shareId), { shareId, code }) };
    },
    limit(body, services) {
      controlState(services).connectionLimit = countOf(body, 'max', 16, 1000);
      return { ok: true };
    },
    stall(body, services) {
      const state = controlState(services);
      state.stall = body.on !== false;
      if (!state.stall) {
        for (const next of state.stalled) next();
        state.stalled.clear();
      }
      return { ok: true };
    },
    flood(body, { nsp }) {
      const event = body.event === undefined ? 'screen.state' : requireText(body, 'event');
      const payload = body.data === undefined ? {} : body.data;
      let remaining = countOf(body, 'count', 10000, 1000000);
      const perSecond = countOf(body, 'perSecond', 10000, 1000000) || 10000;
      const targets = [...nsp.sockets.values()].filter((s) => !body.userId || s.data.userId === body.userId);
      const perTick = Math.max(1, Math.ceil(perSecond / 100));
      const timer = setInterval(() => {
        const n = Math.min(perTick, remaining);
        for (let i = 0; i < n; i += 1) for (const socket of targets) if (socket.connected) socket.emit(event, payload);
        remaining -= n;
        if (remaining <= 0) {
          clearInterval(timer);
          floods.delete(timer);
        }
      }, 10);
      timer.unref();
      floods.add(timer);
      return { sockets: targets.length };
    },
    state(body, services) {
      const state = controlState(services);
      return {
        shares: [...state.shares.values()].map((share) => ({
          ...ss.shareRecord(share),
          keyEpoch: share.keyEpoch,
          publisherBound: state.bound.has(ss.publisherKey(share.id)),
          publisherExpiresAt: ss.iso(share.publisherExpiresAt),
          viewers: [...share.viewers.values()].map((viewer) => ({
            ...ss.viewerRecord(viewer),
            bound: state.bound.has(ss.viewerKey(viewer.id)),
            revokedRouteEpoch: viewer.revokedRouteEpoch,
          })),
        })),
        relays: [...state.relays.values()].map(ss.relayRecord),
        bound: [...state.bound.keys()],
      };
    },
  },
};
