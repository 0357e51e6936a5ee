'use strict';
// Response values and the failure type shared by every route.
//
// A handler returns one of the values built here (or throws an ApiError); server.js writes it.
// Success bodies use the {"data": ...} envelope. Failure bodies carry "code", "message" and
// "requestId" at the top level of a JSON object, which is where the client looks for them; a
// retry delay travels in the Retry-After header.

class ApiError extends Error {
  /**
   * @param {number} status HTTP status, 400 or more
   * @param {string} code upper-snake failure code
   * @param {string} message developer-facing text (the client never shows it)
   * @param {{retryAfter?: number|string, headers?: object, details?: object}} [options]
   */
  constructor(status, code, message, options = {}) {
    super(message);
    this.status = status;
    this.code = code;
    this.headers = { ...(options.headers || {}) };
    if (options.retryAfter !== undefined) this.headers['retry-after'] = String(options.retryAfter);
    this.details = options.details;
  }
}

function json(value, { status = 200, headers = {} } = {}) {
  return { status, headers, body: JSON.stringify(value), contentType: 'application/json; charset=utf-8' };
}

function data(value, options = {}) {
  return json({ data: value === undefined ? null : value }, options);
}

function text(value, { status = 200, headers = {}, contentType = 'text/plain; charset=utf-8' } = {}) {
  return { status, headers, body: String(value), contentType };
}

function noContent({ headers = {} } = {}) {
  return { status: 204, headers, body: '', contentType: null };
}

function errorBody(code, message, requestId, details) {
  const body = { code, message, requestId };
  if (details !== undefined) body.details = details;
  return body;
}

function fromError(err, requestId) {
  if (err instanceof ApiError) {
    return json(errorBody(err.code, err.message, requestId, err.details), {
      status: err.status,
      headers: err.headers,
    });
  }
  process.stderr.write(`service: unhandled error in ${requestId}: ${err && err.stack ? err.stack : err}\n`);
  return json(errorBody('INTERNAL_ERROR', 'Unexpected service error.', requestId), { status: 500 });
}

// Writes a response value. Header values may be arrays: each element becomes its own header line.
function send(res, reply) {
  if (res.headersSent || res.destroyed) return;
  const headers = {};
  for (const [name, value] of Object.entries(reply.headers || {})) headers[name.toLowerCase()] = value;
  if (reply.contentType && headers['content-type'] === undefined) headers['content-type'] = reply.contentType;
  res.statusCode = reply.status;
  for (const [name, value] of Object.entries(headers)) {
    res.setHeader(name, Array.isArray(value) ? value.map(String) : String(value));
  }
  res.end(reply.body === undefined ? '' : reply.body);
}

const MAX_BODY_BYTES = 16 * 1024 * 1024;

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reject(new ApiError(413, 'PAYLOAD_TOO_LARGE', 'Request body is too large.'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// The parsed JSON of a body, or undefined when it is empty or not JSON.
function parseJson(buffer) {
  if (!buffer.length) return undefined;
  try {
    return JSON.parse(buffer.toString('utf8'));
  } catch {
    return undefined;
  }
}

// Query parameters as an object; a repeated name gives an array of its values.
function queryObject(searchParams) {
  const out = {};
  for (const [key, value] of searchParams) {
    if (!(key in out)) out[key] = value;
    else if (Array.isArray(out[key])) out[key].push(value);
    else out[key] = [out[key], value];
  }
  return out;
}

module.exports = { ApiError, json, data, text, noContent, errorBody, fromError, send, readBody, parseJson, queryObject };
