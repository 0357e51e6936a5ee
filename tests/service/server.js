#!/usr/bin/env node
'use strict';
// The Vantrel local service: the HTTP API over an in-memory world and the socket.io namespaces,
// on loopback only. Tests start it with --test, which adds the control API under /__control/.
// --host puts it on a test host of the network test bed (tests/support/network_bed.sh) instead.
//
//   node server.js [--world <file>] [--state <file>] [--host <address>] [--port <n>] [--port-file <file>] [--test]
//     [--media-storage-cert <pem> --media-storage-key <pem> [--media-storage-port <n>]]
//
// With --state the world is kept in that file across restarts (lib/state_file.js): scripts/run
// passes one under the user's data directory; tests pass none and start from the seed.
// The first line on stdout is "VANTREL_SERVICE_PORT=<port>"; everything else goes to stderr.
// Routes live in routes/*.js (each exports `function (router, services)`), socket namespaces in
// namespaces/*.js; both folders are loaded in file-name order.

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { Server: SocketIoServer } = require('socket.io');

const auth = require('./lib/auth');
const { ApiError, fromError, send, readBody, parseJson, queryObject } = require('./lib/http');
const { Router } = require('./lib/router');
const { WorldStore } = require('./lib/world');
const { RequestLog, ScriptBook, controlRouter } = require('./lib/control');
const { Sockets } = require('./lib/sockets');
const { StateFile } = require('./lib/state_file');
const { Conference } = require('./lib/conference/conference');

const LOOPBACK = '127.0.0.1';
// Loopback, or an address of the network test bed's hosts: never a real network's.
const HOST_PATTERN = /^(127\.\d{1,3}\.\d{1,3}\.\d{1,3}|10\.92\.0\.\d{1,3})$/;
const DEFAULT_WORLD = path.join(__dirname, 'worlds', 'sample.json');

