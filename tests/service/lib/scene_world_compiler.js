'use strict';
// The service's scene-world compiler: every island whose scene pipeline is version 2 carries a
// scene-world projection compiled from what the island is now. Its terrain is the island's own
// (generated once from the island's id, then changed only by committed world edits); its
// placements are the island's buildings, decorations and voice rooms where they stand; its routes
// lead from each building's entrance to the plaza; its scenery grows where nothing stands; its
// visual surface is the terrain's meshes. The compiled content is hashed as the format hashes it,
// and the projection's plan revision moves by one exactly when that content changed: a write
// that leaves the compiled world as it was (a rename, a lock, a scenery style) keeps the revision.
//
//   const world = sceneWorldOf(store, island);   // {projection, state} or null (legacy island)
//   commitWorldEdit(store, island, operations);  // terrain and moves of a committed world edit
//
// Islands of the legacy pipeline have no scene world: their bundles carry neither a projection
// nor a publication state, and they are drawn by the game.

const crypto = require('node:crypto');
const { canonicalText, projectionHash } = require('./scene_world_edit');

const GRID = 64;

// The accepted visual compiler build of the test configuration (the client's allow-list).
const COMPILER_ARTIFACT = crypto.createHash('sha256').update('vantrel-test-visual-compiler/schema2-a').digest('hex');

// --- Kinds (the format's kind table)

const KIND_TABLE = {
  CAMPFIRE: ['building/campfire_v2', 4, 4], HOUSE: ['building/house_v2', 4, 4],
  WORKSHOP: ['building/workshop_v2', 5, 4], RADIO_TOWER: ['building/radio_tower_v2', 4, 4],
  LIBRARY: ['building/library_v2', 5, 4], CAFE: ['building/cafe_v2', 4, 4],
  RESCUE_CENTER: ['building/rescue_center_v2', 5, 4], DORM: ['building/dorm_v2', 4, 4],
  GAME_ROOM: ['building/game_room_v2', 5, 4], TEXT_CHAT_ROOM: ['building/text_chat_room_v2', 4, 4],
  MUSIC_ROOM: ['building/music_room_v2', 4, 4], VOICE_ROOM: ['building/voice_room_v2', 4, 4],
  TREE: ['scenery/tree_v2', 1, 1], LAMP: ['scenery/lamp_v2', 1, 1], BENCH: ['scenery/bench_v2', 2, 1],
  SIGN: ['decoration/sign_v2', 1, 1], FLOWER_PATCH: ['decoration/flower_patch_v2', 2, 2],
  CAT_BED: ['decoration/cat_bed_v2', 2, 1], BOOK_STACK: ['decoration/book_stack_v2', 1, 1],
  RAIN_PUDDLE: ['decoration/rain_puddle_v2', 2, 2],
};
const BUILDING_KINDS = new Set(['CAMPFIRE', 'HOUSE', 'WORKSHOP', 'RADIO_TOWER', 'LIBRARY', 'CAFE', 'RESCUE_CENTER', 'DORM',
  'GAME_ROOM', 'TEXT_CHAT_ROOM', 'MUSIC_ROOM']);
// A decoration's type (as the bundle names it) and the kind and skin it is drawn with.
const DECORATIONS = {
  TREE: ['TREE', 'seed/dorm-archipelago/tree'], LAMP: ['LAMP', 'seed/late-night-store/lamp'],
  BENCH: ['BENCH', 'seed/tandemo/bench'], SIGN: ['SIGN', 'seed/korvane/sign'],
  FLOWERS: ['FLOWER_PATCH', 'seed/common/flower-patch'], FLOWER_PATCH: ['FLOWER_PATCH', 'seed/common/flower-patch'],
  CAT_BED: ['CAT_BED', 'seed/cat-rescue/cat-bed'], BOOK_STACK: ['BOOK_STACK', 'seed/mist-library/books'],
  BOOKS: ['BOOK_STACK', 'seed/mist-library/books'], RAIN_PUDDLE: ['RAIN_PUDDLE', 'seed/rain-radio/puddle'],
  // The catalogue's sofa: the format has no sofa kind; it stands as the bench, the seat it has.
  SOFA: ['BENCH', 'seed/tandemo/bench'],
};
const VOICE_ROOM_SKINS = new Set(['voice-room-basic', 'voice-room-cozy', 'voice-room-stage']);
const ID = /^[a-z0-9][a-z0-9_/-]*$/i;

