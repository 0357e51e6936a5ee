'use strict';
// The "island-session" namespace: live co-presence of the people on an island. It relays between
// any number of connected clients, so that two client processes on one island see each other.
//
// Handshake auth {"token", "client"}: the token must name a user of the world. Client to server
// (plain emits): "session.join" {islandId, visible}, "session.leave" {islandId},
// "session.visibility" {visible}, "avatar.move" {position: {x, y}}. Server to client:
// "session.snapshot" {islandId, members, self: {canControl, controlRevision}} after a join,
// "session.member.updated" {islandId, member}, "avatar.moved" {islandId, userId, position,
// occurredAt}, "session.control.updated" {islandId, canControl, controlRevision}, and "error"
// {code}: SESSION_NOT_JOINED, FORBIDDEN, SESSION_CONTROL_NOT_HELD, VALIDATION_ERROR.
//
// Control of a user's avatar is single-holder per user and island: the first visible socket of the
// user holds it; a hidden or departed holder hands it to another visible socket of that user, and
// a visible socket that asks while nobody visible holds it gets it. Every decision raises the
// user's control revision.
//
// While joined, every socket gets its "session.snapshot" again every 10 s, as the service keeps a
// session alive: a client that holds control falls offline after 30 s without a word from the
// service, and comes back online with the next snapshot.
//
// Control actions (POST /__control/namespace/island-session/<action>):
//   state {islandId}                  the island's members and control holders
//   keepalive {intervalMs}            the snapshot interval from now on (until reset)
//   drop {userId?, mode?}             drops the connections of one user (all without userId)
//   silence {islandId, userId, on}    stops (or resumes) relaying to that user's sockets

const { ApiError } = require('../lib/http');
const { sceneWorldOf, terrainOf } = require('../lib/scene_world_compiler');

const islands = new Map(); // islandId -> { members: Map(userId -> member), control: Map(userId -> {socketId, revision}) }
const silenced = new Set(); // "islandId userId"
const KEEP_ALIVE_MS = 10000;
let keepAlive = { intervalMs: KEEP_ALIVE_MS, timer: null, nsp: null };

function armKeepAlive() {
  if (keepAlive.timer) clearInterval(keepAlive.timer);
  keepAlive.timer = setInterval(() => {
    for (const socket of keepAlive.nsp.sockets.values()) {
      if (socket.data.islandId) emitTo(socket, 'session.snapshot', snapshotFor(socket));
    }
  }, keepAlive.intervalMs);
  keepAlive.timer.unref();
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function tokenUser(socket, store) {
  const auth = socket.handshake.auth;
  const token = auth && typeof auth.token === 'string' ? auth.token : null;
  if (!token) return null;
  const userId = store.current.tokens[token];
  return typeof userId === 'string' && userId && store.user(userId) ? userId : null;
}

function islandState(islandId) {
  if (!islands.has(islandId)) islands.set(islandId, { members: new Map(), control: new Map() });
  return islands.get(islandId);
}

function validPoint(value) {
  if (!isPlainObject(value) || Object.keys(value).length !== 2) return null;
  const { x, y } = value;
  const ok = (n) => typeof n === 'number' && Number.isFinite(n) && n >= 0 && n <= 1;
  return ok(x) && ok(y) ? { x, y } : null;
}

// --- Arrival
//
// Someone who joins without a known position arrives at the client's co-presence spawn point
// (FNV-1a over the UTF-16 units of the island id, NUL and the user id: a point within 0.06 of
// (0.5, 0.68)). Those points lie close together for users whose ids differ little, so the service
// places the arrival there only when that tile of the island's 64 x 64 grid is free: walkable,
// outside every placement and nobody present stands on it; else on the nearest free tile around
// it, ring by ring. Everyone's clients then draw the position the snapshot gives.

const GRID = 64;

function spawnOf(islandId, userId) {
  const text = `${islandId}\u0000${userId}`;
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) h = Math.imul(h ^ text.charCodeAt(i), 16777619) >>> 0;
  const angle = (((h >>> 16) & 0xffff) / 65535) * 2 * Math.PI;
  const radius = Math.sqrt((h & 0xffff) / 65535) * 0.06;
  return { x: 0.5 + Math.cos(angle) * radius, y: 0.68 + Math.sin(angle) * radius };
}

const tileOf = (point) => ({ x: Math.min(GRID - 1, Math.floor(point.x * GRID)), z: Math.min(GRID - 1, Math.floor(point.y * GRID)) });

