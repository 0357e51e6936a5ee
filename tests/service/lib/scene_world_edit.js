'use strict';
// World edits of an island's scene world: the scene-world projection an island may carry (given by
// the control API from the client's projection fixture), its canonical content hash, the edit
// operations of a scene patch applied to its terrain and placements, and the patch and version
// objects of the scene-patch routes (routes/scene_patches.js).
//
// The content hash is the SHA-256 of the projection's canonical JSON text (keys sorted by UTF-16
// code units at every depth, the root's "contentHash" written as "", no "visualSurface"), numbers
// in the kind the client reads them: what JSON.stringify writes as an integer is one.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { ApiError } = require('./http');

const FIXTURE = path.join(__dirname, '..', '..', 'fixtures', 'scene_world', 'projection_plain.json');
// The editable form: projection version 3, whose placements carry free transforms.
const EDITABLE_FIXTURE = path.join(__dirname, '..', '..', 'fixtures', 'scene_world', 'projection_full.json');

function realText(value) {
  const [mantissa, exponent] = value.toExponential().split('e');
  const sign = value < 0 ? '-' : '';
  const digits = mantissa.replace('-', '').replace('.', '');
  const sci = Number(exponent);
  const magnitude = Math.abs(value);
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    if (sci < 0) return `${sign}0.${'0'.repeat(-sci - 1)}${digits}`;
    if (sci >= digits.length - 1) return `${sign}${digits}${'0'.repeat(sci - (digits.length - 1))}.0`;
    return `${sign}${digits.slice(0, sci + 1)}.${digits.slice(sci + 1)}`;
  }
  const tail = digits.length > 1 ? `.${digits.slice(1)}` : '';
  return `${sign}${digits[0]}${tail}e${sci < 0 ? '-' : '+'}${Math.abs(sci)}`;
}

// `sorted` false keeps each object's keys in their own order (the visual surface's hash document).
function canonicalText(value, root = false, sorted = true) {
  if (value === null) return 'null';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) throw new Error('non-finite number');
    return Number.isInteger(value) ? String(value) : realText(value);
  }
  if (typeof value === 'string') return JSON.stringify(value);
  if (Array.isArray(value)) return `[${value.map((v) => canonicalText(v, false, sorted)).join(',')}]`;
  const keys = sorted ? Object.keys(value).sort() : Object.keys(value); // sorted: by UTF-16 code units
  return `{${keys.map((k) => `${JSON.stringify(k)}:${root && k === 'contentHash' ? '""' : canonicalText(value[k], false, sorted)}`).join(',')}}`;
}

function projectionHash(projection) {
  const hashed = { ...projection };
  delete hashed.visualSurface;
  return crypto.createHash('sha256').update(canonicalText(hashed, true), 'utf8').digest('hex');
}

// --- Terrain runs

function expand(runs) {
  const out = [];
  for (const run of runs) for (let i = 0; i < run.length; i += 1) out.push(run.value);
  return out;
}

function encode(values) {
  const runs = [];
  for (const value of values) {
    const last = runs[runs.length - 1];
    if (last && last.value === value) last.length += 1;
    else runs.push({ value, length: 1 });
  }
  return runs;
}

// The 64 x 64 grid's elevation and material of every cell, edited in place, written back after.
function gridOf(projection) {
  const elevation = new Array(4096);
  const material = new Array(4096);
  projection.chunks.forEach((chunk) => {
    const e = expand(chunk.data.elevationRuns);
    const m = expand(chunk.data.materialRuns);
    for (let j = 0; j < 256; j += 1) {
      const index = (chunk.chunkZ * 16 + Math.floor(j / 16)) * 64 + chunk.chunkX * 16 + (j % 16);
      elevation[index] = e[j];
      material[index] = m[j];
    }
  });
  return { elevation, material };
}

function writeGrid(projection, grid) {
  projection.chunks.forEach((chunk) => {
    const e = [];
    const m = [];
    for (let j = 0; j < 256; j += 1) {
      const index = (chunk.chunkZ * 16 + Math.floor(j / 16)) * 64 + chunk.chunkX * 16 + (j % 16);
      e.push(grid.elevation[index]);
      m.push(grid.material[index]);
    }
    chunk.data.elevationRuns = encode(e);
    chunk.data.materialRuns = encode(m);
  });
}

