// Models from the client: fetched by XMLHttpRequest (the client's custom origin serves no Fetch
// API), parsed once per path and kept as flat lists of parts (geometry, material, local matrix)
// that instanced meshes share. A model the client refuses (its digest failed, or it is missing)
// becomes a plain block of its footprint, so one bad file never leaves a hole or fails the load.

import * as THREE from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { readGlb } from './glb.js';

export function requestBytes(url, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', url);
    xhr.responseType = 'arraybuffer';
    xhr.timeout = timeoutMs;
    xhr.onload = () => (xhr.status === 200 || xhr.status === 0) && xhr.response && xhr.response.byteLength > 0
      ? resolve(xhr.response) : reject(new Error(`HTTP ${xhr.status} for ${url}`));
    xhr.onerror = () => reject(new Error(`refused: ${url}`));
    xhr.ontimeout = () => reject(new Error(`timed out: ${url}`));
    xhr.send();
  });
}

export class ModelLibrary {
  constructor() {
    this.loader = new GLTFLoader();
    this.models = new Map(); // url -> Promise<model>
    this.requestCount = 0;
    this.failures = new Set();
  }

  // model: { parts: [{geometry, material, matrix}], size: Vector3 (bounding box), ok: bool }
  load(url) {
    if (!url) {
      return Promise.resolve(null);
    }
    let pending = this.models.get(url);
    if (!pending) {
      this.requestCount += 1;
      pending = requestBytes(url)
        .then((bytes) => modelOf(bytes, this.loader))
        .catch(() => {
          this.failures.add(url);
          return null;
        });
      this.models.set(url, pending);
    }
    return pending;
  }

  dispose() {
    for (const pending of this.models.values()) {
      pending.then((model) => model && model.parts.forEach((p) => { p.geometry.dispose(); p.material.dispose(); }));
    }
    this.models.clear();
  }
}

// A model from the bytes of a binary glTF: read directly when it is one of the plain files the
// client's model generator writes, else by three.js's loader. Both give the same parts.
export async function modelOf(bytes, loader) {
  const plain = plainGlbModel(bytes);
  if (plain) return plain;
  const gltf = await new Promise((resolve, reject) => loader.parse(bytes, '', resolve, reject));
  return modelOfScene(gltf.scene);
}

const FLOAT = 5126;
const TRIANGLES = 4;
const PLAIN_KEYS = {
  top: new Set(['asset', 'scene', 'scenes', 'nodes', 'meshes', 'materials', 'accessors', 'bufferViews', 'buffers']),
  node: new Set(['name', 'mesh']),
  primitive: new Set(['attributes', 'material', 'mode']),
  material: new Set(['name', 'pbrMetallicRoughness', 'emissiveFactor', 'alphaMode']),
  metal: new Set(['baseColorFactor', 'metallicFactor', 'roughnessFactor']),
  attributes: new Set(['POSITION', 'NORMAL']),
};

function only(object, keys) {
  return object !== null && typeof object === 'object' && !Array.isArray(object) && Object.keys(object).every((k) => keys.has(k));
}

function factors(value, length) {
  return Array.isArray(value) && value.length === length && value.every((v) => typeof v === 'number' && Number.isFinite(v));
}

