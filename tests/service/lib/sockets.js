'use strict';
// socket.io namespaces of the service. Each file in namespaces/ describes one namespace:
//   module.exports = { name: 'realtime', authenticate(socket, services) {}, register(nsp, services) {} }
// `authenticate` may throw an Error (with an optional `data` member) to refuse the handshake; the
// client then sees connect_error with that message and data. Independently of the module, every
// namespace gets the test hooks below: handshakes and received events go to the request log, the
// control API can refuse handshakes, delay acknowledgements and drop connections.

const { ApiError } = require('./http');

function normalise(name) {
  return name.startsWith('/') ? name : `/${name}`;
}

class Sockets {
  constructor(io, { log }) {
    this.io = io;
    this.log = log;
    this.namespaces = new Map(); // "/realtime" -> { nsp, refusal, ackDelayMs }
  }

  add(definition, services) {
    const name = normalise(definition.name);
    const nsp = this.io.of(name);
    const hooks = { nsp, refusal: null, ackDelayMs: 0, definition, services };
    this.namespaces.set(name, hooks);

    nsp.use((socket, next) => {
      const { auth, query, headers } = socket.handshake;
      const entry = this.log
        ? this.log.record({ kind: 'socket.connect', namespace: name, socketId: socket.id, auth, query: { ...query }, headers, refused: false })
        : null;
      const refusal = hooks.refusal;
      if (refusal) {
        if (refusal.remaining !== null && --refusal.remaining === 0) hooks.refusal = null;
        if (entry) entry.refused = true;
        const err = new Error(refusal.message);
        if (refusal.data !== undefined) err.data = refusal.data;
        next(err);
        return;
      }
      try {
        if (definition.authenticate) definition.authenticate(socket, services);
      } catch (err) {
        if (entry) entry.refused = true;
        next(err);
        return;
      }
      next();
    });

    nsp.on('connection', (socket) => {
      if (this.log) {
        socket.onAny((event, ...args) => {
          const ack = args.length > 0 && typeof args[args.length - 1] === 'function';
          this.log.record({
            kind: 'socket.event',
            namespace: name,
            socketId: socket.id,
            event,
            args: ack ? args.slice(0, -1) : args,
            ack,
          });
        });
      }
      // Runs before the namespace's own handlers: wraps the acknowledgement so that it goes out
      // after the configured delay.
      socket.use((packet, next) => {
        const last = packet.length - 1;
        const delay = hooks.ackDelayMs;
        if (delay > 0 && typeof packet[last] === 'function') {
          const ack = packet[last];
          packet[last] = (...args) => {
            setTimeout(() => ack(...args), delay);
          };
        }
        next();
      });
    });

    if (definition.register) definition.register(nsp, services);
    return nsp;
  }

  hooks(name) {
    const hooks = this.namespaces.get(normalise(name));
    if (!hooks) throw new ApiError(404, 'NAMESPACE_UNKNOWN', `No socket namespace "${name}".`);
    return hooks;
  }

  /** Emits to every socket of the namespace (or of one room); gives the number of sockets reached. */
  emit(name, event, args, room) {
    const { nsp } = this.hooks(name);
    const target = room ? nsp.to(room) : nsp;
    const count = room ? (nsp.adapter.rooms.get(room) || new Set()).size : nsp.sockets.size;
    target.emit(event, ...args);
    return count;
  }

  refuse(name, { message, data, times }) {
    this.hooks(name).refusal = { message, data, remaining: times > 0 ? times : null };
  }

  accept(name) {
    this.hooks(name).refusal = null;
  }

  setAckDelay(name, delayMs) {
    this.hooks(name).ackDelayMs = delayMs;
  }

  /**
   * Drops every connection of the namespace. "transport" closes the underlying connection, as a
   * network loss would (the client reconnects by itself); "server" disconnects the sockets from the
   * server side, which the client does not retry.
   */
  drop(name, mode) {
    const { nsp } = this.hooks(name);
    const sockets = [...nsp.sockets.values()];
    for (const socket of sockets) {
      if (mode === 'server') socket.disconnect(true);
      else socket.conn.close();
    }
    return sockets.length;
  }

  /**
   * Every connected socket of every namespace: its user, the channels (socket.io rooms) it joined
   * and, for a namespace that keeps one, the island it is on and whether it is visible.
   */
  clients() {
    const clients = [];
    for (const [name, { nsp }] of this.namespaces) {
      for (const socket of nsp.sockets.values()) {
        const client = {
          namespace: name.slice(1),
          socketId: socket.id,
          userId: socket.data.userId ?? null,
          channels: [...socket.rooms].filter((room) => room !== socket.id).sort(),
        };
        if (socket.data.islandId !== undefined) client.islandId = socket.data.islandId;
        if (socket.data.visible !== undefined) client.visible = socket.data.visible;
        clients.push(client);
      }
    }
    return clients;
  }

  /** A namespace's own control action (its module's `control[action](body, services)`). */
  control(name, action, body) {
    const hooks = this.hooks(name);
    const handler = hooks.definition.control && hooks.definition.control[action];
    if (typeof handler !== 'function') {
      throw new ApiError(404, 'CONTROL_ACTION_UNKNOWN', `No control action "${action}" on "${name}".`);
    }
    return handler(body, { ...hooks.services, nsp: hooks.nsp });
  }

  resetHooks() {
    for (const hooks of this.namespaces.values()) {
      hooks.refusal = null;
      hooks.ackDelayMs = 0;
      if (typeof hooks.definition.reset === 'function') hooks.definition.reset(hooks.nsp);
    }
  }
}

module.exports = { Sockets, normalise };
