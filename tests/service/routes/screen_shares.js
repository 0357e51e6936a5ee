'use strict';
// Screen shares: an island's screen-sharing configuration, the current share of a voice room,
// starting a share in a screening room, joining and leaving as a viewer, and ending a share.
// Starting and watching honour Idempotency-Key (a replay answers the first answer). The state and
// the socket side are in lib/screen_share.js and namespaces/screen_share.js.
//
// Refusals: 403 SCREEN_SHARE_DISABLED (the island's configuration), 409 SCREEN_SHARE_ROOM_REQUIRED
// (not a screening room), 403 SCREEN_SHARE_PARTICIPANT_REQUIRED (not in the room under that entry
// attempt), 409 SCREEN_SHARE_DEVICE_UNSUPPORTED (a device not registered by the user, or one that
// cannot capture for a publisher), 409 SCREEN_SHARE_ALREADY_ACTIVE, 409 SCREEN_SHARE_VIEWER_LIMIT
// (a fifth viewer), 409 SCREEN_SHARE_NOT_READY (an ended share), 403 SCREEN_SHARE_FORBIDDEN
// (someone else's viewer or share), 422 VALIDATION_ERROR.

const { data, ApiError } = require('../lib/http');
const w = require('../lib/island_world');
const vr = require('../lib/voice_rooms');
const ss = require('../lib/screen_share');

const { invalid, readText, requireProtocol } = ss;

function readBinding(body) {
  return { deviceId: readText(body, 'deviceId'), entryAttemptId: readText(body, 'entryAttemptId') };
}

function requireEnabled(state, islandId) {
  const config = ss.configOf(state, islandId);
  if (!config.enabled || !config.screeningRoomsEnabled) {
    throw new ApiError(403, 'SCREEN_SHARE_DISABLED', 'Screen sharing is off on this island.');
  }
}

/** The member is in the room under the entry attempt the service accepted for it. */
function requireParticipant(store, room, membership, entryAttemptId) {
  const present = vr.activeParticipants(room).some((p) => p.memberId === membership.id);
  const entered = vr.entriesOf(store).some(
    (e) => e.roomId === room.id && e.memberId === membership.id && e.entryAttemptId === entryAttemptId,
  );
  if (!present || !entered) {
    throw new ApiError(403, 'SCREEN_SHARE_PARTICIPANT_REQUIRED', 'Enter the screening room first.');
  }
}

function requireShare(state, shareId) {
  const share = state.shares.get(shareId);
  if (!share) throw new ApiError(404, 'SCREEN_SHARE_NOT_FOUND', 'No such screen share.');
  return share;
}

function roomOfShare(store, share) {
  const room = vr.findRoom(store, share.voiceRoomId);
  if (!room) throw new ApiError(404, 'VOICE_ROOM_NOT_FOUND', 'No such voice room.');
  return room;
}

