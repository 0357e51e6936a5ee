'use strict';
// Operational telemetry of the client: POST /monitoring/client-events with one event object, only
// from a signed-in client. The events are kept in `store.current.clientEvents` (seen by
// GET /__control/world) so that tests can read what arrived.
const { data, ApiError } = require('../lib/http');

const KEYS = ['source', 'severity', 'code', 'message', 'route', 'platform', 'appVersion', 'metadata'];

module.exports = function registerMonitoringRoutes(router) {
  router.post('/monitoring/client-events', (ctx) => {
    ctx.requireUser();
    const body = ctx.jsonObject();
    const keys = Object.keys(body);
    if (keys.length !== KEYS.length || keys.some((key, i) => key !== KEYS[i])) {
      throw new ApiError(400, 'VALIDATION_ERROR', 'Unexpected client event shape.');
    }
    if (!Array.isArray(ctx.store.current.clientEvents)) ctx.store.current.clientEvents = [];
    ctx.store.current.clientEvents.push(body);
    return data({ accepted: true }, { status: 202 });
  });
};
