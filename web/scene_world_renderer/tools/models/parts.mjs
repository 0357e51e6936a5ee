// Shared pieces of the generated models: colours, windows, doors, roofs and the building body
// every landmark and catalog building is made of.

export const COLORS = {
  facade: '#F2E8D5', facadeWarm: '#F5D9B8', facadeCool: '#DDE8EE', facadeMint: '#D7EBDD',
  roof: '#B5533C', roofTeal: '#3F8A8C', roofSlate: '#56677A', roofOchre: '#C98F3E', roofPlum: '#8A5A83',
  wood: '#8A5A3C', woodLight: '#B9875C', woodDark: '#5E3B26',
  stone: '#8C8C88', stoneLight: '#B5B3AA', stoneDark: '#65655F',
  glass: '#5C8FB0', glassLit: '#F6D88B', door: '#6B4430', metal: '#7D8791', metalDark: '#4A525B',
  foliage: '#4E7D4B', foliageLight: '#6E9E55', foliageDark: '#345E3A', pine: '#2F5D47',
  trunk: '#6B4A32', flame: '#FF9A3C', ember: '#D9572B', red: '#D24D3C', white: '#F7F4EC',
  sand: '#E6D3A3', water: '#5FB3B3', coral: '#E8837A', coralPink: '#F0A1B4', reed: '#A7A35A',
  cushion: '#C96F6F', paperA: '#E9D6A8', paperB: '#9C4F46', paperC: '#4F6E8F', flowerA: '#F2C14E',
  flowerB: '#E8728C', flowerC: '#B48DE0', screen: '#223344', screenLit: '#9FD3F5',
};

// Material helpers keep names stable: the renderer recolours "facade" and "roof" materials from
// the island's appearance colours when the projection carries them.
export function mats(m, scheme = {}) {
  const c = { ...COLORS, ...scheme };
  return {
    facade: m.material('facade', c.facade),
    roof: m.material('roof', c.roof),
    trim: m.material('trim', c.white),
    wood: m.material('wood', c.wood),
    woodLight: m.material('woodLight', c.woodLight),
    woodDark: m.material('woodDark', c.woodDark),
    stone: m.material('stone', c.stone),
    stoneLight: m.material('stoneLight', c.stoneLight),
    glass: m.material('glass', c.glass, { roughness: 0.3 }),
    lit: m.material('glassLit', c.glassLit, { emissive: '#B88A2E' }),
    door: m.material('door', c.door),
    metal: m.material('metal', c.metal, { metallic: 0.3, roughness: 0.5 }),
    accent: m.material('accent', c.accent ?? c.red),
    foliage: m.material('foliage', c.foliage),
    plinth: m.material('plinth', c.plinth ?? c.stoneLight),
  };
}

// A row of windows on one wall of a body [x0, x1] × [z0, z1] at height y.
export function windows(m, mat, { x0, x1, z0, z1 }, y, side, count, size = 0.34) {
  for (let i = 0; i < count; i += 1) {
    const t = (i + 0.5) / count;
    if (side === 'north' || side === 'south') {
      const x = x0 + (x1 - x0) * t;
      const z = side === 'north' ? z0 - 0.02 : z1 + 0.02;
      m.box(mat, x, y, z, size, size, 0.06);
    } else {
      const z = z0 + (z1 - z0) * t;
      const x = side === 'west' ? x0 - 0.02 : x1 + 0.02;
      m.box(mat, x, y, z, 0.06, size, size);
    }
  }
}

// The body of a building: plinth, walls of `floors` storeys, windows, a door facing north and a
// roof of the given kind. Returns the box of the walls and the top of the walls.
export function building(m, c, {
  width, depth, floors = 1, floorHeight = 0.95, roof = 'gable', roofHeight = 0.8, inset = 0.45,
  frontInset = 0.75, windowsPerFloor = 2, door = true, litWindows = false, plinth = true,
}) {
  const x0 = -width / 2 + inset, x1 = width / 2 - inset;
  const z0 = -depth / 2 + frontInset, z1 = depth / 2 - inset;
  const base = plinth ? 0.12 : 0;
  if (plinth) {
    m.box(c.plinth, 0, 0, 0, width - 0.2, base, depth - 0.2);
  }
  const wallTop = base + floors * floorHeight;
  m.box(c.facade, (x0 + x1) / 2, base, (z0 + z1) / 2, x1 - x0, wallTop - base, z1 - z0);
  for (let f = 0; f < floors; f += 1) {
    const y = base + f * floorHeight + floorHeight * 0.38;
    const mat = litWindows && f % 2 === 0 ? c.lit : c.glass;
    windows(m, mat, { x0, x1, z0, z1 }, y, 'south', windowsPerFloor);
    windows(m, mat, { x0, x1, z0, z1 }, y, 'east', Math.max(1, windowsPerFloor - 1));
    windows(m, mat, { x0, x1, z0, z1 }, y, 'west', Math.max(1, windowsPerFloor - 1));
    if (f > 0 || !door) {
      windows(m, mat, { x0, x1, z0, z1 }, y, 'north', windowsPerFloor);
    } else if (windowsPerFloor > 1) {
      windows(m, mat, { x0: x0, x1: x0 + (x1 - x0) * 0.4, z0, z1 }, y, 'north', 1);
      windows(m, mat, { x0: x1 - (x1 - x0) * 0.4, x1, z0, z1 }, y, 'north', 1);
    }
    if (f > 0) {
      m.box(c.trim, (x0 + x1) / 2, base + f * floorHeight - 0.04, (z0 + z1) / 2, x1 - x0 + 0.08, 0.08, z1 - z0 + 0.08);
    }
  }
  if (door) {
    m.box(c.door, (x0 + x1) / 2, base, z0 - 0.03, 0.42, 0.62, 0.08);
    m.box(c.stoneLight, (x0 + x1) / 2, 0, z0 - 0.35, 0.7, base + 0.02, 0.6);
  }
  const o = 0.14; // overhang
  if (roof === 'gable') {
    m.gable(c.roof, x0 - o, x1 + o, z0 - o, z1 + o, wallTop, roofHeight, (x1 - x0) >= (z1 - z0));
  } else if (roof === 'hip') {
    m.hip(c.roof, x0 - o, x1 + o, z0 - o, z1 + o, wallTop, roofHeight, Math.min(x1 - x0, z1 - z0) * 0.45);
  } else if (roof === 'flat') {
    m.box(c.roof, (x0 + x1) / 2, wallTop, (z0 + z1) / 2, x1 - x0 + 0.16, 0.14, z1 - z0 + 0.16);
  } else if (roof === 'pyramid') {
    m.hip(c.roof, x0 - o, x1 + o, z0 - o, z1 + o, wallTop, roofHeight);
  }
  return { x0, x1, z0, z1, top: wallTop, base };
}
