'use strict';
// An island's voice rooms: the list in pages, one room, entering and joining (password and
// capacity checked, the member's other rooms of the island left), fresh conferencing grants,
// leaving, creating and editing, and an administrator's participant moves (announced as the
// realtime event "voiceRoom.participant.moved") and global mutes; a participant whose conferencing
// connection never came or has gone is ended by the sync of lib/voice_room_sync. Grants name the member id as the
// participant identity; their mode is "livekit" (an access token of the conferencing server of
// lib/conference, which listens on this port at /rtc) unless the control API set the token mode
// "mock" (POST /__control/voice-rooms/token-mode). Moves and global mutes act on the conference too.
// Creating and editing are scene writes: on an island of scene pipeline 2 they come as scene
// mutations ("expectedSceneVersion" in the body, an Idempotency-Key, answered with "meta"), on
// other islands as plain requests, as island_visuals.js takes them.

const { data, ApiError } = require('../lib/http');
const w = require('../lib/island_world');
const vr = require('../lib/voice_rooms');
const { sceneWrite, answer } = require('../lib/scene_writes');
const { announce } = require('../namespaces/realtime');
const { issueToken } = require('../lib/conference/tokens');
const { startVoiceRoomSync } = require('../lib/voice_room_sync');

const PAGE_SIZE_MAX = 50;
const CAPACITY_MIN = 2;
const CAPACITY_MAX = 50;
// Two rooms closer than this (in normalised island units, on both axes) would overlap.
const PLACEMENT_SPACING = 0.04;

function invalid(message) {
  return new ApiError(422, 'VALIDATION_ERROR', message);
}

function pageCursor(offset) {
  return Buffer.from(`voice-rooms:${offset}`).toString('base64url');
}

function readCursor(text) {
  if (text === undefined || text === '') return 0;
  const m = /^voice-rooms:(\d+)$/.exec(Buffer.from(String(text), 'base64url').toString('utf8'));
  if (!m) throw new ApiError(400, 'VOICE_ROOMS_CURSOR_INVALID', 'Unknown cursor.');
  return Number(m[1]);
}

function readLimit(text) {
  if (text === undefined) return 20;
  const limit = Number(text);
  if (!Number.isInteger(limit) || limit < 1 || limit > PAGE_SIZE_MAX) throw invalid('limit must be 1..50.');
  return limit;
}

/** The room, its island and the user's active membership; 404 for an unknown room. */
function requireRoom(ctx) {
  const room = vr.findRoom(ctx.store, ctx.params.roomId);
  if (!room) throw new ApiError(404, 'VOICE_ROOM_NOT_FOUND', 'No such voice room.');
  const { user, island, membership } = w.requireMember(ctx, room.islandId);
  return { room, user, island, membership };
}

function requireIslandRoom(ctx) {
  const found = requireRoom(ctx);
  if (found.room.islandId !== ctx.params.islandId) throw new ApiError(404, 'VOICE_ROOM_NOT_FOUND', 'No such voice room.');
  return found;
}

function requireEditor(membership) {
  if (!w.MANAGE_SCENE.includes(w.upper(membership.role))) {
    throw new ApiError(403, 'VOICE_ROOM_FORBIDDEN', 'The role does not allow editing voice rooms.');
  }
}

function readPosition(value) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) throw invalid('position must be an object.');
  for (const key of ['x', 'y']) {
    if (typeof value[key] !== 'number' || !(value[key] >= 0 && value[key] <= 1)) throw invalid(`position.${key} must be 0..1.`);
  }
  return { x: value.x, y: value.y };
}

function readCapacity(value) {
  if (!Number.isInteger(value) || value < CAPACITY_MIN || value > CAPACITY_MAX) throw invalid('capacity must be 2..50.');
  return value;
}

function readRotation(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) throw invalid('rotation must be a number.');
  return value;
}

function readAssetKey(value) {
  if (typeof value !== 'string' || !/^voice[-_]room[-_][a-z0-9_-]{1,48}$/.test(value)) throw invalid('Unknown assetKey.');
  return value;
}

function readName(value) {
  if (typeof value !== 'string' || !value.trim()) throw invalid('name must be a non-empty string.');
  if ([...value.trim()].length > 24) throw invalid('name is too long.');
  return value.trim();
}

function ensureFreeSpot(store, islandId, position, exceptId) {
  const taken = vr.roomsOf(store, islandId).some(
    (room) =>
      room.id !== exceptId &&
      Math.abs((room.position?.x ?? 0) - position.x) < PLACEMENT_SPACING &&
      Math.abs((room.position?.y ?? 0) - position.y) < PLACEMENT_SPACING,
  );
  if (taken) throw new ApiError(409, 'VOICE_ROOM_PLACEMENT_CONFLICT', 'Another voice room stands there.');
}

