// The buildings, voice rooms and the dock. Each builder takes the model, its footprint and a
// variant ("catalog", "A" or "B"): the catalog models are the plain "legacy" set, the landmark
// variants are the brighter toy landmarks with a second colour scheme for "B".

import { COLORS, building, mats } from './parts.mjs';

const SCHEMES = {
  catalog: {},
  A: { plinth: '#E6D3A3' },
  B: { plinth: '#C9D8C5', facade: COLORS.facadeCool, roof: COLORS.roofTeal },
};

function scheme(variant, own = {}) {
  return { ...SCHEMES[variant], ...(own[variant] ?? {}) };
}

function toy(variant) {
  return variant !== 'catalog';
}

export function campfire(m, [w, d], variant) {
  const c = mats(m, scheme(variant));
  const flame = m.material('flame', COLORS.flame, { emissive: '#E0701C' });
  const ember = m.material('ember', COLORS.ember, { emissive: '#8A2A10' });
  const ring = toy(variant) ? 9 : 7;
  for (let i = 0; i < ring; i += 1) {
    const a = (i / ring) * Math.PI * 2;
    m.blob(c.stone, Math.cos(a) * 0.55, 0.1, Math.sin(a) * 0.55, 0.16, 0.12, 0.16, 11 + i);
  }
  m.with({ rotate: 30 }, () => m.box(c.woodDark, 0, 0.05, 0, 0.9, 0.12, 0.14));
  m.with({ rotate: -30 }, () => m.box(c.woodDark, 0, 0.1, 0, 0.9, 0.12, 0.14));
  m.cylinder(ember, 0, 0.08, 0, 0.3, 0.12, 7);
  m.cylinder(flame, 0, 0.15, 0, 0.26, 0.7, 6, 0);
  m.cylinder(flame, 0.12, 0.15, 0.08, 0.14, 0.45, 5, 0);
  for (const [x, z, r] of [[-1.3, 0, 90], [1.3, 0, 90], [0, 1.3, 0], [0, -1.3, 0]]) {
    m.with({ rotate: r, dx: x, dz: z }, () => m.box(c.wood, 0, 0, 0, 1.1, 0.28, 0.3));
  }
  if (toy(variant)) {
    m.box(c.stoneLight, 0, 0, 0, w * 0.85, 0.04, d * 0.85);
    m.cylinder(c.metal, -1.5, 0, -1.5, 0.05, 1.2, 5);
    m.cylinder(c.lit, -1.5, 1.2, -1.5, 0.14, 0.22, 6);
  }
}

export function house(m, [w, d], variant) {
  const c = mats(m, scheme(variant, { B: { roof: COLORS.roofSlate } }));
  const b = building(m, c, { width: w, depth: d, floors: toy(variant) ? 2 : 1, roofHeight: 1.0, litWindows: variant === 'B' });
  m.box(c.stone, b.x1 - 0.45, b.top + 0.2, b.z1 - 0.5, 0.3, 0.9, 0.3);
  if (toy(variant)) {
    m.blob(c.foliage, b.x0 - 0.05, 0.3, b.z0 - 0.2, 0.32, 0.3, 0.32, 3);
    m.box(c.wood, b.x1 + 0.05, 0.12, b.z0 - 0.35, 0.08, 0.5, 0.08);
  }
}

export function workshop(m, [w, d], variant) {
  const c = mats(m, scheme(variant, { A: { roof: COLORS.roofSlate }, B: { roof: COLORS.roofOchre, facade: COLORS.facadeWarm } }));
  const b = building(m, c, { width: w, depth: d, floorHeight: 1.25, roof: 'flat', windowsPerFloor: 3, door: false });
  // Sawtooth roof lights and a wide shop door.
  for (let i = 0; i < 3; i += 1) {
    const x = b.x0 + ((i + 0.5) / 3) * (b.x1 - b.x0);
    m.gable(c.roof, x - 0.5, x + 0.5, b.z0, b.z1, b.top + 0.12, 0.45, false);
  }
  m.box(c.woodDark, (b.x0 + b.x1) / 2, b.base, b.z0 - 0.03, 1.3, 0.95, 0.08);
  m.box(c.wood, b.x0 - 0.15, 0, b.z0 - 0.5, 0.45, 0.45, 0.45);
  m.box(c.woodLight, b.x0 + 0.45, 0, b.z0 - 0.45, 0.35, 0.35, 0.35);
  m.cylinder(c.metal, b.x1 - 0.5, b.top + 0.12, b.z1 - 0.4, 0.12, 0.7, 6);
}

