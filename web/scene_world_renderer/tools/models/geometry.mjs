// Low-poly geometry for the generated models. Units are grid cells: x runs east, z south, y up;
// a model stands on y = 0 with its footprint centred on the origin and its front facing north
// (-z). Every primitive is convex, so each triangle is turned to face away from the primitive's
// centre: the winding (and so the flat normal) is right whichever order the corners come in.

import { encodeGlb } from './glb.mjs';

function sub(a, b) { return [a[0] - b[0], a[1] - b[1], a[2] - b[2]]; }
function cross(a, b) { return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]; }
function dot(a, b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
function normalise(v) {
  const l = Math.hypot(v[0], v[1], v[2]);
  return l > 0 ? [v[0] / l, v[1] / l, v[2] / l] : [0, 1, 0];
}

// A stable pseudo-random sequence (mulberry32) for jittered shapes.
export function seeded(seed) {
  let t = seed >>> 0;
  return () => {
    t = (t + 0x6d2b79f5) >>> 0;
    let r = Math.imul(t ^ (t >>> 15), 1 | t);
    r = (r + Math.imul(r ^ (r >>> 7), 61 | r)) ^ r;
    return ((r ^ (r >>> 14)) >>> 0) / 4294967296;
  };
}

export function hashText(text) {
  let h = 0x811c9dc5;
  for (const ch of text) {
    h ^= ch.codePointAt(0);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}

export class ModelBuilder {
  constructor(name) {
    this.name = name;
    this.materials = [];
    this.triangles = new Map(); // material index -> triangles
    this.transforms = [];
  }

  material(name, color, extra = {}) {
    let index = this.materials.findIndex((m) => m.name === name);
    if (index < 0) {
      this.materials.push({ name, color: hex(color), ...extra, emissive: extra.emissive ? hex(extra.emissive) : undefined });
      index = this.materials.length - 1;
    }
    return index;
  }

  // Runs fn with every point it adds rotated by `degrees` about y (clockwise seen from above,
  // as the scene's facing runs) and then moved by (dx, dy, dz).
  with({ rotate = 0, dx = 0, dy = 0, dz = 0 }, fn) {
    this.transforms.push({ rotate, dx, dy, dz });
    fn();
    this.transforms.pop();
  }

  point(p) {
    let [x, y, z] = p;
    for (let i = this.transforms.length - 1; i >= 0; i -= 1) {
      const t = this.transforms[i];
      const a = (t.rotate * Math.PI) / 180;
      const c = Math.cos(a);
      const s = Math.sin(a);
      [x, z] = [x * c - z * s, x * s + z * c];
      x += t.dx;
      y += t.dy;
      z += t.dz;
    }
    return [x, y, z];
  }

  // One convex piece: faces given as polygons (lists of points) are fanned into triangles.
  convex(material, faces) {
    const points = faces.flat().map((p) => this.point(p));
    const centre = points.reduce((acc, p) => [acc[0] + p[0], acc[1] + p[1], acc[2] + p[2]], [0, 0, 0])
      .map((v) => v / points.length);
    const list = this.triangles.get(material) ?? [];
    for (const face of faces) {
      const f = face.map((p) => this.point(p));
      for (let i = 1; i + 1 < f.length; i += 1) {
        let tri = [f[0], f[i], f[i + 1]];
        const n = cross(sub(tri[1], tri[0]), sub(tri[2], tri[0]));
        if (Math.hypot(...n) < 1e-9) {
          continue;
        }
        const mid = [(tri[0][0] + tri[1][0] + tri[2][0]) / 3, (tri[0][1] + tri[1][1] + tri[2][1]) / 3,
          (tri[0][2] + tri[1][2] + tri[2][2]) / 3];
        if (dot(n, sub(mid, centre)) < 0) {
          tri = [tri[0], tri[2], tri[1]];
        }
        list.push(tri);
      }
    }
    this.triangles.set(material, list);
  }

  // Axis-aligned box from its bottom centre.
  box(material, cx, y0, cz, w, h, d) {
    const x0 = cx - w / 2, x1 = cx + w / 2, z0 = cz - d / 2, z1 = cz + d / 2, y1 = y0 + h;
    this.convex(material, [
      [[x0, y0, z0], [x1, y0, z0], [x1, y0, z1], [x0, y0, z1]],
      [[x0, y1, z0], [x1, y1, z0], [x1, y1, z1], [x0, y1, z1]],
      [[x0, y0, z0], [x1, y0, z0], [x1, y1, z0], [x0, y1, z0]],
      [[x0, y0, z1], [x1, y0, z1], [x1, y1, z1], [x0, y1, z1]],
      [[x0, y0, z0], [x0, y0, z1], [x0, y1, z1], [x0, y1, z0]],
      [[x1, y0, z0], [x1, y0, z1], [x1, y1, z1], [x1, y1, z0]],
    ]);
  }

  // Frustum (a cone when rTop is 0) on a regular polygon of `segments` sides.
  cylinder(material, cx, y0, cz, r, h, segments = 8, rTop = r, turn = 0) {
    const ring = (radius, y) => Array.from({ length: segments }, (_, i) => {
      const a = turn + (i / segments) * Math.PI * 2;
      return [cx + Math.cos(a) * radius, y, cz + Math.sin(a) * radius];
    });
    const bottom = ring(r, y0);
    const faces = [bottom];
    if (rTop > 0) {
      const top = ring(rTop, y0 + h);
      faces.push(top);
      for (let i = 0; i < segments; i += 1) {
        const j = (i + 1) % segments;
        faces.push([bottom[i], bottom[j], top[j], top[i]]);
      }
    } else {
      const apex = [cx, y0 + h, cz];
      for (let i = 0; i < segments; i += 1) {
        faces.push([bottom[i], bottom[(i + 1) % segments], apex]);
      }
    }
    this.convex(material, faces);
  }

  // Gable roof over [x0, x1] × [z0, z1] from height y0, ridge along x (or z) at y0 + h.
  gable(material, x0, x1, z0, z1, y0, h, ridgeAlongX = true) {
    if (ridgeAlongX) {
      const zm = (z0 + z1) / 2;
      this.convex(material, [
        [[x0, y0, z0], [x1, y0, z0], [x1, y0, z1], [x0, y0, z1]],
        [[x0, y0, z0], [x1, y0, z0], [x1, y0 + h, zm], [x0, y0 + h, zm]],
        [[x0, y0, z1], [x1, y0, z1], [x1, y0 + h, zm], [x0, y0 + h, zm]],
        [[x0, y0, z0], [x0, y0, z1], [x0, y0 + h, zm]],
        [[x1, y0, z0], [x1, y0, z1], [x1, y0 + h, zm]],
      ]);
    } else {
      const xm = (x0 + x1) / 2;
      this.convex(material, [
        [[x0, y0, z0], [x1, y0, z0], [x1, y0, z1], [x0, y0, z1]],
        [[x0, y0, z0], [x0, y0, z1], [xm, y0 + h, z1], [xm, y0 + h, z0]],
        [[x1, y0, z0], [x1, y0, z1], [xm, y0 + h, z1], [xm, y0 + h, z0]],
        [[x0, y0, z0], [x1, y0, z0], [xm, y0 + h, z0]],
        [[x0, y0, z1], [x1, y0, z1], [xm, y0 + h, z1]],
      ]);
    }
  }

  // Hip roof: a frustum of a rectangle, closed at the top by a ridge (or a point).
  hip(material, x0, x1, z0, z1, y0, h, inset = null) {
    const w = x1 - x0, d = z1 - z0;
    const ix = inset ?? Math.min(w, d) / 2;
    const tx0 = x0 + ix, tx1 = Math.max(x1 - ix, tx0), tz0 = z0 + Math.min(ix, d / 2), tz1 = Math.max(z1 - Math.min(ix, d / 2), tz0);
    const top = [[tx0, y0 + h, tz0], [tx1, y0 + h, tz0], [tx1, y0 + h, tz1], [tx0, y0 + h, tz1]];
    const bottom = [[x0, y0, z0], [x1, y0, z0], [x1, y0, z1], [x0, y0, z1]];
    const faces = [bottom, top];
    for (let i = 0; i < 4; i += 1) {
      const j = (i + 1) % 4;
      faces.push([bottom[i], bottom[j], top[j], top[i]]);
    }
    this.convex(material, faces);
  }

  // A jittered icosahedron: foliage, rocks, bushes.
  blob(material, cx, cy, cz, rx, ry, rz, seed, jitter = 0.18) {
    const t = (1 + Math.sqrt(5)) / 2;
    const base = [[-1, t, 0], [1, t, 0], [-1, -t, 0], [1, -t, 0], [0, -1, t], [0, 1, t], [0, -1, -t], [0, 1, -t],
      [t, 0, -1], [t, 0, 1], [-t, 0, -1], [-t, 0, 1]];
    const random = seeded(seed);
    const verts = base.map((v) => {
      const n = normalise(v);
      const k = 1 - jitter / 2 + random() * jitter;
      return [cx + n[0] * rx * k, cy + n[1] * ry * k, cz + n[2] * rz * k];
    });
    const faces = [[0, 11, 5], [0, 5, 1], [0, 1, 7], [0, 7, 10], [0, 10, 11], [1, 5, 9], [5, 11, 4], [11, 10, 2],
      [10, 7, 6], [7, 1, 8], [3, 9, 4], [3, 4, 2], [3, 2, 6], [3, 6, 8], [3, 8, 9], [4, 9, 5], [2, 4, 11],
      [6, 2, 10], [8, 6, 7], [9, 8, 1]];
    this.convex(material, faces.map((f) => f.map((i) => verts[i])));
  }

  // [min, max] corners over every triangle added so far.
  bounds() {
    const min = [Infinity, Infinity, Infinity];
    const max = [-Infinity, -Infinity, -Infinity];
    for (const list of this.triangles.values()) {
      for (const tri of list) {
        for (const p of tri) {
          for (let k = 0; k < 3; k += 1) {
            min[k] = Math.min(min[k], p[k]);
            max[k] = Math.max(max[k], p[k]);
          }
        }
      }
    }
    return [min, max];
  }

  toGlb() {
    const primitives = [];
    for (const [material, triangles] of [...this.triangles.entries()].sort((a, b) => a[0] - b[0])) {
      const positions = [];
      const normals = [];
      for (const tri of triangles) {
        const n = normalise(cross(sub(tri[1], tri[0]), sub(tri[2], tri[0])));
        for (const p of tri) {
          positions.push(...p);
          normals.push(...n);
        }
      }
      primitives.push({ material, positions, normals });
    }
    return encodeGlb({ name: this.name, materials: this.materials, primitives });
  }
}

// "#RRGGBB" to linear 0..1 components (glTF colour factors are linear).
export function hex(text) {
  const value = Number.parseInt(text.slice(1), 16);
  return [(value >> 16) & 255, (value >> 8) & 255, value & 255].map((c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
}
