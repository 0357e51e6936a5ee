// The 64 × 64 terrain grid of a projection: decoded from its 16 run-length chunks into flat
// arrays (cell (x, z) at z × 64 + x), with the heights the scene is drawn at.

export const GRID = 64;
export const MATERIALS = ['WATER', 'GRASS', 'SAND', 'ROCK', 'PATH', 'PLAZA', 'DOCK', 'CORAL'];
export const STATUSES = ['WATER', 'WALKABLE', 'BLOCKED'];
export const STATUS_WATER = 0;
export const STATUS_BLOCKED = 2;

// World height of a land cell's top; water cells are drawn as sea floor under the water surface.
export const ELEVATION_SCALE = 0.5;
export const LAND_BASE = 0.2;
export const WATER_SURFACE = 0.1;
export const SEA_FLOOR = -0.55;

export function landHeight(elevation) {
  return LAND_BASE + elevation * ELEVATION_SCALE;
}

function expandRuns(runs, decode, out, chunkX, chunkZ) {
  let j = 0;
  for (const run of runs ?? []) {
    const value = decode(run.value);
    for (let k = 0; k < run.length && j < 256; k += 1, j += 1) {
      const x = chunkX * 16 + (j % 16);
      const z = chunkZ * 16 + Math.floor(j / 16);
      out[z * GRID + x] = value;
    }
  }
}

export function decodeGrid(projection) {
  const elevation = new Float32Array(GRID * GRID);
  const material = new Uint8Array(GRID * GRID);
  const status = new Uint8Array(GRID * GRID);
  for (const chunk of projection.chunks ?? []) {
    const { chunkX, chunkZ, data } = chunk;
    expandRuns(data.elevationRuns, (v) => Number(v), elevation, chunkX, chunkZ);
    expandRuns(data.materialRuns, (v) => Math.max(0, MATERIALS.indexOf(v)), material, chunkX, chunkZ);
    expandRuns(data.statusRuns, (v) => Math.max(0, STATUSES.indexOf(v)), status, chunkX, chunkZ);
  }
  return { elevation, material, status };
}

export function copyGrid(grid) {
  return { elevation: grid.elevation.slice(), material: grid.material.slice(), status: grid.status.slice() };
}

export function cellIndex(x, z) {
  return z * GRID + x;
}

export function inGrid(x, z) {
  return Number.isInteger(x) && Number.isInteger(z) && x >= 0 && z >= 0 && x < GRID && z < GRID;
}

// Height of the ground at a world point (x, z in 0..64), water cells at the water surface.
export function groundHeight(grid, x, z) {
  const cx = Math.min(GRID - 1, Math.max(0, Math.floor(x)));
  const cz = Math.min(GRID - 1, Math.max(0, Math.floor(z)));
  const i = cellIndex(cx, cz);
  return grid.status[i] === STATUS_WATER ? WATER_SURFACE : landHeight(grid.elevation[i]);
}

export function cellTop(grid, x, z) {
  const i = cellIndex(x, z);
  return grid.status[i] === STATUS_WATER ? SEA_FLOOR : landHeight(grid.elevation[i]);
}
