'use strict';
// The chat of every building of the world: pages of messages newest first, sends that are
// created once per client message id, archives and the media of a message. The sample café
// starts with a few hundred messages (lib/chat_history.js); a created or archived message is
// published to the island's realtime channel as "textChat.message.created" / "…archived" with
// {buildingId, messageId}. Chats live in store.current.contentRooms, so a reset starts over.
//
// Faults come from the control API: POST /__control/script with the message path,
// passThrough true (the message is stored) and abort true or a status fails the answer of a
// commit that took place; delayMs delays it. POST /__control/chat/<action> stores what the send
// route refuses and answers pages larger than asked (lib/chat_rooms).

const { data, ApiError } = require('../lib/http');
const w = require('../lib/island_world');
const chats = require('../lib/chat_rooms');

const DEFAULT_LIMIT = 30;
const MAX_LIMIT = 50;
const TEXT_MAX = 2000;
const LINK_MAX = 2048;
const ADMINISTER = ['OWNER', 'ADMIN'];
const MEDIA_KINDS = { IMAGE: 'CHAT_IMAGE', VIDEO: 'CHAT_VIDEO' };

function upper(value) {
  return String(value || '').toUpperCase();
}

function pageCursor(seq) {
  return Buffer.from(`chat:${seq}`).toString('base64url');
}

function readCursor(text) {
  if (text === undefined || text === '') return null;
  const m = /^chat:(\d+)$/.exec(Buffer.from(String(text), 'base64url').toString('utf8'));
  if (!m) throw new ApiError(400, 'CHAT_CURSOR_INVALID', 'Unknown cursor.');
  return Number(m[1]);
}

function readLimit(text) {
  if (text === undefined) return DEFAULT_LIMIT;
  const limit = Number(text);
  if (!Number.isInteger(limit) || limit < 1 || limit > MAX_LIMIT) throw new ApiError(400, 'VALIDATION_ERROR', 'limit');
  return limit;
}

function safeHttps(text) {
  try {
    const url = new URL(text);
    return url.protocol === 'https:' && url.hostname !== '' && url.username === '' && url.password === '';
  } catch {
    return false;
  }
}

