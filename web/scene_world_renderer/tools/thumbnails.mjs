// Pre-rendered landmark thumbnails for the archipelago map: each landmark model seen as the map
// draws its miniatures (grid turned 45°, 28° above the horizon, orthographic), on a transparent
// square the map scales onto the object's footprint. The square's side is S grid units with
//   S = 1.2 × max((w + d) / √2, (w + d) × sin 28° / √2 + h × cos 28°)
// for the footprint w × d and the height h, and the footprint's centre on the ground sits
// (h × cos 28° / (2S) + 0.5) of the side from the top: the map anchors the picture by exactly
// these numbers. Same model, same bytes: a software rasterizer, 4 × 4 samples a pixel, and PNG
// through node's zlib.

import { deflateSync } from 'node:zlib';

export const THUMBNAIL_SIZE = 128;
export const YAW_DEGREES = 45;
export const PITCH_DEGREES = 28;
const SAMPLES = 4;
const SINE = Math.sin((PITCH_DEGREES * Math.PI) / 180);
const COSINE = Math.cos((PITCH_DEGREES * Math.PI) / 180);
const LIGHT = normalise([-0.45, 0.8, 0.35]); // from the upper left of the picture

function normalise(v) {
  const l = Math.hypot(v[0], v[1], v[2]);
  return l > 0 ? [v[0] / l, v[1] / l, v[2] / l] : [0, 1, 0];
}

function toSrgb(linear) {
  const c = Math.min(1, Math.max(0, linear));
  return c <= 0.0031308 ? c * 12.92 : 1.055 * c ** (1 / 2.4) - 0.055;
}

// The side of the square in grid units, for a footprint and a height.
export function thumbnailSide(width, depth, height) {
  return 1.2 * Math.max((width + depth) / Math.SQRT2, ((width + depth) * SINE) / Math.SQRT2 + height * COSINE);
}

// RGBA pixels (row-major, premultiplied nowhere) of a model built by `ModelBuilder`.
export function renderThumbnail(builder, footprint, height, size = THUMBNAIL_SIZE) {
  const side = thumbnailSide(footprint[0], footprint[1], height);
  const n = size * SAMPLES;
  const scale = n / side;
  const anchorY = ((height * COSINE) / (2 * side) + 0.5) * n;
  const project = ([x, y, z]) => [
    n / 2 + ((x - z) / Math.SQRT2) * scale,
    anchorY + (((x + z) * SINE) / Math.SQRT2 - y * COSINE) * scale,
    ((x + z) / Math.SQRT2) * COSINE + y * SINE, // larger is nearer the viewer
  ];
  const depth = new Float64Array(n * n).fill(-Infinity);
  const colour = new Float64Array(n * n * 3);
  const order = (key) => (Number.isInteger(key) ? key : -1);
  for (const [material, triangles] of [...builder.triangles.entries()].sort((a, b) => order(a[0]) - order(b[0]))) {
    // A part added without a material draws in the neutral grey a viewer gives it.
    const m = builder.materials[material] ?? { color: [0.5, 0.5, 0.5] };
    const emissive = m.emissive ?? [0, 0, 0];
    for (const tri of triangles) {
      const e1 = [tri[1][0] - tri[0][0], tri[1][1] - tri[0][1], tri[1][2] - tri[0][2]];
      const e2 = [tri[2][0] - tri[0][0], tri[2][1] - tri[0][1], tri[2][2] - tri[0][2]];
      const normal = normalise([e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]]);
      const light = 0.58 + 0.42 * Math.max(0, normal[0] * LIGHT[0] + normal[1] * LIGHT[1] + normal[2] * LIGHT[2]);
      const rgb = m.color.map((c, k) => c * light + emissive[k] * 0.6);
      fill(project(tri[0]), project(tri[1]), project(tri[2]), rgb, n, depth, colour);
    }
  }
  const pixels = new Uint8Array(size * size * 4);
  for (let py = 0; py < size; py += 1) {
    for (let px = 0; px < size; px += 1) {
      let covered = 0;
      const sum = [0, 0, 0];
      for (let sy = 0; sy < SAMPLES; sy += 1) {
        for (let sx = 0; sx < SAMPLES; sx += 1) {
          const i = (py * SAMPLES + sy) * n + px * SAMPLES + sx;
          if (depth[i] !== -Infinity) {
            covered += 1;
            for (let k = 0; k < 3; k += 1) sum[k] += colour[i * 3 + k];
          }
        }
      }
      const o = (py * size + px) * 4;
      if (covered > 0) {
        for (let k = 0; k < 3; k += 1) pixels[o + k] = Math.round(toSrgb(sum[k] / covered) * 255);
        pixels[o + 3] = Math.round((covered / (SAMPLES * SAMPLES)) * 255);
      }
    }
  }
  return pixels;
}

// Fills one projected triangle at sample centres, nearest surface wins.
function fill(a, b, c, rgb, n, depth, colour) {
  const area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
  if (Math.abs(area) < 1e-12) {
    return;
  }
  const x0 = Math.max(0, Math.floor(Math.min(a[0], b[0], c[0])));
  const x1 = Math.min(n - 1, Math.ceil(Math.max(a[0], b[0], c[0])));
  const y0 = Math.max(0, Math.floor(Math.min(a[1], b[1], c[1])));
  const y1 = Math.min(n - 1, Math.ceil(Math.max(a[1], b[1], c[1])));
  for (let y = y0; y <= y1; y += 1) {
    const sy = y + 0.5;
    for (let x = x0; x <= x1; x += 1) {
      const sx = x + 0.5;
      const w0 = ((b[0] - sx) * (c[1] - sy) - (b[1] - sy) * (c[0] - sx)) / area;
      const w1 = ((c[0] - sx) * (a[1] - sy) - (c[1] - sy) * (a[0] - sx)) / area;
      const w2 = 1 - w0 - w1;
      if (w0 < 0 || w1 < 0 || w2 < 0) {
        continue;
      }
      const z = w0 * a[2] + w1 * b[2] + w2 * c[2];
      const i = y * n + x;
      if (z > depth[i] + 1e-9) {
        depth[i] = z;
        colour[i * 3] = rgb[0];
        colour[i * 3 + 1] = rgb[1];
        colour[i * 3 + 2] = rgb[2];
      }
    }
  }
}

const CRC_TABLE = Array.from({ length: 256 }, (_, k) => {
  let c = k;
  for (let i = 0; i < 8; i += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  Buffer.from(data).copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// An 8-bit RGBA PNG of square pixels.
export function encodePng(pixels, size) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y += 1) {
    rows[y * (size * 4 + 1)] = 0; // no filter
    Buffer.from(pixels.buffer, pixels.byteOffset + y * size * 4, size * 4).copy(rows, y * (size * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
