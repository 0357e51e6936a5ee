'use strict';
// "echo": exercises the socket.io client itself (its tests and its round-trip benchmark). Only
// served with --test. "echo" acknowledges with its arguments; "bounce" sends them back as an event.

module.exports = {
  name: 'echo',
  testOnly: true,
  register(nsp) {
    nsp.on('connection', (socket) => {
      socket.on('echo', (...args) => {
        const ack = typeof args[args.length - 1] === 'function' ? args.pop() : null;
        if (ack) ack(...args);
      });
      socket.on('bounce', (...args) => {
        socket.emit('bounced', ...args);
      });
    });
  },
};
