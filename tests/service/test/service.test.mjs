// The local service itself: its command line, the socket.io hooks and the parts of the control
// API that the C++ fixture suite does not reach. Run with `node --test test/`.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { io as connectSocket } from 'socket.io-client';

const require = createRequire(import.meta.url);
const serviceDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const { startService } = require(path.join(serviceDir, 'server.js'));

const SAMPLE_TOKEN = 'vantrel-demo-token';

function startCli(args) {
  const child = spawn(process.execPath, [path.join(serviceDir, 'server.js'), ...args], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const firstLine = new Promise((resolve, reject) => {
    let buffer = '';
    child.stdout.on('data', (chunk) => {
      buffer += chunk;
      const end = buffer.indexOf('\n');
      if (end >= 0) resolve(buffer.slice(0, end));
    });
    child.once('exit', (code) => reject(new Error(`service exited early with ${code}`)));
  });
  firstLine.catch(() => {}); // a test that expects the exit does not read the line
  return { child, firstLine };
}

function waitFor(emitter, event, ms = 5000) {
  let timer;
  return Promise.race([
    once(emitter, event),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`no "${event}" within ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

describe('command line', () => {
  test('prints the port line first, writes the port file, and exits when stdin closes', async () => {
    const portFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-service-')), 'port');
    const { child, firstLine } = startCli(['--test', '--port', '0', '--port-file', portFile]);
    try {
      const line = await firstLine;
      const m = /^VANTREL_SERVICE_PORT=(\d+)$/.exec(line);
      assert.ok(m, `unexpected first line: ${line}`);
      const port = Number(m[1]);
      assert.ok(port > 0);
      assert.equal(fs.readFileSync(portFile, 'utf8').trim(), String(port));

      const health = await fetch(`http://127.0.0.1:${port}/health`);
      assert.equal(health.status, 200);
      assert.deepEqual(await health.json(), { ok: true });
      const control = await fetch(`http://127.0.0.1:${port}/__control/requests`);
      assert.equal(control.status, 200);

      const exited = waitFor(child, 'exit');
      child.stdin.end();
      const [code] = await exited;
      assert.equal(code, 0);
    } finally {
      child.kill();
    }
  });

  test('without --test there is no control API and nothing is scripted', async () => {
    const { child, firstLine } = startCli(['--port', '0']);
    try {
      const port = Number((await firstLine).split('=')[1]);
      const reset = await fetch(`http://127.0.0.1:${port}/__control/reset`, { method: 'POST', body: '{}' });
      assert.equal(reset.status, 404);
      const body = await reset.json();
      assert.equal(body.code, 'NOT_FOUND');
      assert.match(body.requestId, /^req_/);
    } finally {
      child.kill('SIGTERM');
      await waitFor(child, 'exit');
    }
  });

  test('refuses bad arguments', async () => {
    // A host that is neither loopback nor a test host of the network bed is refused too.
    for (const args of [['--port', 'eighty'], ['--host', '192.168.1.20'], ['--host', '0.0.0.0']]) {
      const { child } = startCli(args);
      const [code] = await waitFor(child, 'exit');
      assert.equal(code, 2, args.join(' '));
    }
  });
});

