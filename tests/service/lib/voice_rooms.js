'use strict';
const crypto = require('node:crypto');
// The world's voice rooms: the stored room objects (as the snapshot and the voice-room endpoints
// carry them), their passwords (kept apart, so no room object ever carries one) and the entries the
// service accepted. Shared by routes/voice_rooms.js and the scene bundle.

function roomsOf(store, islandId) {
  if (!store.current.islandVoiceRooms) store.current.islandVoiceRooms = {};
  if (!store.current.islandVoiceRooms[islandId]) store.current.islandVoiceRooms[islandId] = [];
  return store.current.islandVoiceRooms[islandId];
}

/** The room with this id on any island, or null. */
function findRoom(store, roomId) {
  for (const rooms of Object.values(store.current.islandVoiceRooms || {})) {
    const room = rooms.find((r) => r.id === roomId);
    if (room) return room;
  }
  return null;
}

function passwordOf(store, roomId) {
  return (store.current.voiceRoomPasswords || {})[roomId] ?? null;
}

function setPassword(store, roomId, password) {
  if (!store.current.voiceRoomPasswords) store.current.voiceRoomPasswords = {};
  if (password) store.current.voiceRoomPasswords[roomId] = password;
  else delete store.current.voiceRoomPasswords[roomId];
}

function activeParticipants(room) {
  return (room.participants || []).filter((p) => !p.leftAt);
}

/** A new active participant of the room, from {memberId, displayName, avatarMediaId, at}. */
function addParticipant(room, { memberId, displayName, avatarMediaId = null, at }) {
  if (!room.participants) room.participants = [];
  const participant = {
    id: `vrp_${crypto.randomBytes(6).toString('hex')}`,
    voiceRoomId: room.id,
    memberId,
    displayName,
    avatarMediaId,
    isGloballyMuted: false,
    joinedAt: at,
    leftAt: null,
    lastHeartbeatAt: at,
  };
  room.participants.push(participant);
  return participant;
}

/** "livekit" (the default) or "mock": the mode of the grants the service answers. */
function tokenModeOf(store) {
  return store.current.voiceRoomTokenMode === 'mock' ? 'mock' : 'livekit';
}

/**
 * The control API's doings (POST /__control/voice-rooms/<action>): "token-mode" {mode} chooses the
 * grants' mode; "drop" {roomId, memberId} ends a member's presence in a room as the service's
 * heartbeat would; "seat" {roomId, memberId, frequency?} puts a member into a room's call (its
 * record, and a participant of the conferencing server's own under its identity, silent or with a
 * tone, so that the conferencing sync keeps it); "sync" {graceMs} sets how long the sync waits for
 * a record's connection.
 */
function control(store, action, body, { conference } = {}) {
  if (action === 'seat') {
    const room = findRoom(store, body.roomId);
    if (!room) throw new Error('No such voice room.');
    const membership = (store.current.memberships || []).find((m) => m.id === body.memberId && m.islandId === room.islandId);
    if (!membership) throw new Error('No such member of the island.');
    if (!conference) throw new Error('No conferencing server.');
    const user = store.user(membership.userId);
    const nickname = membership.nickname && String(membership.nickname).trim();
    if (!activeParticipants(room).some((p) => p.memberId === membership.id)) {
      addParticipant(room, {
        memberId: membership.id,
        displayName: nickname || user?.displayName || '岛民',
        avatarMediaId: user?.avatarMediaId ?? null,
        at: new Date().toISOString(),
      });
    }
    conference.addBot(room.livekitRoomName, membership.id, Number.isFinite(body.frequency) ? body.frequency : 0);
    room.updatedAt = new Date().toISOString();
    return { roomId: room.id, memberId: membership.id };
  }
  if (action === 'sync') {
    if (!Number.isInteger(body.graceMs) || body.graceMs < 0) throw new Error('"graceMs" must be a whole number of milliseconds.');
    store.current.voiceRoomSyncGraceMs = body.graceMs;
    return { graceMs: body.graceMs };
  }
  if (action === 'token-mode') {
    if (body.mode !== 'mock' && body.mode !== 'livekit') throw new Error('"mode" must be "mock" or "livekit".');
    store.current.voiceRoomTokenMode = body.mode;
    return { mode: body.mode };
  }
  if (action === 'drop') {
    const room = findRoom(store, body.roomId);
    if (!room) throw new Error('No such voice room.');
    const now = new Date().toISOString();
    let dropped = 0;
    for (const p of activeParticipants(room)) {
      if (p.memberId === body.memberId) {
        p.leftAt = now;
        dropped += 1;
      }
    }
    room.updatedAt = now;
    return { dropped };
  }
  if (action === 'warm') {
    // The room was talked in lately: it stays warm until `expiresAt`.
    const room = findRoom(store, body.roomId);
    if (!room) throw new Error('No such voice room.');
    if (typeof body.expiresAt !== 'string') throw new Error('"expiresAt" must be an ISO time.');
    room.recentVoiceWarmth = { expiresAt: body.expiresAt };
    room.updatedAt = new Date().toISOString();
    return { roomId: room.id };
  }
  throw new Error(`Unknown voice-room control action "${action}".`);
}

/** Every entry the service accepted, oldest first: {roomId, memberId, entryAttemptId, device, at}. */
function entriesOf(store) {
  if (!store.current.voiceRoomEntries) store.current.voiceRoomEntries = [];
  return store.current.voiceRoomEntries;
}

/** The island's rooms as the scene bundle carries them: active participants by member id. */
function sceneVoiceRooms(store, islandId) {
  return roomsOf(store, islandId)
    .filter((room) => String(room.status).toUpperCase() === 'ACTIVE')
    .map((room) => {
      const active = activeParticipants(room);
      return {
        id: room.id,
        islandId: room.islandId,
        name: room.name,
        status: room.status,
        assetKey: room.assetKey || 'voice-room-basic',
        position: { x: room.position?.x ?? 0, y: room.position?.y ?? 0 },
        rotation: room.rotation ?? 0,
        capacity: room.capacity ?? 8,
        hasPassword: Boolean(room.hasPassword),
        activeParticipantCount: active.length,
        participants: active.map((p) => ({ id: p.memberId, displayName: p.displayName, avatarMediaId: p.avatarMediaId ?? null })),
        ...(room.recentVoiceWarmth ? { recentVoiceWarmth: room.recentVoiceWarmth } : {}),
      };
    });
}

module.exports = {
  roomsOf, findRoom, passwordOf, setPassword, activeParticipants, addParticipant, tokenModeOf, control, entriesOf,
  sceneVoiceRooms,
};
