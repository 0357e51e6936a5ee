'use strict';
// Islands as a whole: the signed-in user's islands, the archipelago graph in pages, an island's
// full snapshot, and the three island writes (create, join with an invite code, rename).

const crypto = require('node:crypto');
const { data, ApiError } = require('../lib/http');
const { islandSummary } = require('../lib/present');
const w = require('../lib/island_world');

const NAME_MAX = 80;

function sizeScore(island, memberCount) {
  const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), hi);
  return 20 + (clamp(memberCount, 0, 50) / 50) * 30 + (clamp(island.activeMemberCount ?? 0, 0, 20) / 20) * 30
    + clamp(island.interactionIntensity ?? 0, 0, 1) * 20;
}

function islandListEntry(store, user, membership, form) {
  const island = store.island(membership.islandId);
  const summary = islandSummary(store, island);
  const member = w.membershipObject(store, user, membership);
  if (form === 'flat') {
    // The island and the membership keys in one object: "id" is the island's, "membershipId" the membership's.
    return { ...summary, membershipId: member.id, role: member.role, status: member.status, default: member.isDefault };
  }
  return { island: summary, membership: member };
}

// --- Archipelago ---------------------------------------------------------------------------

function graphOf(store) {
  const graph = store.current.archipelago || (store.current.archipelago = { edges: [] });
  if (graph.version === undefined) graph.version = 1;
  return graph;
}

/** The user's islands, then every island linked to them, breadth first in edge order. */
function graphFor(store, user) {
  const graph = graphOf(store);
  const order = [];
  const seen = new Set();
  const add = (id) => {
    if (!seen.has(id) && store.island(id)) {
      seen.add(id);
      order.push(id);
    }
  };
  for (const m of store.membershipsOfUser(user.id)) if (w.isActive(m)) add(m.islandId);
  for (let i = 0; i < order.length; i++) {
    for (const e of graph.edges) {
      if (e.from === order[i]) add(e.to);
      if (e.to === order[i]) add(e.from);
    }
  }
  const edges = graph.edges.filter((e) => seen.has(e.from) && seen.has(e.to));
  return { nodes: order, edges, version: graph.version };
}

function cursor(kind, version, offset) {
  return Buffer.from(`${kind}:${version}:${offset}`).toString('base64url');
}

function readCursor(text, kind, version) {
  if (text === undefined) return 0;
  const m = /^(n|e):(\d+):(\d+)$/.exec(Buffer.from(String(text), 'base64url').toString('utf8'));
  if (!m || m[1] !== kind) throw new ApiError(400, 'ARCHIPELAGO_CURSOR_INVALID', 'Unknown cursor.');
  if (Number(m[2]) !== version) {
    throw new ApiError(410, 'ARCHIPELAGO_CURSOR_EXPIRED', 'The archipelago changed since this cursor was made.');
  }
  return Number(m[3]);
}

function readLimit(value, fallback) {
  if (value === undefined) return fallback;
  if (!/^\d+$/.test(String(value))) throw new ApiError(400, 'VALIDATION_ERROR', 'Limits are whole numbers.');
  return Number(value);
}

const { announce } = require('../namespaces/realtime');
const { shownBubbles } = require('./voice_bubbles');