describe('service in process', () => {
  let service;
  const sockets = [];

  const control = async (method, pathName, body) => {
    const res = await fetch(`${service.url}${pathName}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: res.status, body: await res.json() };
  };

  const connect = (auth = { token: SAMPLE_TOKEN, client: { platform: 'linux' } }) => {
    const socket = connectSocket(`${service.url}/realtime`, {
      transports: ['websocket'],
      auth,
      reconnectionDelay: 50,
      reconnectionDelayMax: 100,
    });
    sockets.push(socket);
    return socket;
  };

  before(async () => {
    service = await startService({ test: true });
    // A stand-in handler with an acknowledgement, for the ack-delay hook.
    service.io.of('/realtime').on('connection', (socket) => {
      socket.on('echo', (payload, ack) => ack({ echoed: payload }));
    });
  });

  after(async () => {
    while (sockets.length) sockets.pop().close();
    await service.close();
  });

  beforeEach(async () => {
    while (sockets.length) sockets.pop().close();
    await control('POST', '/__control/reset', {});
  });

  test('logs the handshake auth and delivers emitted events to every socket of the namespace', async () => {
    const a = connect();
    const b = connect({ token: SAMPLE_TOKEN });
    await Promise.all([waitFor(a, 'connect'), waitFor(b, 'connect')]);

    const handshakes = (await control('GET', '/__control/requests?kind=socket.connect')).body.data;
    assert.deepEqual(
      handshakes.map((h) => [h.namespace, h.auth, h.refused]),
      [
        ['/realtime', { token: SAMPLE_TOKEN, client: { platform: 'linux' } }, false],
        ['/realtime', { token: SAMPLE_TOKEN }, false],
      ],
    );

    const received = Promise.all([waitFor(a, 'realtime.event'), waitFor(b, 'realtime.event')]);
    const emitted = await control('POST', '/__control/emit', {
      namespace: 'realtime',
      event: 'realtime.event',
      payload: { event: 'island.updated', eventId: 'ev-1' },
    });
    assert.deepEqual(emitted.body, { data: { delivered: 2 } });
    for (const [payload] of await received) assert.deepEqual(payload, { event: 'island.updated', eventId: 'ev-1' });
  });

  test('records events that clients send', async () => {
    const socket = connect();
    await waitFor(socket, 'connect');
    socket.emit('subscribe', { channel: 'island:isl_tinglan_0001' });
    await socket.emitWithAck('echo', 1);
    const events = (await control('GET', '/__control/requests?kind=socket.event')).body.data;
    assert.deepEqual(
      events.map((e) => [e.event, e.args, e.ack]),
      [
        ['subscribe', [{ channel: 'island:isl_tinglan_0001' }], false],
        ['echo', [1], true],
      ],
    );
  });

  test('clients lists what each client holds: its sockets, their channels and its voice presences', async () => {
    const socket = connect();
    await waitFor(socket, 'connect');
    socket.emit('subscribe', { channel: 'island:isl_tinglan_0001' });
    await waitFor(socket, 'subscribed');
    const entered = await fetch(`${service.url}/voice-rooms/vr_night_talk/enter`, {
      method: 'POST',
      headers: { authorization: `Bearer ${SAMPLE_TOKEN}`, 'content-type': 'application/json' },
      body: JSON.stringify({ entryAttemptId: 'attempt-1', device: 'windows' }),
    });
    assert.equal(entered.status, 200);
    await control('POST', '/__control/voice-rooms/seat', { roomId: 'vr_night_talk', memberId: 'mem_tl_third' });

    const held = (await control('GET', '/__control/clients?userId=usr_demo_0001')).body.data;
    assert.deepEqual(held.sockets, [
      { namespace: 'realtime', socketId: socket.id, userId: 'usr_demo_0001', channels: ['island:isl_tinglan_0001'] },
    ]);
    assert.deepEqual(held.voice, [
      { islandId: 'isl_tinglan_0001', roomId: 'vr_night_talk', memberId: 'mem_tl_demo', userId: 'usr_demo_0001' },
    ]);
    const everyone = (await control('GET', '/__control/clients')).body.data;
    assert.ok(everyone.voice.some((p) => p.memberId === 'mem_tl_third'), 'without a user, every client');
    socket.emit('unsubscribe', { channel: 'island:isl_tinglan_0001' });
    await socket.emitWithAck('echo', 1);
    assert.deepEqual((await control('GET', '/__control/clients?userId=usr_demo_0001')).body.data.sockets[0].channels, []);
  });

  test('a refusal gives connect_error with its message and data, for the given number of handshakes', async () => {
    await control('POST', '/__control/socket/refuse', {
      namespace: 'realtime',
      message: 'unauthorized',
      data: { code: 'UNAUTHENTICATED' },
      times: 1,
    });
    const socket = connectSocket(`${service.url}/realtime`, { transports: ['websocket'], auth: { token: SAMPLE_TOKEN }, reconnection: false });
    sockets.push(socket);
    const [err] = await waitFor(socket, 'connect_error');
    assert.equal(err.message, 'unauthorized');
    assert.deepEqual(err.data, { code: 'UNAUTHENTICATED' });

    socket.connect();
    await waitFor(socket, 'connect');
    const refused = (await control('GET', '/__control/requests?kind=socket.connect')).body.data.map((h) => h.refused);
    assert.deepEqual(refused, [true, false]);
  });

  test('a refusal without a count holds until accept', async () => {
    await control('POST', '/__control/socket/refuse', { namespace: '/realtime' });
    // A refused handshake is not retried by the client on its own: each attempt is a connect().
    const socket = connect();
    const [first] = await waitFor(socket, 'connect_error');
    assert.equal(first.message, 'unauthorized');
    assert.equal(first.data, undefined);
    socket.connect();
    await waitFor(socket, 'connect_error');
    await control('POST', '/__control/socket/accept', { namespace: 'realtime' });
    socket.connect();
    await waitFor(socket, 'connect');
  });

  test('drop closes every connection, as a network loss or as a server disconnect', async () => {
    const socket = connect();
    await waitFor(socket, 'connect');

    const lost = waitFor(socket, 'disconnect');
    assert.deepEqual((await control('POST', '/__control/socket/drop', { namespace: 'realtime' })).body, { data: { dropped: 1 } });
    assert.equal((await lost)[0], 'transport close');
    await waitFor(socket, 'connect'); // the client reconnects by itself

    const kicked = waitFor(socket, 'disconnect');
    await control('POST', '/__control/socket/drop', { namespace: 'realtime', mode: 'server' });
    assert.equal((await kicked)[0], 'io server disconnect');
  });

  test('acknowledgements wait for the configured delay; reset removes it', async () => {
    const socket = connect();
    await waitFor(socket, 'connect');
    await control('POST', '/__control/socket/ack-delay', { namespace: 'realtime', delayMs: 300 });

    const started = Date.now();
    assert.deepEqual(await socket.emitWithAck('echo', 'hi'), { echoed: 'hi' });
    assert.ok(Date.now() - started >= 280, 'the acknowledgement came before the delay');

    await control('POST', '/__control/reset', {});
    const timed = await socket.timeout(250).emitWithAck('echo', 'again');
    assert.deepEqual(timed, { echoed: 'again' });
  });

  test('reset reloads the world and clears scripts and the log', async () => {
    service.store.current.users[0].displayName = 'changed';
    await control('POST', '/__control/script', { method: 'GET', path: '/users/me', status: 500, times: 0 });
    await fetch(`${service.url}/health`);
    await control('POST', '/__control/reset', {});

    assert.deepEqual((await control('GET', '/__control/requests')).body, { data: [] });
    assert.deepEqual((await control('GET', '/__control/scripts')).body, { data: [] });
    const me = await fetch(`${service.url}/users/me`, { headers: { authorization: `Bearer ${SAMPLE_TOKEN}` } });
    assert.equal(me.status, 200);
    assert.equal((await me.json()).data.displayName, '澜屿旅人');
  });

  test('scripted answers: raw text, aborted connection, first-in first-out, unlimited', async () => {
    await control('POST', '/__control/script', { method: 'GET', path: '/a', status: 502, text: '<html>bad gateway</html>', headers: { 'content-type': 'text/html' } });
    const page = await fetch(`${service.url}/a`);
    assert.equal(page.status, 502);
    assert.equal(page.headers.get('content-type'), 'text/html');
    assert.equal(await page.text(), '<html>bad gateway</html>');

    await control('POST', '/__control/script', { method: 'GET', path: '/b', abort: true });
    await assert.rejects(fetch(`${service.url}/b`));

    await control('POST', '/__control/script', { method: 'POST', path: '/c', status: 201, body: { data: 1 } });
    await control('POST', '/__control/script', { method: 'POST', path: '/c', status: 202, body: { data: 2 } });
    await control('POST', '/__control/script', { method: '*', path: '/c', status: 203, times: 0 });
    const statuses = [];
    for (let i = 0; i < 4; i++) statuses.push((await fetch(`${service.url}/c`, { method: 'POST' })).status);
    assert.deepEqual(statuses, [201, 202, 203, 203]);
    assert.equal((await fetch(`${service.url}/c`)).status, 203);

    // A script dropped by its id answers no more; dropping it twice is a 404.
    const held = await control('POST', '/__control/script', { method: 'GET', path: '/d', status: 503, times: 0 });
    assert.equal((await fetch(`${service.url}/d`)).status, 503);
    assert.equal((await control('DELETE', `/__control/scripts/${held.body.data.id}`)).status, 200);
    assert.equal((await fetch(`${service.url}/d`)).status, 404);
    assert.equal((await control('DELETE', `/__control/scripts/${held.body.data.id}`)).status, 404);
  });

  test('control calls reject malformed requests with the failure body', async () => {
    const cases = [
      ['/__control/script', { method: 'GET' }, 400, 'VALIDATION_ERROR'],
      ['/__control/script', { path: '/x', status: 99 }, 400, 'VALIDATION_ERROR'],
      ['/__control/script', { path: '/x', body: {}, text: '' }, 400, 'VALIDATION_ERROR'],
      ['/__control/script', { path: '/x', headers: { a: { b: 1 } } }, 400, 'VALIDATION_ERROR'],
      ['/__control/emit', { namespace: 'nowhere', event: 'x' }, 404, 'NAMESPACE_UNKNOWN'],
      ['/__control/emit', { payload: 1 }, 400, 'VALIDATION_ERROR'],
      ['/__control/socket/drop', { mode: 'gentle' }, 400, 'VALIDATION_ERROR'],
    ];
    for (const [pathName, body, status, code] of cases) {
      const res = await control('POST', pathName, body);
      assert.equal(res.status, status, `${pathName} ${JSON.stringify(body)}`);
      assert.equal(res.body.code, code);
      assert.match(res.body.requestId, /^req_\d+$/);
    }
  });

  test('GET /users/me follows the world: no default island gives null, ops role is passed on', async () => {
    const user = service.store.current.users[0];
    user.defaultIslandId = null;
    user.ops = { canAccess: true, role: 'moderator' };
    const res = await fetch(`${service.url}/users/me`, { headers: { authorization: `bearer ${SAMPLE_TOKEN}` } });
    const { data } = await res.json();
    assert.equal(data.defaultIsland, null);
    assert.deepEqual(data.ops, { canAccess: true, role: 'moderator' });

    service.store.current.tokens.orphan = 'usr_missing';
    const orphan = await fetch(`${service.url}/users/me`, { headers: { authorization: 'Bearer orphan' } });
    assert.equal(orphan.status, 401);
  });
});
