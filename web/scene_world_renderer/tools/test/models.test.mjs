// The page reads the generated models' plain binary glTF itself; the parts it makes are the ones
// three.js's loader makes of the same bytes. Other files go to the loader.

import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { modelOf, modelOfScene, plainGlbModel } from '../../src/assets.js';
import { generateModels } from '../generate-models.mjs';
import { readGlb } from '../../src/glb.js';
import { encodeGlb, packGlb } from '../models/glb.mjs';

function arrayBufferOf(buffer) {
  return buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + buffer.byteLength);
}

function loaded(bytes) {
  return new Promise((resolve, reject) => new GLTFLoader().parse(bytes, '', resolve, reject));
}

function partsOf(model) {
  return model.parts.map(({ geometry, material, matrix }) => ({
    position: Array.from(geometry.getAttribute('position').array),
    normal: Array.from(geometry.getAttribute('normal').array),
    attributes: Object.keys(geometry.attributes).sort(),
    indexed: geometry.index !== null,
    material: {
      type: material.type, name: material.name, color: material.color.toArray(), emissive: material.emissive.toArray(),
      opacity: material.opacity, transparent: material.transparent, depthWrite: material.depthWrite, flatShading: material.flatShading,
    },
    matrix: matrix.toArray(),
  }));
}

test('every generated model reads as the loader reads it', async () => {
  const root = mkdtempSync(join(tmpdir(), 'vantrel-models-'));
  try {
    const { files } = generateModels(root);
    assert.equal(files.length, 80);
    const loader = new GLTFLoader();
    for (const file of files) {
      const bytes = arrayBufferOf(readFileSync(join(root, file)));
      const plain = plainGlbModel(bytes);
      assert.ok(plain, `${file} is read directly`);
      const viaLoader = modelOfScene((await loaded(bytes)).scene);
      assert.deepEqual(partsOf(plain), partsOf(viaLoader), file);
      assert.deepEqual(plain.size.toArray(), viaLoader.size.toArray(), file);
      assert.deepEqual(plain.min.toArray(), viaLoader.min.toArray(), file);
      assert.equal(partsOf(await modelOf(bytes, loader)).length, plain.parts.length);
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('a file beyond the plain form goes to the loader, and a broken one is read by neither', async () => {
  const glb = encodeGlb({ name: 'BOX', materials: [{ name: 'facade', color: [0.5, 0.4, 0.3], opacity: 0.5 }],
    primitives: [{ material: 0, positions: [0, 0, 0, 1, 0, 0, 0, 1, 0], normals: [0, 0, 1, 0, 0, 1, 0, 0, 1] }] });
  const bytes = arrayBufferOf(glb);
  const plain = plainGlbModel(bytes);
  assert.ok(plain);
  assert.equal(plain.parts[0].material.transparent, true);
  assert.equal(plain.parts[0].material.depthWrite, false);

  // A node with a transform, a texture, a truncated body, text that is no glTF at all.
  const { json, bin } = readGlb(glb);
  const rewritten = (edit) => {
    const copy = structuredClone(json);
    edit(copy);
    return arrayBufferOf(packGlb(copy, Buffer.from(bin)));
  };
  const moved = rewritten((j) => { j.nodes[0].translation = [1, 0, 0]; });
  assert.equal(plainGlbModel(moved), null);
  const viaLoader = await modelOf(moved, new GLTFLoader());
  assert.deepEqual(viaLoader.parts[0].matrix.toArray().slice(12, 15), [1, 0, 0], 'the loader places the moved node');
  assert.equal(plainGlbModel(rewritten((j) => { j.materials[0].pbrMetallicRoughness.baseColorTexture = { index: 0 }; })), null);
  assert.equal(plainGlbModel(rewritten((j) => { j.accessors[0].count = 1000; })), null, 'an accessor past its view');
  assert.equal(plainGlbModel(arrayBufferOf(glb.subarray(0, glb.length - 8))), null);
  // The writer makes no such file: a part in a material the model lacks would be drawn in the
  // loader's white.
  assert.throws(() => encodeGlb({ name: 'BOX', materials: [{ name: 'facade', color: [1, 1, 1] }],
    primitives: [{ material: undefined, positions: [0, 0, 0, 1, 0, 0, 0, 1, 0], normals: [0, 0, 1, 0, 0, 1, 0, 0, 1] }] }),
  /names no material/);
  assert.equal(plainGlbModel(arrayBufferOf(Buffer.from('{"asset":{"version":"2.0"}}'))), null);
});