function displayNameOf(store, membership) {
  if (membership.nickname && String(membership.nickname).trim()) return String(membership.nickname).trim();
  return store.user(membership.userId)?.displayName || '岛民';
}

// A change of the room itself moves the scene version; who is in it moves only the revision.
function changed(store, island, room, { scene = true } = {}) {
  room.updatedAt = new Date().toISOString();
  w.touch(store, island, { scene });
}

function bodyRenamesOrResizes(body) {
  return Boolean(body) && typeof body === 'object' && (body.name !== undefined || body.capacity !== undefined);
}

// The conferencing grant of a member in a room, in the token mode the control API chose.
async function grantFor(ctx, room, membership, entryAttemptId) {
  if (vr.tokenModeOf(ctx.store) === 'mock') {
    return { mode: 'mock', roomName: room.livekitRoomName, participantIdentity: membership.id, entryAttemptId };
  }
  return {
    mode: 'livekit',
    url: `ws://${ctx.headers.host ?? '127.0.0.1'}`,
    token: await issueToken({ identity: membership.id, room: room.livekitRoomName, name: displayNameOf(ctx.store, membership) }),
    roomName: room.livekitRoomName,
    participantIdentity: membership.id,
    entryAttemptId,
  };
}

function requirePassword(store, room, password) {
  const stored = vr.passwordOf(store, room.id);
  if (!room.hasPassword && !stored) return;
  if (password === undefined) throw new ApiError(403, 'VOICE_ROOM_PASSWORD_REQUIRED', 'A password is required.');
  if (password !== stored) throw new ApiError(403, 'VOICE_ROOM_INVALID_PASSWORD', 'Wrong password.');
}

// Puts the member into the room (leaving their other rooms of the island); 'JOINED' or 'RESUMED'.
function admit(store, island, room, membership) {
  if (w.upper(room.status) !== 'ACTIVE') throw new ApiError(409, 'VOICE_ROOM_CLOSED', 'The voice room is closed.');
  const active = vr.activeParticipants(room);
  const own = active.find((p) => p.memberId === membership.id);
  if (!own && active.length >= (room.capacity ?? 8)) throw new ApiError(409, 'VOICE_ROOM_FULL', 'The voice room is full.');
  const now = new Date().toISOString();
  // One room per member and island: entering this one leaves the others.
  for (const other of vr.roomsOf(store, island.id)) {
    if (other.id === room.id) continue;
    for (const p of vr.activeParticipants(other)) {
      if (p.memberId === membership.id) p.leftAt = now;
    }
  }
  if (own) return 'RESUMED';
  vr.addParticipant(room, {
    memberId: membership.id,
    displayName: displayNameOf(store, membership),
    avatarMediaId: store.user(membership.userId)?.avatarMediaId ?? null,
    at: now,
  });
  return 'JOINED';
}

// Who is in a room changed: the island's event at its new revision, so that clients holding the
// previous revision see no gap (and read the rooms again).
// Who is in a room shows in the scene bundle (its occupancy) but makes no new scene version.
function announceParticipant(services, island, event, room, memberId) {
  announce(services, { event, island, data: { voiceRoomId: room.id, memberId }, sceneVersion: false });
}

function requireAdministrator(membership) {
  if (!['OWNER', 'ADMIN'].includes(w.upper(membership.role))) {
    throw new ApiError(403, 'VOICE_ROOM_FORBIDDEN', 'Only owners and administrators manage participants.');
  }
}

function requireActiveParticipant(room, memberId) {
  const participant = vr.activeParticipants(room).find((p) => p.memberId === memberId);
  if (!participant) throw new ApiError(404, 'VOICE_ROOM_PARTICIPANT_NOT_FOUND', 'The member is not in this voice room.');
  return participant;
}

