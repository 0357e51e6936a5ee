// The service's voice rooms: entering with and without a password, capacity, leaving, creating and
// editing, and the rooms the scene bundle carries. Run with `node --test test/`.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const serviceDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const { startService } = require(path.join(serviceDir, 'server.js'));
const { verifyToken } = require(path.join(serviceDir, 'lib/conference/tokens.js'));

const OWNER = 'vantrel-demo-token'; // owner of isl_tinglan_0001 (mem_tl_demo)
const BUILDER = 'vantrel-third-token'; // builder there (mem_tl_third), seated in vr_night_talk before each test
const OUTSIDER = 'vantrel-second-token'; // no membership of isl_tinglan_0001
const ISLAND = 'isl_tinglan_0001';

describe('voice rooms', () => {
  let service;

  const call = async (method, pathName, { token = OWNER, body } = {}) => {
    const res = await fetch(`${service.url}${pathName}`, {
      method,
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: res.status, body: await res.json() };
  };
  const enter = (roomId, extra = {}, token = OWNER) =>
    call('POST', `/voice-rooms/${roomId}/enter`, { token, body: { entryAttemptId: 'attempt-1', device: 'windows', ...extra } });
  const active = (room) => room.participants.filter((p) => !p.leftAt).map((p) => p.memberId);

  before(async () => {
    service = await startService({ test: true });
  });
  after(async () => {
    await service.close();
  });
  beforeEach(async () => {
    await call('POST', '/__control/reset', { body: {} });
    // The builder is in the open room's call (a participant of the conferencing server's own).
    await call('POST', '/__control/voice-rooms/seat', { body: { roomId: 'vr_night_talk', memberId: 'mem_tl_third' } });
  });

  test('the list pages by limit and never carries a password', async () => {
    const first = await call('GET', `/islands/${ISLAND}/voice-rooms?limit=1`);
    assert.equal(first.status, 200);
    assert.deepEqual(first.body.data.voiceRooms.map((r) => r.id), ['vr_night_talk']);
    const second = await call('GET', `/islands/${ISLAND}/voice-rooms?limit=1&cursor=${first.body.data.nextCursor}`);
    assert.deepEqual(second.body.data.voiceRooms.map((r) => r.id), ['vr_moon_deck']);
    assert.equal(second.body.data.voiceRooms[0].hasPassword, true);
    assert.ok(!JSON.stringify(second.body).includes('moon"'));
    const third = await call('GET', `/islands/${ISLAND}/voice-rooms?limit=1&cursor=${second.body.data.nextCursor}`);
    assert.deepEqual(third.body.data.voiceRooms.map((r) => [r.id, r.purpose, r.assetKey]),
      [['vr_starlight', 'SCREENING', 'voice-room-screening']], 'the sample island has a screening room');
    assert.equal(third.body.data.nextCursor, null);
    assert.equal((await call('GET', `/islands/${ISLAND}/voice-rooms`, { token: OUTSIDER })).status, 403);
  });

  test('entering an open room joins it, answers a conferencing grant and records the entry', async () => {
    const res = await enter('vr_night_talk');
    assert.equal(res.status, 200);
    const { voiceRoom, entryAttemptId, disposition, grant, microphonePolicy } = res.body.data;
    assert.equal(entryAttemptId, 'attempt-1');
    assert.equal(disposition, 'JOINED');
    const { url, token, ...named } = grant;
    assert.deepEqual(named, { mode: 'livekit', roomName: voiceRoom.livekitRoomName, participantIdentity: 'mem_tl_demo', entryAttemptId: 'attempt-1' });
    assert.match(url, /^ws:\/\/127\.0\.0\.1:\d+$/);
    const claims = await verifyToken(token); // signed with the conferencing server's test key
    assert.deepEqual([claims?.identity, claims?.room], ['mem_tl_demo', voiceRoom.livekitRoomName]);
    assert.deepEqual(microphonePolicy, { allowed: true });
    assert.deepEqual(active(voiceRoom), ['mem_tl_third', 'mem_tl_demo']);
    assert.deepEqual(service.store.current.voiceRoomEntries.map((e) => [e.roomId, e.memberId, e.device]), [
      ['vr_night_talk', 'mem_tl_demo', 'windows'],
    ]);
    assert.equal((await enter('vr_night_talk', { entryAttemptId: 'attempt-2' })).body.data.disposition, 'RESUMED');
  });

  test('a protected room asks for its password and refuses a wrong one', async () => {
    const cases = [
      [{}, 403, 'VOICE_ROOM_PASSWORD_REQUIRED'],
      [{ password: 'sun' }, 403, 'VOICE_ROOM_INVALID_PASSWORD'],
      [{ password: 'moon' }, 200, undefined],
    ];
    for (const [extra, status, code] of cases) {
      const res = await enter('vr_moon_deck', extra);
      assert.equal(res.status, status, JSON.stringify(extra));
      assert.equal(res.body.code, code);
    }
    assert.equal(service.store.current.voiceRoomEntries.length, 1);
  });

  test('entering another room leaves the first; leaving is idempotent', async () => {
    await enter('vr_night_talk');
    const moved = await enter('vr_moon_deck', { password: 'moon' });
    assert.deepEqual(active(moved.body.data.voiceRoom), ['mem_tl_demo']);
    const night = await call('GET', '/voice-rooms/vr_night_talk');
    assert.deepEqual(active(night.body.data.voiceRoom), ['mem_tl_third']);

    const left = await call('POST', '/voice-rooms/vr_moon_deck/leave', { body: { entryAttemptId: 'attempt-1' } });
    assert.equal(left.status, 200);
    assert.deepEqual(active(left.body.data.voiceRoom), []);
    assert.equal(left.body.data.liveKitSync, null);
    const again = await call('POST', '/voice-rooms/vr_moon_deck/leave');
    assert.equal(again.status, 200);
  });

  test('failures: unknown room, missing attempt id, a full room, an outsider', async () => {
    assert.equal((await enter('vr_missing')).body.code, 'VOICE_ROOM_NOT_FOUND');
    const noAttempt = await call('POST', '/voice-rooms/vr_night_talk/enter', { body: { device: 'windows' } });
    assert.equal(noAttempt.body.code, 'VALIDATION_ERROR');
    service.store.current.islandVoiceRooms[ISLAND][0].capacity = 1;
    const full = await enter('vr_night_talk');
    assert.equal(full.status, 409);
    assert.equal(full.body.code, 'VOICE_ROOM_FULL');
    assert.equal((await enter('vr_night_talk', {}, BUILDER)).status, 200, 'a participant already in stays in');
    assert.equal((await enter('vr_night_talk', {}, OUTSIDER)).status, 403);
  });

  const sceneVersion = () => service.store.island(ISLAND).sceneVersion;
  const sceneCall = (method, pathName, body, key, token = OWNER) =>
    fetch(`${service.url}${pathName}`, {
      method,
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json', 'idempotency-key': key },
      body: JSON.stringify({ ...body, expectedSceneVersion: sceneVersion() }),
    }).then(async (res) => ({ status: res.status, body: await res.json() }));

  test('create and edit are scene writes: validation, conflicts, replays, rights, and the bundle follows', async () => {
    const body = { name: ' 海边 ', assetKey: 'voice-room-screening', position: { x: 0.8, y: 0.8 }, rotation: 180, capacity: 6, password: 'tide', purpose: 'SCREENING' };
    const plain = await call('POST', `/islands/${ISLAND}/voice-rooms`, { body });
    assert.equal(plain.body.code, 'CLIENT_SCENE_CONTRACT_UPGRADE_REQUIRED', 'a pipeline-2 island takes scene mutations');

    const before = sceneVersion();
    const created = await sceneCall('POST', `/islands/${ISLAND}/voice-rooms`, body, 'key-1');
    assert.equal(created.status, 201);
    assert.deepEqual(created.body.meta, { sceneVersion: before + 1, idempotentReplay: false });
    const room = created.body.data.voiceRoom;
    assert.equal(room.name, '海边');
    assert.equal(room.purpose, 'SCREENING');
    assert.equal(room.hasPassword, true);
    const replay = await fetch(`${service.url}/islands/${ISLAND}/voice-rooms`, {
      method: 'POST',
      headers: { authorization: `Bearer ${OWNER}`, 'content-type': 'application/json', 'idempotency-key': 'key-1' },
      body: JSON.stringify({ ...body, expectedSceneVersion: before }),
    }).then((res) => res.json());
    assert.deepEqual(replay.meta, { sceneVersion: before + 1, idempotentReplay: true });
    assert.equal(replay.data.voiceRoom.id, room.id);
    const stale = await fetch(`${service.url}/islands/${ISLAND}/voice-rooms`, {
      method: 'POST',
      headers: { authorization: `Bearer ${OWNER}`, 'content-type': 'application/json', 'idempotency-key': 'key-2' },
      body: JSON.stringify({ ...body, position: { x: 0.1, y: 0.9 }, expectedSceneVersion: before }),
    }).then((res) => res.json());
    assert.equal(stale.code, 'SCENE_VERSION_CONFLICT');

    assert.equal((await enter(room.id, { password: 'tide' })).status, 200);
    assert.equal(sceneVersion(), before + 1, 'who is in a room is no scene change');

    const conflict = await sceneCall('POST', `/islands/${ISLAND}/voice-rooms`, { ...body, position: { x: 0.81, y: 0.79 } }, 'key-3');
    assert.equal(conflict.body.code, 'VOICE_ROOM_PLACEMENT_CONFLICT');
    const badAsset = await sceneCall('POST', `/islands/${ISLAND}/voice-rooms`, { ...body, assetKey: 'tree', position: { x: 0.1, y: 0.9 } }, 'key-4');
    assert.equal(badAsset.status, 422);
    assert.match(badAsset.body.message, /assetKey/);
    const visitor = await call('POST', `/islands/isl_yunqiao_0002/voice-rooms`, { token: OUTSIDER, body });
    assert.equal(visitor.body.code, 'VOICE_ROOM_FORBIDDEN');

    // Renaming or resizing is a plain request on every island; a move alone is a scene write.
    const patched = await call('PATCH', `/islands/${ISLAND}/voice-rooms/${room.id}`, { body: { capacity: 10 } });
    assert.equal(patched.body.data.voiceRoom.capacity, 10);
    assert.equal(patched.body.data.voiceRoom.name, '海边');
    const plainMove = await call('PATCH', `/islands/${ISLAND}/voice-rooms/${room.id}`, { body: { position: { x: 0.6, y: 0.9 } } });
    assert.equal(plainMove.body.code, 'CLIENT_SCENE_CONTRACT_UPGRADE_REQUIRED');
    const moved = await sceneCall('PATCH', `/islands/${ISLAND}/voice-rooms/${room.id}`, { position: { x: 0.6, y: 0.9 } }, 'key-5');
    assert.deepEqual(moved.body.data.voiceRoom.position, { x: 0.6, y: 0.9 });
    assert.equal(moved.body.meta.idempotentReplay, false);
    const tooSmall = await call('PATCH', `/islands/${ISLAND}/voice-rooms/vr_night_talk`, { body: { name: '', capacity: 2 } });
    assert.equal(tooSmall.status, 422);
    const elsewhere = await call('PATCH', `/islands/isl_yunqiao_0002/voice-rooms/${room.id}`, { body: { capacity: 3 } });
    assert.equal(elsewhere.status, 404);

    const bundle = await call('GET', `/islands/${ISLAND}/scene-bundle`);
    const scene = bundle.body.data.voiceRooms.find((r) => r.id === room.id);
    assert.deepEqual(
      { count: scene.activeParticipantCount, ids: scene.participants.map((p) => p.id), hasPassword: scene.hasPassword },
      { count: 1, ids: ['mem_tl_demo'], hasPassword: true },
    );
  });

  test('join, fresh grants, the mock token mode and a dropped member', async () => {
    assert.equal((await call('POST', '/voice-rooms/vr_night_talk/livekit-token', { body: { device: 'windows' } })).body.code,
      'VOICE_ROOM_NOT_JOINED');
    const locked = await call('POST', '/voice-rooms/vr_moon_deck/join', { body: {} });
    assert.equal(locked.body.code, 'VOICE_ROOM_PASSWORD_REQUIRED');
    const joined = await call('POST', '/voice-rooms/vr_night_talk/join', { body: {} });
    assert.deepEqual(active(joined.body.data.voiceRoom).sort(), ['mem_tl_demo', 'mem_tl_third']);
    const grant = await call('POST', '/voice-rooms/vr_night_talk/livekit-token', { body: { device: 'windows' } });
    assert.equal(grant.body.data.mode, 'livekit');
    assert.equal(grant.body.data.participantIdentity, 'mem_tl_demo');
    assert.equal((await verifyToken(grant.body.data.token))?.identity, 'mem_tl_demo');

    await call('POST', '/__control/voice-rooms/token-mode', { body: { mode: 'mock' } });
    const mock = await enter('vr_night_talk');
    assert.deepEqual(
      { mode: mock.body.data.grant.mode, token: mock.body.data.grant.token, url: mock.body.data.grant.url },
      { mode: 'mock', token: undefined, url: undefined },
    );
    const dropped = await call('POST', '/__control/voice-rooms/drop', { body: { roomId: 'vr_night_talk', memberId: 'mem_tl_demo' } });
    assert.equal(dropped.body.data.dropped, 1);
    const after = await call('GET', '/voice-rooms/vr_night_talk');
    assert.deepEqual(active(after.body.data.voiceRoom), ['mem_tl_third']);
    assert.equal((await call('POST', '/__control/voice-rooms/token-mode', { body: { mode: 'other' } })).status, 400);
  });

  test('the conferencing sync ends a record whose connection never came or has gone, not one of a mock grant', async () => {
    await call('POST', '/__control/voice-rooms/sync', { body: { graceMs: 300 } });
    const night = async () => active((await call('GET', '/voice-rooms/vr_night_talk')).body.data.voiceRoom);
    const until = async (want) => {
      for (let i = 0; i < 40 && JSON.stringify(await night()) !== JSON.stringify(want); i += 1) {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      return night();
    };
    const revision = service.store.island(ISLAND).revision;
    assert.equal((await enter('vr_night_talk')).status, 200); // no connection follows
    assert.deepEqual(await until(['mem_tl_third']), ['mem_tl_third'], 'the owner never connected; the builder is in the call');
    assert.ok(service.store.island(ISLAND).revision > revision + 1, 'the end moves the revision, as a leave does');

    await call('POST', '/__control/conference/remove', { body: { identity: 'mem_tl_third', room: 'isl_tinglan_0001-vr_night_talk' } });
    assert.deepEqual(await until([]), [], "the builder's connection has gone");

    await call('POST', '/__control/voice-rooms/token-mode', { body: { mode: 'mock' } });
    assert.equal((await enter('vr_night_talk')).status, 200);
    await new Promise((resolve) => setTimeout(resolve, 1200));
    assert.deepEqual(await night(), ['mem_tl_demo'], 'a mock grant has no connection to wait for');
  });

  test('an administrator moves and mutes participants; the move is announced on the island', async () => {
    await enter('vr_night_talk');
    const path = (room, member, what) => `/islands/${ISLAND}/voice-rooms/${room}/participants/${member}/${what}`;
    const builder = await call('POST', path('vr_night_talk', 'mem_tl_demo', 'move'), {
      token: BUILDER, body: { targetVoiceRoomId: 'vr_moon_deck' },
    });
    assert.equal(builder.body.code, 'VOICE_ROOM_FORBIDDEN');
    const absent = await call('POST', path('vr_moon_deck', 'mem_tl_third', 'move'), { body: { targetVoiceRoomId: 'vr_night_talk' } });
    assert.equal(absent.body.code, 'VOICE_ROOM_PARTICIPANT_NOT_FOUND');

    const moved = await call('POST', path('vr_night_talk', 'mem_tl_third', 'move'), { body: { targetVoiceRoomId: 'vr_moon_deck' } });
    assert.equal(moved.status, 200);
    assert.deepEqual(active(moved.body.data.voiceRoom), ['mem_tl_demo']);
    const target = await call('GET', '/voice-rooms/vr_moon_deck');
    assert.deepEqual(active(target.body.data.voiceRoom), ['mem_tl_third']);

    const muted = await call('POST', path('vr_moon_deck', 'mem_tl_third', 'global-mute'), { body: { muted: true } });
    assert.equal(muted.body.data.voiceRoom.participants.find((p) => !p.leftAt).isGloballyMuted, true);
    assert.deepEqual(muted.body.data.liveKitSync,
      { mode: 'livekit', applied: true, status: 'applied', providerEffect: 'permissions_updated' });
    assert.equal((await call('POST', path('vr_moon_deck', 'mem_tl_third', 'global-mute'), { body: { muted: 'yes' } })).status, 422);
  });
});
