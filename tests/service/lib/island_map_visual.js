'use strict';
// A node's miniature for the island map: a deterministic round island on the 64 x 64 grid
// (heights, materials, land in sixteen 16 x 16 chunks), a road across it and a few trees and
// rocks, all derived from the island id so the same island always looks the same, with the
// island's own buildings and voice rooms as its landmarks.

const crypto = require('node:crypto');

function seedOf(islandId) {
  return crypto.createHash('sha256').update(islandId).digest();
}

function terrainOf(seed) {
  const heights = new Uint8Array(4096);
  const materials = new Uint8Array(4096);
  const land = new Uint8Array(4096);
  const radius = 20 + (seed[0] % 6);
  const lobe = (seed[1] % 5) + 2;
  for (let z = 0; z < 64; z += 1) {
    for (let x = 0; x < 64; x += 1) {
      const dx = x - 32;
      const dz = z - 32;
      const d = Math.hypot(dx, dz);
      const angle = Math.atan2(dz, dx);
      const edge = radius + 3 * Math.sin(angle * lobe + seed[2] / 40);
      if (d > edge) continue;
      const i = z * 64 + x;
      land[i] = 1;
      const rise = Math.max(0, Math.min(24, Math.round(((edge - d) / edge) * (8 + (seed[3] % 8)))));
      heights[i] = rise;
      materials[i] = d > edge - 2.5 ? 2 : rise >= 8 ? 3 : 1;
    }
  }
  const chunks = [];
  for (let cz = 0; cz < 4; cz += 1) {
    for (let cx = 0; cx < 4; cx += 1) {
      const bytes = Buffer.alloc(768);
      for (let j = 0; j < 256; j += 1) {
        const x = cx * 16 + (j % 16);
        const z = cz * 16 + Math.floor(j / 16);
        const i = z * 64 + x;
        bytes[j] = heights[i];
        bytes[256 + j] = materials[i];
        bytes[512 + j] = land[i];
      }
      chunks.push({
        chunkX: cx,
        chunkZ: cz,
        data: { codec: 'GRID_U8_V1', width: 16, height: 16, dataBase64: bytes.toString('base64').replace(/=+$/, '') },
      });
    }
  }
  return { width: 64, height: 64, chunkSize: 16, cellSize: 1, waterLevel: 0, chunks };
}

// The kinds a building of the island is drawn as on the map (its type, upper-cased).
const LANDMARK_KINDS = new Set(['CAMPFIRE', 'HOUSE', 'WORKSHOP', 'RADIO_TOWER', 'LIBRARY', 'CAFE', 'RESCUE_CENTER', 'DORM',
  'GAME_ROOM', 'TEXT_CHAT_ROOM', 'MUSIC_ROOM']);

function gridPoint(position) {
  const at = (v) => Math.max(4, Math.min(60, Math.round((typeof v === 'number' && Number.isFinite(v) ? v : 0.5) * 64)));
  return { x: at(position?.x), z: at(position?.y) };
}

function landmark(kind, center, skinKey, rotationDegrees) {
  return {
    kind,
    // A landmark's building asset on a scene grid: the client picks its thumbnail by the corner
    // cell of its footprint.
    assetKey: `building/${kind.toLowerCase()}_v2`,
    skinKey,
    variant: null,
    accent: null,
    center,
    elevation: null,
    rotationDegrees,
    scale: { x: 1, y: 1, z: 1 },
    footprint: { width: 4, depth: 4 },
    drawLayer: 2,
  };
}

// What stands on the island: its buildings and open voice rooms as landmarks (an island with none
// shows none), and a few trees and rocks placed by its id.
function objectsOf(seed, { buildings = [], voiceRooms = [] } = {}) {
  const objects = [];
  for (const building of buildings) {
    const kind = String(building.type || '').toUpperCase();
    if (!LANDMARK_KINDS.has(kind)) continue;
    objects.push(landmark(kind, gridPoint(building.position), null, (Math.round((building.rotation || 0) / 90) % 4) * 90));
  }
  for (const room of voiceRooms) {
    if (String(room.status || '').toUpperCase() !== 'ACTIVE') continue;
    const skin = typeof room.assetKey === 'string' && room.assetKey.startsWith('voice-room-') ? room.assetKey : null;
    objects.push(landmark('VOICE_ROOM', gridPoint(room.position), skin, (Math.round((room.rotation || 0) / 90) % 4) * 90));
  }
  for (let k = 4; k < 10; k += 1) {
    objects.push({
      kind: k % 2 ? 'PINE_TREE' : 'ROCK',
      assetKey: 'nature',
      skinKey: null,
      variant: null,
      accent: null,
      center: { x: 22 + (seed[8 + k] % 20), z: 22 + (seed[16 + k] % 20) },
      elevation: null,
      rotationDegrees: (seed[24 + (k % 8)] % 4) * 90,
      scale: { x: 1, y: 1, z: 1 },
      footprint: null,
      drawLayer: 1,
    });
  }
  return objects.slice(0, 64);
}

/** The map visual of an island; `contents` gives what stands on it ({buildings, voiceRooms}). */
function islandMapVisual(islandId, timeOfDay = null, contents = {}) {
  const seed = seedOf(islandId);
  const objects = objectsOf(seed, contents);
  const road = [];
  for (let x = 18; x < 46; x += 1) road.push([x, 32]);
  return {
    schemaVersion: 1,
    objectLimit: 64,
    status: 'READY',
    coordinateSpace: 'SCENE_GRID',
    revision: crypto.createHash('sha256').update(`visual:${islandId}`).digest('hex'),
    objects,
    roads: [{ kind: 'PRIMARY', cells: road, width: 1.2 }],
    totalObjectCount: objects.length,
    objectsTruncated: false,
    palette: ['SEA_GLASS', 'WARM', 'COOL'][seed[5] % 3],
    timeOfDay,
    stateRevision: 1,
    sceneVersion: 1,
    planRevision: null,
    appearance: null,
    artDirectionProfile: null,
    assetCatalogVersion: null,
    terrain: terrainOf(seed),
  };
}

module.exports = { islandMapVisual };
