// The service's building chats: paging back through the café's history, a send created once per
// client message id, who may send and archive, the realtime event of a send. Run with
// `node --test test/`.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const serviceDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const { startService } = require(path.join(serviceDir, 'server.js'));
const { io } = require('socket.io-client');

const OWNER = 'vantrel-demo-token'; // owner of isl_tinglan_0001
const BUILDER = 'vantrel-third-token'; // builder there
const OUTSIDER = 'vantrel-second-token';
const CHAT = '/islands/isl_tinglan_0001/buildings/bld_cafe/chat/messages';

describe('building chats', () => {
  let service;
  const call = async (method, pathName, { token = OWNER, body } = {}) => {
    const res = await fetch(`${service.url}${pathName}`, {
      method,
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: res.status, body: await res.json() };
  };

  before(async () => {
    service = await startService({ test: true });
  });
  after(async () => {
    await service.close();
  });
  beforeEach(async () => {
    await call('POST', '/__control/reset', { body: {} });
  });

  test('the café pages back through its whole history, newest first, 30 at a time', async () => {
    const seen = [];
    let cursor = null;
    let pages = 0;
    do {
      const res = await call('GET', `${CHAT}?limit=30${cursor ? `&cursor=${cursor}` : ''}`);
      assert.equal(res.status, 200);
      assert.equal(res.body.data.permissions.canSend, true);
      seen.push(...res.body.data.messages.map((m) => m.id));
      cursor = res.body.data.nextCursor;
      pages += 1;
    } while (cursor);
    assert.equal(seen.length, 320);
    assert.equal(new Set(seen).size, 320);
    assert.equal(pages, 11);
    assert.equal(seen[0], 'msg_bld_cafe_00320');
    const empty = await call('GET', '/islands/isl_tinglan_0001/buildings/bld_library/chat/messages');
    assert.deepEqual(empty.body.data, { messages: [], nextCursor: null, permissions: { canSend: true } });
    assert.equal((await call('GET', '/islands/isl_tinglan_0001/buildings/bld_nowhere/chat/messages')).status, 404);
    assert.equal((await call('GET', CHAT, { token: OUTSIDER })).status, 403);
  });

  test('a repeated client message id gives the message it created, once', async () => {
    const send = { clientMessageId: 'c5e1c1b0-0000-4000-8000-000000000001', kind: 'TEXT', text: '  你好  ' };
    const first = await call('POST', CHAT, { body: send });
    assert.equal(first.status, 201);
    assert.equal(first.body.data.message.text, '你好');
    assert.equal(first.body.data.message.author.memberId, 'mem_tl_demo');
    const again = await call('POST', CHAT, { body: send });
    assert.equal(again.status, 200);
    assert.equal(again.body.data.message.id, first.body.data.message.id);
    const newest = await call('GET', `${CHAT}?limit=2`);
    assert.deepEqual(newest.body.data.messages.map((m) => m.id), [first.body.data.message.id, 'msg_bld_cafe_00320']);
    for (const bad of [{ kind: 'LINK', linkUrl: 'http://example.com' }, { kind: 'LINK', linkUrl: 'https://u:p@x.com' },
      { kind: 'IMAGE', mediaAssetId: 'ma_nothing' }, { kind: 'TEXT', text: ' ' }]) {
      assert.equal((await call('POST', CHAT, { body: { clientMessageId: 'other', ...bad } })).status, 400, JSON.stringify(bad));
    }
  });

  test('the author or an admin archives; a builder cannot archive the owner\'s message', async () => {
    const sent = await call('POST', CHAT, { body: { clientMessageId: 'm1', kind: 'TEXT', text: '删掉我' } });
    const id = sent.body.data.message.id;
    const foreign = await call('GET', `${CHAT}?limit=1`, { token: BUILDER });
    assert.equal(foreign.body.data.messages[0].canArchive, false);
    assert.equal((await call('POST', `${CHAT}/${id}/archive`, { token: BUILDER })).status, 403);
    const archived = await call('POST', `${CHAT}/${id}/archive`);
    assert.equal(archived.body.data.message.status, 'ARCHIVED');
    const newest = await call('GET', `${CHAT}?limit=1`);
    assert.equal(newest.body.data.messages[0].id, 'msg_bld_cafe_00320');
  });

  test('a send reaches the island channel as textChat.message.created with its building', async () => {
    const socket = io(`${service.url}/realtime`, { auth: { token: BUILDER }, transports: ['websocket'] });
    try {
      await new Promise((resolve) => {
        socket.on('subscribed', resolve);
        socket.emit('subscribe', { channel: 'island:isl_tinglan_0001' });
      });
      const event = new Promise((resolve) => socket.on('realtime.event', resolve));
      const sent = await call('POST', CHAT, { body: { clientMessageId: 'm2', kind: 'TEXT', text: '有人吗' } });
      const envelope = await event;
      assert.equal(envelope.event, 'textChat.message.created');
      assert.deepEqual(envelope.data, { buildingId: 'bld_cafe', messageId: sent.body.data.message.id });
      const island = (await call('GET', '/__control/world')).body.data.islands.find((i) => i.id === 'isl_tinglan_0001');
      assert.equal(envelope.meta.revision, island.revision);
    } finally {
      socket.close();
    }
  });
});
