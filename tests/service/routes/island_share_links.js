'use strict';
// Share links: an island's current visitor link (owners and admins read, create, update, rotate
// and disable it), and the visitor side of a code: preview, accept as a visitor or by connecting
// one of the viewer's own islands, and the connection status of a source island.

const crypto = require('node:crypto');
const { data, ApiError } = require('../lib/http');
const { islandSummary } = require('../lib/present');
const w = require('../lib/island_world');

const ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ';

function newCode() {
  const bytes = crypto.randomBytes(8);
  return `VANT-${[...bytes].map((b) => ALPHABET[b % ALPHABET.length]).join('')}`;
}

function linksOf(store) {
  return store.current.islandShareLinks || (store.current.islandShareLinks = []);
}

function currentLink(store, islandId) {
  return linksOf(store).find((l) => l.islandId === islandId && !l.disabledAt) || null;
}

function present(link) {
  return {
    id: link.id,
    islandId: link.islandId,
    code: link.code,
    url: `/join/${link.code}`,
    allowedModes: link.allowConnection ? ['VISITOR', 'CONNECT'] : ['VISITOR'],
    expiresAt: link.expiresAt ?? null,
    maxUses: link.maxUses ?? null,
    useCount: link.useCount ?? 0,
  };
}

function linkByCode(store, code) {
  const wanted = String(code || '').trim().toUpperCase();
  const link = linksOf(store).find((l) => l.code.toUpperCase() === wanted && !l.disabledAt);
  if (!link) throw new ApiError(404, 'ISLAND_SHARE_LINK_INVALID', 'No active share link has this code.');
  return link;
}

function connectionsOf(store) {
  return store.current.islandConnections || (store.current.islandConnections = []);
}

function requireAllowConnection(body) {
  if (typeof body.allowConnection !== 'boolean') throw new ApiError(400, 'VALIDATION_ERROR', 'allowConnection is a boolean.');
  return body.allowConnection;
}

module.exports = function registerShareLinkRoutes(router, { store }) {
  const manage = (ctx) => w.requireMember(ctx, ctx.params.islandId, { roles: w.ADMINISTER, code: 'ISLAND_SHARE_LINK_FORBIDDEN' });

  router.get('/islands/:islandId/share-link', (ctx) => {
    const { island } = manage(ctx);
    const link = currentLink(store, island.id);
    return data({ shareLink: link ? present(link) : null });
  });

  router.put('/islands/:islandId/share-link', (ctx) => {
    const { island, membership } = manage(ctx);
    const allowConnection = requireAllowConnection(ctx.jsonObject());
    let link = currentLink(store, island.id);
    if (!link) {
      link = { id: w.stableId('isl_link'), islandId: island.id, code: newCode(), createdByMemberId: membership.id, useCount: 0 };
      linksOf(store).push(link);
    }
    link.allowConnection = allowConnection;
    return data({ shareLink: present(link) });
  });

  router.post('/islands/:islandId/share-link/rotate', (ctx) => {
    const { island, membership } = manage(ctx);
    const allowConnection = requireAllowConnection(ctx.jsonObject());
    const old = currentLink(store, island.id);
    if (old) old.disabledAt = new Date().toISOString();
    const link = { id: w.stableId('isl_link'), islandId: island.id, code: newCode(), createdByMemberId: membership.id, useCount: 0, allowConnection };
    linksOf(store).push(link);
    return data({ shareLink: present(link) });
  });

  router.delete('/islands/:islandId/share-link', (ctx) => {
    const { island } = manage(ctx);
    const link = currentLink(store, island.id);
    if (link) link.disabledAt = new Date().toISOString();
    return data({ disabled: Boolean(link) });
  });

  router.get('/island-share-links/:code', (ctx) => {
    ctx.requireUser();
    const link = linkByCode(store, ctx.params.code);
    const island = store.island(link.islandId);
    return data({
      shareLink: {
        code: link.code,
        allowedModes: present(link).allowedModes,
        targetIsland: { ...islandSummary(store, island), slug: island.id, description: island.description ?? null },
        expiresAt: null,
        maxUses: null,
        useCount: link.useCount ?? 0,
      },
    });
  });

  router.post('/island-share-links/:code/accept', (ctx) => {
    const user = ctx.requireUser();
    const link = linkByCode(store, ctx.params.code);
    const body = ctx.jsonObject();
    const mode = String(body.mode || '').toUpperCase();
    const island = store.island(link.islandId);
    let connection = null;
    if (mode === 'CONNECT') {
      if (!link.allowConnection) throw new ApiError(422, 'ISLAND_SHARE_LINK_MODE_NOT_ALLOWED', 'This link allows visitors only.');
      if (typeof body.sourceIslandId !== 'string' || !body.sourceIslandId) {
        throw new ApiError(422, 'ISLAND_CONNECTION_SOURCE_REQUIRED', 'Connecting needs a source island.');
      }
      const source = w.activeMembership(store, user.id, body.sourceIslandId);
      if (!source || !w.ADMINISTER.includes(w.upper(source.role))) {
        throw new ApiError(403, 'ISLAND_CONNECTION_FORBIDDEN', 'Only owners and admins connect their islands.');
      }
      if (body.sourceIslandId === island.id) throw new ApiError(422, 'ISLAND_CONNECTION_SELF', 'An island cannot connect to itself.');
      const list = connectionsOf(store);
      connection = list.find((c) => c.sourceIslandId === body.sourceIslandId && c.targetIslandId === island.id) || null;
      if (!connection) {
        connection = { id: w.stableId('conn'), sourceIslandId: body.sourceIslandId, targetIslandId: island.id, status: 'ACTIVE', createdAt: new Date().toISOString() };
        list.push(connection);
        const graph = store.current.archipelago || (store.current.archipelago = { edges: [] });
        graph.edges.push({ from: body.sourceIslandId, to: island.id });
        w.touchArchipelago(store);
      }
    } else if (mode !== 'VISITOR') {
      throw new ApiError(422, 'ISLAND_SHARE_LINK_MODE_NOT_ALLOWED', 'Unknown mode.');
    }
    let membership = store.membershipsOfUser(user.id).find((m) => m.islandId === island.id);
    if (!membership) {
      membership = { id: w.stableId('mem'), islandId: island.id, userId: user.id, role: 'VISITOR', status: 'ACTIVE', nickname: null, joinedAt: new Date().toISOString() };
      store.current.memberships.push(membership);
      w.addActivity(store, island.id, 'MEMBER_JOINED', `${user.displayName}以访客身份来到${island.name}`, membership.id);
    } else if (!w.isActive(membership)) {
      membership.status = 'ACTIVE';
      membership.role = 'VISITOR';
    }
    const storedUser = store.user(user.id);
    if (storedUser && !storedUser.defaultIslandId) storedUser.defaultIslandId = island.id;
    link.useCount = (link.useCount ?? 0) + 1;
    w.touch(store, island);
    return data({ island: islandSummary(store, island), membership: w.membershipObject(store, storedUser || user, membership), connection });
  });

  router.get('/island-share-links/:code/connection-status', (ctx) => {
    const user = ctx.requireUser();
    const link = linkByCode(store, ctx.params.code);
    const source = typeof ctx.query.sourceIslandId === 'string' ? ctx.query.sourceIslandId : '';
    if (!source || !w.activeMembership(store, user.id, source)) throw new ApiError(403, 'ISLAND_MEMBERSHIP_REQUIRED', 'Not a member of that island.');
    const connected = connectionsOf(store).some((c) => c.sourceIslandId === source && c.targetIslandId === link.islandId);
    return data({ connected });
  });
};
