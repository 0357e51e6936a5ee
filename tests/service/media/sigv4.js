'use strict';
// AWS Signature Version 4 query-string signing ("presigned URLs") for the local object store:
// the service signs upload and download URLs with it, and the store checks every request
// against the same secret. Payloads are UNSIGNED-PAYLOAD and the only signed header is host.

const crypto = require('node:crypto');

const ALGORITHM = 'AWS4-HMAC-SHA256';
const REGION = 'local-1';
const SERVICE = 's3';

function rfc3986(text) {
  return encodeURIComponent(text).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
}

function canonicalPath(pathname) {
  return pathname.split('/').map((segment) => rfc3986(decodeURIComponent(segment))).join('/');
}

function canonicalQuery(params) {
  return [...params]
    .filter(([name]) => name !== 'X-Amz-Signature')
    .map(([name, value]) => [rfc3986(name), rfc3986(value)])
    .sort(([a, av], [b, bv]) => (a < b ? -1 : a > b ? 1 : av < bv ? -1 : av > bv ? 1 : 0))
    .map(([name, value]) => `${name}=${value}`)
    .join('&');
}

function hmac(key, text) {
  return crypto.createHmac('sha256', key).update(text).digest();
}

function signature(secret, date, method, host, pathname, params) {
  const day = date.slice(0, 8);
  const scope = `${day}/${REGION}/${SERVICE}/aws4_request`;
  const canonical = [method, canonicalPath(pathname), canonicalQuery(params), `host:${host}`, '', 'host', 'UNSIGNED-PAYLOAD'].join('\n');
  const toSign = [ALGORITHM, date, scope, crypto.createHash('sha256').update(canonical).digest('hex')].join('\n');
  let key = hmac(`AWS4${secret}`, day);
  key = hmac(key, REGION);
  key = hmac(key, SERVICE);
  key = hmac(key, 'aws4_request');
  return hmac(key, toSign).toString('hex');
}

function amzDate(now) {
  return now.toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');
}

/** A presigned URL of `method` on `origin` + `pathname` with the extra query parameters. */
function presign({ origin, method, pathname, query = {}, accessKey, secret, expiresSeconds = 900, now = new Date() }) {
  const url = new URL(pathname, origin);
  for (const [name, value] of Object.entries(query)) url.searchParams.set(name, String(value));
  const date = amzDate(now);
  url.searchParams.set('X-Amz-Algorithm', ALGORITHM);
  url.searchParams.set('X-Amz-Credential', `${accessKey}/${date.slice(0, 8)}/${REGION}/${SERVICE}/aws4_request`);
  url.searchParams.set('X-Amz-Date', date);
  url.searchParams.set('X-Amz-Expires', String(expiresSeconds));
  url.searchParams.set('X-Amz-SignedHeaders', 'host');
  url.searchParams.set('X-Amz-Signature', signature(secret, date, method, url.host, url.pathname, url.searchParams));
  return url.toString();
}

/** Checks a request's query signature; the reason it fails, or null when it holds. */
function verify({ method, host, url, accessKey, secret, now = new Date() }) {
  const params = url.searchParams;
  if (params.get('X-Amz-Algorithm') !== ALGORITHM) return 'AuthorizationQueryParametersError';
  const credential = (params.get('X-Amz-Credential') || '').split('/');
  const date = params.get('X-Amz-Date') || '';
  if (credential.length !== 5 || credential[0] !== accessKey || credential[1] !== date.slice(0, 8)
      || credential[2] !== REGION || credential[3] !== SERVICE || credential[4] !== 'aws4_request') {
    return 'InvalidAccessKeyId';
  }
  if (params.get('X-Amz-SignedHeaders') !== 'host') return 'AuthorizationQueryParametersError';
  const match = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(date);
  const expires = Number(params.get('X-Amz-Expires'));
  if (!match || !Number.isInteger(expires) || expires < 1 || expires > 604800) return 'AuthorizationQueryParametersError';
  const signedAt = Date.UTC(+match[1], +match[2] - 1, +match[3], +match[4], +match[5], +match[6]);
  if (now.getTime() > signedAt + expires * 1000) return 'AccessDenied';
  const expected = Buffer.from(signature(secret, date, method, host, url.pathname, params), 'hex');
  const given = Buffer.from(params.get('X-Amz-Signature') || '', 'hex');
  if (given.length !== expected.length || !crypto.timingSafeEqual(given, expected)) return 'SignatureDoesNotMatch';
  return null;
}

module.exports = { presign, verify };
