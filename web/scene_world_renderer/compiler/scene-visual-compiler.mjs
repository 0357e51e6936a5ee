// The scene visual compiler: turns the terrain grid of a projection into flat-shaded mesh
// buffers, one per 16 × 16 chunk. Each cell is a column: its top at the cell's height and, where a
// neighbour is lower, a wall down to it. Pure and deterministic; runs in the compiler worker and,
// where workers are unavailable, on the page itself.

export const COMPILER_VERSION = 'vantrel-scene-visual-compiler-1';

const GRID = 64;
const WATER = 0;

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

function top(grid, heights, x, z) {
  if (x < 0 || z < 0 || x >= GRID || z >= GRID) {
    return heights.seaFloor;
  }
  const i = z * GRID + x;
  if (grid.status[i] === WATER) {
    return heights.seaFloor * (0.35 + 0.65 * Math.min(3, shore(grid, x, z)) / 3);
  }
  return heights.landBase + grid.elevation[i] * heights.elevationScale;
}

// input: { grid: {elevation, material, status}, heights: {landBase, elevationScale, seaFloor},
//          palette: {tops: [[r, g, b] per material], walls: [[r, g, b] per material],
//                    shallowFloor: [r, g, b], deepFloor: [r, g, b]} }
export function compileChunk(input, chunkIndex) {
  const { grid, heights, palette } = input;
  const cx0 = (chunkIndex % 4) * 16;
  const cz0 = Math.floor(chunkIndex / 4) * 16;
  const positions = [];
  const normals = [];
  const colors = [];
  const quad = (a, b, c, d, n, color) => {
    for (const p of [a, b, c, a, c, d]) {
      positions.push(p[0], p[1], p[2]);
      normals.push(n[0], n[1], n[2]);
      colors.push(color[0], color[1], color[2]);
    }
  };
  for (let z = cz0; z < cz0 + 16; z += 1) {
    for (let x = cx0; x < cx0 + 16; x += 1) {
      const i = z * GRID + x;
      const water = grid.status[i] === WATER;
      const m = water ? (grid.material[i] === 7 ? 7 : 0) : grid.material[i];
      const h = top(grid, heights, x, z);
      const shade = 0.94 + hash(x, z) * 0.1;
      let base = palette.tops[m] ?? palette.tops[1];
      if (water && m === 0) {
        const t = Math.min(4, shore(grid, x, z)) / 4;
        base = [0, 1, 2].map((k) => palette.shallowFloor[k] * (1 - t) + palette.deepFloor[k] * t);
      }
      const color = [base[0] * shade, base[1] * shade, base[2] * shade];
      quad([x, h, z], [x, h, z + 1], [x + 1, h, z + 1], [x + 1, h, z], [0, 1, 0], color);
      const wall = palette.walls[m] ?? palette.walls[1];
      const sides = [
        [x, z - 1, [x + 1, z], [x, z], [0, 0, -1]],
        [x, z + 1, [x, z + 1], [x + 1, z + 1], [0, 0, 1]],
        [x - 1, z, [x, z], [x, z + 1], [-1, 0, 0]],
        [x + 1, z, [x + 1, z + 1], [x + 1, z], [1, 0, 0]],
      ];
      for (const [nx, nz, p, q, n] of sides) {
        const low = top(grid, heights, nx, nz);
        if (low < h - 1e-6) {
          const wallShade = 0.86 + 0.08 * hash(x + 17, z + 31);
          const wc = [wall[0] * wallShade, wall[1] * wallShade, wall[2] * wallShade];
          quad([p[0], h, p[1]], [p[0], low, p[1]], [q[0], low, q[1]], [q[0], h, q[1]], n, wc);
        }
      }
    }
  }
  return {
    chunk: chunkIndex,
    positions: new Float32Array(positions),
    normals: new Float32Array(normals),
    colors: new Float32Array(colors),
  };
}

export function compileChunks(input, chunkIndices) {
  return chunkIndices.map((index) => compileChunk(input, index));
}