// The parts of a plain binary glTF (untransformed nodes, each a mesh of triangle primitives with
// float positions and normals and no indices, in materials of plain factors), or null for any
// other file, which the full loader reads.
export function plainGlbModel(bytes) {
  try {
    const glb = readGlb(bytes);
    if (!glb) return null;
    const { json, bin } = glb;
    if (!only(json, PLAIN_KEYS.top) || !Array.isArray(json.scenes) || !Array.isArray(json.nodes) || !Array.isArray(json.meshes)) return null;
    const scene = json.scenes[json.scene ?? 0];
    if (!scene || !Array.isArray(scene.nodes)) return null;
    const floats = (index) => {
      const accessor = json.accessors?.[index];
      const bufferView = json.bufferViews?.[accessor?.bufferView];
      if (!accessor || !bufferView || accessor.componentType !== FLOAT || accessor.type !== 'VEC3' || accessor.sparse
        || accessor.normalized || (bufferView.buffer ?? 0) !== 0 || (bufferView.byteStride ?? 12) !== 12) return null;
      const start = (bufferView.byteOffset ?? 0) + (accessor.byteOffset ?? 0);
      const length = accessor.count * 12;
      if (!Number.isInteger(accessor.count) || accessor.count <= 0 || (accessor.byteOffset ?? 0) + length > bufferView.byteLength
        || start + length > bin.byteLength) return null;
      // Copied out: the chunk need not be aligned for a float view.
      return new Float32Array(bin.slice(start, start + length).buffer);
    };
    const materials = new Map();
    const materialOf = (index) => {
      if (materials.has(index)) return materials.get(index);
      // A primitive without a material is drawn in the loader's default: white, opaque.
      const def = index === undefined ? { name: '', pbrMetallicRoughness: { baseColorFactor: [1, 1, 1, 1] } } : json.materials?.[index];
      const metal = def?.pbrMetallicRoughness ?? {};
      if (!only(def, PLAIN_KEYS.material) || !only(metal, PLAIN_KEYS.metal) || !factors(metal.baseColorFactor, 4)
        || (def.emissiveFactor !== undefined && !factors(def.emissiveFactor, 3))
        || !['OPAQUE', 'BLEND', undefined].includes(def.alphaMode)) return null;
      const [r, g, b, a] = metal.baseColorFactor;
      const emissive = def.emissiveFactor ?? [0, 0, 0];
      const material = {
        name: typeof def.name === 'string' ? def.name : '',
        color: new THREE.Color().setRGB(r, g, b, THREE.LinearSRGBColorSpace),
        emissive: new THREE.Color().setRGB(emissive[0], emissive[1], emissive[2], THREE.LinearSRGBColorSpace),
        opacity: a,
        transparent: def.alphaMode === 'BLEND',
      };
      materials.set(index, material);
      return material;
    };
    const parts = [];
    const box = new THREE.Box3();
    for (const nodeIndex of scene.nodes) {
      const node = json.nodes[nodeIndex];
      const mesh = json.meshes[node?.mesh];
      if (!only(node, PLAIN_KEYS.node) || !mesh || !Array.isArray(mesh.primitives)) return null;
      for (const primitive of mesh.primitives) {
        const attributes = primitive.attributes ?? {};
        if (!only(primitive, PLAIN_KEYS.primitive) || (primitive.mode ?? TRIANGLES) !== TRIANGLES
          || !only(attributes, PLAIN_KEYS.attributes) || attributes.POSITION === undefined || attributes.NORMAL === undefined) return null;
        const positions = floats(attributes.POSITION);
        const normals = floats(attributes.NORMAL);
        const source = materialOf(primitive.material);
        if (!positions || !normals || positions.length !== normals.length || positions.length % 9 !== 0 || !source) return null;
        const geometry = new THREE.BufferGeometry();
        geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
        geometry.setAttribute('normal', new THREE.BufferAttribute(normals, 3));
        geometry.computeBoundingBox();
        geometry.computeBoundingSphere();
        box.union(geometry.boundingBox);
        parts.push({ geometry, material: lambert(source), matrix: new THREE.Matrix4() });
      }
    }
    if (!parts.length) return null;
    return { parts, size: box.getSize(new THREE.Vector3()), min: box.min.clone(), ok: true };
  } catch {
    return null;
  }
}

// The parts of a glTF scene three.js's loader made.
export function modelOfScene(root) {
  root.updateMatrixWorld(true);
  const parts = [];
  const box = new THREE.Box3();
  root.traverse((object) => {
    if (object.isMesh) {
      object.geometry.computeBoundingBox();
      const partBox = object.geometry.boundingBox.clone().applyMatrix4(object.matrixWorld);
      box.union(partBox);
      parts.push({ geometry: object.geometry, material: lambert(object.material), matrix: object.matrixWorld.clone() });
      object.material.dispose();
    }
  });
  return { parts, size: box.getSize(new THREE.Vector3()), min: box.min.clone(), ok: true };
}

// The models are flat-shaded low-poly pieces: a Lambert material draws them as they are meant to
// look and costs a fraction of a physically based one to compile and to shade.
function lambert(material) {
  const out = new THREE.MeshLambertMaterial({
    color: material.color, emissive: material.emissive, transparent: material.transparent, opacity: material.opacity,
    depthWrite: !material.transparent, flatShading: true,
  });
  out.name = material.name;
  return out;
}

function triangles(model) {
  return model.parts.reduce((n, p) => n + (p.geometry.index ? p.geometry.index.count : p.geometry.getAttribute('position').count) / 3, 0);
}

// A model with fewer triangles for a crowd of instances: its bounding block in its facade colour
// under a pyramid roof in its roof colour (or its first colour). Returns the model itself when it is
// already that cheap.
export function simplifiedModel(model) {
  if (triangles(model) <= 24) return model;
  const colourOf = (name) => model.parts.find((p) => p.material.name === name)?.material.color ?? model.parts[0].material.color;
  const { size, min } = model;
  const centreX = min.x + size.x / 2;
  const centreZ = min.z + size.z / 2;
  const body = new THREE.BoxGeometry(size.x * 0.78, size.y * 0.62, size.z * 0.78);
  body.translate(centreX, size.y * 0.31, centreZ);
  const roof = new THREE.ConeGeometry(Math.max(size.x, size.z) * 0.6, size.y * 0.38, 4, 1);
  roof.rotateY(Math.PI / 4);
  roof.translate(centreX, size.y * 0.62 + size.y * 0.19, centreZ);
  const part = (geometry, color, name) => {
    const material = new THREE.MeshLambertMaterial({ color, flatShading: true });
    material.name = name;
    return { geometry, material, matrix: new THREE.Matrix4() };
  };
  return { parts: [part(body, colourOf('facade'), 'facade'), part(roof, colourOf('roof'), 'roof')], size, min, ok: true, simplified: true };
}

// A stand-in block of the footprint for a model that could not be had.
export function blockModel(width, depth, height, color) {
  const geometry = new THREE.BoxGeometry(width * 0.8, height, depth * 0.8);
  geometry.translate(0, height / 2, 0);
  const material = new THREE.MeshLambertMaterial({ color });
  material.name = 'facade';
  return { parts: [{ geometry, material, matrix: new THREE.Matrix4() }], size: new THREE.Vector3(width * 0.8, height, depth * 0.8),
    min: new THREE.Vector3(-width * 0.4, 0, -depth * 0.4), ok: false };
}