module.exports = function registerIslandRoutes(router, services) {
  const { store } = services;
  router.get('/users/me/islands', (ctx) => {
    const user = ctx.requireUser();
    const form = user.islandListForm === 'flat' ? 'flat' : 'nested';
    const islands = store
      .membershipsOfUser(user.id)
      .filter((m) => w.isActive(m) && store.island(m.islandId))
      .map((m) => islandListEntry(store, user, m, form));
    return data({ islands });
  });

  router.get('/users/me/archipelago', (ctx) => {
    const user = ctx.requireUser();
    const graph = graphFor(store, user);
    const pageSize = graphOf(store).pageSize || { nodes: 50, edges: 100 };
    const nodeLimit = Math.min(readLimit(ctx.query.nodeLimit, 50), pageSize.nodes);
    const edgeLimit = Math.min(readLimit(ctx.query.edgeLimit, 100), pageSize.edges);
    const nodeOffset = readCursor(ctx.query.nodeCursor, 'n', graph.version);
    const edgeOffset = readCursor(ctx.query.edgeCursor, 'e', graph.version);

    const nodeIds = nodeLimit === 0 ? [] : graph.nodes.slice(nodeOffset, nodeOffset + nodeLimit);
    const edges = edgeLimit === 0 ? [] : graph.edges.slice(edgeOffset, edgeOffset + edgeLimit);
    const nextNode = nodeLimit > 0 && nodeOffset + nodeLimit < graph.nodes.length ? cursor('n', graph.version, nodeOffset + nodeLimit) : null;
    const nextEdge = edgeLimit > 0 && edgeOffset + edgeLimit < graph.edges.length ? cursor('e', graph.version, edgeOffset + edgeLimit) : null;
    const nodes = nodeIds.map((id) => {
      const island = store.island(id);
      const memberCount = store.membershipsOfIsland(id).filter(w.isActive).length;
      return {
        island: { id, name: island.name },
        sizeScore: sizeScore(island, memberCount),
        memberCount,
        activeMemberCount: island.activeMemberCount ?? 0,
        interactionIntensity: island.interactionIntensity ?? 0,
        isDefault: user.defaultIslandId === id,
      };
    });
    return data({
      nodes,
      edges: edges.map((e) => ({
        fromIslandId: e.from,
        toIslandId: e.to,
        kind: e.kind,
        affinityScore: e.affinityScore ?? 0,
        distanceScore: e.distanceScore ?? 0,
      })),
      pageInfo: { totalNodeCount: graph.nodes.length, nextNodeCursor: nextNode, nextEdgeCursor: nextEdge },
    });
  });

  router.get('/islands/:islandId/snapshot', (ctx) => {
    const { island, membership } = w.requireMember(ctx, ctx.params.islandId);
    const visuals = w.visualsOf(store, island.id);
    const members = store.membershipsOfIsland(island.id).filter(w.isActive);
    return data({
      snapshot: {
        revision: island.revision ?? 0,
        sceneVersion: island.sceneVersion ?? 0,
        membership: w.memberObject(store, membership, membership),
        permissions: w.permissionHints(membership),
        members: members.map((m) => w.memberObject(store, m, membership)),
        visualState: { buildings: visuals.buildings, decorations: visuals.decorations },
        voiceRooms: store.current.islandVoiceRooms?.[island.id] || [],
        voiceBubbles: shownBubbles(store, island.id, membership),
        activities: w.activitiesOf(store, island.id, 30),
        presence: store.current.islandPresence?.[island.id] || [],
      },
    });
  });

  // A create with an Idempotency-Key is applied once per user and key: a repeat answers the
  // island made the first time.
  router.post('/islands', (ctx) => {
    const user = ctx.requireUser();
    const body = ctx.jsonObject();
    const key = ctx.headers['idempotency-key'];
    const fingerprint = crypto.createHash('sha256').update(JSON.stringify(body)).digest('hex');
    const creates = store.current.islandCreates || (store.current.islandCreates = {});
    const slot = typeof key === 'string' && key ? `${user.id}|${key}` : null;
    if (slot && creates[slot]) {
      if (creates[slot].fingerprint !== fingerprint) {
        throw new ApiError(409, 'IDEMPOTENCY_CONFLICT', 'This key was used for another create.');
      }
      return data(creates[slot].result, { status: 201 });
    }
    const name = typeof body.name === 'string' ? body.name.trim() : '';
    if (!name || name.length > NAME_MAX) throw new ApiError(422, 'ISLAND_NAME_INVALID', 'Name must be 1 to 80 characters.');
    if (body.description !== undefined && typeof body.description !== 'string') {
      throw new ApiError(422, 'VALIDATION_ERROR', 'description must be a string.');
    }
    if (body.joinPolicy !== 'INVITE_ONLY' && body.joinPolicy !== 'OPEN') {
      throw new ApiError(422, 'VALIDATION_ERROR', 'joinPolicy must be INVITE_ONLY or OPEN.');
    }
    const island = {
      id: w.stableId('isl'),
      name,
      description: body.description ?? null,
      joinPolicy: body.joinPolicy,
      inviteCode: `VANT-${crypto.randomBytes(4).toString('hex').toUpperCase()}`,
      activeMemberCount: 1,
      interactionIntensity: 0,
      buildingCount: 0,
      decorationCount: 0,
      hasActiveVoiceRoom: false,
      revision: 1,
      sceneVersion: 0,
      planRevision: 0,
      sceneChangePipelineVersion: 2,
    };
    const membership = {
      id: w.stableId('mem'),
      islandId: island.id,
      userId: user.id,
      role: 'OWNER',
      status: 'ACTIVE',
      nickname: null,
      joinedAt: new Date().toISOString(),
    };
    store.current.islands.push(island);
    store.current.memberships.push(membership);
    // A user's first island becomes the default one, as a share-link arrival does.
    const storedUser = store.user(user.id);
    if (storedUser && !storedUser.defaultIslandId) storedUser.defaultIslandId = island.id;
    w.addActivity(store, island.id, 'ISLAND_CREATED', `${user.displayName}创建了${name}`, membership.id);
    w.touchArchipelago(store);
    const result = { island: islandSummary(store, island), membership: w.membershipObject(store, storedUser || user, membership) };
    if (slot) creates[slot] = { fingerprint, result };
    return data(result, { status: 201 });
  });

  router.post('/islands/join', (ctx) => {
    const user = ctx.requireUser();
    const code = ctx.jsonObject().inviteCode;
    const wanted = typeof code === 'string' ? code.trim().toUpperCase() : '';
    const island = store.current.islands.find((i) => typeof i.inviteCode === 'string' && i.inviteCode.toUpperCase() === wanted);
    if (!island) throw new ApiError(404, 'INVITE_CODE_NOT_FOUND', 'No island has this invite code.');
    let membership = store.membershipsOfUser(user.id).find((m) => m.islandId === island.id);
    if (!membership) {
      membership = {
        id: w.stableId('mem'),
        islandId: island.id,
        userId: user.id,
        role: 'MEMBER',
        status: 'ACTIVE',
        nickname: null,
        joinedAt: new Date().toISOString(),
      };
      store.current.memberships.push(membership);
    } else if (!w.isActive(membership)) {
      membership.status = 'ACTIVE';
      membership.role = 'MEMBER';
    }
    const joiningUser = store.user(user.id);
    if (joiningUser && !joiningUser.defaultIslandId) joiningUser.defaultIslandId = island.id;
    w.addActivity(store, island.id, 'MEMBER_JOINED', `${user.displayName}加入了${island.name}`, membership.id);
    w.touch(store, island);
    w.touchArchipelago(store);
    announce(services, { event: 'member.joined', island, data: { memberId: membership.id, userId: user.id } });
    return data({ island: islandSummary(store, island), membership: w.membershipObject(store, joiningUser || user, membership) });
  });

  // Renames are trimmed and runs of white space inside become one space.
  router.patch('/islands/:islandId', (ctx) => {
    const { user, island, membership } = w.requireMember(ctx, ctx.params.islandId, { roles: w.ADMINISTER });
    const raw = ctx.jsonObject().name;
    const name = typeof raw === 'string' ? raw.trim().replace(/\s+/g, ' ') : '';
    if (!name || name.length > NAME_MAX) throw new ApiError(422, 'ISLAND_NAME_INVALID', 'Name must be 1 to 80 characters.');
    island.name = name;
    w.addActivity(store, island.id, 'ISLAND_RENAMED', `${user.displayName}把岛改名为${name}`, membership.id);
    w.touch(store, island);
    return data({ island: islandSummary(store, island), membership: w.membershipObject(store, user, membership) });
  });
};
