'use strict';
// A stand-in of the voice mesh's direct endpoint: the same voice-room entry under "/voice-entry".
// Its "/health" probe is the service's own (routes/health.js).
const { data } = require('../lib/http');

module.exports = function registerVoiceEntryRoutes(router) {
  router.post('/voice-entry/voice-rooms/:roomId/enter', (ctx) =>
    data({ route: 'direct', roomId: ctx.params.roomId, body: ctx.body === undefined ? null : ctx.body }),
  );
};
