'use strict';
// The conferencing sync of voice-room participants: the service keeps its participant records in
// step with the conferencing server, as the real service's sync does. A record whose conferencing
// connection never came, or has gone (the server dropped it after its resume window), ends once it
// has been absent for the grace period (30 s; POST /__control/voice-rooms/sync {"graceMs"} sets
// another until the next reset), and the island hears "voiceRoom.participant.left". A member an
// administrator moved is looked for in the target room. Records of mock grants have no connection
// to wait for and are left alone.

const vr = require('./voice_rooms');
const w = require('./island_world');

const SYNC_INTERVAL_MS = 500;
const DEFAULT_GRACE_MS = 30000;

const absences = new WeakMap(); // store -> Map participant id -> first seen absent (ms)

function graceOf(store) {
  const grace = store.current.voiceRoomSyncGraceMs;
  return Number.isInteger(grace) && grace >= 0 ? grace : DEFAULT_GRACE_MS;
}

/** One pass over every active participant of every open room; gives the records it ended. */
function syncOnce(services, now = Date.now()) {
  const { store, conference } = services;
  let absent = absences.get(store);
  if (!absent) {
    absent = new Map();
    absences.set(store, absent);
  }
  if (vr.tokenModeOf(store) === 'mock') {
    absent.clear();
    return [];
  }
  const grace = graceOf(store);
  const ended = [];
  const still = new Set();
  for (const [islandId, rooms] of Object.entries(store.current.islandVoiceRooms || {})) {
    const island = store.island(islandId);
    if (!island) continue;
    for (const room of rooms) {
      if (w.upper(room.status) !== 'ACTIVE') continue;
      const left = [];
      for (const participant of vr.activeParticipants(room)) {
        if (conference.present(participant.memberId, room.livekitRoomName)) continue;
        const since = absent.get(participant.id) ?? now;
        if (now - since < grace) {
          absent.set(participant.id, since);
          still.add(participant.id);
          continue;
        }
        participant.leftAt = new Date(now).toISOString();
        left.push(participant);
      }
      if (left.length === 0) continue;
      room.updatedAt = new Date(now).toISOString();
      w.touch(store, island);
      const { announce } = require('../namespaces/realtime');
      for (const participant of left) {
        announce(services, {
          event: 'voiceRoom.participant.left',
          island,
          data: { voiceRoomId: room.id, memberId: participant.memberId },
          sceneVersion: false, // the occupancy changed, the scene version did not
        });
        ended.push({ roomId: room.id, memberId: participant.memberId });
      }
    }
  }
  for (const id of [...absent.keys()]) if (!still.has(id)) absent.delete(id);
  return ended;
}

/** Runs the sync every half second for as long as the service runs. */
function startVoiceRoomSync(services) {
  const timer = setInterval(() => syncOnce(services), SYNC_INTERVAL_MS);
  timer.unref();
  return timer;
}

module.exports = { startVoiceRoomSync, syncOnce, DEFAULT_GRACE_MS };
