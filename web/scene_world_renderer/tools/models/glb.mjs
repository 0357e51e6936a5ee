// A minimal glTF 2.0 binary writer for the generated low-poly models: one mesh per model, one
// primitive per material, flat-shaded triangles (positions and normals, no indices). Everything
// that reaches the file is rounded to fixed steps first and written in a fixed order, so the
// same model always gives the same bytes.

const ROUND = 1e4;

export function roundCoordinate(value) {
  const r = Math.round(value * ROUND) / ROUND;
  return r === 0 ? 0 : r; // no -0 in the file
}

function pad4(length) {
  return (4 - (length % 4)) % 4;
}

// materials: [{name, color: [r, g, b] in 0..1, emissive?: [r, g, b], roughness?, metallic?, opacity?}]
// primitives: [{material: index, positions: number[] (xyz…), normals: number[]}]
export function encodeGlb({ name, materials, primitives }) {
  const views = [];
  const accessors = [];
  const chunks = [];
  let offset = 0;
  const addView = (floats) => {
    const bytes = Buffer.alloc(floats.length * 4);
    floats.forEach((v, i) => bytes.writeFloatLE(v, i * 4));
    views.push({ buffer: 0, byteOffset: offset, byteLength: bytes.length, target: 34962 });
    chunks.push(bytes);
    offset += bytes.length;
    return views.length - 1;
  };
  const gltfPrimitives = primitives.map((primitive) => {
    if (!Number.isInteger(primitive.material) || !materials[primitive.material]) {
      throw new Error(`${name}: a part names no material of the model`);
    }
    const positions = primitive.positions.map(roundCoordinate);
    const normals = primitive.normals.map(roundCoordinate);
    const count = positions.length / 3;
    const min = [Infinity, Infinity, Infinity];
    const max = [-Infinity, -Infinity, -Infinity];
    for (let i = 0; i < positions.length; i += 3) {
      for (let k = 0; k < 3; k += 1) {
        min[k] = Math.min(min[k], positions[i + k]);
        max[k] = Math.max(max[k], positions[i + k]);
      }
    }
    accessors.push({ bufferView: addView(positions), componentType: 5126, count, type: 'VEC3',
      min: min.map(roundCoordinate), max: max.map(roundCoordinate) });
    const position = accessors.length - 1;
    accessors.push({ bufferView: addView(normals), componentType: 5126, count, type: 'VEC3' });
    const normal = accessors.length - 1;
    return { attributes: { POSITION: position, NORMAL: normal }, material: primitive.material, mode: 4 };
  });
  const gltfMaterials = materials.map((m) => {
    const color = m.color.map(roundCoordinate);
    const material = {
      name: m.name,
      pbrMetallicRoughness: {
        baseColorFactor: [...color, m.opacity ?? 1],
        metallicFactor: m.metallic ?? 0,
        roughnessFactor: m.roughness ?? 0.85,
      },
    };
    if (m.emissive) {
      material.emissiveFactor = m.emissive.map(roundCoordinate);
    }
    if ((m.opacity ?? 1) < 1) {
      material.alphaMode = 'BLEND';
    }
    return material;
  });
  return packGlb({
    asset: { version: '2.0', generator: 'vantrel-scene-world-models' },
    scene: 0,
    scenes: [{ name, nodes: [0] }],
    nodes: [{ name, mesh: 0 }],
    meshes: [{ name, primitives: gltfPrimitives }],
    materials: gltfMaterials,
    accessors,
    bufferViews: views,
    buffers: [{ byteLength: offset }],
  }, Buffer.concat(chunks));
}

// The binary glTF container of a JSON document and its binary chunk, each padded to four bytes.
export function packGlb(json, binary) {
  let jsonBytes = Buffer.from(JSON.stringify(json), 'utf8');
  jsonBytes = Buffer.concat([jsonBytes, Buffer.alloc(pad4(jsonBytes.length), 0x20)]);
  const bin = Buffer.concat([binary, Buffer.alloc(pad4(binary.length), 0)]);
  const total = 12 + 8 + jsonBytes.length + 8 + bin.length;
  const header = Buffer.alloc(12);
  header.writeUInt32LE(0x46546c67, 0); // "glTF"
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(total, 8);
  const jsonHeader = Buffer.alloc(8);
  jsonHeader.writeUInt32LE(jsonBytes.length, 0);
  jsonHeader.writeUInt32LE(0x4e4f534a, 4); // "JSON"
  const binHeader = Buffer.alloc(8);
  binHeader.writeUInt32LE(bin.length, 0);
  binHeader.writeUInt32LE(0x004e4942, 4); // "BIN\0"
  return Buffer.concat([header, jsonHeader, jsonBytes, binHeader, bin]);
}
