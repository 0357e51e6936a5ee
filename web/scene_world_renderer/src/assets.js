// Models from the client: fetched by XMLHttpRequest (the client's custom origin serves no Fetch
// API), parsed once per path and kept as flat lists of parts (geometry, material, local matrix)
// that instanced meshes share. A model the client refuses (its digest failed, or it is missing)
// becomes a plain block of its footprint, so one bad file never leaves a hole or fails the load.

import * as THREE from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';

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
        .then((bytes) => new Promise((resolve, reject) => this.loader.parse(bytes, '', resolve, reject)))
        .then((gltf) => flatten(gltf.scene))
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

function flatten(root) {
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