module.exports = function registerContentRoomRoutes(router, services) {
  const { store } = services;

  const chatOf = (islandId, buildingId) => chats.chatOf(store, islandId, buildingId);

  // The member, the island and the building's chat; 404 for a building the island does not have.
  function room(ctx) {
    const member = w.requireMember(ctx, ctx.params.islandId);
    const buildings = w.visualsOf(store, member.island.id).buildings || [];
    if (!buildings.some((b) => b.id === ctx.params.buildingId)) {
      throw new ApiError(404, 'BUILDING_NOT_FOUND', 'No such building.');
    }
    return { ...member, chat: chatOf(member.island.id, ctx.params.buildingId) };
  }

  function canSend(membership) {
    return upper(membership.role) !== 'VISITOR';
  }

  function author(membershipId) {
    const membership = store.current.memberships.find((m) => m.id === membershipId);
    const user = membership ? store.user(membership.userId) : null;
    return {
      memberId: membershipId,
      displayName: membership?.nickname || user?.displayName || '岛民',
      avatarMediaId: user?.avatarMediaId ?? null,
    };
  }

  function mediaSummary(message) {
    if (!message.mediaAssetId) return null;
    const asset = services.mediaAssets?.get(message.mediaAssetId);
    if (!asset) return null;
    return { id: asset.id, kind: asset.kind, mimeType: asset.mimeType, sizeBytes: asset.sizeBytes,
      durationMs: asset.durationMs ?? null, status: asset.status };
  }

  function present(message, viewer) {
    return {
      id: message.id,
      islandId: message.islandId,
      buildingId: message.buildingId,
      kind: message.kind,
      text: message.text ?? null,
      linkUrl: message.linkUrl ?? null,
      mediaAsset: mediaSummary(message),
      author: author(message.memberId),
      canArchive: message.memberId === viewer.id || ADMINISTER.includes(upper(viewer.role)),
      status: message.status,
      createdAt: message.createdAt,
      updatedAt: message.updatedAt,
    };
  }

  function publish(islandId, event, payload) {
    try {
      const { revision } = services.sockets.control('realtime', 'publish', { event, islandId, data: payload });
      const island = store.island(islandId);
      if (island) island.revision = revision; // the snapshot agrees with the events
    } catch (err) {
      process.stderr.write(`service: chat event not published: ${err.message}\n`);
    }
  }

  function validated(body, user) {
    const { clientMessageId, kind } = body;
    if (typeof clientMessageId !== 'string' || !/^[A-Za-z0-9_-]{1,128}$/.test(clientMessageId)) {
      throw new ApiError(400, 'VALIDATION_ERROR', 'clientMessageId');
    }
    const text = typeof body.text === 'string' ? body.text.trim() : null;
    if (text !== null && text.length > TEXT_MAX) throw new ApiError(400, 'CHAT_MESSAGE_TOO_LONG', 'text');
    const message = { kind: upper(kind), text: text || null, linkUrl: null, mediaAssetId: null };
    if (message.kind === 'TEXT') {
      if (!message.text) throw new ApiError(400, 'VALIDATION_ERROR', 'text');
    } else if (message.kind === 'LINK') {
      if (typeof body.linkUrl !== 'string' || body.linkUrl.length > LINK_MAX || !safeHttps(body.linkUrl)) {
        throw new ApiError(400, 'CHAT_LINK_INVALID', 'linkUrl');
      }
      message.linkUrl = body.linkUrl;
    } else if (MEDIA_KINDS[message.kind]) {
      const asset = typeof body.mediaAssetId === 'string' ? services.mediaAssets?.get(body.mediaAssetId) : null;
      if (!asset || asset.ownerUserId !== user.id || asset.kind !== MEDIA_KINDS[message.kind] || asset.status !== 'COMPLETED') {
        throw new ApiError(400, 'CHAT_MEDIA_INVALID', 'mediaAssetId');
      }
      message.mediaAssetId = asset.id;
    } else {
      throw new ApiError(400, 'VALIDATION_ERROR', 'kind');
    }
    return { clientMessageId, ...message };
  }

  const base = '/islands/:islandId/buildings/:buildingId/chat/messages';

  router.get(base, (ctx) => {
    const { membership, chat } = room(ctx);
    const limit = chat.pageSize ?? readLimit(ctx.query.limit); // a page size set by the control API wins
    const before = readCursor(ctx.query.cursor);
    const active = chat.messages.filter((m) => m.status === 'ACTIVE' && (before === null || m.seq < before));
    const page = active.slice(-limit).reverse(); // newest first
    const older = active.length > limit ? pageCursor(page[page.length - 1].seq) : null;
    return data({ messages: page.map((m) => present(m, membership)), nextCursor: older,
      permissions: { canSend: canSend(membership) } });
  });

  router.post(base, (ctx) => {
    const { user, island, membership, chat } = room(ctx);
    if (!canSend(membership)) throw new ApiError(403, 'CHAT_SEND_FORBIDDEN', 'Visitors read only.');
    const body = validated(ctx.jsonObject(), user);
    const again = chat.messages.find((m) => m.memberId === membership.id && m.clientMessageId === body.clientMessageId);
    if (again) return data({ message: present(again, membership) }); // the same send, once
    const now = new Date().toISOString();
    const seq = ++chat.seq;
    const message = { id: `msg_${ctx.params.buildingId}_${String(seq).padStart(5, '0')}`, seq, islandId: island.id,
      buildingId: ctx.params.buildingId, ...body, memberId: membership.id, status: 'ACTIVE', createdAt: now, updatedAt: now };
    chat.messages.push(message);
    publish(island.id, 'textChat.message.created', { buildingId: message.buildingId, messageId: message.id });
    return data({ message: present(message, membership) }, { status: 201 });
  });

  function messageOf(chat, id) {
    const message = chat.messages.find((m) => m.id === id && m.status === 'ACTIVE');
    if (!message) throw new ApiError(404, 'CHAT_MESSAGE_NOT_FOUND', 'No such message.');
    return message;
  }

  router.post(`${base}/:messageId/archive`, (ctx) => {
    const { island, membership, chat } = room(ctx);
    const message = messageOf(chat, ctx.params.messageId);
    if (message.memberId !== membership.id && !ADMINISTER.includes(upper(membership.role))) {
      throw new ApiError(403, 'CHAT_ARCHIVE_FORBIDDEN', 'Only the author or an admin archives.');
    }
    message.status = 'ARCHIVED';
    message.updatedAt = new Date().toISOString();
    publish(island.id, 'textChat.message.archived', { buildingId: message.buildingId, messageId: message.id });
    return data({ message: present(message, membership) });
  });

  router.get(`${base}/:messageId/media`, (ctx) => {
    const { chat } = room(ctx);
    const message = messageOf(chat, ctx.params.messageId);
    const asset = message.mediaAssetId ? services.mediaAssets?.get(message.mediaAssetId) : null;
    if (!asset) throw new ApiError(404, 'CHAT_MEDIA_NOT_FOUND', 'The message has no media.');
    return data(services.mediaAssets.response(asset));
  });
};
