// Colours and light of a projection's environment: its palette, the appearance colours that
// override it, the time of day, the weather and the light direction.

import * as THREE from 'three';

const PALETTES = {
  SEA_GLASS: { sea: '#1F6F8B', shallows: '#5FB3B3', grass: '#7FB069', sand: '#E6D3A3', stone: '#8C8C88',
    path: '#C9B38A', foliage: '#4E7D4B', roof: '#B5533C', facade: '#F2E8D5' },
  WARM: { sea: '#2A6F7F', shallows: '#6FB8A8', grass: '#9CB55A', sand: '#EBCB95', stone: '#9A8C7A',
    path: '#D2AE7C', foliage: '#6A8A3C', roof: '#C0603A', facade: '#F5E2C8' },
  COOL: { sea: '#1D5A7A', shallows: '#4E9FB5', grass: '#6FA07F', sand: '#D9D2B8', stone: '#7F8790',
    path: '#B7B09A', foliage: '#3F6E5C', roof: '#56677A', facade: '#E4E8EE' },
};

const TIMES = {
  DAWN: { sky: '#F2C9B0', sun: '#FFD9B5', sunIntensity: 2.6, hemi: 1.9, ground: '#8A7A68', elevation: 28 },
  DAY: { sky: '#BFE3F2', sun: '#FFFFFF', sunIntensity: 3.0, hemi: 2.1, ground: '#7F8F6A', elevation: 55 },
  DUSK: { sky: '#E9A583', sun: '#FFC08A', sunIntensity: 2.5, hemi: 1.8, ground: '#7B6A5E', elevation: 24 },
  NIGHT: { sky: '#1B2A44', sun: '#9AB4E6', sunIntensity: 1.0, hemi: 1.0, ground: '#2A3040', elevation: 40 },
};

const DIRECTIONS = {
  NORTH: [0, -1], EAST: [1, 0], SOUTH: [0, 1], WEST: [-1, 0],
  NORTHWEST: [-1, -1], NORTHEAST: [1, -1], SOUTHWEST: [-1, 1], SOUTHEAST: [1, 1],
};

function color(text) {
  return new THREE.Color(text);
}

export function environmentOf(projection) {
  const env = projection.environment ?? {};
  const palette = { ...(PALETTES[env.palette] ?? PALETTES.SEA_GLASS) };
  const appearance = env.appearance && typeof env.appearance === 'object' ? env.appearance : null;
  if (appearance) {
    for (const key of Object.keys(palette)) {
      if (typeof appearance[key] === 'string' && /^#[0-9A-F]{6}$/.test(appearance[key])) {
        palette[key] = appearance[key];
      }
    }
  }
  const time = TIMES[env.timeOfDay] ?? TIMES.DAY;
  const [dx, dz] = DIRECTIONS[env.lightDirection] ?? DIRECTIONS.NORTHWEST;
  const weather = env.weather ?? 'CLEAR';
  return {
    palette, time, weather, night: env.timeOfDay === 'NIGHT', shadows: env.shadow === 'SOFT',
    lightFrom: new THREE.Vector3(dx, 0, dz).normalize(), appearance: Boolean(appearance),
  };
}

// Top and wall colours per material (the grid's order: WATER, GRASS, SAND, ROCK, PATH, PLAZA,
// DOCK, CORAL), as linear components for the compiler.
export function terrainPalette(environment) {
  const p = environment.palette;
  const mix = (a, b, t) => color(a).lerp(color(b), t);
  const tops = [
    mix(p.sand, p.sea, 0.55), color(p.grass), color(p.sand), color(p.stone), color(p.path),
    mix(p.stone, '#F4F1EA', 0.55), color('#9C7048'), mix('#E8837A', p.sea, 0.35),
  ];
  const walls = [
    mix(p.sand, p.sea, 0.7), mix(p.grass, '#6B5A3A', 0.45), mix(p.sand, '#8A6A48', 0.3), mix(p.stone, '#3E3E3A', 0.35),
    mix(p.path, '#6E5A40', 0.4), mix(p.stone, '#5A5A55', 0.3), color('#6E4E34'), mix('#C9695F', p.sea, 0.5),
  ];
  const shallowFloor = mix(p.sand, p.shallows, 0.35);
  const deepFloor = mix(p.sea, '#0E3340', 0.35);
  return { tops: tops.map((c) => [c.r, c.g, c.b]), walls: walls.map((c) => [c.r, c.g, c.b]),
    shallowFloor: [shallowFloor.r, shallowFloor.g, shallowFloor.b], deepFloor: [deepFloor.r, deepFloor.g, deepFloor.b] };
}

// The lights of an environment, added to `group`; they go with the world that holds them.
export function applyLights(group, environment, centre) {
  const { time, weather } = environment;
  const overcast = weather === 'OVERCAST' ? 0.7 : 1;
  const hemi = new THREE.HemisphereLight(color(time.sky), color(time.ground), time.hemi * overcast);
  group.add(hemi);
  const sun = new THREE.DirectionalLight(color(time.sun), time.sunIntensity * overcast);
  const elevation = (time.elevation * Math.PI) / 180;
  const from = environment.lightFrom;
  sun.position.set(centre.x + from.x * 60 * Math.cos(elevation), 60 * Math.sin(elevation) + 5, centre.z + from.z * 60 * Math.cos(elevation));
  sun.target.position.copy(centre);
  if (environment.shadows) {
    sun.castShadow = true;
    sun.shadow.mapSize.set(1024, 1024);
    const s = sun.shadow.camera;
    s.left = -48; s.right = 48; s.top = 48; s.bottom = -48; s.near = 1; s.far = 160;
    sun.shadow.bias = -0.0008;
    sun.shadow.normalBias = 0.02;
  }
  group.add(sun, sun.target);
  return { sun, hemi };
}

// The sky of an environment: the scene's background and, in mist or overcast weather, its fog.
// Only the scene that is drawn takes them (a group's are never read), so the renderer sets them
// there for the world it shows.
export function skyOf(environment) {
  const { time, weather } = environment;
  const fog = weather === 'MIST' || weather === 'OVERCAST'
    ? new THREE.Fog(color(time.sky), 120, weather === 'MIST' ? 280 : 360) : null;
  return { background: color(time.sky), fog };
}
