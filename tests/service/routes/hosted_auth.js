'use strict';
// The hosted authentication peer: the REST calls of the hosted auth service under /auth/v1/, as
// the client sends and reads them. Accounts come from the world's "accounts"; access tokens are
// bearer tokens of the service API with a lifetime; refresh tokens rotate and can be revoked.
// Failures are written the hosted way: {"code": <status>, "error_code": "...", "msg": "..."}.

const crypto = require('node:crypto');
const { json, data, noContent, ApiError } = require('../lib/http');
const { bearerToken } = require('../lib/auth');
const sessions = require('../lib/hosted_sessions');

const DEFAULT_PUBLISHABLE_KEY = 'local-publishable-key';
const RESEND_COOLDOWN_S = 60;
const MIN_PASSWORD_LENGTH = 8;

function failure(status, errorCode, msg, headers = {}) {
  return json({ code: status, error_code: errorCode, msg }, { status, headers });
}

function sessionBody(store, tokens, account) {
  return {
    access_token: tokens.accessToken,
    token_type: 'bearer',
    expires_in: sessions.ACCESS_TOKEN_TTL_MS / 1000,
    refresh_token: tokens.refreshToken,
    user: { id: account ? account.userId : tokens.userId, email: account ? account.email : undefined },
  };
}

function stringField(body, key) {
  return body && typeof body[key] === 'string' ? body[key] : '';
}

module.exports = function registerHostedAuthRoutes(router, { store, test }) {
  const publishableKey = () => (store.current.hostedAuthConfig || {}).publishableKey || DEFAULT_PUBLISHABLE_KEY;

  // Every hosted call carries the project's publishable key.
  const withKey = (handler) => (ctx) => {
    if (ctx.headers.apikey !== publishableKey()) {
      return failure(401, 'invalid_api_key', 'Invalid API key');
    }
    return handler(ctx);
  };

  router.post('/auth/v1/token', withKey((ctx) => {
    const grant = ctx.query.grant_type;
    if (grant === 'password') {
      const account = store.accountByEmail(stringField(ctx.body, 'email'));
      if (!account || account.password !== stringField(ctx.body, 'password')) {
        return failure(400, 'invalid_credentials', 'Invalid login credentials');
      }
      if (account.emailConfirmed === false) {
        return failure(400, 'email_not_confirmed', 'Email not confirmed');
      }
      return json(sessionBody(store, sessions.startSession(store, account.userId), account));
    }
    if (grant === 'refresh_token') {
      const refreshToken = stringField(ctx.body, 'refresh_token');
      if (!refreshToken) return failure(400, 'validation_failed', 'Missing refresh token');
      const rotated = sessions.refreshSession(store, refreshToken);
      if (rotated.error) return failure(400, rotated.error, 'Invalid Refresh Token');
      return json(sessionBody(store, rotated, null));
    }
    return failure(400, 'unsupported_grant_type', 'Unsupported grant type');
  }));

  router.post('/auth/v1/signup', withKey((ctx) => {
    const email = stringField(ctx.body, 'email').trim();
    const password = stringField(ctx.body, 'password');
    if (!email.includes('@')) return failure(422, 'validation_failed', 'Invalid email');
    if (password.length < MIN_PASSWORD_LENGTH) return failure(422, 'weak_password', 'Password is too weak');
    if (store.accountByEmail(email)) return failure(422, 'user_already_exists', 'User already registered');
    const userId = `usr_${crypto.randomBytes(6).toString('hex')}`;
    const metadata = ctx.body && typeof ctx.body.data === 'object' && ctx.body.data ? ctx.body.data : {};
    const displayName = typeof metadata.display_name === 'string' && metadata.display_name ? metadata.display_name : '岛民';
    store.current.accounts.push({ email, password, userId, emailConfirmed: false });
    store.current.users.push({ id: userId, displayName, avatarMediaId: null, defaultIslandId: null, ops: { canAccess: false } });
    // Confirmation required: the user without a session.
    return json({ id: userId, email, aud: 'authenticated', confirmation_sent_at: new Date().toISOString() });
  }));

  router.post('/auth/v1/resend', withKey((ctx) => {
    const email = stringField(ctx.body, 'email').trim().toLowerCase();
    if (stringField(ctx.body, 'type') !== 'signup' || !email) return failure(422, 'validation_failed', 'Invalid resend');
    const state = sessions.state(store);
    const now = Date.now();
    const last = state.resendAt[email];
    if (last !== undefined && now - last < RESEND_COOLDOWN_S * 1000) {
      const wait = Math.ceil((RESEND_COOLDOWN_S * 1000 - (now - last)) / 1000);
      return failure(429, 'over_email_send_rate_limit', 'Email rate limit exceeded', { 'retry-after': String(wait) });
    }
    state.resendAt[email] = now;
    return json({});
  }));

  router.post('/auth/v1/recover', withKey(() => json({})));

  // The hosted session behind a bearer access token, or null.
  const hostedPrincipal = (ctx) => sessions.sessionOfAccessToken(store, bearerToken(ctx.req));

  router.put('/auth/v1/user', withKey((ctx) => {
    const principal = hostedPrincipal(ctx);
    if (!principal) return failure(401, 'bad_jwt', 'Invalid JWT');
    const account = store.current.accounts.find((a) => a.userId === principal.userId);
    if (!account) return failure(404, 'user_not_found', 'User not found');
    const password = stringField(ctx.body, 'password');
    if (password === account.password) return failure(422, 'same_password', 'Same password');
    if (password.length < MIN_PASSWORD_LENGTH) return failure(422, 'weak_password', 'Password is too weak');
    account.password = password;
    return json({ id: account.userId, email: account.email });
  }));

  router.post('/auth/v1/logout', withKey((ctx) => {
    const principal = hostedPrincipal(ctx);
    if (!principal) return failure(401, 'bad_jwt', 'Invalid JWT');
    const scope = ctx.query.scope || 'global';
    if (scope === 'local') sessions.revokeSession(store, principal.sessionId);
    else if (scope === 'global') sessions.revokeUserSessions(store, principal.userId);
    else return failure(400, 'validation_failed', 'Invalid scope');
    return noContent();
  }));

  if (test) {
    // Test hook: every access token of the user expires now (its refresh tokens stay valid).
    router.post('/__test/hosted-auth/expire-access-tokens', (ctx) => {
      const userId = stringField(ctx.body, 'userId');
      if (!userId) throw new ApiError(400, 'VALIDATION_ERROR', '"userId" is required.');
      return data({ expired: sessions.expireAccessTokens(store, userId) });
    });
  }

};
