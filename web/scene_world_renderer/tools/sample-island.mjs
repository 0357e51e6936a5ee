// The sample island the page is tested and measured with: a complete scene-world projection
// (schema 2, projection version 3, every placement transformed and bound, regions, routes,
// system scenery, environment with appearance colours), hashed the way the format hashes it.
// The client's own decoder must accept it, which the C++ tests check. `largeIsland` is a stress
// input for the page only: 6000 buildings are far past what a projection may carry.

import { createHash } from 'node:crypto';
import { BUILDING_KINDS as BUILDINGS, KINDS, bindingTargetType, transformedOutline } from '../src/kinds.js';
import { seeded } from './models/geometry.mjs';

// Canonical JSON text of the format's hashes: keys sorted by UTF-16 code units, no white space.
// Every number here is written as JavaScript writes it, so the generator never makes a real number
// with a whole value (3.0 would be written "3" and hashed as an integer).
export function canonicalText(value, root = false) {
  if (Array.isArray(value)) return `[${value.map((v) => canonicalText(v)).join(',')}]`;
  if (value !== null && typeof value === 'object') {
    const keys = Object.keys(value).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    return `{${keys.map((k) => `${JSON.stringify(k)}:${root && k === 'contentHash' ? '""' : canonicalText(value[k])}`).join(',')}}`;
  }
  return JSON.stringify(value);
}

function sha256(text) {
  return createHash('sha256').update(Buffer.from(text, 'utf8')).digest('hex');
}