// The tiles nobody may arrive on: those off walkable ground or under a placement (all walkable
// for an island without a scene world), and those someone present stands on.
function blockedTiles(store, islandId, members, userId) {
  const blocked = new Set();
  const island = store.island(islandId);
  const world = island ? sceneWorldOf(store, island) : null;
  if (world && Array.isArray(world.projection.chunks)) {
    const terrain = terrainOf(world.projection);
    terrain.status.forEach((status, i) => {
      if (status !== 'WALKABLE') blocked.add(i);
    });
    for (const placement of world.projection.placements || []) {
      const at = placement.gridPoint;
      const size = placement.footprint;
      if (!at || !size) continue;
      for (let z = at.z; z < at.z + size.height; z += 1) {
        for (let x = at.x; x < at.x + size.width; x += 1) blocked.add(z * GRID + x);
      }
    }
  }
  for (const member of members.values()) {
    if (member.userId === userId || !member.position) continue;
    const tile = tileOf(member.position);
    blocked.add(tile.z * GRID + tile.x);
  }
  return blocked;
}

function arrivalOf(store, islandId, members, userId) {
  const spawn = spawnOf(islandId, userId);
  const blocked = blockedTiles(store, islandId, members, userId);
  const home = tileOf(spawn);
  if (!blocked.has(home.z * GRID + home.x)) return spawn;
  for (let ring = 1; ring <= 8; ring += 1) {
    for (let dz = -ring; dz <= ring; dz += 1) {
      for (let dx = -ring; dx <= ring; dx += 1) {
        if (Math.max(Math.abs(dx), Math.abs(dz)) !== ring) continue;
        const x = home.x + dx;
        const z = home.z + dz;
        if (x < 0 || z < 0 || x >= GRID || z >= GRID || blocked.has(z * GRID + x)) continue;
        return { x: (x + 0.5) / GRID, y: (z + 0.5) / GRID };
      }
    }
  }
  return spawn;
}

function socketsOf(nsp, islandId, userId) {
  return [...nsp.sockets.values()].filter((s) => s.data.islandId === islandId && s.data.userId === userId);
}

function emitTo(socket, event, payload) {
  if (!silenced.has(`${socket.data.islandId} ${socket.data.userId}`)) socket.emit(event, payload);
}

function broadcast(nsp, islandId, event, payload, exceptSocketId) {
  for (const socket of nsp.sockets.values()) {
    if (socket.data.islandId === islandId && socket.id !== exceptSocketId) emitTo(socket, event, payload);
  }
}

function controlFor(state, userId) {
  if (!state.control.has(userId)) state.control.set(userId, { socketId: null, revision: 0 });
  return state.control.get(userId);
}

// Gives control to `socketId` (or nobody) and tells every socket of the user whose answer changed.
function decide(nsp, islandId, userId, socketId) {
  const state = islandState(islandId);
  const control = controlFor(state, userId);
  control.socketId = socketId;
  control.revision += 1;
  for (const socket of socketsOf(nsp, islandId, userId)) {
    emitTo(socket, 'session.control.updated', {
      islandId,
      canControl: socket.id === socketId,
      controlRevision: control.revision,
    });
  }
}

// After the holder went hidden or away: another visible socket of the user, else nobody.
function handOver(nsp, islandId, userId, leavingSocketId) {
  const next = socketsOf(nsp, islandId, userId).find((s) => s.id !== leavingSocketId && s.data.visible);
  decide(nsp, islandId, userId, next ? next.id : null);
}

function snapshotFor(socket) {
  const { islandId, userId } = socket.data;
  const state = islandState(islandId);
  const control = controlFor(state, userId);
  return {
    islandId,
    members: [...state.members.values()].slice(0, 100),
    self: { canControl: control.socketId === socket.id, controlRevision: control.revision },
  };
}

function leave(nsp, socket) {
  const { islandId, userId } = socket.data;
  if (!islandId) return;
  socket.data.islandId = null;
  const state = islandState(islandId);
  const control = controlFor(state, userId);
  if (control.socketId === socket.id) handOver(nsp, islandId, userId, socket.id);
  if (socketsOf(nsp, islandId, userId).length === 0) {
    const member = state.members.get(userId);
    state.members.delete(userId);
    if (member) {
      broadcast(nsp, islandId, 'session.member.updated', {
        islandId,
        member: { ...member, status: 'offline', updatedAt: new Date().toISOString() },
      });
    }
  }
}

