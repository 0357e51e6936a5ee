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

module.exports = {
  name: 'realtime',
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
};
