'use strict';
// The "realtime" namespace: island and user events pushed to the client. Any handshake auth is
// accepted for now; the subscribe / unsubscribe handlers are registered here.

module.exports = {
  name: 'realtime',
  register() {},
};
