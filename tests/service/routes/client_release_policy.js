'use strict';
const { data } = require('../lib/http');

// The download page compiled into the client (VANTREL_CLIENT_DOWNLOAD_PAGE_URL of the build); a
// policy naming any other address is refused by the client.
const DOWNLOAD_PAGE_URL = process.env.VANTREL_CLIENT_DOWNLOAD_PAGE_URL || 'https://vantrel.app/download';

// The release the default policy allows: the client's compiled identity.
const ALLOWED_RELEASE = { version: '0.1.0', buildNumber: 1, sceneContractVersion: 3 };

const KNOWN_PLATFORMS = new Set(['web', 'windows', 'android']);

// Answers for the platform the client names in its identity headers. A world may set its own
// "clientReleasePolicy" object; tests script other answers (update_available, update_required,
// malformed bodies, failures) through POST /__control/script on this path.
module.exports = function registerClientReleasePolicyRoutes(router, { store }) {
  router.get('/client-release-policy', (ctx) => {
    if (store.current.clientReleasePolicy) return data(store.current.clientReleasePolicy);
    const named = String(ctx.headers['x-vantrel-client-platform'] || '').trim().toLowerCase();
    const platform = KNOWN_PLATFORMS.has(named) ? named : 'windows';
    return data({
      decision: 'allowed',
      platform,
      minimum: { ...ALLOWED_RELEASE },
      target: { ...ALLOWED_RELEASE },
      action: {
        type: platform === 'web' ? 'reload' : 'open_download_page',
        url: DOWNLOAD_PAGE_URL,
      },
    });
  });
};