// --- Stable randomness

function seedOf(text) {
  return crypto.createHash('sha256').update(text).digest().readUInt32LE(0);
}

function seeded(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

// --- Terrain: a lobed coast, a highland, a flat plaza in the middle

function generateTerrain(islandId) {
  const random = seeded(seedOf(`terrain/${islandId}`));
  const phase3 = random() * Math.PI * 2;
  const phase5 = random() * Math.PI * 2;
  const hillX = 18 + Math.floor(random() * 10);
  const hillZ = 16 + Math.floor(random() * 8);
  const elevation = new Array(GRID * GRID);
  const material = new Array(GRID * GRID);
  const status = new Array(GRID * GRID);
  for (let z = 0; z < GRID; z += 1) {
    for (let x = 0; x < GRID; x += 1) {
      const i = z * GRID + x;
      const dx = x + 0.5 - 32;
      const dz = z + 0.5 - 33;
      const angle = Math.atan2(dz, dx);
      const radius = 24 + 2.6 * Math.sin(3 * angle + phase3) + 1.6 * Math.sin(5 * angle + phase5);
      const d = Math.hypot(dx, dz);
      if (d > radius) {
        elevation[i] = 0;
        material[i] = (x * 13 + z * 7) % 37 === 0 && d < radius + 4 ? 'CORAL' : 'WATER';
        status[i] = 'WATER';
      } else if (d > radius - 2.2) {
        elevation[i] = 0.5;
        material[i] = 'SAND';
        status[i] = 'WALKABLE';
      } else {
        const hill = Math.max(0, 1 - Math.hypot(x - hillX, z - hillZ) / 11);
        const steps = Math.min(8, Math.floor((radius - d) / 3.5) + Math.floor(hill * 6));
        const rock = hill > 0.78 && (x + z) % 3 !== 0;
        elevation[i] = 1 + steps * 0.5;
        material[i] = rock ? 'ROCK' : 'GRASS';
        status[i] = rock ? 'BLOCKED' : 'WALKABLE';
      }
    }
  }
  for (let z = 29; z <= 36; z += 1) {
    for (let x = 29; x <= 36; x += 1) {
      const i = z * GRID + x;
      elevation[i] = 2;
      material[i] = 'PLAZA';
      status[i] = 'WALKABLE';
    }
  }
  return { elevation, material, status };
}

function runs(values) {
  const out = [];
  for (const value of values) {
    const last = out[out.length - 1];
    if (last && last.value === value) last.length += 1;
    else out.push({ value, length: 1 });
  }
  return out;
}

function chunkIndex(chunk, j) {
  return (chunk.chunkZ * 16 + Math.floor(j / 16)) * GRID + chunk.chunkX * 16 + (j % 16);
}

function chunksOf(terrain) {
  const out = [];
  for (let c = 0; c < 16; c += 1) {
    const chunk = { chunkX: c % 4, chunkZ: Math.floor(c / 4) };
    const cells = [];
    for (let j = 0; j < 256; j += 1) cells.push(chunkIndex(chunk, j));
    out.push({
      chunkX: chunk.chunkX,
      chunkZ: chunk.chunkZ,
      data: {
        codec: 'RLE_V1', width: 16, height: 16,
        elevationRuns: runs(cells.map((i) => terrain.elevation[i])),
        materialRuns: runs(cells.map((i) => terrain.material[i])),
        statusRuns: runs(cells.map((i) => terrain.status[i])),
      },
    });
  }
  return out;
}

/** The terrain of a projection's chunks, as three arrays of 4096 cells. */
function terrainOf(projection) {
  const terrain = { elevation: new Array(GRID * GRID), material: new Array(GRID * GRID), status: new Array(GRID * GRID) };
  for (const chunk of projection.chunks) {
    for (const key of ['elevation', 'material', 'status']) {
      let j = 0;
      for (const run of chunk.data[`${key}Runs`]) {
        for (let n = 0; n < run.length; n += 1, j += 1) terrain[key][chunkIndex(chunk, j)] = run.value;
      }
    }
  }
  return terrain;
}

// --- Placements of the island's business objects

// The cells a transformed object covers (the format's outline rule).
function outline(kind, center, rotation, scaleX, scaleZ) {
  const [w, h] = KIND_TABLE[kind].slice(1);
  const n = ((rotation % 360) + 360) % 360;
  let c = 1;
  let s = 0;
  if (n === 90 || n === 270) {
    c = 0;
    s = 1;
  } else if (n !== 0 && n !== 180) {
    const a = (rotation * Math.PI) / 180;
    c = Math.abs(Math.cos(a));
    s = Math.abs(Math.sin(a));
  }
  const halfX = (c * w * scaleX + s * h * scaleZ) / 2;
  const halfZ = (s * w * scaleX + c * h * scaleZ) / 2;
  const minX = Math.floor(center.x - halfX);
  const minZ = Math.floor(center.z - halfZ);
  const maxX = Math.ceil(center.x + halfX);
  const maxZ = Math.ceil(center.z + halfZ);
  let facing = 'WEST';
  if (n < 45 || n >= 315) facing = 'NORTH';
  else if (n < 135) facing = 'EAST';
  else if (n < 225) facing = 'SOUTH';
  const midX = minX + Math.floor((maxX - minX) / 2);
  const midZ = minZ + Math.floor((maxZ - minZ) / 2);
  const entrance = { NORTH: [midX, minZ - 1], SOUTH: [midX, maxZ], EAST: [maxX, midZ], WEST: [minX - 1, midZ] }[facing];
  return { minX, minZ, maxX, maxZ, facing, entrance };
}

function finite(value, fallback) {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

// What an object of the island becomes in the projection: its kind, skin, scales and draw layer.
function placementSpec(kind, item) {
  if (kind === 'building') {
    const type = String(item.type || '').toUpperCase();
    if (!BUILDING_KINDS.has(type)) return null;
    const width = finite(item.size?.width, 1);
    const height = finite(item.size?.height, 1);
    if (!(width > 0 && width <= 10 && height > 0 && height <= 10)) return null;
    return { kind: type, targetType: 'BUILDING', skin: `building/${type}`, scale: [width, 1, height], layer: 0 };
  }
  if (kind === 'decoration') {
    const row = DECORATIONS[String(item.type || '').toUpperCase()];
    if (!row) return null;
    const scale = Math.min(4, Math.max(0.25, finite(item.scale, 1)));
    const layer = Math.min(10, Math.max(0, Math.round(finite(item.layer, 0))));
    return { kind: row[0], targetType: 'DECORATION', skin: row[1], scale: [scale, scale, scale], layer };
  }
  const skin = VOICE_ROOM_SKINS.has(item.assetKey) ? item.assetKey : 'voice-room-basic';
  return { kind: 'VOICE_ROOM', targetType: 'VOICE_ROOM', skin, scale: [1, 1, 1], layer: 0 };
}

function placementOf(terrain, kind, item, regionOf) {
  if (typeof item.id !== 'string' || item.id.length > 64 || !ID.test(item.id)) return null;
  const spec = placementSpec(kind, item);
  if (!spec) return null;
  const center = { x: finite(item.position?.x, -1) * GRID, z: finite(item.position?.y, -1) * GRID };
  if (!(center.x >= 0 && center.x <= GRID && center.z >= 0 && center.z <= GRID)) return null;
  const rotation = finite(item.rotation, 0) % 360;
  const o = outline(spec.kind, center, rotation, spec.scale[0], spec.scale[2]);
  if (o.minX < 0 || o.minZ < 0 || o.maxX > GRID || o.maxZ > GRID) return null;
  if (o.entrance[0] < 0 || o.entrance[0] > 63 || o.entrance[1] < 0 || o.entrance[1] > 63) return null;
  let elevation = 0;
  for (let z = o.minZ; z < o.maxZ; z += 1) {
    for (let x = o.minX; x < o.maxX; x += 1) elevation = Math.max(elevation, terrain.elevation[z * GRID + x]);
  }
  return {
    objectKind: spec.kind,
    objectId: item.id,
    regionId: regionOf(center),
    assetKey: KIND_TABLE[spec.kind][0],
    gridPoint: { x: o.minX, z: o.minZ, elevation },
    facing: o.facing,
    footprint: { width: o.maxX - o.minX, height: o.maxZ - o.minZ },
    entrance: { x: o.entrance[0], z: o.entrance[1] },
    locked: Boolean(item.isLocked),
    binding: { targetType: spec.targetType, targetId: item.id },
    transform: {
      center, rotationDegrees: rotation,
      scale: { x: spec.scale[0], y: spec.scale[1], z: spec.scale[2] }, skinKey: spec.skin, drawLayer: spec.layer,
    },
  };
}

function region(id, purpose, preset, cx, cz, rx, rz, tags) {
  return {
    id, purpose, bounds: { x: cx - rx, z: cz - rz, width: 2 * rx + 1, height: 2 * rz + 1 },
    shape: { preset, centerX: cx, centerZ: cz, radiusX: rx, radiusZ: rz, rotation: 0, edgeProfile: 'SMOOTH' },
    protected: false, tags,
  };
}

const REGIONS = [
  region('plaza', 'central plaza', 'PLAZA', 32, 33, 6, 6, ['social']),
  region('north', 'village', 'TERRACE', 32, 18, 14, 9, ['homes']),
  region('south', 'harbour side', 'HARBOR', 32, 48, 14, 9, ['harbour']),
  region('west', 'west shore', 'SHORE', 14, 33, 11, 14, []),
  region('east', 'east garden', 'GARDEN', 50, 33, 11, 14, ['garden']),
];

function regionOf(center) {
  const hit = REGIONS.find((r) => center.x >= r.bounds.x && center.x < r.bounds.x + r.bounds.width
    && center.z >= r.bounds.z && center.z < r.bounds.z + r.bounds.height);
  if (hit) return hit.id;
  let best = REGIONS[0];
  for (const r of REGIONS) {
    const d = Math.hypot(center.x - r.shape.centerX, center.z - r.shape.centerZ);
    if (d < Math.hypot(center.x - best.shape.centerX, center.z - best.shape.centerZ)) best = r;
  }
  return best.id;
}

// A path of 4-adjacent cells: along x first, then along z.
function path(from, to) {
  const cells = [{ x: from[0], z: from[1] }];
  let [x, z] = from;
  while (x !== to[0]) {
    x += x < to[0] ? 1 : -1;
    cells.push({ x, z });
  }
  while (z !== to[1]) {
    z += z < to[1] ? 1 : -1;
    cells.push({ x, z });
  }
  return cells;
}

// Trees, rocks and flowers where the island's own generator put them, left out under objects and
// on routes: a new building clears the scenery under it, and nothing else moves.
function scenery(islandId, terrain, taken) {
  const random = seeded(seedOf(`scenery/${islandId}`));
  const out = [];
  const used = new Set();
  const grow = (assetKey, variant, want, accept) => {
    for (let tries = 0; tries < 3000 && want > 0; tries += 1) {
      const x = 2 + Math.floor(random() * 60);
      const z = 3 + Math.floor(random() * 59);
      const i = z * GRID + x;
      if (used.has(i) || !accept(i)) continue;
      used.add(i);
      want -= 1;
      if (!taken.has(i)) {
        out.push({ assetKey, variant, gridPoint: { x, z, elevation: terrain.elevation[i] }, facing: 'NORTH',
          footprint: { width: 1, height: 1 }, entrance: { x, z: z - 1 } });
      }
    }
  };
  const grass = (i) => terrain.status[i] === 'WALKABLE' && terrain.material[i] === 'GRASS';
  grow('scenery/tree_v2', 'TREE_PINE_A', 22, grass);
  grow('scenery/tree_v2', 'TREE_BROADLEAF_A', 18, grass);
  grow('scenery/rock_v2', 'ROCK_LOW_A', 6, (i) => terrain.material[i] === 'SAND');
  grow('scenery/reed_v2', 'REED_A', 8, (i) => terrain.material[i] === 'SAND');
  grow('scenery/flower_v2', 'FLOWER_A', 14, grass);
  grow('scenery/coral_v2', 'CORAL_CLUSTER_A', 5, (i) => terrain.material[i] === 'CORAL');
  return out;
}

const ENVIRONMENT = {
  timeOfDay: 'DAY', weather: 'CLEAR', lightDirection: 'NORTHWEST', shadow: 'SOFT', palette: 'SEA_GLASS',
  appearance: { schemaVersion: 1, sea: '#1F7A99', shallows: '#63C6C2', grass: '#8CC474', sand: '#EBDDB0', stone: '#9A9A94',
    path: '#D6C29A', foliage: '#4F8C55', roof: '#C2573F', facade: '#F4ECDD' },
};

// The island's published scenery (what its committed scene patches set) in the projection's
// terms: a time of day of DAWN, DAY, DUSK or NIGHT and a weather of CLEAR, MIST or OVERCAST (rain
// reads as an overcast sky). An island without scenery keeps the default day.
const TIMES_OF_DAY = { dawn: 'DAWN', morning: 'DAWN', day: 'DAY', noon: 'DAY', afternoon: 'DAY', dusk: 'DUSK',
  evening: 'DUSK', sunset: 'DUSK', night: 'NIGHT' };
const WEATHERS = { clear: 'CLEAR', sunny: 'CLEAR', mist: 'MIST', fog: 'MIST', foggy: 'MIST', cloudy: 'OVERCAST',
  overcast: 'OVERCAST', rain: 'OVERCAST', light_rain: 'OVERCAST', heavy_rain: 'OVERCAST', storm: 'OVERCAST',
  snow: 'OVERCAST' };

function environmentOf(island) {
  const scenery = island.scenery;
  if (!scenery || typeof scenery !== 'object') return ENVIRONMENT;
  const word = (value) => (typeof value === 'string' ? value.trim().toLowerCase() : '');
  const timeOfDay = TIMES_OF_DAY[word(scenery.timeOfDay)] || ENVIRONMENT.timeOfDay;
  let weather = WEATHERS[word(scenery.weather)] || ENVIRONMENT.weather;
  if (weather === 'CLEAR' && scenery.fog && scenery.fog.enabled) weather = 'MIST';
  return { ...ENVIRONMENT, timeOfDay, weather };
}

/** The island's world compiled now, without plan revision, content hash and visual surface. */
function compileContent(store, island, terrain) {
  const visuals = store.current.islandVisuals?.[island.id] || { buildings: [], decorations: [] };
  const rooms = (store.current.islandVoiceRooms?.[island.id] || []).filter((r) => String(r.status).toUpperCase() === 'ACTIVE');
  const placements = [];
  const seen = new Set();
  const add = (kind, items) => {
    for (const item of items || []) {
      const placement = placementOf(terrain, kind, item, regionOf);
      if (placement && !seen.has(placement.objectId)) {
        seen.add(placement.objectId);
        placements.push(placement);
      }
      if (placements.length >= 256) return;
    }
  };
  add('building', visuals.buildings);
  add('voiceRoom', rooms);
  add('decoration', visuals.decorations);
  const taken = new Set();
  for (const p of placements) {
    for (let z = p.gridPoint.z - 1; z <= p.gridPoint.z + p.footprint.height; z += 1) {
      for (let x = p.gridPoint.x - 1; x <= p.gridPoint.x + p.footprint.width; x += 1) taken.add(z * GRID + x);
    }
  }
  const plaza = [32, 37];
  const routes = [];
  for (const p of placements) {
    if (p.binding.targetType !== 'BUILDING' || routes.length >= 32) continue;
    const cells = path([p.entrance.x, p.entrance.z], plaza);
    if (cells.length < 2) continue;
    routes.push({ id: `route-${p.objectId}`.slice(0, 128), kind: 'SECONDARY', fromObjectId: p.objectId, toRegionId: 'plaza',
      width: 1, cells });
    cells.forEach((c) => taken.add(c.z * GRID + c.x));
  }
  const inventory = placements.map((p) => `${p.binding.targetType}/${p.binding.targetId}`).sort().join('\n');
  return {
    schemaVersion: 2,
    projectionVersion: 3,
    businessInventoryHash: crypto.createHash('sha256').update(`${island.id}\n${inventory}`).digest('hex'),
    planRevision: 1,
    contentHash: '',
    sceneGrammarVersion: 'scene-grammar-v4',
    compilerVersion: 'scene-compiler-v4',
    assetCatalogVersion: 'scene-assets-v4',
    seed: `vantrel-island/${island.id}`,
    grid: { width: 64, height: 64, chunkSize: 16, cellSize: 1, elevation: { minimum: 0, maximum: 12, step: 0.5 }, waterLevel: 0,
      chunkCodec: 'RLE_V1' },
    chunks: chunksOf(terrain),
    regions: REGIONS,
    routes,
    placements,
    systemScenery: scenery(island.id, terrain, taken),
    environment: environmentOf(island),
  };
}

// --- Visual surface: the terrain's tops as flat-shaded meshes, one per 16 x 16 chunk

const GROUPS = { WATER: 1, CORAL: 1, SAND: 2, GRASS: 3, PATH: 4, PLAZA: 4, DOCK: 4, ROCK: 5 };

function meshChunk(terrain, cx, cz) {
  // Runs of equal cells along each row make one quad each; quads are grouped by material group.
  const quads = new Map();
  for (let z = cz * 16; z < cz * 16 + 16; z += 1) {
    let x = cx * 16;
    while (x < cx * 16 + 16) {
      const i = z * GRID + x;
      let end = x + 1;
      while (end < cx * 16 + 16 && terrain.elevation[z * GRID + end] === terrain.elevation[i]
        && terrain.material[z * GRID + end] === terrain.material[i]) end += 1;
      const group = GROUPS[terrain.material[i]] || 3;
      if (!quads.has(group)) quads.set(group, []);
      quads.get(group).push([x, z, end, terrain.elevation[i]]);
      x = end;
    }
  }
  const groups = [...quads.keys()].sort((a, b) => a - b);
  const vertices = [];
  const indices = [];
  const table = [];
  for (const group of groups) {
    const first = indices.length;
    for (const [x0, z, x1, elevation] of quads.get(group)) {
      const base = vertices.length;
      const y = Math.round((elevation / 12) * 65535);
      for (const [x, zz] of [[x0, z], [x1, z], [x1, z + 1], [x0, z + 1]]) {
        vertices.push([Math.round((x / 64) * 65535), y, Math.round((zz / 64) * 65535), group]);
      }
      indices.push(base, base + 2, base + 1, base, base + 3, base + 2);
    }
    table.push([group, first, indices.length - first]);
  }
  const vertexOffset = 32 + 12 * groups.length;
  const bytes = Buffer.alloc(vertexOffset + 16 * vertices.length + 4 * indices.length);
  bytes.write('VTVMSH02', 0, 'ascii');
  bytes.writeUInt16LE(2, 8);
  bytes.writeUInt8(cx, 10);
  bytes.writeUInt8(cz, 11);
  bytes.writeUInt8(groups.length, 12);
  bytes.writeUInt16LE(16, 14);
  bytes.writeUInt32LE(vertices.length, 16);
  bytes.writeUInt32LE(indices.length, 20);
  bytes.writeUInt32LE(32, 24);
  bytes.writeUInt32LE(vertexOffset, 28);
  table.forEach(([group, first, count], k) => {
    bytes.writeUInt8(group, 32 + 12 * k);
    bytes.writeUInt32LE(first, 32 + 12 * k + 4);
    bytes.writeUInt32LE(count, 32 + 12 * k + 8);
  });
  vertices.forEach(([x, y, z, group], v) => {
    const at = vertexOffset + 16 * v;
    bytes.writeUInt16LE(x, at);
    bytes.writeUInt16LE(y, at + 2);
    bytes.writeUInt16LE(z, at + 4);
    bytes.writeUInt16LE(0x7fff, at + 6); // the normal, straight up
    bytes.writeUInt8(group, at + 12);
  });
  indices.forEach((index, k) => bytes.writeUInt32LE(index, vertexOffset + 16 * vertices.length + 4 * k));
  return bytes;
}

function visualSurface(projection, terrain) {
  const chunks = [];
  let total = 0;
  for (let c = 0; c < 16; c += 1) {
    const bytes = meshChunk(terrain, c % 4, Math.floor(c / 4));
    chunks.push({ x: c % 4, z: Math.floor(c / 4), contentHash: crypto.createHash('sha256').update(bytes).digest('hex'),
      byteLength: bytes.length, dataBase64: bytes.toString('base64') });
    total += bytes.length;
  }
  const framing = { targetX: 32, targetY: 2, targetZ: 33, viewHeight: 50 };
  const document = {
    schemaVersion: 2,
    sourcePlanContentHash: projection.contentHash,
    visualCompilerVersion: 'scene-visual-compiler-v2',
    assetCatalogVersion: projection.assetCatalogVersion,
    artDirectionProfile: 'vantrel-sea-glass-v2',
    chunkCodec: 'VISUAL_MESH_Q16_V2',
    framing,
    chunks: chunks.map((c) => ({ x: c.x, z: c.z, contentHash: c.contentHash })),
  };
  return {
    schemaVersion: 2,
    planRevision: projection.planRevision,
    sourceProjectionHash: projection.contentHash,
    visualCompilerVersion: 'scene-visual-compiler-v2',
    compilerArtifactSha256: COMPILER_ARTIFACT,
    assetCatalogVersion: projection.assetCatalogVersion,
    contentHash: crypto.createHash('sha256').update(canonicalText(document, false, false), 'utf8').digest('hex'),
    chunkCodec: 'VISUAL_MESH_Q16_V2',
    totalByteLength: total,
    chunks,
    artDirectionProfile: 'vantrel-sea-glass-v2',
    framing,
  };
}

// --- The island's scene world

// Compiled for islands of the versioned pipeline that were not given a projection as a whole.
function compiles(island) {
  return (island.sceneChangePipelineVersion ?? 1) === 2 && !island.sceneWorld && !island.sceneWorldWithdrawn;
}

// The island's terrain: kept in the world (store.current.sceneTerrains) so that committed edits last.
function islandTerrain(store, island) {
  const all = store.current.sceneTerrains || (store.current.sceneTerrains = {});
  if (!all[island.id]) {
    const t = generateTerrain(island.id);
    all[island.id] = { elevation: t.elevation, material: t.material, status: t.status };
  }
  return all[island.id];
}

// The state kept beside a projection given as a whole names the scene version it was published
// at; every later scene write publishes the island's projection again, so the state the bundle
// carries is always that of the island's scene version and of the projection as it is now.
function keptStateOf(island) {
  const kept = island.sceneWorldState;
  if (!kept) return null;
  const sceneVersion = island.sceneVersion ?? 0;
  if (kept.status !== 'PUBLISHED') return { ...kept, sceneVersion };
  const projection = island.sceneWorld;
  return {
    status: 'PUBLISHED',
    sceneVersion,
    planRevision: projection.planRevision,
    contentHash: projection.contentHash,
    surfaceContentHash: projection.visualSurface?.contentHash ?? kept.surfaceContentHash,
  };
}

// Compiled surfaces by projection content hash: made once, not kept in the world.
const surfaces = new Map();

/**
 * The island's scene world as it is now: {projection, state}. A projection given to the island as
 * a whole is carried as it is, with the state kept beside it (or none); otherwise the island's own
 * is compiled again when what it is compiled from changed, its plan revision moving by one exactly
 * when its content hash does. Null for an island without a scene world.
 */
function sceneWorldOf(store, island) {
  if (island.sceneWorld) return { projection: island.sceneWorld, state: keptStateOf(island) };
  if (!compiles(island)) return null;
  const terrain = islandTerrain(store, island);
  const next = compileContent(store, island, terrain);
  const previous = island.sceneWorldCompiled;
  next.planRevision = previous?.planRevision ?? 1;
  next.contentHash = projectionHash(next);
  if (previous && previous.contentHash !== next.contentHash) {
    next.planRevision = previous.planRevision + 1;
    next.contentHash = projectionHash(next);
  }
  if (!previous || previous.contentHash !== next.contentHash || previous.planRevision !== next.planRevision) {
    island.sceneWorldCompiled = { planRevision: next.planRevision, contentHash: next.contentHash };
  }
  island.planRevision = next.planRevision;
  let surface = surfaces.get(next.contentHash);
  if (!surface || surface.planRevision !== next.planRevision) {
    surface = visualSurface(next, terrain);
    surfaces.set(next.contentHash, surface);
    if (surfaces.size > 64) surfaces.delete(surfaces.keys().next().value);
  }
  const projection = { ...next, visualSurface: surface };
  const state = {
    status: 'PUBLISHED', sceneVersion: island.sceneVersion ?? 0, planRevision: next.planRevision,
    contentHash: next.contentHash, surfaceContentHash: surface.contentHash,
  };
  return { projection, state };
}

/** The plan revision a scene write of the island is fenced by (0 without a scene world). */
function planRevisionOf(store, island) {
  const world = sceneWorldOf(store, island);
  return world ? world.projection.planRevision : (island.planRevision ?? 0);
}

const clampElevation = (value) => Math.min(12, Math.max(0, value));

function cellsAround(op) {
  const cx = op.chunkX * 16 + op.cellX;
  const cz = op.chunkZ * 16 + op.cellZ;
  const cells = [];
  for (let dz = -op.radius; dz <= op.radius; dz += 1) {
    for (let dx = -op.radius; dx <= op.radius; dx += 1) {
      const x = cx + dx;
      const z = cz + dz;
      if (x >= 0 && x < GRID && z >= 0 && z < GRID && dx * dx + dz * dz <= op.radius * op.radius) cells.push(z * GRID + x);
    }
  }
  return cells;
}

// A cell raised out of the sea becomes a sandy shore; one lowered to the sea's level floods.
function setElevation(terrain, i, value) {
  terrain.elevation[i] = clampElevation(value);
  if (terrain.elevation[i] === 0) {
    terrain.material[i] = 'WATER';
    terrain.status[i] = 'WATER';
  } else if (terrain.status[i] === 'WATER') {
    terrain.material[i] = 'SAND';
    terrain.status[i] = 'WALKABLE';
  }
}

function itemById(store, islandId, id) {
  const visuals = store.current.islandVisuals?.[islandId] || { buildings: [], decorations: [] };
  return visuals.buildings.find((b) => b.id === id) || visuals.decorations.find((d) => d.id === id)
    || (store.current.islandVoiceRooms?.[islandId] || []).find((r) => r.id === id) || null;
}

/**
 * A committed world edit: the terrain operations change the island's terrain, a placement move
 * moves the object it places (its cell becomes the object's new centre, its facing the rotation).
 * The next compile then gives the next plan revision.
 */
function commitWorldEdit(store, island, operations) {
  if (!compiles(island)) return null;
  const world = sceneWorldOf(store, island);
  const terrain = islandTerrain(store, island);
  for (const op of operations) {
    if (op.op === 'terrain.raise' || op.op === 'terrain.lower') {
      const delta = (op.op === 'terrain.raise' ? 1 : -1) * op.steps * 0.5;
      for (const i of cellsAround(op)) setElevation(terrain, i, terrain.elevation[i] + delta);
    } else if (op.op === 'terrain.flatten') {
      for (const i of cellsAround(op)) setElevation(terrain, i, op.elevationSteps * 0.5);
    } else if (op.op === 'surface.paint') {
      for (const i of cellsAround(op)) {
        if (terrain.status[i] === 'WATER') continue;
        terrain.material[i] = op.material;
        terrain.status[i] = op.material === 'ROCK' ? 'BLOCKED' : 'WALKABLE';
      }
    } else if (op.op === 'placement.move') {
      const placement = world.projection.placements.find((p) => p.objectId === op.objectId);
      const item = placement ? itemById(store, island.id, placement.binding.targetId) : null;
      if (!item) continue;
      const dx = op.x - placement.gridPoint.x;
      const dz = op.z - placement.gridPoint.z;
      const center = placement.transform.center;
      item.position = { x: Math.min(1, Math.max(0, (center.x + dx) / GRID)), y: Math.min(1, Math.max(0, (center.z + dz) / GRID)) };
    }
  }
  return sceneWorldOf(store, island);
}

module.exports = { sceneWorldOf, planRevisionOf, commitWorldEdit, compiles, terrainOf, COMPILER_ARTIFACT };