function loadModules(folder) {
  const dir = path.join(__dirname, folder);
  return fs
    .readdirSync(dir)
    .filter((file) => file.endsWith('.js'))
    .sort()
    .map((file) => require(path.join(dir, file)));
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * Starts the service. Resolves once it listens.
 * @param {{worldPath?: string|null, statePath?: string|null, port?: number, test?: boolean}} options
 */
async function startService({ worldPath = DEFAULT_WORLD, statePath = null, host = LOOPBACK, port = 0, test = false } = {}) {
  const HOST = host;
  const store = new WorldStore(worldPath);
  const stateFile = statePath ? new StateFile(statePath, store) : null;
  const stateLoad = stateFile ? stateFile.load() : null;
  const log = test ? new RequestLog() : null;
  const scripts = test ? new ScriptBook() : null;
  const router = new Router();
  let requestCount = 0;

  const httpServer = http.createServer();
  const io = new SocketIoServer(httpServer, { serveClient: false });
  const sockets = new Sockets(io, { log });
  const conference = new Conference();
  conference.attach(httpServer);
  const services = { store, auth, sockets, test, conference };

  for (const register of loadModules('routes')) register(router, services);
  for (const definition of loadModules('namespaces')) {
    if (!definition.testOnly || test) sockets.add(definition, services);
  }

  const reset = () => {
    scripts.clear();
    log.clear();
    sockets.resetHooks();
    conference.reset();
    store.reload();
  };
  const control = test ? controlRouter({ log, scripts, sockets, store, reset, conference }) : null;

  async function dispatch(table, ctx) {
    const found = table.match(ctx.method, ctx.path);
    if (!found) throw new ApiError(404, 'NOT_FOUND', `No route for ${ctx.method} ${ctx.path}.`);
    if (found.methodNotAllowed) {
      throw new ApiError(405, 'METHOD_NOT_ALLOWED', `${ctx.method} is not allowed on ${ctx.path}.`, {
        headers: { allow: [...new Set(found.allowed)].join(', ') },
      });
    }
    ctx.params = found.params;
    const reply = await found.handler(ctx);
    if (!reply) throw new Error(`Route ${ctx.method} ${ctx.path} returned no response.`);
    return reply;
  }

  async function handle(req, res) {
    const requestId = `req_${String(++requestCount).padStart(6, '0')}`;
    res.setHeader('x-request-id', requestId);
    const url = new URL(req.url, `http://${HOST}`);
    const ctx = {
      req,
      res,
      requestId,
      method: req.method.toUpperCase(),
      path: url.pathname,
      query: queryObject(url.searchParams),
      headers: req.headers,
      params: {},
      rawBody: Buffer.alloc(0),
      body: undefined,
      store,
      services,
      principal: () => auth.resolveBearer(req, store),
      requireUser: () => auth.requireUser(req, store),
      /** The body as a JSON object, else the 400 failure. */
      jsonObject: () => {
        if (ctx.body === null || typeof ctx.body !== 'object' || Array.isArray(ctx.body)) {
          throw new ApiError(400, 'VALIDATION_ERROR', 'The request body must be a JSON object.');
        }
        return ctx.body;
      },
    };
    try {
      ctx.rawBody = await readBody(req);
      ctx.body = parseJson(ctx.rawBody);

      if (control && ctx.path.startsWith('/__control/')) {
        send(res, await dispatch(control, ctx));
        return;
      }

      if (log) {
        const entry = log.recordHttp({ ...ctx, raw: ctx.rawBody, parsed: ctx.body });
        const script = scripts.take(ctx.method, ctx.path);
        if (script) {
          entry.scriptId = script.id;
          let routeReply = null;
          if (script.passThrough) {
            try {
              routeReply = await dispatch(router, ctx);
            } catch (err) {
              routeReply = fromError(err, requestId);
            }
          }
          if (script.delayMs > 0) await delay(script.delayMs);
          if (routeReply && !script.abort && !script.hasBody && script.text === undefined) {
            send(res, routeReply);
            return;
          }
          if (script.abort) req.socket.destroy();
          else send(res, ScriptBook.reply(script));
          return;
        }
      }

      send(res, await dispatch(router, ctx));
    } catch (err) {
      send(res, fromError(err, requestId));
    } finally {
      if (stateFile && ctx.method !== 'GET' && ctx.method !== 'HEAD') stateFile.trySave();
    }
  }

  httpServer.on('request', (req, res) => {
    // socket.io answers its own path (long-polling requests included).
    if (req.url.startsWith('/socket.io/')) return;
    handle(req, res);
  });

  await new Promise((resolve, reject) => {
    httpServer.once('error', reject);
    httpServer.listen(port, HOST, () => {
      httpServer.off('error', reject);
      resolve();
    });
  });

  const actualPort = httpServer.address().port;
  if (stateFile) stateFile.start();
  return {
    port: actualPort,
    url: `http://${HOST}:${actualPort}`,
    httpServer,
    io,
    store,
    log,
    scripts,
    sockets,
    reset: test ? reset : null,
    stateFile,
    stateLoad,
    close: () =>
      new Promise((resolve) => {
        if (stateFile) stateFile.stop();
        conference.close();
        io.close(() => resolve());
        httpServer.closeAllConnections();
      }),
  };
}

function usage(message) {
  process.stderr.write(`service: ${message}\nusage: node server.js [--world <file>] [--state <file>] [--host <address>] [--port <n>] [--port-file <file>] [--test] [--media-storage-cert <pem> --media-storage-key <pem> [--media-storage-port <n>]]\n`);
  process.exit(2);
}

function parseArgs(argv) {
  const options = { worldPath: DEFAULT_WORLD, statePath: null, host: LOOPBACK, port: 0, portFile: null, test: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) usage(`${arg} needs a value`);
      return argv[++i];
    };
    switch (arg) {
      case '--world': options.worldPath = path.resolve(value()); break;
      case '--state': options.statePath = path.resolve(value()); break;
      case '--host': {
        const text = value();
        if (!HOST_PATTERN.test(text)) usage(`bad host "${text}" (loopback or a test host 10.92.0.x)`);
        options.host = text;
        break;
      }
      case '--port': {
        const text = value();
        if (!/^\d+$/.test(text) || Number(text) > 65535) usage(`bad port "${text}"`);
        options.port = Number(text);
        break;
      }
      case '--port-file': options.portFile = path.resolve(value()); break;
      case '--test': options.test = true; break;
      case '--media-storage-cert':
      case '--media-storage-key': value(); break; // read by routes/media.js
      case '--media-storage-port': {
        const text = value();
        if (!/^\d+$/.test(text) || Number(text) > 65535) usage(`bad port "${text}"`);
        break; // read by routes/media.js
      }
      default: usage(`unknown argument "${arg}"`);
    }
  }
  return options;
}

// Ends the process when whoever started it goes away: a parent that holds our stdin as a pipe
// closes it by exiting (the test fixture does this); an interactive terminal or /dev/null
// (a background job of a script) is not watched, and a parent that dies otherwise is noticed by
// the change of the parent process id.
function watchParent() {
  let stat = null;
  try {
    stat = fs.fstatSync(0);
  } catch {
    stat = null;
  }
  if (stat && (stat.isFIFO() || stat.isSocket())) {
    process.stdin.on('end', () => process.exit(0));
    process.stdin.on('error', () => process.exit(0));
    process.stdin.resume();
  }
  const parent = process.ppid;
  setInterval(() => {
    if (process.ppid !== parent) process.exit(0);
  }, 1000).unref();
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  let service;
  try {
    service = await startService(options);
  } catch (err) {
    process.stderr.write(`service: cannot start: ${err.message}\n`);
    process.exit(1);
  }
  if (options.portFile) {
    // Written whole, then renamed, so that a reader never sees a partial number; written before
    // the port line, so that whoever reads the line finds the file too.
    const tmp = `${options.portFile}.${process.pid}.tmp`;
    fs.writeFileSync(tmp, `${service.port}\n`);
    fs.renameSync(tmp, options.portFile);
  }
  process.stdout.write(`VANTREL_SERVICE_PORT=${service.port}\n`);
  process.stderr.write(`service: listening on ${service.url}${options.test ? ' (test control API on)' : ''}\n`);
  if (service.stateFile) {
    process.stderr.write(`service: state in ${service.stateFile.path} (${service.stateLoad})\n`);
    process.on('exit', () => service.stateFile.stop());
  }
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => process.exit(0));
  watchParent();
}

if (require.main === module) {
  main();
}

module.exports = { startService, DEFAULT_WORLD };
