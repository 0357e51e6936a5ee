'use strict';
const { data } = require('../lib/http');
const { currentUser } = require('../lib/present');

module.exports = function registerUserRoutes(router, { store }) {
  router.get('/users/me', (ctx) => data(currentUser(store, ctx.requireUser())));
};
