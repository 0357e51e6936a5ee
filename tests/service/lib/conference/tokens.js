'use strict';
// Access tokens of the conferencing server: JWTs signed with the key of the test configuration,
// carrying the room-join grant of one room and the participant identity.

const { AccessToken, TokenVerifier } = require('livekit-server-sdk');

const API_KEY = 'vantrel-local-conference';
const API_SECRET = 'vantrel-local-conference-secret-do-not-ship';
const TTL = '2h';

/** A token for `identity` in `room` (the grant lets it publish and subscribe). */
async function issueToken({ identity, room, name }) {
  const token = new AccessToken(API_KEY, API_SECRET, { identity, name, ttl: TTL });
  token.addGrant({ roomJoin: true, room, canPublish: true, canSubscribe: true });
  return token.toJwt();
}

/** The claims of a token this server signed, or null for any other text (bad signature, expired, no grant). */
async function verifyToken(text) {
  if (typeof text !== 'string' || !text || text.length > 8192) return null;
  try {
    const claims = await new TokenVerifier(API_KEY, API_SECRET).verify(text);
    if (!claims.sub || !claims.video || !claims.video.roomJoin || !claims.video.room) return null;
    return { identity: claims.sub, room: claims.video.room, name: claims.name ?? '' };
  } catch {
    return null;
  }
}

module.exports = { issueToken, verifyToken, API_KEY };
