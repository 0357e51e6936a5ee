'use strict';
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
      };
    });
}

module.exports = { roomsOf, findRoom, passwordOf, setPassword, activeParticipants, entriesOf, sceneVoiceRooms };
