// Scenery and decorations: trees, rocks, lamps, benches, flowers, coral, fences, reeds, signs,
// flower patches, cat beds, book stacks, puddles and the bridge deck of bridge routes.

import { COLORS } from './parts.mjs';

export function pineTree(m, _fp, { tiers = 3, height = 1.6, seed = 1, color = COLORS.pine } = {}) {
  const trunk = m.material('trunk', COLORS.trunk);
  const leaf = m.material('foliage', color);
  m.cylinder(trunk, 0, 0, 0, 0.08, height * 0.3, 5);
  for (let i = 0; i < tiers; i += 1) {
    const y = height * (0.2 + (i * 0.55) / tiers);
    const r = 0.42 * (1 - i / (tiers + 1)) + 0.05;
    m.cylinder(leaf, 0, y, 0, r, height * 0.45, 7, 0, seed * 0.3 + i);
  }
}

export function broadleafTree(m, _fp, { height = 1.4, seed = 1, color = COLORS.foliageLight } = {}) {
  const trunk = m.material('trunk', COLORS.trunk);
  const leaf = m.material('foliage', color);
  m.cylinder(trunk, 0, 0, 0, 0.09, height * 0.55, 5);
  m.blob(leaf, 0, height * 0.7, 0, 0.42, 0.38, 0.42, seed);
  m.blob(leaf, 0.16, height * 0.86, 0.08, 0.26, 0.24, 0.26, seed + 7);
}

export function rock(m, _fp, { tall = false, seed = 4 } = {}) {
  const stone = m.material('stone', COLORS.stone);
  const dark = m.material('stoneDark', COLORS.stoneDark);
  if (tall) {
    m.blob(stone, 0, 0.42, 0, 0.3, 0.45, 0.28, seed, 0.3);
    m.blob(dark, 0.22, 0.12, 0.15, 0.16, 0.14, 0.16, seed + 3, 0.3);
  } else {
    m.blob(stone, 0, 0.12, 0, 0.4, 0.2, 0.34, seed, 0.3);
    m.blob(dark, -0.22, 0.08, 0.18, 0.18, 0.1, 0.16, seed + 5, 0.3);
  }
}

export function lamp(m, _fp, { height = 1.3, warm = true, lantern = false } = {}) {
  const pole = m.material('metalDark', COLORS.metalDark);
  const glow = m.material('lampGlow', warm ? '#FFE3A3' : '#DDEBFF', { emissive: warm ? '#E8B04A' : '#9DB8E8' });
  m.cylinder(pole, 0, 0, 0, 0.12, 0.1, 6);
  m.cylinder(pole, 0, 0.1, 0, 0.04, height, 5);
  if (lantern) {
    m.box(pole, 0, height + 0.05, 0, 0.3, 0.04, 0.3);
    m.box(glow, 0, height - 0.2, 0, 0.22, 0.25, 0.22);
    m.cylinder(pole, 0, height + 0.09, 0, 0.2, 0.15, 4, 0, Math.PI / 4);
  } else {
    m.cylinder(glow, 0, height, 0, 0.14, 0.22, 6, 0.1);
    m.cylinder(pole, 0, height + 0.22, 0, 0.16, 0.1, 6, 0);
  }
}

export function bench(m, [w], { color = COLORS.wood, backrest = true } = {}) {
  const seat = m.material('benchSeat', color);
  const len = w - 0.4;
  m.box(seat, 0, 0.3, 0, len, 0.07, 0.34);
  if (backrest) {
    m.box(seat, 0, 0.45, 0.15, len, 0.22, 0.05);
  }
  for (const x of [-len / 2 + 0.1, len / 2 - 0.1]) {
    m.box(m.material('metalDark', COLORS.metalDark), x, 0, 0, 0.06, 0.3, 0.3);
  }
}