export function radioTower(m, [w, d], variant) {
  const c = mats(m, scheme(variant, { B: { accent: '#F2C14E' } }));
  const b = building(m, c, { width: w, depth: d, inset: 0.9, frontInset: 1.0, roof: 'flat', windowsPerFloor: 1 });
  const h = toy(variant) ? 4.2 : 3.6;
  const cx = b.x1 - 0.2, cz = b.z1 - 0.2;
  for (const [dx, dz] of [[-0.35, -0.35], [0.35, -0.35], [0.35, 0.35], [-0.35, 0.35]]) {
    m.cylinder(c.metal, cx + dx * 0.9, 0, cz + dz * 0.9, 0.05, h, 4, 0.02);
  }
  for (let y = 0.6; y < h; y += 0.7) {
    const k = 1 - y / h * 0.7;
    m.box(c.metal, cx, y, cz, 0.7 * k, 0.05, 0.7 * k);
  }
  m.cylinder(m.material('metalDark', COLORS.metalDark), cx, h, cz, 0.03, 0.8, 4);
  m.cylinder(m.material('beacon', COLORS.red, { emissive: '#C0392B' }), cx, h + 0.8, cz, 0.09, 0.16, 6);
  m.box(c.accent, (b.x0 + b.x1) / 2, b.top + 0.14, (b.z0 + b.z1) / 2, 0.6, 0.35, 0.1);
}

export function library(m, [w, d], variant) {
  const c = mats(m, scheme(variant, { catalog: { roof: COLORS.stoneDark }, A: { roof: COLORS.roofTeal }, B: { roof: COLORS.roofPlum } }));
  const b = building(m, c, { width: w, depth: d, floorHeight: 1.3, roof: 'gable', roofHeight: 0.7, frontInset: 1.1, door: true, windowsPerFloor: 3 });
  for (let i = 0; i < 4; i += 1) {
    const x = b.x0 + 0.15 + (i / 3) * (b.x1 - b.x0 - 0.3);
    m.cylinder(c.trim, x, b.base, b.z0 - 0.35, 0.1, b.top - b.base, 8);
  }
  m.box(c.trim, (b.x0 + b.x1) / 2, b.top - 0.02, b.z0 - 0.3, b.x1 - b.x0 + 0.2, 0.14, 0.55);
  m.box(c.stoneLight, (b.x0 + b.x1) / 2, 0, b.z0 - 0.55, b.x1 - b.x0, 0.1, 0.5);
}

export function cafe(m, [w, d], variant) {
  const c = mats(m, scheme(variant, { catalog: { accent: '#C0584A' }, A: { accent: '#E07A5F' }, B: { accent: '#3D8B8C', facade: COLORS.facadeWarm } }));
  const b = building(m, c, { width: w, depth: d, roof: 'hip', roofHeight: 0.55, litWindows: true, frontInset: 1.2 });
  // Striped awning over the front and two tables.
  for (let i = 0; i < 4; i += 1) {
    const x = b.x0 + ((i + 0.5) / 4) * (b.x1 - b.x0);
    m.with({ dx: x, dy: 0.78, dz: b.z0 - 0.3 }, () => {
      m.box(i % 2 === 0 ? c.accent : c.trim, 0, 0, 0, (b.x1 - b.x0) / 4, 0.06, 0.62);
    });
  }
  for (const x of [-0.7, 0.7]) {
    m.cylinder(c.woodDark, x, 0, -d / 2 + 0.45, 0.05, 0.42, 5);
    m.cylinder(c.woodLight, x, 0.42, -d / 2 + 0.45, 0.26, 0.05, 8);
  }
}

export function rescueCenter(m, [w, d], variant) {
  const c = mats(m, scheme(variant, { catalog: { roof: COLORS.stoneLight }, A: { roof: COLORS.white }, B: { roof: COLORS.roofSlate, facade: COLORS.facadeMint } }));
  const b = building(m, c, { width: w, depth: d, floors: 2, roof: 'flat', windowsPerFloor: 3 });
  const red = m.material('accent', COLORS.red);
  const y = b.top + 0.16;
  m.box(red, (b.x0 + b.x1) / 2, y, (b.z0 + b.z1) / 2, 0.7, 0.2, 0.22);
  m.box(red, (b.x0 + b.x1) / 2, y, (b.z0 + b.z1) / 2, 0.22, 0.2, 0.7);
  m.box(red, (b.x0 + b.x1) / 2, b.top - 0.35, b.z0 - 0.04, 0.5, 0.16, 0.04);
  if (toy(variant)) {
    m.cylinder(c.metal, b.x1 - 0.3, b.top, b.z1 - 0.3, 0.04, 0.9, 4);
    m.box(red, b.x1 - 0.12, b.top + 0.65, b.z1 - 0.3, 0.32, 0.22, 0.02);
  }
}

