// The local object store of media uploads: the SHA-256 over the parts of one upload, folded while
// the parts arrive in any order, concurrently, failed, repeated or replaced, must always equal the
// digest of the stored bytes in part order; a URL that was not issued as it is sent is refused.
// Run with `node --test test/`.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const serviceDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const { MediaStorage } = require(path.join(serviceDir, 'media', 'storage.js'));
const sigv4 = require(path.join(serviceDir, 'media', 'sigv4.js'));

const PART = 256 * 1024;

function certificate() {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-storage-test-'));
  const key = path.join(directory, 'key.pem');
  const cert = path.join(directory, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  return { key, cert, directory };
}

function sha256(...buffers) {
  const hash = crypto.createHash('sha256');
  for (const buffer of buffers) hash.update(buffer);
  return hash.digest('hex');
}

describe('the local object store', () => {
  let tls;
  let storage;
  let ca;

  // PUTs `bytes` to `key`; with `cutAfter`, the body stops there and the connection is dropped.
  // `paceMs` spreads the body over several writes, so that two PUTs interleave.
  function put(key, bytes, { cutAfter = null, paceMs = 0 } = {}) {
    const url = new URL(storage.presign('PUT', key));
    return new Promise((resolve) => {
      const req = https.request(url, { method: 'PUT', ca, headers: { 'content-length': String(bytes.length) } }, (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      });
      req.on('error', () => resolve(0));
      const limit = cutAfter ?? bytes.length;
      const slices = [];
      for (let at = 0; at < limit; at += 64 * 1024) slices.push(bytes.subarray(at, Math.min(limit, at + 64 * 1024)));
      (async () => {
        for (const slice of slices) {
          req.write(slice);
          if (paceMs) await new Promise((done) => setTimeout(done, paceMs));
        }
        if (cutAfter === null) req.end();
        else setTimeout(() => req.destroy(), 50);
      })();
    });
  }

  function upload(count, { lastBytes = PART - 1000, asset = 'a' } = {}) {
    const parts = Array.from({ length: count }, (_, i) => crypto.randomBytes(i === count - 1 ? lastBytes : PART));
    const keys = parts.map((_, i) => `assets/${asset}/s/part-${i + 1}`);
    parts.forEach((bytes, i) => storage.expect(keys[i], bytes.length));
    storage.ordered(keys);
    return { parts, keys };
  }

  // Counts the objects read back from disk for a digest.
  function countDiskReads() {
    const reads = { count: 0 };
    const fold = storage.fold.bind(storage);
    storage.fold = async (hash, key) => {
      reads.count += 1;
      return fold(hash, key);
    };
    return reads;
  }

  before(async () => {
    tls = certificate();
    ca = fs.readFileSync(tls.cert);
    storage = new MediaStorage({ key: tls.key, cert: tls.cert });
    await storage.listen();
  });

  after(() => {
    storage.server.close();
    fs.rmSync(tls.directory, { recursive: true, force: true });
  });

  beforeEach(() => {
    storage.clear();
    delete storage.fold;
  });

  test('parts sent two at a time, out of order, are folded as they arrive: no byte is read back', async () => {
    const { parts, keys } = upload(5);
    const reads = countDiskReads();
    // Part 2 starts before part 1 and finishes first; parts 4 and 3 likewise.
    assert.deepEqual(await Promise.all([put(keys[1], parts[1]), put(keys[0], parts[0], { paceMs: 2 })]), [200, 200]);
    assert.deepEqual(await Promise.all([put(keys[3], parts[3]), put(keys[2], parts[2], { paceMs: 2 })]), [200, 200]);
    assert.equal(await put(keys[4], parts[4]), 200);
    assert.equal(await storage.digestOf(keys), sha256(...parts));
    assert.equal(reads.count, 0);
  });

  test('a part cut off mid-body and sent again, and a part sent twice, still give the digest of the stored bytes', async () => {
    const { parts, keys } = upload(3);
    assert.equal(await put(keys[0], parts[0], { cutAfter: PART / 2 }), 0);
    assert.equal(await put(keys[1], parts[1]), 200);
    assert.equal(await put(keys[0], parts[0]), 200);
    assert.equal(await put(keys[1], parts[1]), 200); // replaces the folded object with the same bytes
    assert.equal(await put(keys[2], parts[2]), 200);
    assert.equal(await storage.digestOf(keys), sha256(...parts));
  });

  test('a folded part replaced by other bytes gives the digest of the new bytes, read back from that part on', async () => {
    const { parts, keys } = upload(3);
    for (let i = 0; i < 3; i++) assert.equal(await put(keys[i], parts[i]), 200);
    const other = crypto.randomBytes(PART);
    assert.equal(await put(keys[1], other), 200);
    const reads = countDiskReads();
    assert.equal(await storage.digestOf(keys), sha256(parts[0], other, parts[2]));
    assert.equal(reads.count, 2);
  });

  test('parts held past the memory bound are read back from their files; a cancelled upload holds nothing', async () => {
    storage.earlyBytesLimit = PART + PART / 2;
    try {
      const { parts, keys } = upload(4);
      // Parts 2, 3 and 4 arrive before part 1: the third of them no longer fits in memory.
      for (const i of [1, 2, 3]) assert.equal(await put(keys[i], parts[i]), 200);
      assert.ok(storage.earlyBytes <= storage.earlyBytesLimit);
      assert.equal(await put(keys[0], parts[0]), 200);
      const reads = countDiskReads();
      assert.equal(await storage.digestOf(keys), sha256(...parts));
      assert.ok(reads.count >= 1 && reads.count <= 2, `read back ${reads.count}`);
      const other = upload(2, { asset: 'b' });
      assert.equal(await put(other.keys[1], other.parts[1]), 200);
      assert.ok(storage.earlyBytes > 0);
      storage.forgetOrdered(other.keys);
      assert.equal(storage.earlyBytes, 0);
    } finally {
      storage.earlyBytesLimit = 64 * 1024 * 1024;
    }
  });

  test('a missing part gives no digest; a part altered on disk after an unfolded store fails its MD5', async () => {
    const { parts, keys } = upload(3);
    assert.equal(await put(keys[0], parts[0]), 200);
    assert.equal(await put(keys[2], parts[2]), 200);
    assert.equal(await storage.digestOf(keys), null);
    // Part 3 arrived before part 2 and is folded only when part 2 comes.
    assert.equal(await put(keys[1], parts[1]), 200);
    assert.equal(await storage.digestOf(keys), sha256(...parts));
    storage.clear();
    const again = upload(2);
    assert.equal(await put(again.keys[1], again.parts[1]), 200);
    storage.digests.clear(); // an upload the store did not see declared is read back whole
    fs.writeFileSync(storage.object(again.keys[1]).path, crypto.randomBytes(again.parts[1].length));
    assert.equal(await put(again.keys[0], again.parts[0]), 200);
    assert.equal(await storage.digestOf(again.keys), null);
  });

  test('an altered, re-aimed or expired URL is refused and stores nothing; the URL as issued is taken', async () => {
    const key = 'assets/ma_1/direct';
    const body = Buffer.from('four');
    storage.expect(key, body.length);
    const issued = storage.presign('PUT', key);
    const edited = (edit) => {
      const url = new URL(issued);
      edit(url);
      return url.toString();
    };
    const signature = new URL(issued).searchParams.get('X-Amz-Signature');
    const flipped = (signature[0] === '0' ? '1' : '0') + signature.slice(1);
    const cases = [
      ['another object', edited((url) => { url.pathname = url.pathname.replace('direct', 'other'); }), 'PUT', 'SignatureDoesNotMatch'],
      ['a longer lifetime', edited((url) => url.searchParams.set('X-Amz-Expires', '604800')), 'PUT', 'SignatureDoesNotMatch'],
      ['an added parameter', edited((url) => url.searchParams.set('partNumber', '2')), 'PUT', 'SignatureDoesNotMatch'],
      ['one signature digit', edited((url) => url.searchParams.set('X-Amz-Signature', flipped)), 'PUT', 'SignatureDoesNotMatch'],
      ['no signature', edited((url) => url.searchParams.delete('X-Amz-Signature')), 'PUT', 'SignatureDoesNotMatch'],
      ['another key', edited((url) => url.searchParams.set('X-Amz-Credential',
        url.searchParams.get('X-Amz-Credential').replace(storage.accessKey, 'SOMEONEELSE'))), 'PUT', 'InvalidAccessKeyId'],
      ['another method', issued, 'DELETE', 'SignatureDoesNotMatch'],
      ['an expired URL', sigv4.presign({ origin: storage.origin(), method: 'PUT', pathname: storage.objectPath(key),
        accessKey: storage.accessKey, secret: storage.secret, expiresSeconds: 900, now: new Date(Date.now() - 901000) }),
      'PUT', 'AccessDenied'],
    ];
    for (const [name, url, method, code] of cases) {
      const answer = await send(url, { method, body, ca });
      assert.deepEqual(answer, { status: 403, code }, name);
    }
    assert.equal(storage.object(key), null);
    assert.equal((await send(issued, { body, ca })).status, 200);
    assert.equal(storage.object(key).size, 4);
  });
});

// Sends `method` to `url` with `body`; the status and the error code of the answer.
function send(url, { method = 'PUT', body = Buffer.alloc(0), ca }) {
  return new Promise((resolve, reject) => {
    const req = https.request(new URL(url), { method, ca, headers: { 'content-length': String(body.length) } }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, code: (/<Code>([^<]*)<\/Code>/.exec(text) || [])[1] || null }));
    });
    req.on('error', reject);
    req.end(body);
  });
}


