// One drawn projection: terrain chunks from the visual compiler, the sea, the roads, and every
// placement and scenery item as instances of its model. Keeps what picking, point projection,
// previews and edits need: the grid and one record per placement.

import * as THREE from 'three';
import { blockModel, simplifiedModel } from './assets.js';
import { applyLights, environmentOf, skyOf, terrainPalette } from './environment.js';
import { BUILDING_KINDS, FACING_DEGREES, KINDS, LANDMARK_KINDS, LANDMARK_ROOT, PICKABLE_KINDS, SCENERY_VARIANTS,
  SCREENING_MODEL, VOICE_ROOM_LANDMARKS, baseFootprint } from './kinds.js';
import { ELEVATION_SCALE, GRID, LAND_BASE, SEA_FLOOR, STATUS_WATER, WATER_SURFACE, decodeGrid, landHeight } from './grid.js';

// Past this many instances of one model, the crowd is drawn with the model's simplified block: a
// few thousand detailed houses are millions of triangles a frame and no more legible at island
// scale.
const CROWD = 400;

const ROUTE_COLORS = { PRIMARY: '#D8CBB0', SECONDARY: '#C9B38A', STAIRS: '#B5B3AA', BRIDGE: '#9C7048' };

function num(value, fallback = 0) {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

// Where a placement stands and how it is turned: from its free transform, or from its grid point,
// footprint and facing.
export function placementFrame(placement) {
  const t = placement.transform;
  const fp = placement.footprint ?? {};
  const gp = placement.gridPoint ?? {};
  if (t && t.center && t.scale) {
    return {
      x: num(t.center.x), z: num(t.center.z), rotation: num(t.rotationDegrees),
      scale: [num(t.scale.x, 1), num(t.scale.y, 1), num(t.scale.z, 1)],
      elevation: num(gp.elevation), skinKey: typeof t.skinKey === 'string' ? t.skinKey : null,
    };
  }
  const [bw, bd] = baseFootprint(placement.objectKind);
  const fw = num(fp.width, bw);
  const fd = num(fp.height, bd);
  return {
    x: num(gp.x) + fw / 2, z: num(gp.z) + fd / 2, rotation: FACING_DEGREES[placement.facing] ?? 0,
    scale: [fw / bw, 1, fd / bd], elevation: num(gp.elevation), skinKey: null,
  };
}

function landmarkVariant(placement, frame) {
  const kind = placement.objectKind;
  if (frame.skinKey) {
    if (kind !== 'VOICE_ROOM' && frame.skinKey === `building/${kind}`) {
      return `${kind}_A`;
    }
    return kind === 'VOICE_ROOM' ? VOICE_ROOM_LANDMARKS[frame.skinKey] ?? null : null;
  }
  const [w, d] = baseFootprint(kind);
  const x0 = frame.x - w / 2;
  const z0 = frame.z - d / 2;
  if (Number.isInteger(x0) && Number.isInteger(z0)) {
    return `${kind}_${(Math.abs(x0) % 2) !== (Math.abs(z0) % 2) ? 'B' : 'A'}`;
  }
  return `${kind}_A`;
}

// The shader programs an island's first frame draws with, each on one small piece out of sight:
// the terrain's and the sea floor's (vertex colours, flat), the sea's, and the instanced models'
// and roads' (flat, casting shadows), under the sun and sky of an island with shadows. Its
// materials are made as World makes its own, so that the programs they compile are the ones a
// world finds cached, and one frame of it makes the shadow pass's too.
export function shaderWarmScene() {
  const scene = new THREE.Group();
  const environment = environmentOf({ environment: { shadow: 'SOFT' } });
  const { sun } = applyLights(scene, environment, new THREE.Vector3(32, LAND_BASE + 1, 32));
  const box = new THREE.BoxGeometry(1, 1, 1);
  const coloured = new THREE.BoxGeometry(1, 1, 1);
  coloured.setAttribute('color', new THREE.BufferAttribute(new Float32Array(coloured.getAttribute('position').count * 3), 3));
  const terrain = new THREE.MeshLambertMaterial({ vertexColors: true, flatShading: true });
  const sea = new THREE.MeshLambertMaterial({ transparent: true, opacity: 0.5, depthWrite: false });
  const part = new THREE.MeshLambertMaterial({ flatShading: true });
  const instances = new THREE.InstancedMesh(box, part, 1);
  instances.castShadow = true;
  const pieces = [new THREE.Mesh(coloured, terrain), new THREE.Mesh(box, sea), instances];
  for (const piece of pieces) {
    // Drawn where no camera looks: the draws are made, no pixel is.
    piece.frustumCulled = false;
    piece.position.set(0, -1e5, 0);
  }
  scene.add(...pieces);
  const dispose = () => {
    for (const item of [box, coloured, terrain, sea, part]) item.dispose();
    instances.dispose();
    sun.shadow.dispose();
  };
  return { scene, dispose };
}

export class World {
  constructor({ projection, screeningRoomIds, assetUrls, library, compiler, landmarks }) {
    this.projection = projection;
    this.screeningRoomIds = new Set(Array.isArray(screeningRoomIds) ? screeningRoomIds : []);
    this.assetUrls = assetUrls ?? {};
    this.library = library;
    this.compiler = compiler;
    this.useLandmarks = landmarks;
    this.group = new THREE.Group();
    this.environment = environmentOf(projection);
    this.sky = skyOf(this.environment);
    this.palette = terrainPalette(this.environment);
    this.grid = decodeGrid(projection);
    this.records = [];
    this.instanceGroups = [];
    this.chunkMeshes = new Array(16).fill(null);
    this.terrainMaterial = new THREE.MeshLambertMaterial({ vertexColors: true, flatShading: true });
    this.disposables = [this.terrainMaterial];
    this.fallbacks = 0;
    this.simplified = 0;
    this.landmarkMisses = 0;
    this.landmarksUsed = 0;
    this.drawCalls = 0;
  }

  get centre() {
    const framing = this.projection.visualSurface?.framing;
    if (framing) {
      return new THREE.Vector3(num(framing.targetX, 32), num(framing.targetY, 1) * ELEVATION_SCALE, num(framing.targetZ, 32));
    }
    return new THREE.Vector3(32, LAND_BASE + 1, 32);
  }

  viewHeight() {
    return num(this.projection.visualSurface?.framing?.viewHeight, 50);
  }

  modelUrl(key) {
    const url = this.assetUrls[key];
    return typeof url === 'string' ? url : null;
  }

  async build() {
    const terrain = this.compileTerrain(Array.from({ length: 16 }, (_, i) => i));
    const lights = applyLights(this.group, this.environment, this.centre);
    this.sun = lights.sun;
    this.buildWater();
    this.buildRoutes();
    await this.buildObjects();
    await terrain;
    return this;
  }

  async compileTerrain(chunks) {
    const input = {
      grid: this.grid,
      heights: { landBase: LAND_BASE, elevationScale: ELEVATION_SCALE, seaFloor: SEA_FLOOR },
      palette: this.palette,
    };
    const compiled = await this.compiler.compile(input, chunks);
    for (const chunk of compiled) {
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute('position', new THREE.BufferAttribute(chunk.positions, 3));
      geometry.setAttribute('normal', new THREE.BufferAttribute(chunk.normals, 3));
      geometry.setAttribute('color', new THREE.BufferAttribute(chunk.colors, 3));
      geometry.computeBoundingSphere();
      const old = this.chunkMeshes[chunk.chunk];
      if (old) {
        this.group.remove(old);
        old.geometry.dispose();
      }
      const mesh = new THREE.Mesh(geometry, this.terrainMaterial);
      mesh.receiveShadow = this.environment.shadows;
      mesh.name = `terrain-${chunk.chunk}`;
      this.chunkMeshes[chunk.chunk] = mesh;
      this.group.add(mesh);
    }
    return compiled.length;
  }

  // The sea: one see-through surface over the sea floor, whose colour (shallow near the shore,
  // deep further out) the compiler gives the water cells; beyond the grid a plain deep floor.
  buildWater() {
    const p = this.environment.palette;
    // The floor is drawn with the terrain's material (its colour per vertex), so that it needs no
    // shader program of its own.
    const floorGeometry = new THREE.PlaneGeometry(900, 900);
    const deep = this.palette.deepFloor;
    floorGeometry.setAttribute('color', new THREE.BufferAttribute(new Float32Array(Array.from({ length: 4 }, () => deep).flat()), 3));
    const floor = new THREE.Mesh(floorGeometry, this.terrainMaterial);
    floor.rotation.x = -Math.PI / 2;
    floor.position.set(32, SEA_FLOOR - 0.01, 32);
    floor.name = 'sea-floor';
    const material = new THREE.MeshLambertMaterial({ color: new THREE.Color(p.sea), transparent: true, opacity: 0.5,
      depthWrite: false, emissive: new THREE.Color(p.shallows), emissiveIntensity: 0.06 });
    this.water = new THREE.Mesh(new THREE.PlaneGeometry(900, 900), material);
    this.water.rotation.x = -Math.PI / 2;
    this.water.position.set(32, WATER_SURFACE, 32);
    this.water.name = 'water';
    this.water.renderOrder = 1;
    this.group.add(floor, this.water);
    this.disposables.push(floorGeometry, this.water.geometry, material);
  }

  // Ambient motion: the sea's light breathes slowly; t in seconds.
  animateWater(t) {
    this.water.material.emissiveIntensity = 0.06 + 0.03 * Math.sin(t * 0.8);
  }

  buildRoutes() {
    const tiles = [];
    for (const route of Array.isArray(this.projection.routes) ? this.projection.routes : []) {
      const width = Math.min(3, Math.max(1, num(route.width, 1)));
      const size = Math.min(1, 0.62 + (width - 1) * 0.19);
      for (const cell of Array.isArray(route.cells) ? route.cells : []) {
        const x = num(cell.x), z = num(cell.z);
        if (x < 0 || z < 0 || x >= GRID || z >= GRID) continue;
        const i = z * GRID + x;
        const water = this.grid.status[i] === STATUS_WATER;
        tiles.push({ x, z, size, kind: route.kind, water, y: water ? WATER_SURFACE : landHeight(this.grid.elevation[i]) });
      }
    }
    this.routeTiles = tiles;
    if (!tiles.length) return;
    const geometry = new THREE.BoxGeometry(1, 0.05, 1);
    geometry.translate(0, 0.025, 0);
    this.disposables.push(geometry);
    // One instanced mesh per kind of route, each in its own colour: drawn like the models' parts
    // (instanced, flat-shaded), they share the models' shader program.
    const byKind = new Map();
    for (const tile of tiles) {
      const kind = ROUTE_COLORS[tile.kind] ? tile.kind : 'PRIMARY';
      if (!byKind.has(kind)) byKind.set(kind, []);
      byKind.get(kind).push(tile);
    }
    const m = new THREE.Matrix4();
    for (const [kind, list] of byKind) {
      const material = new THREE.MeshLambertMaterial({ color: new THREE.Color(ROUTE_COLORS[kind]), flatShading: true });
      const mesh = new THREE.InstancedMesh(geometry, material, list.length);
      list.forEach((tile, i) => {
        m.makeScale(tile.size, tile.water ? 2 : 1, tile.size).setPosition(tile.x + 0.5, tile.y + 0.005, tile.z + 0.5);
        mesh.setMatrixAt(i, m);
      });
      mesh.receiveShadow = this.environment.shadows;
      mesh.name = `routes:${kind}`;
      this.group.add(mesh);
      this.disposables.push(material);
    }
  }

  // The model a placement is drawn with: a landmark where the toy pack has one, else the catalog
  // model of its skin, variant or asset key.
  placementModelUrls(placement, frame) {
    const kind = placement.objectKind;
    const urls = [];
    const bindingId = placement.binding?.targetId;
    const screening = kind === 'VOICE_ROOM' && (this.screeningRoomIds.has(bindingId) || this.screeningRoomIds.has(placement.objectId)
      || frame.skinKey === 'voice-room-screening');
    if (screening && this.useLandmarks) {
      urls.push({ url: SCREENING_MODEL, landmark: true });
    }
    if (this.useLandmarks && LANDMARK_KINDS.has(kind)) {
      const visual = landmarkVariant(placement, frame);
      if (visual) urls.push({ url: `${LANDMARK_ROOT}${visual.toLowerCase()}.glb`, landmark: true });
    }
    if (frame.skinKey && !BUILDING_KINDS.has(kind)) urls.push({ url: this.modelUrl(frame.skinKey) });
    urls.push({ url: this.modelUrl(KINDS[kind]?.[0] ?? placement.assetKey) });
    return urls.filter((u) => u.url);
  }

  sceneryModelUrls(item) {
    const urls = [];
    if (typeof item.variant === 'string') urls.push({ url: this.modelUrl(item.variant) });
    if (SCENERY_VARIANTS.has(item.assetKey)) urls.push({ url: this.modelUrl(item.assetKey) });
    urls.push({ url: this.modelUrl(item.assetKey) });
    return urls.filter((u) => u.url);
  }

  async firstModel(candidates, kind, landmarkCounted) {
    for (const candidate of candidates) {
      const model = await this.library.load(candidate.url);
      if (model) {
        if (candidate.landmark && landmarkCounted) this.landmarksUsed += 1;
        return { key: candidate.url, model };
      }
      if (candidate.landmark && landmarkCounted) this.landmarkMisses += 1;
    }
    this.fallbacks += 1;
    const [w, d] = baseFootprint(kind);
    const key = `block:${kind}`;
    if (!this.blocks) this.blocks = new Map();
    if (!this.blocks.has(key)) {
      const block = blockModel(w, d, BUILDING_KINDS.has(kind) ? 1.6 : 0.6, this.environment.palette.facade);
      this.blocks.set(key, block);
      block.parts.forEach((p) => this.disposables.push(p.geometry, p.material));
    }
    return { key, model: this.blocks.get(key) };
  }

  async buildObjects() {
    const placements = Array.isArray(this.projection.placements) ? this.projection.placements : [];
    const scenery = Array.isArray(this.projection.systemScenery) ? this.projection.systemScenery : [];
    const entries = [];
    const loads = [];
    placements.forEach((placement, index) => {
      const frame = placementFrame(placement);
      const candidates = this.placementModelUrls(placement, frame);
      loads.push(this.firstModel(candidates, placement.objectKind, true).then((resolved) => {
        entries.push({ order: index, placement, frame, ...resolved });
      }));
    });
    scenery.forEach((item, index) => {
      const fp = item.footprint ?? {};
      const gp = item.gridPoint ?? {};
      const frame = { x: num(gp.x) + num(fp.width, 1) / 2, z: num(gp.z) + num(fp.height, 1) / 2,
        rotation: FACING_DEGREES[item.facing] ?? 0, scale: [1, 1, 1], elevation: num(gp.elevation), skinKey: null };
      loads.push(this.firstModel(this.sceneryModelUrls(item), 'TREE', false).then((resolved) => {
        entries.push({ order: placements.length + index, scenery: item, frame, ...resolved });
      }));
    });
    await Promise.all(loads);
    entries.sort((a, b) => a.order - b.order);
    for (const entry of entries) {
      if (entry.placement) {
        this.records.push(this.recordOf(entry));
      }
    }
    this.buildInstances(entries);
  }

  recordOf(entry) {
    const { placement, frame, model } = entry;
    const kind = placement.objectKind;
    return {
      placement, kind, frame, model, modelKey: entry.key,
      objectId: placement.objectId,
      businessId: placement.binding?.targetId ?? placement.objectId,
      pickable: PICKABLE_KINDS.has(kind),
      locked: placement.locked === true,
      height: Math.max(0.3, model.size.y * frame.scale[1]),
      footprint: {
        x: num(placement.gridPoint?.x), z: num(placement.gridPoint?.z),
        width: num(placement.footprint?.width, baseFootprint(kind)[0]),
        depth: num(placement.footprint?.height, baseFootprint(kind)[1]),
      },
    };
  }

  frameMatrix(frame) {
    const m = new THREE.Matrix4();
    const q = new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(0, 1, 0), (-frame.rotation * Math.PI) / 180);
    m.compose(new THREE.Vector3(frame.x, landHeight(frame.elevation), frame.z), q,
      new THREE.Vector3(frame.scale[0], frame.scale[1], frame.scale[2]));
    return m;
  }

  buildInstances(entries) {
    const byModel = new Map();
    for (const entry of entries) {
      const list = byModel.get(entry.key) ?? [];
      list.push(entry);
      byModel.set(entry.key, list);
    }
    const appearance = this.environment.appearance ? this.environment.palette : null;
    const tmp = new THREE.Matrix4();
    for (const [key, list] of [...byModel.entries()].sort((a, b) => (a[0] < b[0] ? -1 : 1))) {
      let model = list[0].model;
      if (list.length > CROWD) {
        const simple = simplifiedModel(model);
        if (simple !== model) {
          this.simplified += 1;
          simple.parts.forEach((p) => this.disposables.push(p.geometry, p.material));
          model = simple;
        }
      }
      const meshes = model.parts.map((part) => {
        let material = part.material;
        if (appearance && (material.name === 'facade' || material.name === 'roof')) {
          // The island's own colours lead; each model keeps a trace of its scheme.
          material = material.clone();
          material.color.lerp(new THREE.Color(appearance[material.name]), 0.55);
          this.disposables.push(material);
        }
        const mesh = new THREE.InstancedMesh(part.geometry, material, list.length);
        mesh.castShadow = this.environment.shadows;
        mesh.receiveShadow = this.environment.shadows;
        mesh.name = `instances:${key}`;
        mesh.frustumCulled = false;
        return { mesh, part };
      });
      list.forEach((entry, i) => {
        const frame = this.frameMatrix(entry.frame);
        entry.instance = { key, index: i };
        for (const { mesh, part } of meshes) {
          mesh.setMatrixAt(i, tmp.multiplyMatrices(frame, part.matrix));
        }
      });
      for (const { mesh } of meshes) {
        mesh.instanceMatrix.needsUpdate = true;
        this.group.add(mesh);
      }
      this.instanceGroups.push({ key, meshes, entries: list });
    }
    for (const record of this.records) {
      const entry = entries.find((e) => e.placement === record.placement);
      record.instance = entry?.instance;
    }
  }

  // Redraws one placement at a new frame (a move preview) or back at its own.
  setRecordFrame(record, frame) {
    const group = this.instanceGroups.find((g) => g.key === record.instance?.key);
    if (!group) return;
    const tmp = new THREE.Matrix4();
    const matrix = this.frameMatrix(frame);
    for (const { mesh, part } of group.meshes) {
      mesh.setMatrixAt(record.instance.index, tmp.multiplyMatrices(matrix, part.matrix));
      mesh.instanceMatrix.needsUpdate = true;
    }
    record.shownFrame = frame;
  }

  get instanceCount() {
    return this.instanceGroups.reduce((n, g) => n + g.entries.length, 0);
  }

  dispose() {
    this.group.traverse((object) => {
      if (object.isInstancedMesh) object.dispose();
    });
    for (const mesh of this.chunkMeshes) {
      if (mesh) mesh.geometry.dispose();
    }
    for (const item of this.disposables) item.dispose();
    if (this.sun?.shadow?.map) this.sun.shadow.map.dispose();
    this.group.clear();
    this.records = [];
    this.instanceGroups = [];
  }
}
