'use strict';
// Wire forms of world records, shared by the routes that return them.

/** The island summary: counts from the island record, the member count from its memberships. */
function islandSummary(store, island) {
  return {
    id: island.id,
    name: island.name,
    memberCount: store.membershipsOfIsland(island.id).length,
    activeMemberCount: island.activeMemberCount ?? 0,
    interactionIntensity: island.interactionIntensity ?? 0,
    buildingCount: island.buildingCount ?? 0,
    decorationCount: island.decorationCount ?? 0,
    hasActiveVoiceRoom: island.hasActiveVoiceRoom ?? false,
  };
}

function opsAccess(user) {
  const ops = user.ops || {};
  const out = { canAccess: ops.canAccess === true };
  if (typeof ops.role === 'string' && ops.role) out.role = ops.role;
  return out;
}

/**
 * The signed-in user as GET /users/me answers it. "defaultIsland" is always present: the summary
 * of the user's default island, or null when the user has none (or it no longer exists).
 */
function currentUser(store, user) {
  const island = user.defaultIslandId ? store.island(user.defaultIslandId) : null;
  return {
    id: user.id,
    displayName: user.displayName,
    avatarMediaId: user.avatarMediaId ?? null,
    ops: opsAccess(user),
    defaultIsland: island ? islandSummary(store, island) : null,
  };
}

module.exports = { islandSummary, opsAccess, currentUser };