export function dorm(m, [w, d], variant) {
  const c = mats(m, scheme(variant, { B: { roof: COLORS.roofOchre, facade: COLORS.facadeWarm } }));
  const b = building(m, c, { width: w, depth: d, floors: toy(variant) ? 3 : 2, floorHeight: 0.85, roof: 'hip', roofHeight: 0.7, windowsPerFloor: 3, litWindows: true });
  m.box(c.wood, (b.x0 + b.x1) / 2, b.base + 0.85, b.z0 - 0.2, b.x1 - b.x0 - 0.3, 0.06, 0.4);
}

export function gameRoom(m, [w, d], variant) {
  const c = mats(m, scheme(variant, { catalog: { roof: '#6B5BA8' }, A: { roof: '#7A63C9', accent: '#F2C14E' }, B: { roof: '#D9657A', accent: '#62C2D0' } }));
  const b = building(m, c, { width: w, depth: d, floorHeight: 1.1, roof: 'flat', windowsPerFloor: 2 });
  const cx = (b.x0 + b.x1) / 2, cz = (b.z0 + b.z1) / 2;
  m.cylinder(c.roof, cx, b.top + 0.14, cz, Math.min(b.x1 - b.x0, b.z1 - b.z0) * 0.45, 0.55, 10, 0.45);
  m.blob(c.roof, cx, b.top + 0.75, cz, 0.5, 0.3, 0.5, 9, 0.02);
  const sign = m.material('sign', '#F6D88B', { emissive: '#C99A2E' });
  m.box(sign, cx, b.top - 0.42, b.z0 - 0.05, 1.2, 0.3, 0.06);
  for (let i = 0; i < 3; i += 1) {
    m.box(c.accent, cx - 0.4 + i * 0.4, b.top - 0.38, b.z0 - 0.1, 0.16, 0.16, 0.04);
  }
}

export function textChatRoom(m, [w, d], variant) {
  const c = mats(m, scheme(variant, { catalog: { roof: COLORS.roofTeal }, A: { roof: '#4BA3C3' }, B: { roof: COLORS.roofOchre, facade: COLORS.facadeMint } }));
  const b = building(m, c, { width: w, depth: d, roof: 'pyramid', roofHeight: 0.9 });
  const bubble = m.material('bubble', COLORS.white);
  m.box(bubble, 0, b.top + 1.1, 0, 0.9, 0.5, 0.12);
  m.with({ dx: -0.2, dy: b.top + 0.95, rotate: 45 }, () => m.box(bubble, 0, 0, 0, 0.18, 0.16, 0.12));
  const dots = m.material('bubbleDots', COLORS.roofSlate);
  for (const x of [-0.25, 0, 0.25]) {
    m.box(dots, x, b.top + 1.3, -0.07, 0.1, 0.1, 0.02);
  }
  m.cylinder(c.metal, 0, b.top + 0.8, 0, 0.03, 0.3, 4);
}

export function musicRoom(m, [w, d], variant) {
  const c = mats(m, scheme(variant, { catalog: { roof: COLORS.roofPlum }, A: { roof: '#9B5DE5' }, B: { roof: '#E07A5F', facade: COLORS.facadeCool } }));
  const r = Math.min(w, d) / 2 - 0.5;
  m.cylinder(c.plinth, 0, 0, 0, r + 0.35, 0.12, 12);
  m.cylinder(c.facade, 0, 0.12, 0.2, r, 1.1, 12);
  m.cylinder(c.roof, 0, 1.22, 0.2, r + 0.2, 0.7, 12, 0.35);
  m.box(c.door, 0, 0.12, 0.2 - r - 0.02, 0.45, 0.62, 0.1);
  const note = m.material('note', '#2B2D42');
  m.cylinder(note, 0, 1.92, 0.2, 0.03, 0.6, 4);
  m.blob(note, -0.08, 1.92, 0.2, 0.14, 0.1, 0.1, 5, 0.01);
  m.box(note, 0.08, 2.42, 0.2, 0.22, 0.08, 0.04);
  for (let i = 0; i < 6; i += 1) {
    const a = (i / 6) * Math.PI * 2 + 0.3;
    m.box(c.glass, Math.cos(a) * r, 0.55, 0.2 + Math.sin(a) * r, 0.3, 0.32, 0.3);
  }
}

