'use strict';
// The stand-in for the service's assisted generation: a deterministic generator that turns an idea
// (prompt, mode, scope) and the island's scene-world projection into a candidate projection that
// differs from it: another time of day, weather and palette, and terrain raised and repainted
// inside the scope (three spots across the island for a whole-island idea). Same inputs, same
// candidate. The candidate travels as {projection (without "visualSurface"), environment (the
// projection's own), surface (the visual surface, schema 2, re-bound to the new projection)}.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const edit = require('./scene_world_edit');

// The base of islands that carry no projection of their own, and the surface of those whose own is
// not of schema 2.
const FALLBACK = path.join(__dirname, '..', '..', 'fixtures', 'scene_world', 'projection_full.json');

const TIMES = ['DAWN', 'DAY', 'DUSK', 'NIGHT'];
const WEATHERS = ['CLEAR', 'MIST', 'OVERCAST'];
const PALETTES = ['SEA_GLASS', 'WARM', 'COOL'];
const MATERIALS = ['GRASS', 'SAND', 'ROCK', 'PLAZA'];

let fallback = null;
function fallbackProjection() {
  if (!fallback) fallback = JSON.parse(fs.readFileSync(FALLBACK, 'utf8'));
  return structuredClone(fallback);
}

/** The projection an idea starts from: the island's own (given or compiled), else the fallback fixture. */
function baseProjection(island, store) {
  const world = store ? require('./scene_world_compiler').sceneWorldOf(store, island) : null;
  if (world) return structuredClone(world.projection);
  return island.sceneWorld ? structuredClone(island.sceneWorld) : fallbackProjection();
}

function pick(list, byte, avoid) {
  const choices = list.filter((item) => item !== avoid);
  return choices[byte % choices.length];
}

const clampCell = (value) => Math.min(63, Math.max(0, Math.round(value)));

function at(x, z, radius, fields) {
  return { chunkX: Math.floor(x / 16), chunkZ: Math.floor(z / 16), cellX: x % 16, cellZ: z % 16, radius, ...fields };
}

// The spots the idea reshapes: [x, z, radius] in grid cells.
function spotsOf(projection, mode, scope, digest) {
  if (mode === 'LOCAL' && scope.type === 'RADIUS') {
    return [[clampCell(scope.x), clampCell(scope.z), Math.max(1, Math.round(scope.radius) - 1)]];
  }
  if (mode === 'LOCAL') {
    const region = (projection.regions || []).find((r) => r.id === scope.regionId);
    const b = region ? region.bounds : { x: 24, z: 24, width: 16, height: 16 };
    const radius = Math.max(1, Math.min(6, Math.floor(Math.min(b.width, b.height) / 2) - 1));
    return [[clampCell(b.x + b.width / 2), clampCell(b.z + b.height / 2), radius]];
  }
  return [0, 1, 2].map((i) => [8 + (digest[2 * i] % 48), 8 + (digest[2 * i + 1] % 48), 3 + (digest[6 + i] % 3)]);
}

/** The visual surface bound to `projection` (its plan revision and content hash). */
function surfaceFor(projection, surface) {
  const bound = structuredClone(surface);
  bound.planRevision = projection.planRevision;
  bound.sourceProjectionHash = projection.contentHash;
  bound.assetCatalogVersion = projection.assetCatalogVersion;
  const document = {
    schemaVersion: bound.schemaVersion,
    sourcePlanContentHash: projection.contentHash,
    visualCompilerVersion: bound.visualCompilerVersion,
    assetCatalogVersion: bound.assetCatalogVersion,
    artDirectionProfile: bound.artDirectionProfile,
    chunkCodec: bound.chunkCodec,
    framing: {
      targetX: bound.framing.targetX,
      targetY: bound.framing.targetY,
      targetZ: bound.framing.targetZ,
      viewHeight: bound.framing.viewHeight,
    },
    chunks: bound.chunks.map((c) => ({ x: c.x, z: c.z, contentHash: c.contentHash })),
  };
  bound.contentHash = crypto.createHash('sha256').update(edit.canonicalText(document, false, false), 'utf8').digest('hex');
  return bound;
}

/**
 * The candidate of an idea on `base` (a projection, which is not changed): {projection,
 * environment, surface}, the projection at the next plan revision.
 */
function generateCandidate(base, { prompt, mode, scope }) {
  const digest = crypto
    .createHash('sha256')
    .update(`${prompt}\n${mode}\n${JSON.stringify(scope ?? null)}\n${base.contentHash}`, 'utf8')
    .digest();
  const source = structuredClone(base);
  const ownSurface = source.visualSurface;
  delete source.visualSurface;
  const environment = source.environment;
  environment.timeOfDay = pick(TIMES, digest[10], environment.timeOfDay);
  environment.weather = pick(WEATHERS, digest[11]);
  environment.palette = pick(PALETTES, digest[12]);
  if (typeof source.seed === 'string' && source.seed.length > 128) source.seed = source.seed.slice(0, 128);

  const operations = [];
  spotsOf(source, mode, scope, digest).forEach(([x, z, radius], i) => {
    operations.push({ op: 'terrain.raise', ...at(x, z, radius, { steps: 1 + (digest[13 + i] % 2) }) });
    operations.push({ op: 'surface.paint', ...at(x, z, Math.max(0, radius - 1), { material: pick(MATERIALS, digest[16 + i]) }) });
  });
  const projection = edit.applyOperations(source, operations);
  const surface = surfaceFor(
    projection,
    ownSurface && ownSurface.schemaVersion === 2 ? ownSurface : fallbackProjection().visualSurface,
  );
  return { projection, environment: structuredClone(projection.environment), surface };
}

module.exports = { baseProjection, generateCandidate, surfaceFor };