export function flower(m, _fp, { color = COLORS.flowerA, count = 3, seed = 2 } = {}) {
  const stem = m.material('stem', COLORS.foliageDark);
  const petal = m.material('petal', color);
  const heart = m.material('flowerHeart', '#F6E27F');
  for (let i = 0; i < count; i += 1) {
    const a = (i / count) * Math.PI * 2 + seed;
    const x = Math.cos(a) * 0.18, z = Math.sin(a) * 0.18;
    const h = 0.28 + 0.08 * ((i + seed) % 3);
    m.cylinder(stem, x, 0, z, 0.02, h, 4);
    m.cylinder(petal, x, h, z, 0.1, 0.05, 5);
    m.box(heart, x, h + 0.05, z, 0.05, 0.03, 0.05);
  }
}

export function coral(m, _fp, { cluster = false, seed = 6 } = {}) {
  const c1 = m.material('coral', COLORS.coral);
  const c2 = m.material('coralPink', COLORS.coralPink);
  if (cluster) {
    for (let i = 0; i < 4; i += 1) {
      const a = (i / 4) * Math.PI * 2 + seed;
      m.blob(i % 2 ? c1 : c2, Math.cos(a) * 0.18, 0.12, Math.sin(a) * 0.18, 0.16, 0.14, 0.16, seed + i, 0.35);
    }
  } else {
    m.cylinder(c1, 0, 0, 0, 0.06, 0.5, 5, 0.03);
    m.with({ rotate: 0, dx: 0.1, dy: 0.2 }, () => m.cylinder(c2, 0, 0, 0, 0.045, 0.3, 5, 0.02));
    m.with({ dx: -0.1, dy: 0.28, dz: 0.05 }, () => m.cylinder(c1, 0, 0, 0, 0.04, 0.25, 5, 0.02));
  }
}

export function fence(m, [w], { picket = false } = {}) {
  const wood = m.material('fenceWood', picket ? COLORS.white : COLORS.woodLight);
  const len = w - 0.1;
  const posts = picket ? 6 : 3;
  for (let i = 0; i < posts; i += 1) {
    const x = -len / 2 + (i / (posts - 1)) * len;
    m.box(wood, x, 0, 0, 0.08, picket ? 0.5 : 0.55, 0.08);
  }
  m.box(wood, 0, 0.32, 0, len, 0.06, 0.05);
  if (!picket) {
    m.box(wood, 0, 0.15, 0, len, 0.06, 0.05);
  }
}

export function reed(m, _fp, { count = 5, seed = 8, color = COLORS.reed } = {}) {
  const stalk = m.material('reed', color);
  const head = m.material('reedHead', COLORS.woodDark);
  for (let i = 0; i < count; i += 1) {
    const a = (i / count) * Math.PI * 2 + seed;
    const x = Math.cos(a) * 0.15, z = Math.sin(a) * 0.15;
    const h = 0.45 + 0.1 * ((i * 3 + seed) % 4);
    m.cylinder(stalk, x, 0, z, 0.025, h, 4, 0.01);
    m.cylinder(head, x, h - 0.12, z, 0.035, 0.12, 4);
  }
}

export function sign(m, _fp, { board = COLORS.woodLight, post = COLORS.woodDark, text = '#2B2D42', tall = false } = {}) {
  const p = m.material('signPost', post);
  const b = m.material('signBoard', board);
  const t = m.material('signText', text);
  const h = tall ? 0.9 : 0.6;
  m.box(p, 0, 0, 0, 0.07, h, 0.07);
  m.box(b, 0, h - 0.1, -0.02, 0.6, 0.3, 0.05);
  m.box(t, -0.08, h + 0.0, -0.05, 0.3, 0.04, 0.01);
  m.box(t, 0.05, h - 0.08, -0.05, 0.35, 0.04, 0.01);
}