function cellsAround(op) {
  const cx = op.chunkX * 16 + op.cellX;
  const cz = op.chunkZ * 16 + op.cellZ;
  const cells = [];
  for (let dz = -op.radius; dz <= op.radius; dz += 1) {
    for (let dx = -op.radius; dx <= op.radius; dx += 1) {
      const x = cx + dx;
      const z = cz + dz;
      if (x >= 0 && x < 64 && z >= 0 && z < 64 && dx * dx + dz * dz <= op.radius * op.radius) cells.push(z * 64 + x);
    }
  }
  return cells;
}

const clampElevation = (value) => Math.min(12, Math.max(0, value));

/** The projection after the operations, at the next plan revision with its new content hash. */
function applyOperations(projection, operations) {
  const next = structuredClone(projection);
  const grid = gridOf(next);
  for (const op of operations) {
    if (op.op === 'terrain.raise' || op.op === 'terrain.lower') {
      const delta = (op.op === 'terrain.raise' ? 1 : -1) * op.steps * 0.5;
      for (const i of cellsAround(op)) grid.elevation[i] = clampElevation(grid.elevation[i] + delta);
    } else if (op.op === 'terrain.flatten') {
      for (const i of cellsAround(op)) grid.elevation[i] = clampElevation(op.elevationSteps * 0.5);
    } else if (op.op === 'surface.paint') {
      for (const i of cellsAround(op)) grid.material[i] = op.material;
    } else if (op.op === 'placement.move') {
      const placement = (next.placements || []).find((p) => p.objectId === op.objectId);
      if (!placement) throw new ApiError(422, 'SCENE_WORLD_PLACEMENT_NOT_FOUND', 'No such placement.');
      const dx = op.x - placement.gridPoint.x;
      const dz = op.z - placement.gridPoint.z;
      placement.gridPoint = { ...placement.gridPoint, x: op.x, z: op.z };
      if (placement.entrance) placement.entrance = { x: placement.entrance.x + dx, z: placement.entrance.z + dz };
      placement.facing = op.facing;
    }
  }
  writeGrid(next, grid);
  next.planRevision += 1;
  next.contentHash = projectionHash(next);
  return next;
}

// --- Operations as the service takes them

const CELL_KEYS = ['chunkX', 'chunkZ', 'cellX', 'cellZ', 'radius'];
const KINDS = {
  'terrain.raise': [...CELL_KEYS, 'steps'],
  'terrain.lower': [...CELL_KEYS, 'steps'],
  'terrain.flatten': [...CELL_KEYS, 'elevationSteps'],
  'surface.paint': [...CELL_KEYS, 'material'],
  'placement.move': ['objectId', 'x', 'z', 'facing'],
};

function invalid(message) {
  return new ApiError(422, 'SCENE_PATCH_INVALID', message);
}

/** The operations of a create request, each with its keys in canonical order. */
function readOperations(value) {
  if (!Array.isArray(value) || value.length < 1 || value.length > 16) throw invalid('operations must hold 1 to 16 operations.');
  if (Buffer.byteLength(JSON.stringify(value)) > 2048) throw invalid('operations are too large.');
  return value.map((op) => {
    const keys = op && typeof op === 'object' ? KINDS[op.op] : undefined;
    if (!keys || Object.keys(op).length !== keys.length + 1 || !keys.every((k) => k in op)) {
      throw invalid('Unknown or malformed operation.');
    }
    return Object.fromEntries(['op', ...keys].map((k) => [k, op[k]]));
  });
}

// --- Patch and version objects

function patchObject(patch) {
  return {
    id: patch.id,
    islandId: patch.islandId,
    creatorMemberId: patch.creatorMemberId,
    source: 'MANUAL',
    title: patch.title,
    prompt: null,
    summary: null,
    status: patch.status,
    operations: patch.operations,
    preview: {
      operationCount: patch.operations.length,
      operations: patch.operations.map((op) => ({ op: op.op })),
      valid: true,
      riskLevel: 'low',
    },
    validation: { valid: true, riskLevel: 'low', warnings: [], blockedReasons: [] },
    baseSceneVersion: patch.baseSceneVersion,
    operationSchemaVersion: 4,
    expectedPlanRevision: patch.expectedPlanRevision,
    createdAt: patch.createdAt,
    updatedAt: patch.updatedAt,
  };
}

