'use strict';
// The local object store that media upload URLs point at: an https server on its own loopback
// port that accepts only requests whose presigned SigV4 query the service issued (method, path,
// query and host are signed; an expired or altered URL is refused with 403), streams PUT bodies
// to files under a temporary directory while hashing them (MD5 for the ETag, SHA-256 for the
// service's verification), and serves stored objects to presigned GETs. The SHA-256 over the
// parts of one upload is folded in part order while their bodies arrive (OrderedDigest), so the
// final digest is ready when the last part is stored.

const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');

const sigv4 = require('./sigv4');

const BUCKET = 'vantrel-media';
// Bytes of parts that arrived before their predecessors, held in memory until their turn (over
// all uploads of the store); beyond this a part is read back from its file when the digest is
// asked for.
const EARLY_BYTES_LIMIT = 64 * 1024 * 1024;

/**
 * The SHA-256 over the objects of `keys` in order, as their PUT bodies arrive. The part whose
 * predecessors are all stored is hashed while it streams in; a part that arrives early keeps its
 * chunks in memory and is hashed as soon as its turn comes. `states[i]` is the hash over the first
 * i folded objects and is never updated again, so a failed or repeated PUT never spoils a prefix:
 * `digest()` uses the longest prefix whose folded objects are still the stored ones and reads
 * only the rest back from disk.
 */
class OrderedDigest {
  constructor(storage, keys) {
    this.storage = storage;
    this.keys = keys;
    this.index = new Map(keys.map((key, i) => [key, i]));
    this.states = [crypto.createHash('sha256')];
    this.folded = []; // folded[i]: the object hashed as the i-th
    this.live = null; // the receiver hashed as it streams in
    this.early = []; // receivers waiting for their turn, in arrival order
  }

  /** The receiver of one PUT body of `key`: update(chunk), stored(object), dropped(). */
  receiver(key) {
    const receiver = { digest: this, index: this.index.get(key), chunks: [], bytes: 0, hash: null, object: null,
      spilled: false };
    receiver.update = (chunk) => {
      if (receiver.hash) {
        receiver.hash.update(chunk);
      } else if (!receiver.spilled) {
        receiver.chunks.push(chunk);
        receiver.bytes += chunk.length;
        this.storage.earlyBytes += chunk.length;
        if (this.storage.earlyBytes > this.storage.earlyBytesLimit) this.release(receiver, true);
      }
    };
    receiver.stored = (object) => {
      receiver.object = object;
      if (receiver.hash) this.advance(receiver);
      else if (receiver.index < this.folded.length) this.forget(receiver);
    };
    receiver.dropped = () => {
      if (this.live === receiver) this.live = null;
      this.forget(receiver);
      this.promote();
    };
    this.early.push(receiver);
    this.promote();
    return receiver;
  }

  release(receiver, spilled) {
    this.storage.earlyBytes -= receiver.bytes;
    receiver.chunks = [];
    receiver.bytes = 0;
    if (spilled) receiver.spilled = true;
  }

  forget(receiver) {
    this.release(receiver, false);
    this.early = this.early.filter((other) => other !== receiver);
  }

  // Hashes the next part in order, when one has arrived: its held chunks at once, the rest as it streams in.
  promote() {
    while (!this.live && this.folded.length < this.keys.length) {
      const next = this.early.find((receiver) => receiver.index === this.folded.length && !receiver.spilled);
      if (!next) return;
      next.hash = this.states[this.folded.length].copy();
      for (const chunk of next.chunks) next.hash.update(chunk);
      this.release(next, false);
      this.live = next;
      if (!next.object) return;
      this.advance(next);
    }
  }

  advance(receiver) {
    this.live = null;
    this.forget(receiver);
    this.folded[receiver.index] = receiver.object;
    this.folded.length = receiver.index + 1;
    this.states[receiver.index + 1] = receiver.hash;
    this.states.length = receiver.index + 2;
    this.promote();
  }

  /** Lets go of the chunks held for parts that wait for their turn. */
  dispose() {
    for (const receiver of this.early) this.release(receiver, true);
    this.early = [];
  }

