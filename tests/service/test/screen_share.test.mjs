// The service's screen sharing: shares and viewers over REST with idempotency keys and refusals,
// devices, mesh and relays, and the "screen-share" namespace (binding, relaying signals and keys,
// epoch fencing, key rotation, leases and the control actions). Run with `node --test test/`.
import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const serviceDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const { startService } = require(path.join(serviceDir, 'server.js'));
const { io } = require('socket.io-client');

const OWNER = 'vantrel-demo-token'; // mem_tl_demo of isl_tinglan_0001
const THIRD = 'vantrel-third-token'; // mem_tl_third there
const OUTSIDER = 'vantrel-second-token';
const ISLAND = 'isl_tinglan_0001';
const CAPTURE = {
  protocolVersion: 1, canCaptureVideo: true, audioMode: 'NONE', supportsFrameEncryption: true, canRelay: true, videoCodecs: ['VP8'],
};

describe('screen sharing', () => {
  let service;
  let sockets = [];

  const call = async (method, pathName, { token = OWNER, body, key } = {}) => {
    const headers = { authorization: `Bearer ${token}`, 'content-type': 'application/json' };
    if (key) headers['idempotency-key'] = key;
    const res = await fetch(`${service.url}${pathName}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    return { status: res.status, body: await res.json() };
  };
  const control = async (action, body = {}) => {
    const res = await call('POST', `/__control/namespace/screen-share/${action}`, { body });
    assert.equal(res.status, 200, JSON.stringify(res.body));
    return res.body.data;
  };
  const register = (deviceId, token = OWNER, capabilities = CAPTURE) =>
    call('POST', '/screen-share/devices', { token, key: `reg-${deviceId}`, body: { deviceId, platform: 'WINDOWS', protocolVersion: 1, capabilities } });
  const enter = (roomId, entryAttemptId, token) =>
    call('POST', `/voice-rooms/${roomId}/enter`, { token, body: { entryAttemptId, device: 'windows' } });
  const start = (roomId, key = 'start-1', body = {}) =>
    call('POST', `/voice-rooms/${roomId}/screen-shares`, {
      key, body: { deviceId: 'dev-pub', entryAttemptId: 'att-pub', protocolVersion: 1, ...body },
    });
  const watch = (shareId, deviceId, key = `watch-${deviceId}`) =>
    call('POST', `/screen-shares/${shareId}/viewers`, {
      token: THIRD, key, body: { deviceId, entryAttemptId: 'att-view', protocolVersion: 1, keyAgreementPublicKey: `pk-${deviceId}` },
    });

  /** A screening room with both members entered, their devices registered and a share started. */
  const liveShare = async () => {
    const { roomId } = await control('screening-room', { islandId: ISLAND });
    assert.equal((await enter(roomId, 'att-pub', OWNER)).status, 200);
    assert.equal((await enter(roomId, 'att-view', THIRD)).status, 200);
    assert.equal((await register('dev-pub')).status, 201);
    for (const d of ['dev-v1', 'dev-v2', 'dev-v3', 'dev-v4', 'dev-v5']) assert.equal((await register(d, THIRD)).status, 201);
    const started = await start(roomId);
    assert.equal(started.status, 201, JSON.stringify(started.body));
    return { roomId, share: started.body.data.share };
  };

  const connect = (token, options = {}) =>
    new Promise((resolve, reject) => {
      const socket = io(`${service.url}/screen-share`, { auth: { token }, transports: ['websocket'], reconnection: false, forceNew: true, ...options });
      sockets.push(socket);
      socket.received = [];
      socket.onAny((event, payload) => socket.received.push({ event, payload }));
      socket.once('connect', () => resolve(socket));
      socket.once('connect_error', (err) => reject(err));
    });
  const ask = (socket, event, body = {}) => socket.timeout(3000).emitWithAck(event, body);
  const nextEvent = (socket, event) =>
    new Promise((resolve) => {
      const seen = socket.received.find((r) => r.event === event && !r.taken);
      if (seen) {
        seen.taken = true;
        resolve(seen.payload);
        return;
      }
      socket.once(event, (payload) => {
        const entry = socket.received.find((r) => r.event === event && !r.taken);
        if (entry) entry.taken = true;
        resolve(payload);
      });
    });

  const bindPublisher = (socket, share) =>
    ask(socket, 'screen.bind', { protocolVersion: 1, deviceId: 'dev-pub', entryAttemptId: 'att-pub', shareId: share.id });
  const bindViewer = (socket, share, session) =>
    ask(socket, 'screen.bind', {
      protocolVersion: 1, deviceId: session.deviceId, entryAttemptId: 'att-view', shareId: share.id, watchSessionId: session.id,
    });

  /** A bound publisher and one bound viewer, with what the publisher heard of the viewer. */
  const boundPair = async () => {
    const { share, roomId } = await liveShare();
    const publisher = await connect(OWNER);
    assert.ok((await bindPublisher(publisher, share)).data);
    const session = (await watch(share.id, 'dev-v1')).body.data.viewerSession;
    const viewer = await connect(THIRD);
    const bound = await bindViewer(viewer, share, session);
    const requested = await nextEvent(publisher, 'screen.viewer-requested');
    const assigned = await nextEvent(publisher, 'screen.route-assigned');
    return { share, roomId, session, publisher, viewer, bound, requested, assigned };
  };

  const signal = (share, session, fields = {}) => ({
    shareId: share.id, watchSessionId: session.id, routeEpoch: 1, keyEpoch: 1, targetDeviceId: session.deviceId, kind: 'offer',
    payload: { sdp: 'v=0\r\n' }, ...fields,
  });

  before(async () => {
    service = await startService({ test: true });
  });
  after(async () => {
    await service.close();
  });
  beforeEach(async () => {
    await call('POST', '/__control/reset', { body: {} });
  });
  afterEach(() => {
    for (const socket of sockets) socket.disconnect();
    sockets = [];
  });

  test('configuration carries the contract figures and no ICE servers', async () => {
    const res = await call('GET', `/islands/${ISLAND}/screen-sharing/config`);
    assert.deepEqual(res.body.data, {
      protocolVersion: 1, maxViewers: 4, enabled: true, screeningRoomsEnabled: true, meshEnabled: false, relayEnabled: true,
      iceServers: [], reservationMs: 15000, renewAfterMs: 5000, leaseMs: 45000,
    });
    assert.equal((await call('GET', `/islands/${ISLAND}/screen-sharing/config`, { token: OUTSIDER })).status, 403);
  });

  test('starting is refused outside a screening room, without an entry, on an unknown device, and when disabled', async () => {
    const { roomId } = await control('screening-room', { islandId: ISLAND });
    await register('dev-pub');
    const refusals = [
      [() => start('vr_night_talk', 'k1'), 409, 'SCREEN_SHARE_ROOM_REQUIRED'],
      [() => start(roomId, 'k2'), 403, 'SCREEN_SHARE_PARTICIPANT_REQUIRED'],
    ];
    for (const [run, status, code] of refusals) {
      const res = await run();
      assert.deepEqual([res.status, res.body.code], [status, code]);
    }
    await enter(roomId, 'att-pub', OWNER);
    const unknown = await start(roomId, 'k3', { deviceId: 'dev-unknown' });
    assert.deepEqual([unknown.status, unknown.body.code], [409, 'SCREEN_SHARE_DEVICE_UNSUPPORTED']);
    await control('configure', { islandId: ISLAND, enabled: false });
    const disabled = await start(roomId, 'k4');
    assert.deepEqual([disabled.status, disabled.body.code], [403, 'SCREEN_SHARE_DISABLED']);
  });

  test('a replayed idempotency key answers the first answer; a new key meets the active share', async () => {
    const { roomId, share } = await liveShare();
    const replay = await start(roomId, 'start-1');
    assert.equal(replay.status, 201);
    assert.equal(replay.body.data.share.id, share.id);
    const fresh = await start(roomId, 'start-2');
    assert.deepEqual([fresh.status, fresh.body.code], [409, 'SCREEN_SHARE_ALREADY_ACTIVE']);
    const current = await call('GET', `/voice-rooms/${roomId}/screen-share`, { token: THIRD });
    assert.equal(current.body.data.share.id, share.id);
    assert.equal((await call('GET', '/voice-rooms/vr_moon_deck/screen-share')).body.data.share, null);
  });

  test('four viewers are admitted, a fifth is refused, a replay keeps its session', async () => {
    const { share } = await liveShare();
    const sessions = [];
    for (const d of ['dev-v1', 'dev-v2', 'dev-v3', 'dev-v4']) {
      const res = await watch(share.id, d);
      assert.equal(res.status, 201, JSON.stringify(res.body));
      sessions.push(res.body.data.viewerSession);
    }
    const first = await watch(share.id, 'dev-v1');
    assert.equal(first.body.data.viewerSession.id, sessions[0].id);
    const { data } = first.body;
    assert.deepEqual(data.peerBindings, [{ deviceId: 'dev-pub', role: 'PUBLISHER' }]);
    assert.equal(data.viewerSession.status, 'RESERVED');
    assert.ok(Date.parse(data.viewerSession.reservationExpiresAt) < Date.parse(data.viewerSession.expiresAt));
    const fifth = await watch(share.id, 'dev-v5');
    assert.deepEqual([fifth.status, fifth.body.code], [409, 'SCREEN_SHARE_VIEWER_LIMIT']);
    const own = await call('POST', `/screen-shares/${share.id}/viewers`, {
      body: { deviceId: 'dev-pub', entryAttemptId: 'att-pub', protocolVersion: 1, keyAgreementPublicKey: 'pk' },
    });
    assert.equal(own.status, 403);
  });

  test('the handshake wants a known token, the websocket transport and room under the connection limit', async () => {
    await assert.rejects(connect('nobody'), (err) => err.data.code === 'UNAUTHENTICATED');
    await assert.rejects(connect(OWNER, { transports: ['polling'] }), (err) => err.data.code === 'SCREEN_SHARE_CONNECT_FAILED');
    await control('limit', { max: 1 });
    await connect(OWNER);
    await assert.rejects(connect(OWNER), (err) => err.data.code === 'REALTIME_CONNECTION_LIMITED');
    await connect(THIRD);
  });

  test('a viewer bind tells the publisher and carries the DIRECT route; signals and keys are relayed', async () => {
    const { share, session, publisher, viewer, bound, requested, assigned } = await boundPair();
    assert.deepEqual(Object.keys(bound.data), ['keyEpoch', 'routeEpoch', 'expiresAt', 'assignments']);
    assert.equal(bound.data.assignments[0].edges[0].fromDeviceId, 'dev-pub');
    assert.equal(requested.keyAgreementPublicKey, 'pk-dev-v1');
    assert.deepEqual(assigned, bound.data.assignments[0]);

    assert.deepEqual(await ask(publisher, 'screen.signal', signal(share, session)), { data: { delivered: true } });
    const offer = await nextEvent(viewer, 'screen.signal');
    assert.deepEqual(
      [offer.protocolVersion, offer.kind, offer.senderDeviceId, offer.publisherDeviceId, offer.payload.sdp],
      [1, 'offer', 'dev-pub', 'dev-pub', 'v=0\r\n'],
    );
    const answer = signal(share, session, { kind: 'answer', targetDeviceId: 'dev-pub' });
    assert.ok((await ask(viewer, 'screen.signal', answer)).data.delivered);
    assert.equal((await nextEvent(publisher, 'screen.signal')).senderDeviceId, 'dev-v1');

    const envelope = { shareId: share.id, watchSessionId: session.id, keyEpoch: 1, recipientDeviceId: 'dev-v1', envelope: { v: 1 } };
    assert.ok((await ask(publisher, 'screen.key-envelope', envelope)).data.delivered);
    assert.equal((await nextEvent(viewer, 'screen.key-envelope')).recipientDeviceId, 'dev-v1');
    assert.deepEqual(await ask(viewer, 'screen.key-envelope', envelope), { error: { code: 'SCREEN_SHARE_FORBIDDEN' } });

    const ready = await ask(viewer, 'screen.media-ready');
    assert.equal(ready.data.viewerSession.status, 'CONNECTED');
    assert.ok((await ask(publisher, 'screen.source-ready')).data.expiresAt);
    assert.equal((await ask(viewer, 'screen.renew')).data.viewerSession.id, session.id);
  });

  test('an assisted route goes through the relay: its assignment, signals both ways and its revocation', async () => {
    const { share, session, publisher, viewer } = await boundPair();
    assert.equal((await register('dev-relay')).status, 201);
    const relayBody = { deviceId: 'dev-relay', protocolVersion: 1, maxOutboundBitsPerSecond: 5000000, monthlyBudgetBytes: 1000, usedThisMonthBytes: 0 };
    const lease = (await call('POST', `/islands/${ISLAND}/screen-relays`, { key: 'relay-a', body: relayBody })).body.data.relayLease;
    const relay = await connect(OWNER);
    assert.ok((await ask(relay, 'screen.bind', { protocolVersion: 1, deviceId: 'dev-relay', islandId: ISLAND, relayLeaseId: lease.id })).data);

    const assigned = await control('assist', { watchSessionId: session.id, relayLeaseId: lease.id });
    assert.deepEqual([assigned.route, assigned.routeEpoch, assigned.relayDeviceId, assigned.relayLeaseId], ['ASSISTED', 2, 'dev-relay', lease.id]);
    assert.deepEqual(assigned.edges.map((e) => [e.fromDeviceId, e.toDeviceId]), [['dev-pub', 'dev-relay'], ['dev-relay', 'dev-v1']]);
    assert.deepEqual(await nextEvent(relay, 'screen.route-assigned'), assigned);

    const viaRelay = (fields) => signal(share, session, { routeEpoch: 2, targetDeviceId: 'dev-relay', ...fields });
    assert.deepEqual(await ask(publisher, 'screen.signal', signal(share, session, { routeEpoch: 2 })), { error: { code: 'SCREEN_SHARE_FORBIDDEN' } });
    assert.ok((await ask(publisher, 'screen.signal', viaRelay({}))).data.delivered);
    assert.equal((await nextEvent(relay, 'screen.signal')).senderDeviceId, 'dev-pub');
    assert.ok((await ask(relay, 'screen.signal', viaRelay({ kind: 'offer', targetDeviceId: 'dev-v1' }))).data.delivered);
    assert.equal((await nextEvent(viewer, 'screen.signal')).senderDeviceId, 'dev-relay');
    assert.ok((await ask(viewer, 'screen.signal', viaRelay({ kind: 'answer' }))).data.delivered);
    assert.equal((await nextEvent(relay, 'screen.signal')).kind, 'answer');

    const revoked = await control('revoke-route', { watchSessionId: session.id });
    assert.equal((await nextEvent(relay, 'screen.route-revoked')).relayLeaseId, lease.id);
    assert.equal(revoked.relayLeaseId, lease.id);
  });

  test('signals are refused for bad shapes, oversized bodies and superseded or revoked route epochs', async () => {
    const { share, session, publisher, viewer } = await boundPair();
    const cases = [
      [signal(share, session, { kind: 'ice', payload: { candidates: [] } }), 'SCREEN_SHARE_SIGNAL_INVALID'],
      [signal(share, session, { targetDeviceId: 'dev-v2' }), 'SCREEN_SHARE_FORBIDDEN'],
      [signal(share, session, { keyEpoch: 2 }), 'SCREEN_SHARE_SIGNAL_INVALID'],
      [signal(share, session, { payload: { sdp: 'x'.repeat(65536) } }), 'SCREEN_SHARE_SIGNAL_INVALID'],
    ];
    for (const [body, code] of cases) assert.deepEqual(await ask(publisher, 'screen.signal', body), { error: { code } });

    const revoked = await control('revoke-route', { watchSessionId: session.id });
    assert.equal(revoked.routeEpoch, 1);
    assert.deepEqual(await nextEvent(viewer, 'screen.route-revoked'), revoked);
    assert.deepEqual(await ask(publisher, 'screen.signal', signal(share, session)), { error: { code: 'SCREEN_SHARE_SESSION_SUPERSEDED' } });
    const failed = await ask(viewer, 'screen.route-state', { watchSessionId: session.id, routeEpoch: 1, route: 'DIRECT', failed: true, meshReady: false });
    assert.equal(failed.data.assignment.routeEpoch, 2);
    assert.equal((await nextEvent(publisher, 'screen.route-assigned')).routeEpoch, 2);
    assert.ok((await ask(publisher, 'screen.signal', signal(share, session, { routeEpoch: 2 }))).data);
    assert.deepEqual(await ask(publisher, 'screen.signal', signal(share, session, { routeEpoch: 1 })), {
      error: { code: 'SCREEN_SHARE_SESSION_SUPERSEDED' },
    });
  });

  test('a leaving viewer makes the publisher rotate keys for the viewers that remain', async () => {
    const { share, session, publisher } = await boundPair();
    const second = (await watch(share.id, 'dev-v2')).body.data.viewerSession;
    const left = await call('DELETE', `/screen-shares/${share.id}/viewers/${session.id}`, {
      token: THIRD, body: { deviceId: 'dev-v1', entryAttemptId: 'att-view' },
    });
    assert.deepEqual(left.body.data, { left: true });
    assert.deepEqual(await nextEvent(publisher, 'screen.viewer-left'), { shareId: share.id, watchSessionId: session.id });
    const rotation = await nextEvent(publisher, 'screen.key-rotation-required');
    assert.equal(rotation.keyEpoch, 2);
    assert.deepEqual(rotation.viewers.map((v) => v.watchSessionId), [second.id]);
    let reassigned;
    do reassigned = await nextEvent(publisher, 'screen.route-assigned');
    while (reassigned.watchSessionId !== second.id);
    assert.deepEqual([reassigned.keyEpoch, reassigned.routeEpoch], [2, 1]);
    const stale = { shareId: share.id, watchSessionId: second.id, keyEpoch: 1, recipientDeviceId: 'dev-v2', envelope: {} };
    assert.deepEqual(await ask(publisher, 'screen.key-envelope', stale), { error: { code: 'SCREEN_SHARE_SESSION_SUPERSEDED' } });
  });

  test('control routes expire leases, refuse binds, hand a role to a newer socket and end shares', async () => {
    const { share, session, publisher, viewer } = await boundPair();
    await control('expire-lease', { watchSessionId: session.id });
    assert.equal((await nextEvent(viewer, 'screen.role-revoked')).code, 'SCREEN_SHARE_LEASE_EXPIRED');
    assert.deepEqual(await ask(viewer, 'screen.renew'), { error: { code: 'SCREEN_SHARE_SESSION_SUPERSEDED' } });

    await control('refuse-bind', { code: 'SCREEN_SHARE_FORBIDDEN' });
    const again = await connect(OWNER);
    assert.deepEqual(await bindPublisher(again, share), { error: { code: 'SCREEN_SHARE_FORBIDDEN' } });
    assert.ok((await bindPublisher(again, share)).data);
    assert.equal((await nextEvent(publisher, 'screen.role-revoked')).code, 'SCREEN_SHARE_SESSION_SUPERSEDED');

    await control('fail-ack', { event: 'screen.renew', code: 'RATE_LIMITED' });
    assert.deepEqual(await ask(again, 'screen.renew'), { error: { code: 'RATE_LIMITED' } });
    assert.ok((await ask(again, 'screen.renew')).data.expiresAt);

    assert.deepEqual(await control('drop', { role: 'publisher' }), { dropped: 1 });
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal((await control('state')).shares[0].status, 'RECOVERING');
    await control('expire-lease', { shareId: share.id });
    assert.equal((await control('state')).shares[0].status, 'ENDED');
  });

  test('a stalled handshake stays unanswered; a flood reaches the socket in full', async () => {
    await control('stall');
    const socket = io(`${service.url}/screen-share`, { auth: { token: OWNER }, transports: ['websocket'], reconnection: false, forceNew: true });
    sockets.push(socket);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(socket.connected, false);
    await control('stall', { on: false });
    await new Promise((resolve) => socket.once('connect', resolve));

    let count = 0;
    socket.on('screen.state', () => {
      count += 1;
    });
    assert.deepEqual(await control('flood', { count: 2000, data: { viewerCount: 1 } }), { sockets: 1 });
    const started = Date.now();
    while (count < 2000 && Date.now() - started < 5000) await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal(count, 2000);
  });

  test('devices, mesh grants and relay leases', async () => {
    const wrong = await call('POST', '/screen-share/devices', {
      body: { deviceId: 'd', platform: 'WINDOWS', protocolVersion: 1, capabilities: { ...CAPTURE, audioMode: 'LOUD' } },
    });
    assert.equal(wrong.status, 422);
    const { share } = await liveShare();
    const grant = { islandId: ISLAND, shareId: share.id, entryAttemptId: 'att-pub' };
    const off = await call('POST', '/screen-share/devices/dev-pub/mesh-bootstrap', { body: grant });
    assert.deepEqual(off.body.data, { available: false, reason: 'MESH_DISABLED' });
    await control('configure', { islandId: ISLAND, meshEnabled: true });
    const boot = (await call('POST', '/screen-share/devices/dev-pub/mesh-bootstrap', { body: grant })).body.data;
    assert.equal(boot.available, true);
    assert.match(boot.controlUrl, /^https:\/\//);
    const ready = await call('POST', '/screen-share/devices/dev-pub/mesh-ready', {
      body: { bootstrapId: boot.bootstrapId, islandId: ISLAND, nodePublicKey: 'nodekey:abc' },
    });
    assert.equal(ready.body.data.meshLease.version, 1);
    const attached = await call('POST', '/screen-share/devices/dev-pub/mesh-grants', { body: { bootstrapId: boot.bootstrapId, ...grant } });
    assert.equal(attached.body.data.meshLease.version, 2);
    const detach = (grantId) =>
      call('DELETE', `/screen-share/devices/dev-pub/mesh-grants/${grantId}`, { body: { bootstrapId: boot.bootstrapId } });
    assert.equal((await detach(attached.body.data.grantId)).body.data.meshLease.version, 3);
    assert.equal((await detach(boot.grantId)).body.data.meshLease, null);

    const relayBody = { deviceId: 'dev-pub', protocolVersion: 1, maxOutboundBitsPerSecond: 5000000, monthlyBudgetBytes: 1000, usedThisMonthBytes: 400 };
    const relay = await call('POST', `/islands/${ISLAND}/screen-relays`, { key: 'relay-1', body: relayBody });
    assert.equal(relay.body.data.relayLease.remainingBudgetBytes, 600);
    const replay = await call('POST', `/islands/${ISLAND}/screen-relays`, { key: 'relay-1', body: relayBody });
    assert.equal(replay.body.data.relayLease.id, relay.body.data.relayLease.id);
    const lease = relay.body.data.relayLease;
    const socket = await connect(OWNER);
    const bound = await ask(socket, 'screen.bind', { protocolVersion: 1, deviceId: 'dev-pub', islandId: ISLAND, relayLeaseId: lease.id });
    assert.equal(bound.data.relayLease.id, lease.id);
    assert.equal((await ask(socket, 'screen.relay-state', { usedThisMonthBytes: 900 })).data.relayLease.remainingBudgetBytes, 100);
    const withdrawn = await call('DELETE', `/islands/${ISLAND}/screen-relays/${lease.id}`, { body: { deviceId: 'dev-pub' } });
    assert.deepEqual(withdrawn.body.data, { withdrawn: true });
    assert.equal((await nextEvent(socket, 'screen.role-revoked')).relayLeaseId, lease.id);
  });
});
