'use strict';
// The test control API under /__control/ (present only with --test): scripted answers, the log of
// received requests and socket handshakes, socket.io hooks, and reset.

const { ApiError, data } = require('./http');
const { Router } = require('./router');

// Everything the service received, in arrival order. Control calls are not recorded.
class RequestLog {
  constructor() {
    this.entries = [];
    this.seq = 0;
  }

  record(entry) {
    const full = { seq: ++this.seq, time: new Date().toISOString(), ...entry };
    this.entries.push(full);
    return full;
  }

  recordHttp({ requestId, method, path, query, headers, raw, parsed }) {
    const textBody = raw.length ? raw.toString('utf8') : null;
    return this.record({
      kind: 'http',
      requestId,
      method,
      path,
      query,
      headers,
      // The parsed JSON when the body is JSON, else its text; null when empty.
      body: parsed !== undefined ? parsed : textBody,
      bodyText: textBody,
      bodySize: raw.length,
    });
  }

  list({ kind, method, path } = {}) {
    return this.entries.filter(
      (e) =>
        (kind === undefined || e.kind === kind) &&
        (method === undefined || e.method === method.toUpperCase()) &&
        (path === undefined || e.path === path),
    );
  }

  clear() {
    this.entries = [];
  }
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function invalid(message) {
  return new ApiError(400, 'VALIDATION_ERROR', message);
}

function optionalInteger(spec, key, fallback, { min = -Infinity, max = Infinity } = {}) {
  if (spec[key] === undefined || spec[key] === null) return fallback;
  const value = spec[key];
  if (!Number.isInteger(value) || value < min || value > max) {
    throw invalid(`"${key}" must be an integer in ${min}..${max}.`);
  }
  return value;
}

// Scripted answers: the next requests matching a method and path get these instead of the route.
// Scripts of the same method and path are used first-in first-out.
class ScriptBook {
  constructor() {
    this.scripts = [];
    this.nextId = 1;
  }

  add(spec) {
    if (!isPlainObject(spec)) throw invalid('A script must be a JSON object.');
    if (typeof spec.path !== 'string' || !spec.path.startsWith('/')) throw invalid('"path" must start with "/".');
    const method = spec.method === undefined ? '*' : spec.method;
    if (typeof method !== 'string' || !method) throw invalid('"method" must be a method name or "*".');
    if (spec.headers !== undefined && !isPlainObject(spec.headers)) throw invalid('"headers" must be an object.');
    for (const [name, value] of Object.entries(spec.headers || {})) {
      const values = Array.isArray(value) ? value : [value];
      if (!values.every((v) => typeof v === 'string' || typeof v === 'number')) {
        throw invalid(`Header "${name}" must be a string, a number or an array of them.`);
      }
    }
    if (spec.text !== undefined && typeof spec.text !== 'string') throw invalid('"text" must be a string.');
    if (spec.text !== undefined && spec.body !== undefined) throw invalid('Give "body" or "text", not both.');
    const times = optionalInteger(spec, 'times', 1);
    const script = {
      id: this.nextId++,
      method: method.toUpperCase(),
      path: spec.path,
      status: optionalInteger(spec, 'status', 200, { min: 100, max: 599 }),
      headers: spec.headers || {},
      hasBody: spec.body !== undefined,
      body: spec.body,
      text: spec.text,
      delayMs: optionalInteger(spec, 'delayMs', 0, { min: 0, max: 600000 }),
      abort: spec.abort === true,
      // The route runs first (its writes commit); the delay, abort or scripted answer follow.
      passThrough: spec.passThrough === true,
      remaining: times > 0 ? times : null, // null: until reset
      used: 0,
    };
    this.scripts.push(script);
    return script;
  }

  take(method, path) {
    const index = this.scripts.findIndex((s) => s.path === path && (s.method === '*' || s.method === method));
    if (index < 0) return null;
    const script = this.scripts[index];
    script.used += 1;
    if (script.remaining !== null && --script.remaining === 0) this.scripts.splice(index, 1);
    return script;
  }

  // The reply value of a script, in the form http.send writes.
  static reply(script) {
    if (script.text !== undefined) {
      return { status: script.status, headers: script.headers, body: script.text, contentType: 'text/plain; charset=utf-8' };
    }
    if (script.hasBody) {
      return { status: script.status, headers: script.headers, body: JSON.stringify(script.body), contentType: 'application/json; charset=utf-8' };
    }
    return { status: script.status, headers: script.headers, body: '', contentType: null };
  }

