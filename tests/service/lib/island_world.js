'use strict';
// The island core's view of the world: memberships and roles, member objects, revisions and scene
// versions that move with every write, activities, and the archipelago graph. Shared by the
// island routes (islands.js, island_visuals.js, island_activities.js, island_growth.js,
// island_scene_bundle.js).

const crypto = require('node:crypto');
const { ApiError } = require('./http');
const { islandSummary } = require('./present');
const { roomsOf, activeParticipants } = require('./voice_rooms');

const MANAGE_SCENE = ['OWNER', 'ADMIN', 'BUILDER'];
const ADMINISTER = ['OWNER', 'ADMIN'];

function upper(role) {
  return String(role || '').toUpperCase();
}

function isActive(membership) {
  return upper(membership.status || 'ACTIVE') === 'ACTIVE';
}

/** The user's ACTIVE membership of the island, or null. */
function activeMembership(store, userId, islandId) {
  return store.membershipsOfUser(userId).find((m) => m.islandId === islandId && isActive(m)) || null;
}

/**
 * The signed-in user, the island and the user's active membership; 404 for an unknown island, 403
 * for a non-member, 403 when `roles` is given and the role is not among them.
 */
function requireMember(ctx, islandId, { roles, code = 'ISLAND_PERMISSION_REQUIRED' } = {}) {
  const user = ctx.requireUser();
  const island = ctx.store.island(islandId);
  if (!island) throw new ApiError(404, 'ISLAND_NOT_FOUND', 'No such island.');
  const membership = activeMembership(ctx.store, user.id, island.id);
  if (!membership) throw new ApiError(403, 'ISLAND_MEMBERSHIP_REQUIRED', 'Not a member of this island.');
  if (roles && !roles.includes(upper(membership.role))) throw new ApiError(403, code, 'The role does not allow this.');
  return { user, island, membership };
}

function membershipObject(store, user, membership) {
  return {
    id: membership.id || membership.islandId,
    islandId: membership.islandId,
    role: membership.role,
    status: membership.status || 'ACTIVE',
    isDefault: user.defaultIslandId === membership.islandId,
  };
}

/** A member object as the members endpoints and the snapshot carry it, seen by `viewer`. */
function memberObject(store, membership, viewer) {
  const user = store.user(membership.userId) || { id: membership.userId, displayName: '岛民' };
  const viewerAdmin = viewer && ADMINISTER.includes(upper(viewer.role));
  const self = viewer && viewer.userId === membership.userId;
  const presence = (store.current.islandPresence?.[membership.islandId] || []).find((p) => p.memberId === membership.id);
  const inRoom = roomsOf(store, membership.islandId).find((room) =>
    activeParticipants(room).some((p) => p.memberId === membership.id));
  return {
    id: membership.id,
    user: { id: user.id, displayName: user.displayName, avatarMediaId: user.avatarMediaId ?? null },
    role: membership.role,
    status: membership.status || 'ACTIVE',
    nickname: membership.nickname ?? null,
    joinedAt: membership.joinedAt,
    lastActiveAt: presence ? presence.lastActiveAt : null,
    voiceRoomId: inRoom ? inRoom.id : null,
    permissions: {
      canUpdateRole: Boolean(viewerAdmin && !self && upper(membership.role) !== 'OWNER'),
      canUpdateNickname: Boolean(viewerAdmin || self),
    },
  };
}

function permissionHints(membership) {
  const role = upper(membership.role);
  const admin = ADMINISTER.includes(role);
  return {
    canManageMembers: admin,
    canUpdateMemberRoles: admin,
    canUpdateMemberNicknames: admin,
    canCreateInvite: MANAGE_SCENE.includes(role),
    canLeave: role !== 'OWNER',
  };
}

function visualsOf(store, islandId) {
  if (!store.current.islandVisuals) store.current.islandVisuals = {};
  if (!store.current.islandVisuals[islandId]) store.current.islandVisuals[islandId] = { buildings: [], decorations: [] };
  return store.current.islandVisuals[islandId];
}

/** The island changed: its revision moves, and with `scene` its scene version too. */
function touch(store, island, { scene = false } = {}) {
  island.revision = (island.revision ?? 0) + 1;
  if (scene) {
    island.sceneVersion = (island.sceneVersion ?? 0) + 1;
    const visuals = visualsOf(store, island.id);
    island.buildingCount = visuals.buildings.length;
    island.decorationCount = visuals.decorations.length;
  }
}

let activitySequence = 0;

function addActivity(store, islandId, type, summary, actorMemberId) {
  if (!store.current.islandActivities) store.current.islandActivities = {};
  const list = store.current.islandActivities[islandId] || (store.current.islandActivities[islandId] = []);
  activitySequence += 1;
  list.push({
    id: `act_${Date.now().toString(36)}_${activitySequence}`,
    islandId,
    actorMemberId: actorMemberId ?? null,
    type,
    summary,
    entityType: null,
    entityId: null,
    metadata: {},
    createdAt: new Date().toISOString(),
  });
}

/** Newest first. */
function activitiesOf(store, islandId, limit) {
  const list = store.current.islandActivities?.[islandId] || [];
  return list.slice().reverse().slice(0, limit);
}

/** The graph changed: archipelago cursors handed out before are no longer valid. */
function touchArchipelago(store) {
  const graph = store.current.archipelago || (store.current.archipelago = { edges: [] });
  graph.version = (graph.version ?? 1) + 1;
}

function stableId(prefix) {
  return `${prefix}_${crypto.randomBytes(6).toString('hex')}`;
}

function summaryWithMembers(store, island) {
  return islandSummary(store, { ...island });
}

module.exports = {
  MANAGE_SCENE,
  ADMINISTER,
  upper,
  isActive,
  activeMembership,
  requireMember,
  membershipObject,
  memberObject,
  permissionHints,
  visualsOf,
  touch,
  addActivity,
  activitiesOf,
  touchArchipelago,
  stableId,
  summaryWithMembers,
};