// The island's shape: a lobed coast, a highland to the north-west, a plaza in the middle.
function terrain() {
  const cells = [];
  for (let z = 0; z < 64; z += 1) {
    for (let x = 0; x < 64; x += 1) {
      const dx = x + 0.5 - 32;
      const dz = z + 0.5 - 33;
      const angle = Math.atan2(dz, dx);
      const radius = 24 + 2.6 * Math.sin(3 * angle + 0.6) + 1.6 * Math.sin(5 * angle - 1.2);
      const d = Math.hypot(dx, dz);
      let cell;
      if (d > radius) {
        cell = { elevation: 0, material: (x * 13 + z * 7) % 37 === 0 && d < radius + 4 ? 'CORAL' : 'WATER', status: 'WATER' };
      } else if (d > radius - 2.2) {
        cell = { elevation: 0.5, material: 'SAND', status: 'WALKABLE' };
      } else {
        const hill = Math.max(0, 1 - Math.hypot(x - 22, z - 20) / 13);
        const steps = Math.min(8, Math.floor((radius - d) / 3.5) + Math.floor(hill * 6));
        const elevation = 1 + steps * 0.5;
        const rock = hill > 0.72 && (x + z) % 3 !== 0;
        cell = { elevation, material: rock ? 'ROCK' : 'GRASS', status: rock ? 'BLOCKED' : 'WALKABLE' };
      }
      cells.push(cell);
    }
  }
  // The central plaza, flat.
  for (let z = 29; z <= 36; z += 1) {
    for (let x = 29; x <= 36; x += 1) {
      cells[z * 64 + x] = { elevation: 2, material: 'PLAZA', status: 'WALKABLE' };
    }
  }
  return cells;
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

function chunks(cells) {
  const out = [];
  for (let i = 0; i < 16; i += 1) {
    const cx = i % 4;
    const cz = Math.floor(i / 4);
    const part = [];
    for (let j = 0; j < 256; j += 1) {
      part.push(cells[(cz * 16 + Math.floor(j / 16)) * 64 + cx * 16 + (j % 16)]);
    }
    out.push({ chunkX: cx, chunkZ: cz, data: { codec: 'RLE_V1', width: 16, height: 16,
      elevationRuns: runs(part.map((c) => c.elevation)), materialRuns: runs(part.map((c) => c.material)),
      statusRuns: runs(part.map((c) => c.status)) } });
  }
  return out;
}

function region(id, purpose, preset, cx, cz, rx, rz, tags) {
  return { id, purpose, bounds: { x: cx - rx, z: cz - rz, width: 2 * rx + 1, height: 2 * rz + 1 },
    shape: { preset, centerX: cx, centerZ: cz, radiusX: rx, radiusZ: rz, rotation: 0, edgeProfile: 'SMOOTH' },
    protected: false, tags };
}

// Grid point, footprint, facing and entrance of a transformed placement (the format's rule).
function outline(kind, cx, cz, rotation, sx, sz) {
  const o = transformedOutline(kind, { center: { x: cx, z: cz }, rotationDegrees: rotation, scale: { x: sx, z: sz } });
  const midX = o.minX + Math.floor((o.maxX - o.minX) / 2);
  const midZ = o.minZ + Math.floor((o.maxZ - o.minZ) / 2);
  const entrance = { NORTH: [midX, o.minZ - 1], SOUTH: [midX, o.maxZ], EAST: [o.maxX, midZ], WEST: [o.minX - 1, midZ] }[o.facing];
  return { minX: o.minX, minZ: o.minZ, width: o.maxX - o.minX, height: o.maxZ - o.minZ, facing: o.facing, entrance };
}

function skinFor(kind, skin) {
  if (skin) return skin;
  if (BUILDINGS.has(kind)) return `building/${kind}`;
  return { VOICE_ROOM: 'voice-room-basic', TREE: 'seed/dorm-archipelago/tree', LAMP: 'seed/late-night-store/lamp',
    BENCH: 'seed/tandemo/bench', SIGN: 'seed/korvane/sign', FLOWER_PATCH: 'seed/common/flower-patch',
    CAT_BED: 'seed/cat-rescue/cat-bed', BOOK_STACK: 'seed/mist-library/books', RAIN_PUDDLE: 'seed/rain-radio/puddle' }[kind];
}

function placement(cells, kind, objectId, targetId, regionId, cx, cz, rotation, { scale = 1, skin, layer = 0, locked = false } = {}) {
  const [assetKey] = KINDS[kind];
  const targetType = bindingTargetType(kind);
  const building = BUILDINGS.has(kind) || kind === 'VOICE_ROOM';
  const sx = building ? 1 : scale;
  const o = outline(kind, cx, cz, rotation, sx, sx);
  let elevation = 0;
  for (let z = o.minZ; z < o.minZ + o.height; z += 1) {
    for (let x = o.minX; x < o.minX + o.width; x += 1) elevation = Math.max(elevation, cells[z * 64 + x].elevation);
  }
  return {
    objectKind: kind, objectId, regionId, assetKey,
    gridPoint: { x: o.minX, z: o.minZ, elevation }, facing: o.facing,
    footprint: { width: o.width, height: o.height }, entrance: { x: o.entrance[0], z: o.entrance[1] }, locked,
    binding: { targetType, targetId },
    transform: { center: { x: cx, z: cz }, rotationDegrees: rotation, scale: { x: sx, y: sx, z: sx }, skinKey: skinFor(kind, skin),
      drawLayer: building ? 0 : layer },
  };
}

// A path of 4-adjacent cells: along x first, then along z.
function path(from, to) {
  const cells = [{ x: from[0], z: from[1] }];
  let [x, z] = from;
  while (x !== to[0]) { x += x < to[0] ? 1 : -1; cells.push({ x, z }); }
  while (z !== to[1]) { z += z < to[1] ? 1 : -1; cells.push({ x, z }); }
  return cells;
}

function finish(projection) {
  const hashed = { ...projection };
  delete hashed.visualSurface;
  projection.contentHash = sha256(canonicalText(hashed, true));
  return projection;
}

export function sampleIsland() {
  const cells = terrain();
  const regions = [
    region('plaza', 'central plaza', 'PLAZA', 32, 32, 6, 6, ['social']),
    region('north-village', 'village', 'TERRACE', 32, 19, 12, 7, ['homes']),
    region('south-village', 'harbour side', 'HARBOR', 32, 46, 13, 7, ['harbour']),
    region('highland', 'highland', 'HIGHLAND', 20, 20, 8, 8, []),
    region('east-garden', 'garden', 'GARDEN', 46, 32, 7, 9, ['garden']),
    region('west-shore', 'shore', 'SHORE', 16, 36, 7, 9, []),
  ];
  const p = (...args) => placement(cells, ...args);
  // The business objects of the sample world's island isl_tinglan_0001 keep their ids, so the
  // scene world's taps name the same rooms and buildings as the game's.
  const placements = [
    p('CAMPFIRE', 'campfire-1', 'campfire-1', 'plaza', 32, 32, 180),
    p('HOUSE', 'house-1', 'house-1', 'north-village', 27, 22, 180),
    p('HOUSE', 'house-2', 'house-2', 'north-village', 33, 21, 180),
    p('DORM', 'dorm-1', 'dorm-1', 'north-village', 39, 22, 180),
    p('LIBRARY', 'library-1', 'bld_library', 'north-village', 44.5, 26, 180),
    p('RADIO_TOWER', 'radio-1', 'bld_radio', 'highland', 23, 14, 180),
    p('WORKSHOP', 'workshop-1', 'workshop-1', 'west-shore', 19.5, 30, 90),
    p('CAFE', 'cafe-1', 'bld_cafe', 'south-village', 26, 41, 0),
    p('RESCUE_CENTER', 'rescue-1', 'rescue-1', 'south-village', 20.5, 45, 0),
    p('GAME_ROOM', 'game-1', 'game-1', 'east-garden', 46.5, 36, 270),
    p('TEXT_CHAT_ROOM', 'chat-1', 'chat-1', 'south-village', 38, 42, 0),
    p('MUSIC_ROOM', 'music-1', 'music-1', 'south-village', 32, 47, 0),
    p('VOICE_ROOM', 'voice-1', 'vr_night_talk', 'east-garden', 47, 27, 270, { skin: 'voice-room-cozy' }),
    p('VOICE_ROOM', 'voice-2', 'vr_music', 'south-village', 43, 47, 0, { skin: 'voice-room-stage' }),
    p('VOICE_ROOM', 'voice-3', 'screening-room-1', 'west-shore', 15, 39, 90, { skin: 'voice-room-basic' }),
    p('TREE', 'tree-1', 'tree-1', 'plaza', 28.5, 28.5, 0, { scale: 1.5, layer: 2 }),
    p('TREE', 'tree-2', 'tree-2', 'plaza', 36.5, 28.5, 0, { scale: 1.25, layer: 2 }),
    p('LAMP', 'lamp-1', 'lamp-1', 'plaza', 29.5, 36.5, 0),
    p('LAMP', 'lamp-2', 'lamp-2', 'plaza', 35.5, 36.5, 0),
    p('BENCH', 'bench-1', 'bench-1', 'plaza', 31, 28.5, 180),
    p('SIGN', 'sign-1', 'sign-1', 'south-village', 30.5, 39.5, 0, { skin: 'seed/cs2-camp/sign' }),
    p('FLOWER_PATCH', 'flowers-1', 'flowers-1', 'east-garden', 42, 32, 0),
    p('FLOWER_PATCH', 'flowers-2', 'flowers-2', 'east-garden', 50, 32, 0),
    p('CAT_BED', 'cat-bed-1', 'cat-bed-1', 'north-village', 30, 25.5, 0),
    p('BOOK_STACK', 'books-1', 'books-1', 'north-village', 41.5, 26.5, 0),
    p('RAIN_PUDDLE', 'puddle-1', 'puddle-1', 'west-shore', 22, 37, 0),
  ];
  const plaza = [32, 37];
  const routes = [];
  for (const target of ['house-1', 'dorm-1', 'cafe-1', 'chat-1', 'music-1', 'voice-1', 'game-1', 'workshop-1']) {
    const placed = placements.find((q) => q.objectId === target);
    const start = [placed.entrance.x, placed.entrance.z];
    routes.push({ id: `route-${target}`, kind: target === 'music-1' ? 'PRIMARY' : 'SECONDARY', fromObjectId: target,
      toRegionId: 'plaza', width: target === 'music-1' ? 2 : 1, cells: path(start, plaza) });
  }
  for (const route of routes) {
    for (const cell of route.cells) {
      const i = cell.z * 64 + cell.x;
      if (cells[i].status === 'WALKABLE' && cells[i].material === 'GRASS') cells[i] = { ...cells[i], material: 'PATH' };
    }
  }
  const random = seeded(7);
  const scenery = [];
  const taken = new Set();
  for (const q of placements) {
    for (let z = q.gridPoint.z - 1; z <= q.gridPoint.z + q.footprint.height; z += 1) {
      for (let x = q.gridPoint.x - 1; x <= q.gridPoint.x + q.footprint.width; x += 1) taken.add(z * 64 + x);
    }
  }
  routes.forEach((r) => r.cells.forEach((c) => taken.add(c.z * 64 + c.x)));
  const tryScenery = (assetKey, variant, want, accept) => {
    for (let tries = 0; tries < 4000 && want > 0; tries += 1) {
      const x = 2 + Math.floor(random() * 60);
      const z = 2 + Math.floor(random() * 60);
      const cell = cells[z * 64 + x];
      if (taken.has(z * 64 + x) || !accept(cell, x, z)) continue;
      taken.add(z * 64 + x);
      const item = { assetKey };
      if (variant) item.variant = variant;
      Object.assign(item, { gridPoint: { x, z, elevation: cell.elevation }, facing: 'NORTH', footprint: { width: 1, height: 1 },
        entrance: { x, z: z - 1 } });
      scenery.push(item);
      want -= 1;
    }
  };
  const land = (cell) => cell.status === 'WALKABLE' && cell.material === 'GRASS';
  tryScenery('scenery/tree_v2', 'TREE_PINE_A', 26, land);
  tryScenery('scenery/tree_v2', 'TREE_PINE_B', 18, land);
  tryScenery('scenery/tree_v2', 'TREE_BROADLEAF_A', 22, land);
  tryScenery('scenery/rock_v2', 'ROCK_TALL_A', 6, (c) => c.material === 'GRASS' && c.elevation >= 3);
  tryScenery('scenery/rock_v2', 'ROCK_LOW_A', 8, (c) => c.material === 'SAND');
  tryScenery('scenery/reed_v2', 'REED_A', 10, (c) => c.material === 'SAND');
  tryScenery('scenery/flower_v2', 'FLOWER_A', 12, land);
  tryScenery('scenery/flower_v2', 'FLOWER_B', 12, land);
  tryScenery('scenery/coral_v2', 'CORAL_CLUSTER_A', 6, (c) => c.material === 'CORAL');
  scenery.push({ assetKey: 'structure/south_dock_v2', variant: 'DOCK_A', gridPoint: { x: 31, z: 57, elevation: 0 }, facing: 'NORTH',
    footprint: { width: 3, height: 5 }, entrance: { x: 32, z: 56 } });
  const projection = {
    schemaVersion: 2,
    projectionVersion: 3,
    businessInventoryHash: sha256('vantrel-sample-island/inventory'),
    planRevision: 12,
    contentHash: '',
    sceneGrammarVersion: 'scene-grammar-v4',
    compilerVersion: 'scene-compiler-v4',
    assetCatalogVersion: 'scene-assets-v4',
    seed: 'sample-island 汀澜屿',
    grid: { width: 64, height: 64, chunkSize: 16, cellSize: 1, elevation: { minimum: 0, maximum: 12, step: 0.5 }, waterLevel: 0,
      chunkCodec: 'RLE_V1' },
    chunks: chunks(cells),
    regions,
    routes,
    placements,
    systemScenery: scenery,
    environment: { timeOfDay: 'DAY', weather: 'CLEAR', lightDirection: 'NORTHWEST', shadow: 'SOFT', palette: 'SEA_GLASS',
      appearance: { schemaVersion: 1, sea: '#1F7A99', shallows: '#63C6C2', grass: '#8CC474', sand: '#EBDDB0', stone: '#9A9A94',
        path: '#D6C29A', foliage: '#4F8C55', roof: '#C2573F', facade: '#F4ECDD' } },
  };
  return finish(projection);
}

// `count` buildings in a jittered lattice over the sample island's land: a stress input.
export function largeIsland(count = 6000) {
  const island = sampleIsland();
  const random = seeded(11);
  const kinds = [...BUILDINGS];
  const placements = [];
  for (let i = 0; i < count; i += 1) {
    const kind = kinds[i % kinds.length];
    const x = 8 + random() * 48;
    const z = 8 + random() * 48;
    placements.push({ objectKind: kind, objectId: `b-${i}`, regionId: 'plaza', assetKey: KINDS[kind][0],
      gridPoint: { x: Math.floor(x), z: Math.floor(z), elevation: 1 }, facing: 'SOUTH', footprint: { width: 1, height: 1 },
      entrance: { x: Math.floor(x), z: Math.floor(z) + 1 }, locked: false, binding: { targetType: 'BUILDING', targetId: `b-${i}` },
      transform: { center: { x, z }, rotationDegrees: 180, scale: { x: 0.25, y: 1, z: 0.25 }, skinKey: `building/${kind}`, drawLayer: 0 } });
  }
  island.placements = placements;
  island.routes = [];
  island.planRevision = 13;
  return finish(island);
}