// The direct upload path (one PUT to the URL of POST /media/assets, no upload session): the
// client declares no digest there, so the completion checks that the bytes are of the declared
// type.
describe('the direct upload path', () => {
  let tls;
  let ca;
  let child;
  let api;

  before(async () => {
    tls = certificate();
    ca = fs.readFileSync(tls.cert);
    child = spawn(process.execPath, [path.join(serviceDir, 'server.js'), '--test', '--port', '0',
      '--media-storage-cert', tls.cert, '--media-storage-key', tls.key], { stdio: ['pipe', 'pipe', 'ignore'] });
    const port = await new Promise((resolve, reject) => {
      let buffer = '';
      child.stdout.on('data', (chunk) => {
        buffer += chunk;
        const m = /VANTREL_SERVICE_PORT=(\d+)/.exec(buffer);
        if (m) resolve(Number(m[1]));
      });
      child.once('exit', (code) => reject(new Error(`service exited with ${code}`)));
    });
    api = `http://127.0.0.1:${port}`;
  });

  after(() => {
    child.kill();
    fs.rmSync(tls.directory, { recursive: true, force: true });
  });

  async function call(method, route, body) {
    const res = await fetch(api + route, { method, headers: { authorization: 'Bearer vantrel-demo-token',
      'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
    return (await res.json()).data;
  }

  async function uploadDirect(mimeType, bytes) {
    const created = await call('POST', '/media/assets', { kind: 'IMAGE', mimeType, sizeBytes: bytes.length });
    assert.equal((await send(created.upload.uploadUrl, { body: bytes, ca })).status, 200);
    return (await call('POST', `/media/assets/${created.mediaAsset.id}/complete`, {})).mediaAsset.status;
  }

  test('bytes of the declared type complete; bytes of another type fail', async () => {
    const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), crypto.randomBytes(64)]);
    assert.equal(await uploadDirect('image/png', png), 'COMPLETED');
    assert.equal(await uploadDirect('image/png', Buffer.from('<html>not a picture</html>')), 'FAILED');
    assert.equal(await uploadDirect('image/webp', png), 'FAILED');
  });
});