module.exports = function registerScreenShareRoutes(router, services) {
  const { store } = services;
  const stateOf = () => ss.stateOf(services);

  router.get('/islands/:islandId/screen-sharing/config', (ctx) => {
    const { island } = w.requireMember(ctx, ctx.params.islandId);
    return data(ss.configOf(stateOf(), island.id));
  });

  router.get('/voice-rooms/:roomId/screen-share', (ctx) => {
    const room = vr.findRoom(store, ctx.params.roomId);
    if (!room) throw new ApiError(404, 'VOICE_ROOM_NOT_FOUND', 'No such voice room.');
    w.requireMember(ctx, room.islandId);
    const share = ss.activeShareOfRoom(stateOf(), room.id) || ss.lastShareOfRoom(stateOf(), room.id);
    return data({ share: share ? ss.shareRecord(share) : null });
  });

  router.post('/voice-rooms/:roomId/screen-shares', (ctx) => {
    const room = vr.findRoom(store, ctx.params.roomId);
    if (!room) throw new ApiError(404, 'VOICE_ROOM_NOT_FOUND', 'No such voice room.');
    const { user, island, membership } = w.requireMember(ctx, room.islandId);
    const state = stateOf();
    return ss.once(state, ctx, user.id, () => {
      const body = ctx.jsonObject();
      requireProtocol(body);
      const binding = readBinding(body);
      requireEnabled(state, island.id);
      if (room.purpose !== 'SCREENING') throw new ApiError(409, 'SCREEN_SHARE_ROOM_REQUIRED', 'Not a screening room.');
      if (w.upper(room.status) !== 'ACTIVE') throw new ApiError(409, 'VOICE_ROOM_CLOSED', 'The voice room is closed.');
      requireParticipant(store, room, membership, binding.entryAttemptId);
      const device = ss.requireDevice(state, user.id, binding.deviceId);
      if (!device.capabilities.canCaptureVideo) {
        throw new ApiError(409, 'SCREEN_SHARE_DEVICE_UNSUPPORTED', 'The device cannot capture a screen.');
      }
      if (ss.activeShareOfRoom(state, room.id)) {
        throw new ApiError(409, 'SCREEN_SHARE_ALREADY_ACTIVE', 'The room already has a screen share.');
      }
      const now = Date.now();
      const codecs = device.capabilities.videoCodecs;
      const share = {
        id: ss.newId('ssh'),
        islandId: island.id,
        voiceRoomId: room.id,
        publisherMemberId: membership.id,
        publisherUserId: user.id,
        publisher: binding,
        status: 'STARTING',
        startedAt: ss.iso(now),
        endedAt: null,
        endReason: null,
        videoCodec: codecs.length > 0 && !codecs.includes('VP8') ? 'H264' : 'VP8',
        keyEpoch: 1,
        routeEpoch: 1,
        publisherExpiresAt: now + ss.LEASE_MS,
        viewers: new Map(),
      };
      state.shares.set(share.id, share);
      ss.announceShare(state, share);
      return data(
        {
          share: ss.shareRecord(share),
          publisher: {
            ...binding,
            memberId: membership.id,
            expiresAt: ss.iso(share.publisherExpiresAt),
            keyEpoch: share.keyEpoch,
            routeEpoch: share.routeEpoch,
          },
        },
        { status: 201 },
      );
    });
  });

  router.post('/screen-shares/:shareId/viewers', (ctx) => {
    const state = stateOf();
    const share = requireShare(state, ctx.params.shareId);
    const { user, membership } = w.requireMember(ctx, share.islandId);
    return ss.once(state, ctx, user.id, () => {
      const body = ctx.jsonObject();
      requireProtocol(body);
      const binding = readBinding(body);
      const keyAgreementPublicKey = readText(body, 'keyAgreementPublicKey', 512);
      if (share.status === 'ENDED') throw new ApiError(409, 'SCREEN_SHARE_NOT_READY', 'The share has ended.');
      requireEnabled(state, share.islandId);
      requireParticipant(store, roomOfShare(store, share), membership, binding.entryAttemptId);
      ss.requireDevice(state, user.id, binding.deviceId);
      if (binding.deviceId === share.publisher.deviceId) {
        throw new ApiError(403, 'SCREEN_SHARE_FORBIDDEN', 'The publishing device cannot watch its own share.');
      }
      // The same device watching again replaces its earlier watch session.
      const earlier = [...share.viewers.values()].find((v) => v.deviceId === binding.deviceId);
      if (!earlier && share.viewers.size >= ss.MAX_VIEWERS) {
        throw new ApiError(409, 'SCREEN_SHARE_VIEWER_LIMIT', 'The share has four viewers.');
      }
      if (earlier) ss.removeViewer(state, share, earlier, { reason: 'REPLACED', revokeCode: 'SCREEN_SHARE_SESSION_SUPERSEDED' });
      const now = Date.now();
      const viewer = {
        id: ss.newId('ssw'),
        shareId: share.id,
        userId: user.id,
        memberId: membership.id,
        ...binding,
        keyAgreementPublicKey,
        status: 'RESERVED',
        reservationExpiresAt: now + ss.RESERVATION_MS,
        expiresAt: now + ss.LEASE_MS,
        keyEpoch: share.keyEpoch,
        routeEpoch: 1,
        revokedRouteEpoch: 0,
        bound: false,
      };
      share.viewers.set(viewer.id, viewer);
      ss.stateTo(state, share);
      return data(
        {
          share: ss.shareRecord(share),
          viewerSession: ss.viewerRecord(viewer),
          publisher: { deviceId: share.publisher.deviceId, memberId: share.publisherMemberId },
          peerBindings: [{ deviceId: share.publisher.deviceId, role: 'PUBLISHER' }],
        },
        { status: 201 },
      );
    });
  });

  router.delete('/screen-shares/:shareId/viewers/:watchSessionId', (ctx) => {
    const state = stateOf();
    const share = requireShare(state, ctx.params.shareId);
    const { user } = w.requireMember(ctx, share.islandId);
    const binding = readBinding(ctx.jsonObject());
    const viewer = share.viewers.get(ctx.params.watchSessionId);
    if (!viewer) return data({ left: false });
    if (viewer.userId !== user.id || viewer.deviceId !== binding.deviceId) {
      throw new ApiError(403, 'SCREEN_SHARE_FORBIDDEN', 'Not this viewer.');
    }
    ss.removeViewer(state, share, viewer, { reason: 'VIEWER_LEFT' });
    return data({ left: true });
  });

  router.delete('/screen-shares/:shareId', (ctx) => {
    const state = stateOf();
    const share = requireShare(state, ctx.params.shareId);
    const { user } = w.requireMember(ctx, share.islandId);
    const body = ctx.jsonObject();
    const binding = readBinding(body);
    const reason = body.reason === undefined ? 'PUBLISHER_STOPPED' : body.reason;
    if (reason !== 'PUBLISHER_STOPPED' && reason !== 'SOURCE_ENDED') throw invalid('Unknown reason.');
    if (share.publisherUserId !== user.id || share.publisher.deviceId !== binding.deviceId) {
      throw new ApiError(403, 'SCREEN_SHARE_FORBIDDEN', 'Not the publisher of this share.');
    }
    ss.endShare(state, share, reason);
    return data({ share: ss.shareRecord(share) });
  });
};