// Voice rooms: a round hut with a conical roof. Skins change the colours and add a stage or a
// screen; "screening" is the screening-room model of its own pack.
export function voiceRoom(m, [w, d], variant, skin = 'basic') {
  const own = {
    basic: { roof: '#5B8DB8', facade: COLORS.facade },
    cozy: { roof: '#C98F3E', facade: COLORS.facadeWarm },
    stage: { roof: '#8A5A83', facade: COLORS.facadeCool },
    screening: { roof: '#3B4A63', facade: '#E4E8EE' },
  }[skin];
  const c = mats(m, { ...SCHEMES[variant === 'catalog' ? 'catalog' : 'A'], ...own });
  const r = Math.min(w, d) / 2 - 0.55;
  m.cylinder(c.plinth, 0, 0, 0.15, r + 0.4, 0.12, 10);
  m.cylinder(c.facade, 0, 0.12, 0.15, r, 1.0, 10);
  m.cylinder(c.roof, 0, 1.12, 0.15, r + 0.3, 1.0, 10, 0);
  m.box(c.door, 0, 0.12, 0.15 - r, 0.46, 0.64, 0.12);
  const wave = m.material('soundWave', '#9FD3F5', { emissive: '#3A7CA5' });
  m.cylinder(wave, 0, 2.05, 0.15, 0.12, 0.12, 8);
  for (let i = 0; i < 5; i += 1) {
    const a = (i / 5) * Math.PI * 2 + 0.6;
    m.box(c.glass, Math.cos(a) * r, 0.55, 0.15 + Math.sin(a) * r, 0.28, 0.28, 0.28);
  }
  if (skin === 'stage') {
    m.box(c.woodLight, 0, 0, -d / 2 + 0.6, w - 1.0, 0.2, 0.9);
    m.cylinder(c.metal, -0.9, 0.2, -d / 2 + 0.5, 0.04, 0.7, 4);
    m.cylinder(c.metal, 0.9, 0.2, -d / 2 + 0.5, 0.04, 0.7, 4);
  }
  if (skin === 'cozy') {
    m.blob(c.foliage, r + 0.35, 0.25, 0.6, 0.3, 0.28, 0.3, 21);
    m.blob(c.foliage, -r - 0.35, 0.25, 0.6, 0.28, 0.26, 0.28, 22);
  }
  if (skin === 'screening') {
    const frame = m.material('screenFrame', '#2B2D42');
    const screen = m.material('screen', COLORS.screenLit, { emissive: '#4F8FBF' });
    m.box(frame, 0, 0.25, -d / 2 + 0.45, 1.7, 1.05, 0.12);
    m.box(screen, 0, 0.33, -d / 2 + 0.38, 1.5, 0.85, 0.04);
    m.cylinder(frame, -0.7, 0, -d / 2 + 0.45, 0.05, 0.3, 4);
    m.cylinder(frame, 0.7, 0, -d / 2 + 0.45, 0.05, 0.3, 4);
  }
}

export function dock(m, [w, d], variant = 'plain') {
  const c = mats(m);
  const planks = variant === 'B' ? c.woodLight : c.wood;
  const n = Math.round(d / 0.5);
  for (let i = 0; i < n; i += 1) {
    const z = -d / 2 + (i + 0.5) * (d / n);
    m.box(i % 2 === 0 ? planks : c.woodLight, 0, 0.18, z, w - 0.4, 0.08, d / n - 0.04);
  }
  for (const z of [-d / 2 + 0.4, 0, d / 2 - 0.4]) {
    for (const x of [-(w / 2) + 0.35, w / 2 - 0.35]) {
      m.cylinder(c.woodDark, x, -0.6, z, 0.09, 0.95, 6);
    }
  }
  if (variant === 'A' || variant === 'B') {
    m.cylinder(c.woodDark, w / 2 - 0.35, 0.26, -d / 2 + 0.3, 0.08, 0.35, 6);
    m.box(c.stoneLight, -(w / 2) + 0.5, 0.26, -d / 2 + 0.5, 0.3, 0.25, 0.3);
  }
}