  list() {
    return this.scripts.map(({ id, method, path, status, delayMs, abort, passThrough, remaining, used }) => ({
      id, method, path, status, delayMs, abort, passThrough, remaining, used,
    }));
  }

  /** Drops the script with `id`; whether there was one. */
  remove(id) {
    const index = this.scripts.findIndex((s) => s.id === id);
    if (index >= 0) this.scripts.splice(index, 1);
    return index >= 0;
  }

  clear() {
    this.scripts = [];
  }
}

function requireObject(body) {
  if (!isPlainObject(body)) throw invalid('The control call needs a JSON object body.');
  return body;
}

function namespaceOf(body) {
  const ns = body.namespace === undefined ? 'realtime' : body.namespace;
  if (typeof ns !== 'string' || !ns) throw invalid('"namespace" must be a non-empty string.');
  return ns;
}

/** Routes of the control API; `reset` is the service's own reset function. */
function controlRouter({ log, scripts, sockets, store, reset, conference }) {
  const router = new Router();

  router.post('/__control/script', (ctx) => {
    const script = scripts.add(ctx.body);
    return data({ id: script.id });
  });

  router.get('/__control/scripts', () => data(scripts.list()));

  router.delete('/__control/scripts/:id', (ctx) => {
    if (!scripts.remove(Number(ctx.params.id))) throw new ApiError(404, 'NOT_FOUND', 'No such script.');
    return data({});
  });

  router.get('/__control/requests', (ctx) => {
    const { kind, method, path } = ctx.query;
    return data(log.list({ kind, method, path }));
  });

  router.post('/__control/emit', (ctx) => {
    const body = requireObject(ctx.body);
    if (typeof body.event !== 'string' || !body.event) throw invalid('"event" must be a non-empty string.');
    if (body.room !== undefined && (typeof body.room !== 'string' || !body.room)) throw invalid('"room" must be a non-empty string.');
    const args = body.payload === undefined ? [] : [body.payload];
    const delivered = sockets.emit(namespaceOf(body), body.event, args, body.room);
    return data({ delivered });
  });

  router.post('/__control/socket/refuse', (ctx) => {
    const body = requireObject(ctx.body);
    if (body.message !== undefined && typeof body.message !== 'string') throw invalid('"message" must be a string.');
    sockets.refuse(namespaceOf(body), {
      message: body.message || 'unauthorized',
      data: body.data,
      times: optionalInteger(body, 'times', 0),
    });
    return data({ ok: true });
  });

  router.post('/__control/socket/accept', (ctx) => {
    sockets.accept(namespaceOf(requireObject(ctx.body)));
    return data({ ok: true });
  });

  router.post('/__control/socket/drop', (ctx) => {
    const body = requireObject(ctx.body);
    const mode = body.mode === undefined ? 'transport' : body.mode;
    if (mode !== 'transport' && mode !== 'server') throw invalid('"mode" must be "transport" or "server".');
    return data({ dropped: sockets.drop(namespaceOf(body), mode) });
  });

  router.post('/__control/socket/ack-delay', (ctx) => {
    const body = requireObject(ctx.body);
    sockets.setAckDelay(namespaceOf(body), optionalInteger(body, 'delayMs', 0, { min: 0, max: 600000 }));
    return data({ ok: true });
  });

  // A namespace's own actions (namespaces/<name>.js `control`), e.g. publishing realtime events
  // with revisions or dropping one island-session client.
  router.post('/__control/namespace/:name/:action', (ctx) =>
    data(sockets.control(ctx.params.name, ctx.params.action, requireObject(ctx.body))));

  router.post('/__control/voice-rooms/:action', (ctx) => {
    try {
      return data(require('./voice_rooms').control(store, ctx.params.action, requireObject(ctx.body), { conference }));
    } catch (err) {
      if (err instanceof ApiError) throw err;
      throw invalid(err.message);
    }
  });

  // The conferencing server (lib/conference): its participants, dropped signal connections,
  // closed rooms, refused tokens and resumes, a second connection of one identity.
  router.post('/__control/conference/:action', async (ctx) => {
    try {
      return data(await conference.control(ctx.params.action, requireObject(ctx.body)));
    } catch (err) {
      if (err instanceof ApiError) throw err;
      throw invalid(err.message);
    }
  });

  // World edits: "publish" gives an island the scene-world projection fixture, "advance" stands
  // for another editor's commit, "reshape" for a changed geometry under the same scene version
  // (lib/scene_world_edit).
  router.post('/__control/scene-world/:action', (ctx) => {
    try {
      return data(require('./scene_world_edit').control(store, ctx.params.action, requireObject(ctx.body)));
    } catch (err) {
      if (err instanceof ApiError) throw err;
      throw invalid(err.message);
    }
  });

  // Scene patches: a target conflict on a patch's commit (lib/scene_patch_review).
  router.post('/__control/scene-patches/:action', (ctx) => {
    try {
      return data(require('./scene_patch_review').control(store, ctx.params.action, requireObject(ctx.body)));
    } catch (err) {
      if (err instanceof ApiError) throw err;
      throw invalid(err.message);
    }
  });

  // Authoring jobs: the service clock, held, failed and draft jobs, the service state and the
  // quota limits (lib/authoring).
  router.post('/__control/authoring/:action', (ctx) => {
    try {
      return data(require('./authoring').control(store, ctx.params.action, requireObject(ctx.body)));
    } catch (err) {
      if (err instanceof ApiError) throw err;
      throw invalid(err.message);
    }
  });

  // Chats that answer as a broken service: messages the send route refuses and pages larger
  // than asked (lib/chat_rooms).
  router.post('/__control/chat/:action', (ctx) => {
    try {
      return data(require('./chat_rooms').control(store, ctx.params.action, requireObject(ctx.body)));
    } catch (err) {
      if (err instanceof ApiError) throw err;
      throw invalid(err.message);
    }
  });

  router.get('/__control/world', () => data(store.current));

  // What the service holds for each client now: its sockets (the island-session island, the
  // realtime channels) and the voice rooms its user is an active participant of.
  router.get('/__control/clients', (ctx) => {
    const { userId } = ctx.query;
    const vr = require('./voice_rooms');
    const memberUser = new Map(store.current.memberships.map((m) => [m.id, m.userId]));
    const voice = [];
    for (const [islandId, rooms] of Object.entries(store.current.islandVoiceRooms || {})) {
      for (const room of rooms) {
        for (const p of vr.activeParticipants(room)) {
          voice.push({ islandId, roomId: room.id, memberId: p.memberId, userId: memberUser.get(p.memberId) ?? null });
        }
      }
    }
    const mine = (entry) => userId === undefined || entry.userId === userId;
    return data({ sockets: sockets.clients().filter(mine), voice: voice.filter(mine) });
  });

  // The scene asset catalogue from now on (null: the sample bundle's, routes/scene_assets).
  router.post('/__control/scene-assets', (ctx) => {
    const assets = ctx.body && ctx.body.assets;
    if (assets === null || assets === undefined) delete store.current.sceneAssets;
    else if (Array.isArray(assets) && assets.every(isPlainObject)) store.current.sceneAssets = assets;
    else throw invalid('assets must be an array of objects or null');
    return data({ count: Array.isArray(assets) ? assets.length : null });
  });

  // The scene-world projection an island's scene bundle carries from now on, in place of the one
  // the service compiles (null: none at all, the island is drawn by the game).
  router.post('/__control/islands/:islandId/scene-world', (ctx) => {
    const island = store.island(ctx.params.islandId);
    if (!island) throw invalid(`no island "${ctx.params.islandId}"`);
    const projection = ctx.body && ctx.body.projection;
    if (projection === null || projection === undefined) {
      delete island.sceneWorld;
      island.sceneWorldWithdrawn = true;
    } else {
      island.sceneWorld = requireObject(projection);
      // The island's plan is the projection's: scene-world writes are fenced by its revision.
      if (Number.isInteger(projection.planRevision)) island.planRevision = projection.planRevision;
    }
    return data({ islandId: island.id });
  });

  router.post('/__control/reset', () => {
    reset();
    return data({ ok: true });
  });

  return router;
}

module.exports = { RequestLog, ScriptBook, controlRouter };
