// The scene visual compiler: turns the terrain grid of a projection into flat-shaded mesh
// buffers, one per 16 × 16 chunk. Each cell is a column: its top at the cell's height and, where a
// neighbour is lower, a wall down to it. Pure and deterministic; runs in the compiler worker and,
// where workers are unavailable, on the page itself.

export const COMPILER_VERSION = 'vantrel-scene-visual-compiler-1';

const GRID = 64;
const WATER = 0;
const UP = [0, 1, 0];
// A cell's four sides: the neighbour's offset, the wall's two ends from the cell's corner, and
// its outward normal.
const SIDES = [
  [0, -1, 1, 0, 0, 0, [0, 0, -1]],
  [0, 1, 0, 1, 1, 1, [0, 0, 1]],
  [-1, 0, 0, 0, 0, 1, [-1, 0, 0]],
  [1, 0, 1, 1, 1, 0, [1, 0, 0]],
];

function hash(x, z) {
  let h = (x * 374761393 + z * 668265263) >>> 0;
  h = Math.imul(h ^ (h >>> 13), 1274126177) >>> 0;
  return ((h ^ (h >>> 16)) >>> 0) / 4294967296;
}

function isLand(grid, x, z) {
  return x >= 0 && z >= 0 && x < GRID && z < GRID && grid.status[z * GRID + x] !== WATER;
}

// How far (in cells, at most 4) a water cell is from land: the sea floor shelves down with it.
function shore(grid, x, z) {
  let best = 4;
  for (let dz = -3; dz <= 3; dz += 1) {
    for (let dx = -3; dx <= 3; dx += 1) {
      if (isLand(grid, x + dx, z + dz)) best = Math.min(best, Math.max(Math.abs(dx), Math.abs(dz)));
    }
  }
  return best;
}

function cellTop(grid, heights, shores, i) {
  if (grid.status[i] === WATER) {
    return heights.seaFloor * (0.35 + 0.65 * Math.min(3, shores[i]) / 3);
  }
  return heights.landBase + grid.elevation[i] * heights.elevationScale;
}

// Each cell's distance from the shore and the height of its top, read once for all the chunks
// of a compile: every cell is asked for them by itself and by its four neighbours.
export function terrainField(input) {
  const { grid, heights } = input;
  const shores = new Uint8Array(GRID * GRID);
  const tops = new Float64Array(GRID * GRID);
  for (let z = 0; z < GRID; z += 1) {
    for (let x = 0; x < GRID; x += 1) {
      const i = z * GRID + x;
      shores[i] = grid.status[i] === WATER ? shore(grid, x, z) : 0;
      tops[i] = cellTop(grid, heights, shores, i);
    }
  }
  const top = (x, z) => (x < 0 || z < 0 || x >= GRID || z >= GRID ? heights.seaFloor : tops[z * GRID + x]);
  return { shores, top };
}

// input: { grid: {elevation, material, status}, heights: {landBase, elevationScale, seaFloor},
//          palette: {tops: [[r, g, b] per material], walls: [[r, g, b] per material],
//                    shallowFloor: [r, g, b], deepFloor: [r, g, b]} }
export function compileChunk(input, chunkIndex, field = terrainField(input)) {
  const { grid, palette } = input;
  const { shores, top } = field;
  const cx0 = (chunkIndex % 4) * 16;
  const cz0 = Math.floor(chunkIndex / 4) * 16;
  // At most a top and four walls per cell, six vertices each; cut to what was written.
  const capacity = 16 * 16 * 5 * 18;
  const positions = new Float32Array(capacity);
  const normals = new Float32Array(capacity);
  const colors = new Float32Array(capacity);
  let used = 0;
  // Two triangles a, b, c and a, c, d of one face, with its normal and colour.
  const quad = (ax, ay, az, bx, by, bz, cx, cy, cz, dx, dy, dz, n, color) => {
    positions.set([ax, ay, az, bx, by, bz, cx, cy, cz, ax, ay, az, cx, cy, cz, dx, dy, dz], used);
    for (let k = 0; k < 18; k += 3) {
      normals[used + k] = n[0];
      normals[used + k + 1] = n[1];
      normals[used + k + 2] = n[2];
      colors[used + k] = color[0];
      colors[used + k + 1] = color[1];
      colors[used + k + 2] = color[2];
    }
    used += 18;
  };
  for (let z = cz0; z < cz0 + 16; z += 1) {
    for (let x = cx0; x < cx0 + 16; x += 1) {
      const i = z * GRID + x;
      const water = grid.status[i] === WATER;
      const m = water ? (grid.material[i] === 7 ? 7 : 0) : grid.material[i];
      const h = top(x, z);
      const shade = 0.94 + hash(x, z) * 0.1;
      let base = palette.tops[m] ?? palette.tops[1];
      if (water && m === 0) {
        const t = Math.min(4, shores[i]) / 4;
        base = [0, 1, 2].map((k) => palette.shallowFloor[k] * (1 - t) + palette.deepFloor[k] * t);
      }
      const color = [base[0] * shade, base[1] * shade, base[2] * shade];
      quad(x, h, z, x, h, z + 1, x + 1, h, z + 1, x + 1, h, z, UP, color);
      const wall = palette.walls[m] ?? palette.walls[1];
      for (const [ox, oz, px, pz, qx, qz, n] of SIDES) {
        const low = top(x + ox, z + oz);
        if (low < h - 1e-6) {
          const wallShade = 0.86 + 0.08 * hash(x + 17, z + 31);
          const wc = [wall[0] * wallShade, wall[1] * wallShade, wall[2] * wallShade];
          quad(x + px, h, z + pz, x + px, low, z + pz, x + qx, low, z + qz, x + qx, h, z + qz, n, wc);
        }
      }
    }
  }
  return {
    chunk: chunkIndex,
    positions: positions.slice(0, used),
    normals: normals.slice(0, used),
    colors: colors.slice(0, used),
  };
}

export function compileChunks(input, chunkIndices) {
  const field = terrainField(input);
  return chunkIndices.map((index) => compileChunk(input, index, field));
}
