'use strict';
const { json } = require('../lib/http');

module.exports = function registerHealthRoutes(router) {
  // Liveness probe; deliberately outside the {"data": ...} envelope.
  router.get('/health', () => json({ ok: true }));
};
