// Byte ranges of stored objects, which the music player's stream reads depend on: one range
// (open-ended, suffix, clamped at the end) answers 206 with its Content-Range, a range past the
// end 416, anything else the whole object. Run with `node --test test/`.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const serviceDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const { MediaStorage } = require(path.join(serviceDir, 'media', 'storage.js'));

let storage;
let ca;
const bytes = Buffer.from(Array.from({ length: 1000 }, (_, i) => i % 251));

function get(range) {
  const url = new URL(storage.presign('GET', 'music/tone'));
  const headers = range === undefined ? {} : { range };
  return new Promise((resolve, reject) => {
    https.get(url, { ca, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    }).on('error', reject);
  });
}

before(async () => {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-range-test-'));
  const key = path.join(directory, 'key.pem');
  const cert = path.join(directory, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  ca = fs.readFileSync(cert);
  storage = new MediaStorage({ key, cert });
  await storage.listen();
  storage.storeBytes('music/tone', bytes, 'audio/wav');
});

after(() => storage.server.close());

test('one byte range answers 206 with exactly those bytes', async () => {
  for (const [range, start, end] of [['bytes=0-99', 0, 99], ['bytes=900-', 900, 999], ['bytes=-10', 990, 999],
    ['bytes=950-5000', 950, 999]]) {
    const answer = await get(range);
    assert.equal(answer.status, 206, range);
    assert.equal(answer.headers['content-range'], `bytes ${start}-${end}/1000`, range);
    assert.equal(answer.headers['accept-ranges'], 'bytes');
    assert.deepEqual(answer.body, bytes.subarray(start, end + 1), range);
  }
});

test('a range past the end is unsatisfiable; no range or several give the whole object', async () => {
  const past = await get('bytes=1000-');
  assert.equal(past.status, 416);
  assert.equal(past.headers['content-range'], 'bytes */1000');
  for (const range of [undefined, 'bytes=0-1,5-9', 'items=0-3']) {
    const whole = await get(range);
    assert.equal(whole.status, 200, String(range));
    assert.equal(whole.headers['accept-ranges'], 'bytes');
    assert.deepEqual(whole.body, bytes);
  }
});
