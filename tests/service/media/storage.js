'use strict';
// The local object store that media upload URLs point at: an https server on its own loopback
// port that accepts only requests whose presigned SigV4 query the service issued (method, path,
// query and host are signed; an expired or altered URL is refused with 403), streams PUT bodies
// to files under a temporary directory while hashing them (MD5 for the ETag, SHA-256 for the
// service's verification), and serves stored objects to presigned GETs.

const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');

const sigv4 = require('./sigv4');

const BUCKET = 'vantrel-media';

class MediaStorage {
  constructor({ key, cert }) {
    this.accessKey = 'VANTRELLOCALKEY';
    this.secret = crypto.randomBytes(32).toString('hex');
    this.directory = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-media-storage-'));
    this.objects = new Map(); // key -> {path, size, md5, sha256}
    this.expectations = new Map(); // key -> {size, onStored(object)}
    this.log = []; // {method, key, status, size, partNumber, uploadId}
    this.sequence = 0;
    this.server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
      this.handle(req, res).catch(() => res.destroy());
    });
    process.on('exit', () => fs.rmSync(this.directory, { recursive: true, force: true }));
  }

  listen() {
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => resolve(this.origin())));
  }

  origin() {
    return `https://127.0.0.1:${this.server.address().port}`;
  }

  clear() {
    for (const object of this.objects.values()) fs.rmSync(object.path, { force: true });
    this.objects.clear();
    this.expectations.clear();
    this.log = [];
  }

  objectPath(key) {
    return `/${BUCKET}/${key}`;
  }

  presign(method, key, query = {}, expiresSeconds = 900) {
    return sigv4.presign({ origin: this.origin(), method, pathname: this.objectPath(key), query,
      accessKey: this.accessKey, secret: this.secret, expiresSeconds });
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

  /** The SHA-256 over several stored objects in order, with each one's MD5 checked again. */
  async digestOf(keys) {
    const hash = crypto.createHash('sha256');
    for (const key of keys) {
      const object = this.objects.get(key);
      if (!object) return null;
      const md5 = crypto.createHash('md5');
      for await (const chunk of fs.createReadStream(object.path)) {
        hash.update(chunk);
        md5.update(chunk);
      }
      if (md5.digest('hex') !== object.md5) return null;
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
    if (req.method === 'GET') {
      const object = this.objects.get(key);
      if (!object) {
        entry.status = 404;
        this.fail(res, 404, 'NoSuchKey');
        return;
      }
      entry.status = 200;
      res.writeHead(200, { 'content-length': String(object.size), 'content-type': object.contentType || 'application/octet-stream',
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
    const sha256 = crypto.createHash('sha256');
    let size = 0;
    let aborted = false;
    req.on('aborted', () => { aborted = true; });
    try {
      for await (const chunk of req) {
        md5.update(chunk);
        sha256.update(chunk);
        size += chunk.length;
        if (!out.write(chunk)) await new Promise((resolve) => out.once('drain', resolve));
      }
    } catch {
      aborted = true;
    }
    await new Promise((resolve) => out.end(resolve));
    if (aborted || size !== expected.size) {
      fs.rmSync(file, { force: true });
      entry.status = aborted ? 0 : 400;
      entry.size = size;
      if (!aborted) this.fail(res, 400, 'IncompleteBody');
      return;
    }
    const previous = this.objects.get(key);
    if (previous) fs.rmSync(previous.path, { force: true });
    const object = { path: file, size, md5: md5.digest('hex'), sha256: sha256.digest('hex'),
      contentType: req.headers['content-type'] };
    this.objects.set(key, object);
    entry.status = 200;
    entry.size = size;
    if (expected.onStored) expected.onStored(object);
    res.writeHead(200, { etag: `"${object.md5}"`, 'content-length': '0' });
    res.end();
  }
}

module.exports = { MediaStorage };
