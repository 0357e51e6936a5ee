'use strict';
// The conferencing server's HTTP side: GET /rtc/validate tells a client whose signal connection
// was refused why (the WebSocket itself is taken by lib/conference on the upgrade).
const { text } = require('../lib/http');

module.exports = function registerConferenceRoutes(router, { conference }) {
  router.get('/rtc/validate', async (ctx) => {
    const { status, text: body } = await conference.validate(ctx.query, ctx.headers);
    return text(body, { status });
  });
};
