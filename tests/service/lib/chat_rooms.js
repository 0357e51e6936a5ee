'use strict';
// The chats of the world's buildings (store.current.contentRooms), made on first use with their
// seeded history, and the control actions that make a chat answer as a broken or hostile service
// would: messages the send route refuses (a text of any length, any link) and pages that hold
// more messages than the client asked for.

const { seedMessages } = require('./chat_history');

function chatOf(store, islandId, buildingId) {
  const rooms = (store.current.contentRooms ??= { chats: {} });
  const key = `${islandId}/${buildingId}`;
  if (!rooms.chats[key]) {
    const messages = seedMessages(store, islandId, buildingId);
    rooms.chats[key] = { messages, seq: messages.length };
  }
  return rooms.chats[key];
}

function text(value, name) {
  if (typeof value !== 'string' || !value) throw new Error(`"${name}" must be a non-empty string`);
  return value;
}

function count(value, name, fallback) {
  if (value === undefined || value === null) return fallback;
  if (!Number.isInteger(value) || value < 0 || value > 10_000_000) throw new Error(`"${name}" must be an integer in 0..10000000`);
  return value;
}

const actions = {
  // {islandId, buildingId, text, repeat=1, kind="TEXT", linkUrl=null, count=1}: `count` messages
  // whose text is `text` repeated `repeat` times, by the island's first active member.
  post(store, body) {
    const islandId = text(body.islandId, 'islandId');
    const buildingId = text(body.buildingId, 'buildingId');
    const chat = chatOf(store, islandId, buildingId);
    const member = store.membershipsOfIsland(islandId).find((m) => String(m.status || 'ACTIVE').toUpperCase() === 'ACTIVE');
    if (!member) throw new Error(`no active member on "${islandId}"`);
    const messageText = body.text === undefined ? null : text(body.text, 'text').repeat(count(body.repeat, 'repeat', 1));
    const linkUrl = body.linkUrl === undefined || body.linkUrl === null ? null : String(body.linkUrl);
    const now = new Date().toISOString();
    const ids = [];
    for (let i = count(body.count, 'count', 1); i > 0; i--) {
      const seq = ++chat.seq;
      const id = `msg_${buildingId}_${String(seq).padStart(5, '0')}`;
      chat.messages.push({ id, seq, islandId, buildingId, kind: String(body.kind || 'TEXT'), text: messageText, linkUrl,
        mediaAssetId: null, memberId: member.id, clientMessageId: null, status: 'ACTIVE', createdAt: now, updatedAt: now });
      ids.push(id);
    }
    return { ids: ids.length > 16 ? ids.slice(-16) : ids, count: ids.length };
  },
  // {islandId, buildingId, size}: every page holds up to `size` messages whatever limit was asked
  // for; null gives the asked limit again.
  'page-size'(store, body) {
    const chat = chatOf(store, text(body.islandId, 'islandId'), text(body.buildingId, 'buildingId'));
    chat.pageSize = body.size === null ? undefined : count(body.size, 'size');
    return { size: chat.pageSize ?? null };
  },
};

function control(store, action, body) {
  const run = actions[action];
  if (!run) throw new Error(`unknown chat action "${action}"`);
  return run(store, body);
}

module.exports = { chatOf, control };
