'use strict';
// "faults": lets a socket.io client test play a misbehaving or unusual peer. Only served with
// --test. Every command is an event with an acknowledgement that answers once it took effect:
//
//   "heartbeat" {pingInterval, pingTimeout}  the ping settings of the next Engine.IO handshakes
//                                            ({} restores the service's own)
//   "announce" {pingInterval, pingTimeout, maxPayload}
//                                            what the OPEN of the next handshakes claims in place of
//                                            the real settings, which stay in force ({}: the truth)
//   "silence" {}                             this connection stops sending pings
//   "closeBeforeOpen" {times}                the next `times` websocket handshakes get an Engine.IO
//                                            CLOSE instead of OPEN, then the websocket closes
//   "raw" {frames: [text, ...]}              writes Engine.IO frames as they are on this connection
//   "binary" {event, bytes}                  emits `event` with a binary argument of that many bytes
//   "big" {bytes}                            emits "big" with one text argument of that many bytes
//   "flood" {count, bytes}                   emits "flood" with `count` binary arguments of that many
//                                            bytes each (one packet, `count` attachments)
//   "ask" {event, args}                      emits `event` with an acknowledgement; the answer is
//                                            logged as {kind: "socket.answer", event, args}
//
// Client events "echoBinary" (acknowledged with a binary copy of the first argument's text) and
// "echo" (acknowledged with its arguments) serve the binary and plain acknowledgement paths.

function engineOf(nsp) {
  return nsp.server.engine;
}

module.exports = {
  name: 'faults',
  testOnly: true,
  register(nsp, { sockets }) {
    const engine = engineOf(nsp);
    const defaults = { pingInterval: engine.opts.pingInterval, pingTimeout: engine.opts.pingTimeout };
    let closeBeforeOpen = 0;
    let announce = {};

    const onWebSocket = engine.onWebSocket;
    engine.onWebSocket = function patchedOnWebSocket(req, socket, websocket) {
      if (closeBeforeOpen > 0 && !req._query.sid) {
        closeBeforeOpen -= 1;
        websocket.send('1');
        websocket.close();
        return;
      }
      if (Object.keys(announce).length > 0 && !req._query.sid) {
        const claims = announce;
        const send = websocket.send.bind(websocket);
        websocket.send = (data, ...rest) => {
          if (typeof data === 'string' && data.startsWith('0{')) {
            websocket.send = send;
            return send(`0${JSON.stringify({ ...JSON.parse(data.slice(1)), ...claims })}`, ...rest);
          }
          return send(data, ...rest);
        };
      }
      onWebSocket.call(this, req, socket, websocket);
    };

    nsp.on('connection', (socket) => {
      socket.on('heartbeat', (settings, ack) => {
        const s = settings && typeof settings === 'object' ? settings : {};
        engine.opts.pingInterval = Number.isInteger(s.pingInterval) ? s.pingInterval : defaults.pingInterval;
        engine.opts.pingTimeout = Number.isInteger(s.pingTimeout) ? s.pingTimeout : defaults.pingTimeout;
        if (typeof ack === 'function') ack(true);
      });
      socket.on('announce', (settings, ack) => {
        const s = settings && typeof settings === 'object' ? settings : {};
        announce = {};
        for (const key of ['pingInterval', 'pingTimeout', 'maxPayload']) {
          if (Number.isInteger(s[key])) announce[key] = s[key];
        }
        if (typeof ack === 'function') ack(true);
      });
      socket.on('silence', (_settings, ack) => {
        clearTimeout(socket.conn.pingIntervalTimer);
        clearTimeout(socket.conn.pingTimeoutTimer);
        socket.conn.pingIntervalTimer = null;
        socket.conn.pingTimeoutTimer = null;
        if (typeof ack === 'function') ack(true);
      });
      socket.on('closeBeforeOpen', (settings, ack) => {
        closeBeforeOpen = settings && Number.isInteger(settings.times) ? settings.times : 1;
        if (typeof ack === 'function') ack(true);
      });
      socket.on('raw', (settings, ack) => {
        if (typeof ack === 'function') ack(true);
        const frames = settings && Array.isArray(settings.frames) ? settings.frames : [];
        // After the acknowledgement, so that the client has its answer before the frames arrive.
        setImmediate(() => {
          const ws = socket.conn.transport && socket.conn.transport.socket;
          if (!ws) return;
          for (const frame of frames) ws.send(String(frame));
        });
      });
      socket.on('binary', (settings, ack) => {
        const bytes = settings && Number.isInteger(settings.bytes) ? settings.bytes : 4;
        const buffer = Buffer.alloc(bytes);
        for (let i = 0; i < bytes; i++) buffer[i] = i % 256;
        if (typeof ack === 'function') ack(true);
        socket.emit(settings && typeof settings.event === 'string' ? settings.event : 'binary', { size: bytes }, buffer);
      });
      socket.on('big', (settings, ack) => {
        const bytes = settings && Number.isInteger(settings.bytes) ? settings.bytes : 1024;
        if (typeof ack === 'function') ack(true);
        socket.emit('big', 'x'.repeat(bytes));
      });
      socket.on('flood', (settings, ack) => {
        const count = settings && Number.isInteger(settings.count) ? settings.count : 2;
        const bytes = settings && Number.isInteger(settings.bytes) ? settings.bytes : 4;
        if (typeof ack === 'function') ack(true);
        socket.emit('flood', ...Array.from({ length: count }, () => Buffer.alloc(bytes, 0x5a)));
      });
      socket.on('ask', (settings, ack) => {
        if (typeof ack === 'function') ack(true);
        const event = settings && typeof settings.event === 'string' ? settings.event : 'question';
        const args = settings && Array.isArray(settings.args) ? settings.args : [];
        socket.timeout(5000).emit(event, ...args, (err, ...answer) => {
          if (sockets.log) {
            sockets.log.record({ kind: 'socket.answer', namespace: '/faults', event, args: err ? null : answer });
          }
        });
      });
      socket.on('echoBinary', (text, ack) => {
        if (typeof ack === 'function') ack(Buffer.from(String(text), 'utf8'), { text: String(text) });
      });
      socket.on('echo', (...args) => {
        const ack = typeof args[args.length - 1] === 'function' ? args.pop() : null;
        if (ack) ack(...args);
      });
    });
  },
};
