'use strict';
// Echo endpoints for transport tests: every method on /echo and /echo/:name answers with what it
// received, in the {"data": ...} envelope.
const { data } = require('../lib/http');

module.exports = function registerEchoRoutes(router) {
  const echo = (ctx) =>
    data({
      method: ctx.method,
      path: ctx.path,
      query: ctx.query,
      authorization: ctx.headers.authorization === undefined ? null : ctx.headers.authorization,
      body: ctx.body === undefined ? null : ctx.body,
    });
  for (const pattern of ['/echo', '/echo/:name']) {
    for (const method of ['get', 'post', 'put', 'patch', 'delete']) router[method](pattern, echo);
  }
};