module.exports = function registerVoiceRoomRoutes(router, services) {
  const { store } = services;
  if (services.conference) startVoiceRoomSync(services);
  router.get('/islands/:islandId/voice-rooms', (ctx) => {
    const { island } = w.requireMember(ctx, ctx.params.islandId);
    const all = vr.roomsOf(store, island.id);
    const limit = readLimit(ctx.query.limit);
    const offset = readCursor(ctx.query.cursor);
    const page = all.slice(offset, offset + limit);
    const next = offset + limit < all.length ? pageCursor(offset + limit) : null;
    return data({ voiceRooms: page, nextCursor: next });
  });

  router.get('/voice-rooms/:roomId', (ctx) => data({ voiceRoom: requireRoom(ctx).room }));

  router.post('/voice-rooms/:roomId/enter', async (ctx) => {
    const { room, island, membership } = requireRoom(ctx);
    const body = ctx.jsonObject();
    if (typeof body.entryAttemptId !== 'string' || !body.entryAttemptId) throw invalid('entryAttemptId is required.');
    if (typeof body.device !== 'string' || !body.device) throw invalid('device is required.');
    if (w.upper(room.status) !== 'ACTIVE') throw new ApiError(409, 'VOICE_ROOM_CLOSED', 'The voice room is closed.');
    requirePassword(store, room, body.password);
    const disposition = admit(store, island, room, membership);
    vr.entriesOf(store).push({
      roomId: room.id,
      memberId: membership.id,
      entryAttemptId: body.entryAttemptId,
      device: body.device,
      at: new Date().toISOString(),
    });
    changed(store, island, room, { scene: false });
    announceParticipant(services, island, 'voiceRoom.participant.joined', room, membership.id);
    return data({
      voiceRoom: room,
      entryAttemptId: body.entryAttemptId,
      disposition,
      grant: await grantFor(ctx, room, membership, body.entryAttemptId),
      microphonePolicy: { allowed: true },
    });
  });

  router.post('/voice-rooms/:roomId/join', (ctx) => {
    const { room, island, membership } = requireRoom(ctx);
    const body = ctx.jsonObject();
    requirePassword(store, room, body.password);
    if (admit(store, island, room, membership) === 'JOINED') {
      changed(store, island, room, { scene: false });
      announceParticipant(services, island, 'voiceRoom.participant.joined', room, membership.id);
    }
    return data({ voiceRoom: room });
  });

  // A fresh grant for a member the service still lists in the room (a recovery, a resume).
  router.post('/voice-rooms/:roomId/livekit-token', async (ctx) => {
    const { room, membership } = requireRoom(ctx);
    const body = ctx.jsonObject();
    if (typeof body.device !== 'string' || !body.device) throw invalid('device is required.');
    if (w.upper(room.status) !== 'ACTIVE') throw new ApiError(409, 'VOICE_ROOM_CLOSED', 'The voice room is closed.');
    if (!vr.activeParticipants(room).some((p) => p.memberId === membership.id)) {
      throw new ApiError(403, 'VOICE_ROOM_NOT_JOINED', 'Join the voice room first.');
    }
    return data(await grantFor(ctx, room, membership, null));
  });

  router.post('/islands/:islandId/voice-rooms/:roomId/participants/:memberId/move', async (ctx) => {
    const { room, island, membership } = requireIslandRoom(ctx);
    requireAdministrator(membership);
    const body = ctx.jsonObject();
    if (typeof body.targetVoiceRoomId !== 'string' || !body.targetVoiceRoomId) throw invalid('targetVoiceRoomId is required.');
    const target = vr.findRoom(store, body.targetVoiceRoomId);
    if (!target || target.islandId !== island.id) throw new ApiError(404, 'VOICE_ROOM_NOT_FOUND', 'No such voice room.');
    if (target.id === room.id) throw invalid('The target is the same voice room.');
    if (w.upper(target.status) !== 'ACTIVE') throw new ApiError(409, 'VOICE_ROOM_CLOSED', 'The voice room is closed.');
    const moved = requireActiveParticipant(room, ctx.params.memberId);
    if (vr.activeParticipants(target).length >= (target.capacity ?? 8)) {
      throw new ApiError(409, 'VOICE_ROOM_FULL', 'The voice room is full.');
    }
    const now = new Date().toISOString();
    moved.leftAt = now;
    vr.addParticipant(target, { ...moved, at: now });
    changed(store, island, room, { scene: false });
    target.updatedAt = now;
    await services.conference.move(moved.memberId, room.livekitRoomName, target.livekitRoomName);
    announce(services, {
      event: 'voiceRoom.participant.moved',
      island,
      data: { sourceVoiceRoomId: room.id, targetVoiceRoomId: target.id, targetMemberId: moved.memberId },
      sceneVersion: false,
    });
    return data({ voiceRoom: room });
  });

  router.post('/islands/:islandId/voice-rooms/:roomId/participants/:memberId/global-mute', (ctx) => {
    const { room, island, membership } = requireIslandRoom(ctx);
    requireAdministrator(membership);
    const body = ctx.jsonObject();
    if (typeof body.muted !== 'boolean') throw invalid('muted must be a boolean.');
    const participant = requireActiveParticipant(room, ctx.params.memberId);
    participant.isGloballyMuted = body.muted;
    participant.globallyMutedByMemberId = body.muted ? membership.id : null;
    participant.globallyMutedAt = body.muted ? new Date().toISOString() : null;
    services.conference.mute(participant.memberId, room.livekitRoomName, body.muted);
    changed(store, island, room, { scene: false });
    announceParticipant(services, island, 'voiceRoom.participant.globalMuteUpdated', room, participant.memberId);
    const mock = vr.tokenModeOf(store) === 'mock';
    return data({
      voiceRoom: room,
      liveKitSync: { mode: mock ? 'mock' : 'livekit', applied: true, status: 'applied', providerEffect: 'permissions_updated' },
    });
  });

  router.post('/voice-rooms/:roomId/leave', (ctx) => {
    const { room, island, membership } = requireRoom(ctx);
    if (ctx.body !== undefined && ctx.body !== null) {
      const body = ctx.jsonObject();
      if (body.entryAttemptId !== undefined && typeof body.entryAttemptId !== 'string') {
        throw invalid('entryAttemptId must be a string.');
      }
    }
    const now = new Date().toISOString();
    let left = false;
    for (const p of vr.activeParticipants(room)) {
      if (p.memberId === membership.id) {
        p.leftAt = now;
        left = true;
      }
    }
    if (left) {
      changed(store, island, room, { scene: false });
      announceParticipant(services, island, 'voiceRoom.participant.left', room, membership.id);
    }
    return data({ voiceRoom: room, liveKitSync: null });
  });

  router.post('/islands/:islandId/voice-rooms', (ctx) => {
    const { user, island, membership } = w.requireMember(ctx, ctx.params.islandId);
    requireEditor(membership);
    const written = sceneWrite(ctx, store, island, user, (body) => {
      const assetKey = readAssetKey(body.assetKey);
      const position = readPosition(body.position);
      const rotation = body.rotation === undefined ? 0 : readRotation(body.rotation);
      const capacity = body.capacity === undefined ? 8 : readCapacity(body.capacity);
      const name = body.name === undefined ? '语音房' : readName(body.name);
      if (body.purpose !== undefined && body.purpose !== 'SCREENING') throw invalid('Unknown purpose.');
      if (body.password !== undefined && (typeof body.password !== 'string' || !body.password.trim())) {
        throw invalid('password must be a non-empty string.');
      }
      ensureFreeSpot(store, island.id, position, null);
      const now = new Date().toISOString();
      const id = w.stableId('vr');
      const room = {
        id,
        islandId: island.id,
        name,
        purpose: body.purpose === 'SCREENING' ? 'SCREENING' : 'VOICE',
        status: 'ACTIVE',
        livekitRoomName: `${island.id}-${id}`,
        assetKey,
        position,
        rotation,
        capacity,
        hasPassword: body.password !== undefined,
        createdByMemberId: membership.id,
        closedAt: null,
        createdAt: now,
        updatedAt: now,
        participants: [],
      };
      vr.setPassword(store, id, body.password);
      vr.roomsOf(store, island.id).push(room);
      changed(store, island, room);
      return { voiceRoom: room };
    });
    if (!written.meta || !written.meta.idempotentReplay) {
      announce(services, { event: 'voiceRoom.opened', island, data: { voiceRoomId: written.result.voiceRoom.id } });
    }
    return answer(written, 201);
  });

  router.patch('/islands/:islandId/voice-rooms/:roomId', (ctx) => {
    const { room, user, island, membership } = requireIslandRoom(ctx);
    requireEditor(membership);
    const written = sceneWrite(ctx, store, island, user, (body) => {
      const next = {};
      if (body.name !== undefined) next.name = readName(body.name);
      if (body.assetKey !== undefined) next.assetKey = readAssetKey(body.assetKey);
      if (body.position !== undefined) next.position = readPosition(body.position);
      if (body.rotation !== undefined) next.rotation = readRotation(body.rotation);
      if (body.capacity !== undefined) {
        next.capacity = readCapacity(body.capacity);
        if (next.capacity < vr.activeParticipants(room).length) throw invalid('capacity is below the participants present.');
      }
      if (next.position) ensureFreeSpot(store, island.id, next.position, room.id);
      Object.assign(room, next);
      changed(store, island, room);
      return { voiceRoom: room };
    }, { plainAllowed: bodyRenamesOrResizes(ctx.body) });
    if (!written.meta || !written.meta.idempotentReplay) {
      announce(services, { event: 'voiceRoom.updated', island, data: { voiceRoomId: room.id } });
    }
    return answer(written);
  });
};
