'use strict';
// The service's state for the developer sign-in page's banner: GET /health/developer-status,
// unauthenticated, in the {"data": ...} envelope. The release names the checkout's commit when
// the service runs from a git checkout, else "local".

const { execFileSync } = require('node:child_process');
const { data } = require('../lib/http');

let checkoutCommit = null;

function commitOfCheckout() {
  if (checkoutCommit === null) {
    try {
      checkoutCommit = execFileSync('git', ['rev-parse', '--short', 'HEAD'], {
        cwd: __dirname,
        encoding: 'utf8',
        stdio: ['ignore', 'pipe', 'ignore'],
        timeout: 2000,
      }).trim();
    } catch {
      checkoutCommit = '';
    }
    if (!/^[0-9a-f]{4,40}$/.test(checkoutCommit)) checkoutCommit = 'local';
  }
  return checkoutCommit;
}

module.exports = function registerDeveloperStatusRoutes(router) {
  router.get('/health/developer-status', () =>
    data({
      service: 'vantrel-local-service',
      status: 'ok',
      debugLabel: 'local',
      serverTimeIso: new Date().toISOString(),
      release: { apiCommit: commitOfCheckout(), environment: 'local' },
    }));
};