function patchesOf(store) {
  return store.current.scenePatches || (store.current.scenePatches = {});
}

/** The island's committed versions, oldest first. */
function versionsOf(store, islandId) {
  const all = store.current.sceneWorldVersions || (store.current.sceneWorldVersions = {});
  return all[islandId] || (all[islandId] = []);
}

/** Records a committed state of the island's world after the last one: {id, createdByMemberId, source, title, patchId, createdAt}. */
function recordVersion(store, islandId, { id, createdByMemberId, source, title, patchId, createdAt }) {
  const versions = versionsOf(store, islandId);
  const version = {
    id,
    islandId,
    versionNumber: versions.length + 1,
    createdByMemberId,
    source,
    kind: 'COMMITTED_STATE',
    title,
    patchId,
    snapshotSchemaVersion: 8,
    parentVersionId: versions.length ? versions[versions.length - 1].id : null,
    restoredFromVersionId: null,
    createdAt,
  };
  versions.push(version);
  return version;
}

// --- Control

/**
 * publish {islandId, editable, bindings}: the island carries the projection fixture (its plan
 * revision becomes the island's), the version-3 one when `editable`; `bindings` maps the fixture's
 * business target ids to the island's own objects.
 * advance {islandId}: another editor's commit: the next scene version and plan revision, so that a
 * write prepared before gets a real version conflict.
 */
function control(store, action, body) {
  const island = store.island(body.islandId);
  if (!island) throw new Error('Unknown islandId.');
  if (action === 'publish') {
    const projection = JSON.parse(fs.readFileSync(body.editable === true ? EDITABLE_FIXTURE : FIXTURE, 'utf8'));
    // Its visual surface names the projection it was compiled from, which the bindings change.
    if (body.editable === true) delete projection.visualSurface;
    const bindings = body.bindings && typeof body.bindings === 'object' ? body.bindings : {};
    for (const placement of projection.placements || []) {
      const target = placement.binding && bindings[placement.binding.targetId];
      if (typeof target === 'string') placement.binding.targetId = target;
    }
    projection.contentHash = projectionHash(projection);
    island.sceneWorld = projection;
    island.planRevision = projection.planRevision;
    return { planRevision: island.planRevision, contentHash: projection.contentHash };
  }
  const compiler = require('./scene_world_compiler');
  if (action === 'advance') {
    island.sceneVersion = (island.sceneVersion ?? 0) + 1;
    if (compiler.compiles(island)) {
      compiler.commitWorldEdit(store, island, [
        { op: 'terrain.raise', chunkX: 0, chunkZ: 0, cellX: 0, cellZ: 0, radius: 0, steps: 1 },
      ]);
    } else if (island.sceneWorld) {
      island.sceneWorld = applyOperations(island.sceneWorld, [
        { op: 'terrain.raise', chunkX: 0, chunkZ: 0, cellX: 0, cellZ: 0, radius: 0, steps: 1 },
      ]);
      island.planRevision = island.sceneWorld.planRevision;
    } else {
      island.planRevision = (island.planRevision ?? 0) + 1;
    }
    return { sceneVersion: island.sceneVersion, planRevision: island.planRevision };
  }
  if (action === 'reshape') {
    // Another geometry under the same scene version: a publication the client must refuse.
    if (compiler.compiles(island)) {
      const world = compiler.commitWorldEdit(store, island, [
        { op: 'terrain.raise', chunkX: 0, chunkZ: 0, cellX: 1, cellZ: 0, radius: 0, steps: 1 },
      ]);
      return { sceneVersion: island.sceneVersion ?? 0, planRevision: world.projection.planRevision };
    }
    if (!island.sceneWorld) throw new Error('The island has no scene world.');
    island.sceneWorld = applyOperations(island.sceneWorld, [
      { op: 'terrain.raise', chunkX: 0, chunkZ: 0, cellX: 1, cellZ: 0, radius: 0, steps: 1 },
    ]);
    island.planRevision = island.sceneWorld.planRevision;
    return { sceneVersion: island.sceneVersion ?? 0, planRevision: island.planRevision };
  }
  throw new Error(`Unknown action ${action}.`);
}

module.exports = {
  recordVersion,
  canonicalText,
  projectionHash,
  applyOperations,
  readOperations,
  patchObject,
  patchesOf,
  versionsOf,
  control,
};
