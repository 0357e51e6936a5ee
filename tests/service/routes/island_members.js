'use strict';
// An island's members in pages of eight, the viewer's own membership with its permission hints,
// and member edits (role and nickname). Member objects are the ones the snapshot carries.

const { data, ApiError } = require('../lib/http');
const w = require('../lib/island_world');

const PAGE_SIZE = 8;
const NICKNAME_MAX = 24;
const ASSIGNABLE = ['ADMIN', 'BUILDER', 'MEMBER', 'VISITOR'];

function pageCursor(offset) {
  return Buffer.from(`members:${offset}`).toString('base64url');
}

function readCursor(text) {
  if (text === undefined) return 0;
  const m = /^members:(\d+)$/.exec(Buffer.from(String(text), 'base64url').toString('utf8'));
  if (!m) throw new ApiError(400, 'MEMBERS_CURSOR_INVALID', 'Unknown cursor.');
  return Number(m[1]);
}

module.exports = function registerIslandMemberRoutes(router, { store }) {
  router.get('/islands/:islandId/members', (ctx) => {
    const { island, membership } = w.requireMember(ctx, ctx.params.islandId);
    const all = store.membershipsOfIsland(island.id);
    const offset = readCursor(ctx.query.cursor);
    const page = all.slice(offset, offset + PAGE_SIZE).map((m) => w.memberObject(store, m, membership));
    const next = offset + PAGE_SIZE < all.length ? pageCursor(offset + PAGE_SIZE) : null;
    return data({ members: page, nextCursor: next });
  });

  router.get('/islands/:islandId/members/me', (ctx) => {
    const { membership } = w.requireMember(ctx, ctx.params.islandId);
    return data({ membership: w.memberObject(store, membership, membership), permissions: w.permissionHints(membership) });
  });

  router.patch('/islands/:islandId/members/:memberId', (ctx) => {
    const { island, membership: viewer } = w.requireMember(ctx, ctx.params.islandId);
    const body = ctx.jsonObject();
    if (!('role' in body) || !('nickname' in body)) {
      throw new ApiError(400, 'VALIDATION_ERROR', 'Both role and nickname are required.');
    }
    const target = store.membershipsOfIsland(island.id).find((m) => m.id === ctx.params.memberId);
    if (!target) throw new ApiError(404, 'ISLAND_MEMBER_NOT_FOUND', 'No such member.');
    const admin = w.ADMINISTER.includes(w.upper(viewer.role));
    const self = target.userId === viewer.userId;

    const role = body.role === null ? target.role : body.role;
    if (typeof role !== 'string') throw new ApiError(400, 'VALIDATION_ERROR', 'The role is a string.');
    const roleChanged = w.upper(role) !== w.upper(target.role);
    if (roleChanged) {
      if (!admin || self || w.upper(target.role) === 'OWNER') {
        throw new ApiError(403, 'ISLAND_MEMBER_ROLE_FORBIDDEN', 'The role of this member cannot be changed.');
      }
      if (!ASSIGNABLE.includes(w.upper(role))) throw new ApiError(400, 'VALIDATION_ERROR', 'Unknown role.');
    }

    let nickname = body.nickname;
    if (nickname !== null && typeof nickname !== 'string') {
      throw new ApiError(400, 'VALIDATION_ERROR', 'The nickname is a string or null.');
    }
    if (typeof nickname === 'string') nickname = nickname.trim() || null;
    if (nickname !== null && [...nickname].length > NICKNAME_MAX) {
      throw new ApiError(400, 'MEMBER_NICKNAME_TOO_LONG', 'The nickname is too long.');
    }
    if (nickname !== (target.nickname ?? null) && !admin && !self) {
      throw new ApiError(403, 'ISLAND_MEMBER_NICKNAME_FORBIDDEN', 'The nickname of this member cannot be changed.');
    }

    if (roleChanged) target.role = w.upper(role);
    target.nickname = nickname;
    w.touch(store, island);
    return data({ member: w.memberObject(store, target, viewer) });
  });
};