export function flowerPatch(m, [w, d], { colors = [COLORS.flowerA, COLORS.flowerB, COLORS.flowerC], seed = 3 } = {}) {
  const soil = m.material('soil', '#7A5A3E');
  const leaf = m.material('foliage', COLORS.foliage);
  m.box(soil, 0, 0, 0, w - 0.3, 0.08, d - 0.3);
  let k = seed;
  for (let ix = 0; ix < 3; ix += 1) {
    for (let iz = 0; iz < 3; iz += 1) {
      const x = -w / 2 + 0.45 + (ix * (w - 0.9)) / 2;
      const z = -d / 2 + 0.45 + (iz * (d - 0.9)) / 2;
      m.blob(leaf, x, 0.12, z, 0.16, 0.1, 0.16, k, 0.3);
      m.box(m.material('petal' + (k % colors.length), colors[k % colors.length]), x, 0.2, z, 0.12, 0.08, 0.12);
      k += 1;
    }
  }
}

export function catBed(m, [w], { cushion = COLORS.cushion, cat = '#E8A35C' } = {}) {
  const basket = m.material('basket', COLORS.woodLight);
  const pad = m.material('cushion', cushion);
  const fur = m.material('cat', cat);
  m.cylinder(basket, 0, 0, 0, w / 2 - 0.3, 0.2, 10, w / 2 - 0.25);
  m.cylinder(pad, 0, 0.05, 0, w / 2 - 0.4, 0.18, 10);
  m.blob(fur, 0.05, 0.32, 0, 0.22, 0.12, 0.16, 7, 0.1);
  m.blob(fur, -0.18, 0.34, -0.05, 0.1, 0.09, 0.09, 9, 0.1);
  m.cylinder(fur, -0.22, 0.42, -0.1, 0.035, 0.06, 3, 0);
  m.cylinder(fur, -0.14, 0.42, -0.1, 0.035, 0.06, 3, 0);
}

export function bookStack(m, _fp, { colors = [COLORS.paperB, COLORS.paperC, COLORS.paperA, '#6E8B5E'], lamp: withLamp = false } = {}) {
  let y = 0;
  colors.forEach((color, i) => {
    const h = 0.09 + 0.02 * (i % 2);
    m.with({ rotate: (i * 17) % 40 - 20 }, () => m.box(m.material('book' + i, color), 0, y, 0, 0.5 - i * 0.04, h, 0.36 - i * 0.02));
    y += h;
  });
  if (withLamp) {
    m.cylinder(m.material('candle', COLORS.white), 0.05, y, 0, 0.04, 0.12, 6);
    m.cylinder(m.material('flame', COLORS.flame, { emissive: '#E0701C' }), 0.05, y + 0.12, 0, 0.03, 0.07, 5, 0);
  }
}

export function puddle(m, [w, d], { color = COLORS.water, ripples = 0 } = {}) {
  const water = m.material('puddle', color, { roughness: 0.1, opacity: 0.85 });
  m.cylinder(water, 0, 0, 0, Math.min(w, d) / 2 - 0.35, 0.03, 10);
  m.cylinder(water, 0.3, 0, 0.25, Math.min(w, d) / 4, 0.03, 8);
  const ring = m.material('ripple', '#BFE3E3', { opacity: 0.8 });
  for (let i = 0; i < ripples; i += 1) {
    m.cylinder(ring, -0.2 + i * 0.3, 0.03, -0.1, 0.08 + i * 0.04, 0.01, 8);
  }
}

export function bridgeDeck(m) {
  const wood = m.material('wood', COLORS.wood);
  const rail = m.material('woodDark', COLORS.woodDark);
  for (let i = 0; i < 4; i += 1) {
    m.box(wood, 0, 0.12, -0.375 + i * 0.25, 1.0, 0.07, 0.22);
  }
  for (const x of [-0.45, 0.45]) {
    m.box(rail, x, 0.19, 0, 0.06, 0.3, 1.0);
    m.cylinder(rail, x, -0.8, 0, 0.06, 1.0, 5);
  }
}