module.exports = {
  name: 'island-session',
  authenticate(socket, { store }) {
    const userId = tokenUser(socket, store);
    if (!userId) {
      const err = new Error('unauthorized');
      err.data = { code: 'UNAUTHENTICATED' };
      throw err;
    }
    socket.data.userId = userId;
  },
  register(nsp, { store }) {
    keepAlive.nsp = nsp;
    armKeepAlive();
    nsp.on('connection', (socket) => {
      const fail = (code) => socket.emit('error', { code });
      socket.on('session.join', (payload) => {
        if (!isPlainObject(payload) || typeof payload.islandId !== 'string' || typeof payload.visible !== 'boolean') {
          fail('VALIDATION_ERROR');
          return;
        }
        const { islandId, visible } = payload;
        const { userId } = socket.data;
        const member = store.island(islandId) !== null && store.membershipsOfUser(userId).some((m) => m.islandId === islandId);
        if (!member) {
          fail('FORBIDDEN');
          return;
        }
        if (socket.data.islandId) leave(nsp, socket);
        socket.data.islandId = islandId;
        socket.data.visible = visible;
        const state = islandState(islandId);
        const known = state.members.get(userId);
        const user = store.user(userId);
        const entry = {
          userId,
          displayName: (user && user.displayName) || userId,
          status: 'online',
          updatedAt: new Date().toISOString(),
          position: known && known.position ? known.position : arrivalOf(store, islandId, state.members, userId),
        };
        state.members.set(userId, entry);
        const control = controlFor(state, userId);
        const holder = control.socketId ? nsp.sockets.get(control.socketId) : null;
        const holderVisible = holder && holder.data.islandId === islandId && holder.data.visible;
        if (visible && !holderVisible) {
          control.socketId = socket.id;
          control.revision += 1;
        }
        emitTo(socket, 'session.snapshot', snapshotFor(socket));
        broadcast(nsp, islandId, 'session.member.updated', { islandId, member: entry }, socket.id);
      });
      socket.on('session.leave', (payload) => {
        if (isPlainObject(payload) && payload.islandId === socket.data.islandId) leave(nsp, socket);
      });
      socket.on('session.visibility', (payload) => {
        const { islandId, userId } = socket.data;
        if (!islandId) {
          fail('SESSION_NOT_JOINED');
          return;
        }
        if (!isPlainObject(payload) || typeof payload.visible !== 'boolean') {
          fail('VALIDATION_ERROR');
          return;
        }
        socket.data.visible = payload.visible;
        const control = controlFor(islandState(islandId), userId);
        const holder = control.socketId ? nsp.sockets.get(control.socketId) : null;
        if (payload.visible) {
          if (!holder || holder.data.islandId !== islandId || !holder.data.visible) decide(nsp, islandId, userId, socket.id);
          else if (holder.id !== socket.id) emitTo(socket, 'session.control.updated', { islandId, canControl: false, controlRevision: control.revision });
        } else if (control.socketId === socket.id) {
          handOver(nsp, islandId, userId, socket.id);
        }
      });
      socket.on('avatar.move', (payload) => {
        const { islandId, userId } = socket.data;
        if (!islandId) {
          fail('SESSION_NOT_JOINED');
          return;
        }
        const state = islandState(islandId);
        if (controlFor(state, userId).socketId !== socket.id) {
          fail('SESSION_CONTROL_NOT_HELD');
          return;
        }
        const position = isPlainObject(payload) ? validPoint(payload.position) : null;
        if (!position) {
          fail('VALIDATION_ERROR');
          return;
        }
        const occurredAt = new Date().toISOString();
        const member = state.members.get(userId);
        if (member) state.members.set(userId, { ...member, position, updatedAt: occurredAt });
        broadcast(nsp, islandId, 'avatar.moved', { islandId, userId, position, occurredAt }, socket.id);
      });
      socket.on('disconnect', () => leave(nsp, socket));
    });
  },
  reset() {
    islands.clear();
    silenced.clear();
    if (keepAlive.intervalMs !== KEEP_ALIVE_MS && keepAlive.nsp) {
      keepAlive.intervalMs = KEEP_ALIVE_MS;
      armKeepAlive();
    }
  },
  control: {
    state({ islandId }) {
      const state = islandState(String(islandId));
      return {
        members: [...state.members.values()],
        control: Object.fromEntries([...state.control.entries()].map(([userId, c]) => [userId, c])),
      };
    },
    keepalive({ intervalMs }) {
      if (!Number.isInteger(intervalMs) || intervalMs < 50 || intervalMs > 600000) {
        throw new ApiError(400, 'VALIDATION_ERROR', '"intervalMs" must be an integer from 50 to 600000.');
      }
      keepAlive.intervalMs = intervalMs;
      armKeepAlive();
      return { intervalMs };
    },
    drop({ userId, mode = 'transport' }, { nsp }) {
      const sockets = [...nsp.sockets.values()].filter((s) => !userId || s.data.userId === userId);
      for (const socket of sockets) {
        if (mode === 'server') socket.disconnect(true);
        else socket.conn.close();
      }
      return { dropped: sockets.length };
    },
    silence({ islandId, userId, on = true }) {
      const key = `${islandId} ${userId}`;
      if (on) silenced.add(key);
      else silenced.delete(key);
      return { ok: true };
    },
  },
};
