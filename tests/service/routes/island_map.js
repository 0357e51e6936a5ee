'use strict';
// The signed-in user's island map: the islands the user belongs to (default first), the
// archipelago links among them (at most five per island), read conditionally with an ETag that
// depends on the map's content and the reader.

const crypto = require('node:crypto');
const { data } = require('../lib/http');
const w = require('../lib/island_world');
const { islandMapVisual } = require('../lib/island_map_visual');

const EDGE_BUDGET = 5;

function growthOf(store, islandId) {
  const g = store.current.islandGrowth?.[islandId];
  return {
    state: 'ACTIVE',
    stage: g?.stage ?? 'SEEDLING',
    sizeBasisPoints: g?.sizeBasisPoints ?? 2000,
    fogBasisPoints: g?.fogBasisPoints ?? 0,
    lightBasisPoints: g?.lightBasisPoints ?? 5000,
    dataCompleteness: 'COMPLETE',
    calculatedAt: null,
  };
}

module.exports = function registerIslandMapRoutes(router, { store }) {
  router.get('/users/me/island-map', (ctx) => {
    const user = ctx.requireUser();
    const memberships = store.membershipsOfUser(user.id).filter(w.isActive);
    memberships.sort((a, b) => (b.islandId === user.defaultIslandId) - (a.islandId === user.defaultIslandId));
    const nodes = memberships.slice(0, 100).map((m) => {
      const island = store.island(m.islandId);
      return {
        islandId: island.id,
        name: island.name,
        role: w.upper(m.role),
        isDefault: island.id === user.defaultIslandId,
        memberCount: store.membershipsOfIsland(island.id).length,
        activeMemberCount: island.activeMemberCount ?? 0,
        activeVoiceParticipantCount: 0,
        unreadVoiceBubbleCount: 0,
        growth: growthOf(store, island.id),
        visual: islandMapVisual(island.id, null, {
          buildings: store.current.islandVisuals?.[island.id]?.buildings || [],
          voiceRooms: store.current.islandVoiceRooms?.[island.id] || [],
        }),
      };
    });
    const ids = new Set(nodes.map((n) => n.islandId));
    const degree = new Map();
    const edges = [];
    for (const e of store.current.archipelago?.edges || []) {
      if (!ids.has(e.from) || !ids.has(e.to) || e.from === e.to) continue;
      if ((degree.get(e.from) || 0) >= EDGE_BUDGET || (degree.get(e.to) || 0) >= EDGE_BUDGET) continue;
      degree.set(e.from, (degree.get(e.from) || 0) + 1);
      degree.set(e.to, (degree.get(e.to) || 0) + 1);
      edges.push({ fromIslandId: e.from, toIslandId: e.to, kind: 'CONNECTION', affinityBasisPoints: 5000, distanceBasisPoints: 5000 });
    }
    const map = {
      schemaVersion: 1,
      centerIslandId: user.defaultIslandId && ids.has(user.defaultIslandId) ? user.defaultIslandId : null,
      generatedAt: store.current.islandMapGeneratedAt ?? '2026-01-01T00:00:00.000Z',
      cacheTtlSeconds: 60,
      truncated: false,
      totalNodeCount: nodes.length,
      nodes,
      edges,
    };
    const etag = `"m-${crypto.createHash('sha256').update(user.id + JSON.stringify(map)).digest('hex').slice(0, 20)}"`;
    if (ctx.headers['if-none-match'] === etag) {
      return { status: 304, headers: { etag }, body: '', contentType: null };
    }
    return data(map, { headers: { etag } });
  });
};