  /** The SHA-256 over the stored objects in order, or null when one is missing or fails its MD5. */
  async digest() {
    let i = 0;
    while (i < this.keys.length && this.folded[i] && this.folded[i] === this.storage.object(this.keys[i])) i++;
    const hash = this.states[i].copy();
    for (const key of this.keys.slice(i)) {
      if (!(await this.storage.fold(hash, key))) return null;
    }
    return hash.digest('hex');
  }
}

/**
 * The one byte range of a "Range: bytes=…" header over an object of `size` bytes: {start, end}
 * (inclusive), null without a header or for one this store does not serve ranges for (several
 * ranges, another unit: the whole object answers), "unsatisfiable" for a range past the end.
 */
function byteRange(header, size) {
  const m = /^bytes=(\d*)-(\d*)$/.exec(String(header || '').trim());
  if (!m || (m[1] === '' && m[2] === '')) return null;
  let start;
  let end;
  if (m[1] === '') {
    start = Math.max(0, size - Number(m[2]));
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  }
  if (start >= size || end < start) return 'unsatisfiable';
  return { start, end };
}

class MediaStorage {
  constructor({ key, cert, earlyBytesLimit = EARLY_BYTES_LIMIT }) {
    this.accessKey = 'VANTRELLOCALKEY';
    this.secret = crypto.randomBytes(32).toString('hex');
    this.directory = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-media-storage-'));
    this.objects = new Map(); // key -> {path, size, md5, sha256 (unless part of an ordered upload)}
    this.expectations = new Map(); // key -> {size, onStored(object)}
    this.streams = new Map(); // key -> {mode, totalBytes, chunkBytes, intervalMs}: generated, paced GET bodies
    this.digests = new Map(); // key -> the OrderedDigest of the upload it is a part of
    this.earlyBytes = 0; // held by the digests for parts that arrived early
    this.earlyBytesLimit = earlyBytesLimit;
    this.log = []; // {method, key, status, size, partNumber, uploadId}
    this.sequence = 0;
    this.server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
      this.handle(req, res).catch(() => res.destroy());
    });
    process.on('exit', () => fs.rmSync(this.directory, { recursive: true, force: true }));
  }

  listen(port = 0) {
    return new Promise((resolve) => this.server.listen(port, '127.0.0.1', () => resolve(this.origin())));
  }

  origin() {
    return `https://127.0.0.1:${this.server.address().port}`;
  }

  clear() {
    for (const object of this.objects.values()) fs.rmSync(object.path, { force: true });
    this.objects.clear();
    this.expectations.clear();
    this.streams.clear();
    for (const digest of new Set(this.digests.values())) digest.dispose();
    this.digests.clear();
    this.log = [];
  }

  objectPath(key) {
    return `/${BUCKET}/${key}`;
  }

  presign(method, key, query = {}, expiresSeconds = 900) {
    return sigv4.presign({ origin: this.origin(), method, pathname: this.objectPath(key), query,
      accessKey: this.accessKey, secret: this.secret, expiresSeconds });
  }

  /**
   * A GET of `key` answers `totalBytes` generated bytes in paced chunks, with a Content-Length
   * (mode "length") or without one (mode "chunked"). The log entry's `size` counts the bytes
   * written before the client went away; `complete` tells whether the whole body was written.
   * With `pauseAfterBytes`, the body stops there for up to 30 s (or until the client goes away):
   * a client that needs more bytes to give up waits instead. A `status` other than 200 answers
   * that (with `location` as the redirect target) instead of the body; `declaredBytes` declares
   * another Content-Length than the body's.
   */
  stream(key, { mode = 'length', totalBytes, chunkBytes = 65536, intervalMs = 5, pauseAfterBytes = null, status = 200,
    location = null, declaredBytes = null }) {
    this.streams.set(key, { mode, totalBytes, chunkBytes, intervalMs, pauseAfterBytes, status, location, declaredBytes });
  }

  drained(res) {
    return new Promise((resolve) => {
      const done = () => { res.off('drain', done); res.off('close', done); resolve(); };
      res.on('drain', done);
      res.on('close', done);
    });
  }

  async serveStream(res, entry, spec) {
    if (spec.status && spec.status !== 200) {
      // Another answer in place of the object: a redirect to `location`, or a failure.
      entry.status = spec.status;
      const answer = { 'content-type': 'text/plain', 'content-length': '4' };
      if (spec.location) answer.location = spec.location;
      res.writeHead(spec.status, answer);
      res.end('gone');
      return;
    }
    const headers = { 'content-type': 'image/png' };
    if (spec.mode === 'length') headers['content-length'] = String(spec.declaredBytes ?? spec.totalBytes);
    entry.status = 200;
    entry.complete = false;
    res.writeHead(200, headers);
    let closed = false;
    res.on('close', () => { closed = true; if (!entry.complete) entry.closed = true; });
    const chunk = Buffer.alloc(spec.chunkBytes, 0x41);
    let paused = false;
    while (!closed && entry.size < spec.totalBytes) {
      if (!paused && spec.pauseAfterBytes !== null && entry.size >= spec.pauseAfterBytes) {
        paused = true;
        entry.paused = true;
        await new Promise((resolve) => { res.once('close', resolve); setTimeout(resolve, 30000); });
        continue;
      }
      const limit = spec.pauseAfterBytes !== null && !paused ? spec.pauseAfterBytes : spec.totalBytes;
      const part = chunk.subarray(0, Math.min(chunk.length, limit - entry.size));
      entry.size += part.length;
      if (!res.write(part)) await this.drained(res);
      await new Promise((resolve) => setTimeout(resolve, spec.intervalMs));
    }
    if (!closed) {
      entry.complete = true;
      res.end();
    }
  }

  /** A PUT of `key` is accepted with exactly `size` bytes; `onStored` sees the stored object. */
  expect(key, size, onStored) {
    this.expectations.set(key, { size, onStored });
  }

  /** Stores bytes under `key` directly, as a finished upload would. */
  storeBytes(key, bytes, contentType) {
    const file = path.join(this.directory, `object-${++this.sequence}`);
    fs.writeFileSync(file, bytes);
    this.objects.set(key, { path: file, size: bytes.length, contentType,
      md5: crypto.createHash('md5').update(bytes).digest('hex'),
      sha256: crypto.createHash('sha256').update(bytes).digest('hex') });
  }

  object(key) {
    return this.objects.get(key) || null;
  }

  /** The first `count` bytes of the stored object of `key` (fewer when it is shorter), or null. */
  head(key, count) {
    const object = this.objects.get(key);
    if (!object) return null;
    const buffer = Buffer.alloc(Math.min(count, object.size));
    const fd = fs.openSync(object.path, 'r');
    try {
      fs.readSync(fd, buffer, 0, buffer.length, 0);
    } finally {
      fs.closeSync(fd);
    }
    return buffer;
  }

  /** The objects of `keys`, in this order, make up one upload: their SHA-256 is folded as they arrive. */
  ordered(keys) {
    const digest = new OrderedDigest(this, keys);
    for (const key of keys) this.digests.set(key, digest);
    return digest;
  }

  /** An upload that ends without its digest (cancelled): nothing more is folded or held for it. */
  forgetOrdered(keys) {
    const digest = this.digests.get(keys[0]);
    if (!digest) return;
    digest.dispose();
    for (const key of digest.keys) this.digests.delete(key);
  }

  /** Adds the stored object of `key` to `hash` from its file, with its MD5 checked again; false when it fails. */
  async fold(hash, key) {
    const object = this.objects.get(key);
    if (!object) return false;
    const md5 = crypto.createHash('md5');
    for await (const chunk of fs.createReadStream(object.path)) {
      hash.update(chunk);
      md5.update(chunk);
    }
    return md5.digest('hex') === object.md5;
  }

  /** The SHA-256 over several stored objects in order: folded during their PUTs when they were declared with `ordered`. */
  async digestOf(keys) {
    const digest = this.digests.get(keys[0]);
    if (digest && digest.keys.length === keys.length && digest.keys.every((key, i) => key === keys[i])) {
      return digest.digest();
    }
    const hash = crypto.createHash('sha256');
    for (const key of keys) {
      if (!(await this.fold(hash, key))) return null;
    }
    return hash.digest('hex');
  }

  fail(res, status, code) {
    res.writeHead(status, { 'content-type': 'application/xml' });
    res.end(`<?xml version="1.0" encoding="UTF-8"?><Error><Code>${code}</Code></Error>`);
  }

  async handle(req, res) {
    const url = new URL(req.url, this.origin());
    const entry = { method: req.method, key: null, status: 0, size: 0,
      partNumber: url.searchParams.get('partNumber'), uploadId: url.searchParams.get('uploadId') };
    this.log.push(entry);
    const refused = sigv4.verify({ method: req.method, host: req.headers.host || '', url,
      accessKey: this.accessKey, secret: this.secret });
    const prefix = `/${BUCKET}/`;
    if (refused || !url.pathname.startsWith(prefix)) {
      req.resume();
      entry.status = 403;
      this.fail(res, 403, refused || 'AccessDenied');
      return;
    }
    const key = decodeURIComponent(url.pathname.slice(prefix.length));
    entry.key = key;
    if (req.method === 'GET' && this.streams.has(key)) {
      await this.serveStream(res, entry, this.streams.get(key));
      return;
    }
    if (req.method === 'GET') {
      const object = this.objects.get(key);
      if (!object) {
        entry.status = 404;
        this.fail(res, 404, 'NoSuchKey');
        return;
      }
      const type = object.contentType || 'application/octet-stream';
      const range = byteRange(req.headers.range, object.size);
      if (range === 'unsatisfiable') {
        entry.status = 416;
        res.writeHead(416, { 'content-range': `bytes */${object.size}`, 'content-length': '0' });
        res.end();
        return;
      }
      if (range) {
        entry.status = 206;
        entry.range = [range.start, range.end];
        res.writeHead(206, { 'content-length': String(range.end - range.start + 1), 'content-type': type,
          'content-range': `bytes ${range.start}-${range.end}/${object.size}`, 'accept-ranges': 'bytes',
          etag: `"${object.md5}"` });
        fs.createReadStream(object.path, { start: range.start, end: range.end }).pipe(res);
        return;
      }
      entry.status = 200;
      res.writeHead(200, { 'content-length': String(object.size), 'content-type': type, 'accept-ranges': 'bytes',
        etag: `"${object.md5}"` });
      fs.createReadStream(object.path).pipe(res);
      return;
    }
    if (req.method !== 'PUT') {
      req.resume();
      entry.status = 405;
      this.fail(res, 405, 'MethodNotAllowed');
      return;
    }
    const expected = this.expectations.get(key);
    const declared = Number(req.headers['content-length']);
    if (!expected || declared !== expected.size) {
      req.resume();
      entry.status = 400;
      this.fail(res, 400, expected ? 'IncompleteBody' : 'NoSuchUpload');
      return;
    }
    const file = path.join(this.directory, `object-${++this.sequence}`);
    const out = fs.createWriteStream(file);
    const md5 = crypto.createHash('md5');
    // A part of an ordered upload feeds that upload's digest; any other object gets its own.
    const ordered = this.digests.get(key);
    const receiver = ordered ? ordered.receiver(key) : null;
    const sha256 = receiver ? null : crypto.createHash('sha256');
    let size = 0;
    let aborted = false;
    req.on('aborted', () => { aborted = true; });
    try {
      for await (const chunk of req) {
        md5.update(chunk);
        if (receiver) receiver.update(chunk);
        else sha256.update(chunk);
        size += chunk.length;
        entry.chunks = (entry.chunks || 0) + 1;
        if (!out.write(chunk)) await new Promise((resolve) => out.once('drain', resolve));
      }
    } catch {
      aborted = true;
    }
    await new Promise((resolve) => out.end(resolve));
    if (aborted || size !== expected.size) {
      if (receiver) receiver.dropped();
      fs.rmSync(file, { force: true });
      entry.status = aborted ? 0 : 400;
      entry.size = size;
      if (!aborted) this.fail(res, 400, 'IncompleteBody');
      return;
    }
    const previous = this.objects.get(key);
    if (previous) fs.rmSync(previous.path, { force: true });
    const object = { path: file, size, md5: md5.digest('hex'), contentType: req.headers['content-type'] };
    if (sha256) object.sha256 = sha256.digest('hex');
    this.objects.set(key, object);
    if (receiver) receiver.stored(object);
    entry.status = 200;
    entry.size = size;
    if (expected.onStored) expected.onStored(object);
    res.writeHead(200, { etag: `"${object.md5}"`, 'content-length': '0' });
    res.end();
  }
}

module.exports = { MediaStorage };
