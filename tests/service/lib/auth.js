'use strict';
// Bearer tokens of the service API. For now a token is valid when the world's "tokens" map names
// a user for it; `issueToken` adds one at run time. Hosted sign-in replaces or extends
// `resolveBearer`, and every route goes through `requireUser`, so nothing else has to change.

const crypto = require('node:crypto');
const { ApiError } = require('./http');

function bearerToken(req) {
  const header = req.headers.authorization;
  if (typeof header !== 'string') return null;
  const m = /^Bearer\s+(\S+)\s*$/i.exec(header);
  return m ? m[1] : null;
}

/**
 * The principal of a request's bearer token, or null when it has none or an unknown one.
 * @returns {{token: string, userId: string} | null}
 */
function resolveBearer(req, store) {
  const token = bearerToken(req);
  if (!token) return null;
  const userId = store.current.tokens[token];
  if (typeof userId !== 'string' || !userId) return null;
  // Tokens issued with a lifetime (hosted sign-in) stop working when it ends.
  const meta = store.current.tokenMeta && store.current.tokenMeta[token];
  if (meta && meta.expiresAt <= Date.now()) return null;
  return meta ? { token, userId, sessionId: meta.sessionId } : { token, userId };
}

/** The user id of a socket handshake's auth token (as a bearer token would be), or null. */
function socketUser(socket, store) {
  const auth = socket.handshake.auth;
  const token = auth && typeof auth.token === 'string' ? auth.token : null;
  const principal = token ? resolveBearer({ headers: { authorization: `Bearer ${token}` } }, store) : null;
  return principal && store.user(principal.userId) ? principal.userId : null;
}

/** The signed-in user record; throws the 401 failure when there is none. */
function requireUser(req, store) {
  const principal = resolveBearer(req, store);
  const user = principal ? store.user(principal.userId) : null;
  if (!user) throw new ApiError(401, 'UNAUTHENTICATED', 'A valid bearer token is required.');
  return user;
}

/**
 * A new bearer token of the user. With `ttlMs` it expires after that long; `sessionId` ties it to
 * a hosted session so that revoking the session revokes it.
 */
function issueToken(store, userId, { ttlMs, sessionId, prefix = 'vt' } = {}) {
  const token = `${prefix}_${crypto.randomBytes(18).toString('base64url')}`;
  store.current.tokens[token] = userId;
  if (ttlMs !== undefined || sessionId !== undefined) {
    if (!store.current.tokenMeta) store.current.tokenMeta = {};
    store.current.tokenMeta[token] = {
      sessionId: sessionId ?? null,
      expiresAt: ttlMs === undefined ? Number.MAX_SAFE_INTEGER : Date.now() + ttlMs,
    };
  }
  return token;
}

function revokeTokensOf(store, userId) {
  for (const [token, owner] of Object.entries(store.current.tokens)) {
    if (owner === userId) delete store.current.tokens[token];
  }
}

module.exports = { bearerToken, resolveBearer, socketUser, requireUser, issueToken, revokeTokensOf };
