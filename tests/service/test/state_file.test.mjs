// A service started with --state keeps its world across restarts (scripts/run); one started
// without it (every test) begins from the seed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const serviceDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const { startService } = require(path.join(serviceDir, 'server.js'));

async function call(service, method, route, { token, body } = {}) {
  const headers = { 'content-type': 'application/json' };
  if (token) headers.authorization = `Bearer ${token}`;
  const response = await fetch(`${service.url}${route}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: response.status, body: await response.json() };
}

function tempState() {
  return path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-state-')), 'data', 'state.json');
}

test('sessions and world changes survive a restart with the same state file', async () => {
  const statePath = tempState();
  const first = await startService({ statePath });
  assert.equal(first.stateLoad, 'fresh');
  let token;
  try {
    const login = await call(first, 'POST', '/auth/dev-login', { body: { devUserKey: 'local-dev' } });
    assert.equal(login.status, 200);
    token = login.body.data.accessToken;
    const renamed = await call(first, 'PATCH', '/users/me', { token, body: { displayName: '潮汐' } });
    assert.equal(renamed.status, 200);
  } finally {
    await first.close();
  }
  assert.equal(fs.statSync(statePath).mode & 0o777, 0o600, 'the file holds bearer tokens');

  const second = await startService({ statePath });
  try {
    assert.equal(second.stateLoad, 'restored');
    const me = await call(second, 'GET', '/users/me', { token });
    assert.equal(me.status, 200, 'the session of the first run still signs in');
    assert.equal(me.body.data.displayName, '潮汐');
  } finally {
    await second.close();
  }

  const fresh = await startService({});
  try {
    assert.equal((await call(fresh, 'GET', '/users/me', { token })).status, 401, 'without --state: the seed only');
  } finally {
    await fresh.close();
  }
});

test('an unreadable state file is moved aside and the seed is used', async () => {
  const statePath = tempState();
  fs.mkdirSync(path.dirname(statePath), { recursive: true });
  fs.writeFileSync(statePath, '{"users": [');
  const service = await startService({ statePath });
  try {
    assert.match(service.stateLoad, /^unreadable, moved to state\.json\.broken-\d+$/);
    const aside = fs.readdirSync(path.dirname(statePath)).filter((name) => name.startsWith('state.json.broken-'));
    assert.equal(aside.length, 1);
    assert.equal(fs.readFileSync(path.join(path.dirname(statePath), aside[0]), 'utf8'), '{"users": [');
    const me = await call(service, 'GET', '/users/me', { token: 'vantrel-demo-token' });
    assert.equal(me.status, 200, 'the seed world answers');
  } finally {
    await service.close();
  }
});
