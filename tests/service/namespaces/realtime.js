'use strict';
// The "realtime" namespace: island and user events pushed to the client.
//
// The handshake auth carries {"token", "client"}; the token must name a user of the world (the same
// lookup as the API's bearer tokens). Client to server: "subscribe" / "unsubscribe" with
// {"channel": name}, no acknowledgement. Server to client: "subscribed" {"channel"} once a channel
// is joined, "error" {"code", "channel"?} for a refused one, and "realtime.event" envelopes.
// A channel is a socket.io room: "user:<own id>" or "island:<id of an island the user belongs to>".
// Tests publish to a channel with POST /__control/emit {namespace: "realtime", event:
// "realtime.event", payload, room: channel}.

const { ApiError } = require('../lib/http');

// Every event name the client acts on.
const EVENT_NAMES = [
  'island.created', 'island.updated', 'island.archived', 'island.share_link.accepted', 'island.connection.created',
  'island.growth.signature.formed', 'island.ownership.transferred', 'member.joined', 'member.left',
  'member.role.updated', 'member.profile.updated', 'member.presence.updated', 'user.default-island.updated',
  'voiceRoom.opened', 'voiceRoom.closed', 'voiceRoom.participant.joined', 'voiceRoom.participant.left',
  'voiceRoom.updated', 'voiceRoom.participant.updated', 'voiceRoom.participant.globalMuteUpdated',
  'voiceRoom.participant.moved', 'voiceBubble.created', 'voiceBubble.archived', 'voiceBubble.restored',
  'voiceBubble.lighted', 'textChat.message.created', 'textChat.message.archived', 'musicRoom.track.created',
  'musicRoom.track.archived', 'buildProposal.created', 'buildProposal.voted', 'buildProposal.approved',
  'buildProposal.rejected', 'island.scene.patch.created', 'island.scene.patch.approved',
  'island.scene.patch.rejected', 'buildProposal.applied', 'building.placed', 'building.updated',
  'building.archived', 'decoration.placed', 'decoration.updated', 'decoration.archived',
  'island.scene.patch.committed', 'island.scene.version.restored',
];

const published = { seq: 0, revisions: new Map(), timers: new Set() };

function tokenUser(socket, store) {
  const auth = socket.handshake.auth;
  const token = auth && typeof auth.token === 'string' ? auth.token : null;
  if (!token) return null;
  const userId = store.current.tokens[token];
  return typeof userId === 'string' && userId && store.user(userId) ? userId : null;
}

function channelOf(payload) {
  if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) return null;
  return typeof payload.channel === 'string' && payload.channel ? payload.channel : null;
}

function mayJoin(store, userId, channel) {
  if (channel.startsWith('user:')) return channel.slice('user:'.length) === userId;
  if (channel.startsWith('island:')) {
    const islandId = channel.slice('island:'.length);
    return store.island(islandId) !== null && store.membershipsOfUser(userId).some((m) => m.islandId === islandId);
  }
  return false;
}

// What a route of the service announces after a change it made: the island's event at the
// island's own revision (and scene version), so that a client holding the previous revision
// sees no gap.
// `sceneVersion: false` for an event that changed what the scene bundle shows without a new scene
// version (who is in a voice room): a scene version in its meta would tell clients that the
// bundle they hold is still the current one.
function announce({ sockets, store }, { event, island, data = {}, sceneVersion = true }) {
  const revision = island.revision ?? 0;
  const known = published.revisions.get(island.id);
  published.revisions.set(island.id, known === undefined ? revision : Math.max(known, revision));
  const meta = { eventId: `evt_${++published.seq}`, islandId: island.id, revision, occurredAt: new Date().toISOString() };
  if (sceneVersion && Number.isInteger(island.sceneVersion)) meta.sceneVersion = island.sceneVersion;
  sockets.hooks('realtime').nsp.to(`island:${island.id}`).emit('realtime.event', { event, data, meta });
}

module.exports = {
  name: 'realtime',
  announce,
  eventNames: EVENT_NAMES,
  authenticate(socket, { store }) {
    const userId = tokenUser(socket, store);
    if (!userId) {
      const err = new Error('unauthorized');
      err.data = { code: 'UNAUTHENTICATED' };
      throw err;
    }
    socket.data.userId = userId;
  },
  register(nsp, { store }) {
    nsp.on('connection', (socket) => {
      socket.on('subscribe', (payload) => {
        const channel = channelOf(payload);
        if (!channel) {
          socket.emit('error', { code: 'VALIDATION_ERROR' });
          return;
        }
        if (!mayJoin(store, socket.data.userId, channel)) {
          socket.emit('error', { code: 'REALTIME_CHANNEL_FORBIDDEN', channel });
          return;
        }
        socket.join(channel);
        socket.emit('subscribed', { channel });
      });
      socket.on('unsubscribe', (payload) => {
        const channel = channelOf(payload);
        if (channel) socket.leave(channel);
      });
    });
  },
  reset() {
    for (const timer of published.timers) clearTimeout(timer);
    published.timers.clear();
    published.revisions.clear();
    published.seq = 0;
  },
  // POST /__control/namespace/realtime/<action>
  control: {
    events() {
      return { names: EVENT_NAMES };
    },
    // {event, islandId, data={}, sceneVersion?, skipRevisions=0 (revisions left out before this
    // one, a gap), revision? (sent as given, e.g. an old one again), delayMs=0, userId? (sent to
    // "user:<id>" instead of the island channel)}. Island revisions start at the world's.
    publish(body, { nsp, store }) {
      const { event, islandId } = body;
      if (!EVENT_NAMES.includes(event)) throw new ApiError(400, 'VALIDATION_ERROR', `Unknown event name ${event}.`);
      if (typeof islandId !== 'string' || !islandId) throw new ApiError(400, 'VALIDATION_ERROR', '"islandId" must be a string.');
      let revision = body.revision;
      if (!Number.isInteger(revision)) {
        const island = store.island(islandId);
        const base = published.revisions.has(islandId) ? published.revisions.get(islandId) : (island && island.revision) || 0;
        revision = base + 1 + (Number.isInteger(body.skipRevisions) ? body.skipRevisions : 0);
        published.revisions.set(islandId, revision);
      }
      const meta = { eventId: `evt_${++published.seq}`, islandId, revision, occurredAt: new Date().toISOString() };
      if (Number.isInteger(body.sceneVersion)) meta.sceneVersion = body.sceneVersion;
      const envelope = { event, data: body.data === undefined ? {} : body.data, meta };
      const room = typeof body.userId === 'string' ? `user:${body.userId}` : `island:${islandId}`;
      const send = () => nsp.to(room).emit('realtime.event', envelope);
      const delayMs = Number.isInteger(body.delayMs) ? body.delayMs : 0;
      if (delayMs > 0) {
        const timer = setTimeout(() => {
          published.timers.delete(timer);
          send();
        }, delayMs);
        published.timers.add(timer);
      } else {
        send();
      }
      return { eventId: meta.eventId, revision };
    },
  },
};
