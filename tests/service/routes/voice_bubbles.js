'use strict';
// An island's voice bubbles: the newest first, creating one from a completed VOICE_BUBBLE asset of
// the user, lighting (once per member) and archiving (the creator or an admin). A create that names
// an uploadIntentKey leaves a receipt: the same key again answers the bubble made the first time
// (replayed true), and GET .../creation-receipt finds it, so a client whose answer was lost learns
// what happened without creating twice.

const { data, ApiError } = require('../lib/http');
const w = require('../lib/island_world');

const PAGE_SIZE_MAX = 50;
const DURATION_MIN_MS = 3000;
const DURATION_MAX_MS = 15000;
const CAPTION_MAX = 120;

function invalid(message) {
  return new ApiError(422, 'VALIDATION_ERROR', message);
}

function bubblesOf(store, islandId) {
  const all = store.current.islandVoiceBubbles || (store.current.islandVoiceBubbles = {});
  return all[islandId] || (all[islandId] = []);
}

function receiptsOf(store) {
  return store.current.voiceBubbleReceipts || (store.current.voiceBubbleReceipts = {});
}

function receiptKey(islandId, key) {
  return `${islandId}\u0000${key}`;
}

/** The wire object as `membership` sees it; the set of members who lit it stays inside. */
function present(bubble, membership) {
  const { litBy, ...shown } = bubble;
  return { ...shown, litByCurrentMember: Boolean(litBy && litBy.includes(membership.id)) };
}

/** What the list and the island snapshot show: the bubbles not archived, the newest first. */
function shownBubbles(store, islandId, membership) {
  const shown = bubblesOf(store, islandId).filter((b) => w.upper(b.status) !== 'ARCHIVED');
  const newest = [...shown].sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
  return newest.map((b) => present(b, membership));
}

function answer(bubble, membership, receipt, replayed, status = 200) {
  return data({ voiceBubble: present(bubble, membership), creationReceipt: receipt ?? null, replayed: replayed ?? null },
    { status });
}

function readLimit(text) {
  if (text === undefined) return 20;
  const limit = Number(text);
  if (!Number.isInteger(limit) || limit < 1 || limit > PAGE_SIZE_MAX) throw invalid('limit must be 1..50.');
  return limit;
}

function readCreate(body) {
  if (typeof body.mediaAssetId !== 'string' || body.mediaAssetId.trim() === '') throw invalid('mediaAssetId is required.');
  if (!Number.isInteger(body.durationMs) || body.durationMs < DURATION_MIN_MS || body.durationMs > DURATION_MAX_MS) {
    throw invalid('durationMs must be 3000..15000.');
  }
  let caption = null;
  if (body.caption !== undefined && body.caption !== null) {
    if (typeof body.caption !== 'string' || body.caption.trim().length > CAPTION_MAX) throw invalid('caption is too long.');
    caption = body.caption.trim() || null;
  }
  let position = null;
  if (body.position !== undefined && body.position !== null) {
    const p = body.position;
    if (typeof p !== 'object' || typeof p.x !== 'number' || typeof p.y !== 'number') throw invalid('position needs x and y.');
    position = { x: p.x, y: p.y };
  }
  let key = null;
  if (body.uploadIntentKey !== undefined && body.uploadIntentKey !== null) {
    if (typeof body.uploadIntentKey !== 'string' || !/^[0-9a-f]{64}$/.test(body.uploadIntentKey)) {
      throw invalid('uploadIntentKey must be 64 hex digits.');
    }
    key = body.uploadIntentKey;
  }
  return { mediaAssetId: body.mediaAssetId.trim(), durationMs: body.durationMs, caption, position, key };
}

