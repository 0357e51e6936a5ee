'use strict';
// Sessions of the hosted authentication peer (routes/hosted_auth.js): each session has access
// tokens (bearer tokens of the service API, with a lifetime) and one live refresh token, rotated
// on every refresh. State lives in the world (`store.current.hostedAuth`), so a reset clears it.

const crypto = require('node:crypto');
const { issueToken } = require('./auth');

const ACCESS_TOKEN_TTL_MS = 3600 * 1000;

function state(store) {
  if (!store.current.hostedAuth) {
    store.current.hostedAuth = { sessions: {}, refreshTokens: {}, resendAt: {}, nextSession: 1 };
  }
  return store.current.hostedAuth;
}

function newRefreshToken(store, sessionId) {
  const token = `sb_rt_${crypto.randomBytes(18).toString('base64url')}`;
  state(store).refreshTokens[token] = { sessionId, used: false };
  return token;
}

/** A new session of the user with its first access and refresh tokens. */
function startSession(store, userId) {
  const s = state(store);
  const sessionId = `ses_${String(s.nextSession++).padStart(4, '0')}`;
  s.sessions[sessionId] = { userId, revoked: false };
  return {
    sessionId,
    accessToken: issueToken(store, userId, { ttlMs: ACCESS_TOKEN_TTL_MS, sessionId, prefix: 'sb_at' }),
    refreshToken: newRefreshToken(store, sessionId),
  };
}

/**
 * Rotates a refresh token. Gives the new tokens, or a failure code: "refresh_token_not_found"
 * for an unknown or revoked one, "refresh_token_already_used" for one already rotated.
 */
function refreshSession(store, refreshToken) {
  const s = state(store);
  const entry = s.refreshTokens[refreshToken];
  const session = entry && s.sessions[entry.sessionId];
  if (!entry || !session || session.revoked) return { error: 'refresh_token_not_found' };
  if (entry.used) return { error: 'refresh_token_already_used' };
  entry.used = true;
  return {
    userId: session.userId,
    accessToken: issueToken(store, session.userId, {
      ttlMs: ACCESS_TOKEN_TTL_MS,
      sessionId: entry.sessionId,
      prefix: 'sb_at',
    }),
    refreshToken: newRefreshToken(store, entry.sessionId),
  };
}

/** Ends sessions: their access tokens stop working and their refresh tokens are refused. */
function revokeSessions(store, predicate) {
  const s = state(store);
  let count = 0;
  for (const [sessionId, session] of Object.entries(s.sessions)) {
    if (session.revoked || !predicate(sessionId, session)) continue;
    session.revoked = true;
    count += 1;
    for (const [token, meta] of Object.entries(store.current.tokenMeta || {})) {
      if (meta.sessionId === sessionId) {
        delete store.current.tokens[token];
        delete store.current.tokenMeta[token];
      }
    }
  }
  return count;
}

function revokeSession(store, sessionId) {
  return revokeSessions(store, (id) => id === sessionId);
}

function revokeUserSessions(store, userId) {
  return revokeSessions(store, (_, session) => session.userId === userId);
}

/**
 * The live hosted session of an access token, as the hosted service itself knows it (independent
 * of the service API, which may have stopped accepting the token): {userId, sessionId} or null.
 */
function sessionOfAccessToken(store, token) {
  const meta = token ? (store.current.tokenMeta || {})[token] : null;
  if (!meta || !meta.sessionId || meta.expiresAt <= Date.now()) return null;
  const session = state(store).sessions[meta.sessionId];
  return session && !session.revoked ? { userId: session.userId, sessionId: meta.sessionId } : null;
}

/** Makes every access token of the user expire now; refresh tokens stay valid. */
function expireAccessTokens(store, userId) {
  let count = 0;
  for (const [token, meta] of Object.entries(store.current.tokenMeta || {})) {
    const session = meta.sessionId ? state(store).sessions[meta.sessionId] : null;
    if (store.current.tokens[token] === userId || (session && session.userId === userId)) {
      meta.expiresAt = 0;
      count += 1;
    }
  }
  return count;
}

module.exports = {
  ACCESS_TOKEN_TTL_MS,
  state,
  startSession,
  refreshSession,
  revokeSession,
  revokeUserSessions,
  expireAccessTokens,
  sessionOfAccessToken,
};