module.exports = function registerVoiceBubbleRoutes(router, services) {
  const { store } = services;

  // Read by media.js: a member of the island may read the asset of one of its bubbles.
  services.voiceBubbleAssetReadable = (ctx, asset) => {
    if (!asset || asset.kind !== 'VOICE_BUBBLE' || !asset.islandId) return false;
    const user = ctx.requireUser();
    const bubble = bubblesOf(store, asset.islandId).find((b) => b.mediaAssetId === asset.id);
    return Boolean(bubble && store.membershipsOfUser(user.id).some((m) => m.islandId === asset.islandId && w.isActive(m)));
  };

  function requireBubble(ctx) {
    const found = w.requireMember(ctx, ctx.params.islandId);
    const bubble = bubblesOf(store, found.island.id).find((b) => b.id === ctx.params.voiceBubbleId);
    if (!bubble) throw new ApiError(404, 'VOICE_BUBBLE_NOT_FOUND', 'No such voice bubble.');
    return { ...found, bubble };
  }

  router.get('/islands/:islandId/voice-bubbles', (ctx) => {
    const { island, membership } = w.requireMember(ctx, ctx.params.islandId);
    const limit = readLimit(ctx.query.limit);
    return data({ voiceBubbles: shownBubbles(store, island.id, membership).slice(0, limit), nextCursor: null });
  });

  router.get('/islands/:islandId/voice-bubbles/creation-receipt', (ctx) => {
    const { island, membership } = w.requireMember(ctx, ctx.params.islandId);
    const key = ctx.query.uploadIntentKey;
    if (typeof key !== 'string' || key === '') throw invalid('uploadIntentKey is required.');
    const receipt = receiptsOf(store)[receiptKey(island.id, key)];
    if (!receipt || receipt.userId !== membership.userId) {
      throw new ApiError(404, 'VOICE_BUBBLE_CREATION_RECEIPT_NOT_FOUND', 'No voice bubble was created under this key.');
    }
    const bubble = bubblesOf(store, island.id).find((b) => b.id === receipt.voiceBubbleId);
    if (!bubble) throw new ApiError(404, 'VOICE_BUBBLE_CREATION_RECEIPT_NOT_FOUND', 'No voice bubble was created under this key.');
    const { userId, ...shown } = receipt;
    return answer(bubble, membership, shown, true);
  });

  router.post('/islands/:islandId/voice-bubbles', (ctx) => {
    const { user, island, membership } = w.requireMember(ctx, ctx.params.islandId);
    const request = readCreate(ctx.jsonObject());
    const receipts = receiptsOf(store);
    const bubbles = bubblesOf(store, island.id);
    if (request.key) {
      const earlier = receipts[receiptKey(island.id, request.key)];
      if (earlier && earlier.userId === user.id) {
        if (earlier.mediaAssetId !== request.mediaAssetId) {
          throw new ApiError(409, 'VOICE_BUBBLE_INTENT_CONFLICT', 'This key created a bubble of another asset.');
        }
        const bubble = bubbles.find((b) => b.id === earlier.voiceBubbleId);
        const { userId, ...shown } = earlier;
        return answer(bubble, membership, shown, true);
      }
    }
    const asset = services.mediaAssets ? services.mediaAssets.get(request.mediaAssetId) : undefined;
    if (!asset || asset.ownerUserId !== user.id) throw new ApiError(404, 'MEDIA_ASSET_NOT_FOUND', 'No such media asset.');
    if (asset.kind !== 'VOICE_BUBBLE') throw invalid('The asset is no voice bubble audio.');
    if (asset.status !== 'COMPLETED') throw new ApiError(409, 'MEDIA_ASSET_NOT_READY', 'The audio is not verified yet.');
    if (asset.islandId && asset.islandId !== island.id) throw invalid('The audio belongs to another island.');
    if (bubbles.some((b) => b.mediaAssetId === asset.id)) {
      throw new ApiError(409, 'VOICE_BUBBLE_MEDIA_IN_USE', 'The audio is already a voice bubble.');
    }
    const now = new Date().toISOString();
    const bubble = {
      id: w.stableId('vb'), islandId: island.id, createdByMemberId: membership.id, mediaAssetId: asset.id,
      durationMs: request.durationMs, caption: request.caption, position: request.position, status: 'ACTIVE',
      lightCount: 0, litBy: [], createdAt: now, archivedAt: null,
      creator: { displayName: user.displayName ?? null, nickname: membership.nickname ?? null },
    };
    bubbles.push(bubble);
    w.touch(store, island);
    let receipt = null;
    if (request.key) {
      receipt = { uploadIntentKey: request.key, islandId: island.id, mediaAssetId: asset.id, voiceBubbleId: bubble.id,
        createdAt: now };
      receipts[receiptKey(island.id, request.key)] = { ...receipt, userId: user.id };
    }
    return answer(bubble, membership, receipt, receipt ? false : null, 201);
  });

  router.post('/islands/:islandId/voice-bubbles/:voiceBubbleId/light', (ctx) => {
    const { island, membership, bubble } = requireBubble(ctx);
    if (w.upper(bubble.status) === 'ARCHIVED') throw new ApiError(409, 'VOICE_BUBBLE_ARCHIVED', 'The bubble is archived.');
    bubble.litBy = bubble.litBy || [];
    if (!bubble.litBy.includes(membership.id)) {
      bubble.litBy.push(membership.id);
      bubble.lightCount = (bubble.lightCount ?? 0) + 1;
      w.touch(store, island);
    }
    return answer(bubble, membership);
  });

  router.post('/islands/:islandId/voice-bubbles/:voiceBubbleId/archive', (ctx) => {
    const { island, membership, bubble } = requireBubble(ctx);
    const admin = ['OWNER', 'ADMIN'].includes(w.upper(membership.role));
    if (bubble.createdByMemberId !== membership.id && !admin) {
      throw new ApiError(403, 'VOICE_BUBBLE_FORBIDDEN', 'Only its creator or an admin archives a bubble.');
    }
    if (w.upper(bubble.status) !== 'ARCHIVED') {
      bubble.status = 'ARCHIVED';
      bubble.archivedAt = new Date().toISOString();
      w.touch(store, island);
    }
    return answer(bubble, membership);
  });
};

module.exports.shownBubbles = shownBubbles;
