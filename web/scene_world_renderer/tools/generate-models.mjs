// Writes the generated models and their manifests under an asset root:
//   assets/scene_world_v2/generated/catalog.v2.json and glb/*.v2.glb          (54 models)
//   assets/scene_world_visuals/toy_landmarks_v2/manifest.json and glb/*.glb   (25 landmarks)
//   assets/scene_world_visuals/screening_room_v1/manifest.json and glb/voice_room_screening.glb
// and beside each landmark's model its map thumbnail, thumbnails/<visual key>-128.png.
// Same input, same bytes: nothing depends on time, locale or the machine.

import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { ModelBuilder } from './models/geometry.mjs';
import { roundCoordinate } from './models/glb.mjs';
import { catalogModels, landmarkModels, screeningModel } from './models/models.mjs';
import { encodePng, PITCH_DEGREES, renderThumbnail, THUMBNAIL_SIZE, YAW_DEGREES } from './thumbnails.mjs';

export const CATALOG_DIR = 'assets/scene_world_v2/generated';
export const LANDMARK_DIR = 'assets/scene_world_visuals/toy_landmarks_v2';
export const SCREENING_DIR = 'assets/scene_world_visuals/screening_room_v1';

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

function write(root, path, bytes) {
  const full = join(root, path);
  mkdirSync(dirname(full), { recursive: true });
  writeFileSync(full, bytes);
}

function jsonText(value) {
  return `${JSON.stringify(value, null, 2)}\n`;
}

function buildModel(model, name) {
  const m = new ModelBuilder(name);
  model.build(m, model.footprint);
  const [min, max] = m.bounds();
  return { bytes: m.toGlb(), height: roundCoordinate(Math.max(0, max[1])), min, max, builder: m };
}

// The map's 128-px picture of a landmark, written beside its model.
function writeThumbnail(root, dir, model, builder, height) {
  const file = `thumbnails/${model.visualKey.toLowerCase()}-${THUMBNAIL_SIZE}.png`;
  const bytes = encodePng(renderThumbnail(builder, model.footprint, height), THUMBNAIL_SIZE);
  write(root, `${dir}/${file}`, bytes);
  return {
    [String(THUMBNAIL_SIZE)]: {
      width: THUMBNAIL_SIZE, height: THUMBNAIL_SIZE, transparent: true, yawDegrees: YAW_DEGREES,
      pitchDegrees: PITCH_DEGREES, file, sha256: sha256(bytes),
    },
  };
}

export function generateModels(root) {
  const files = [];
  const catalog = { schemaVersion: 2, revision: 'scene-world-v2', assets: [] };
  const keys = new Set();
  for (const model of catalogModels()) {
    if (keys.has(model.assetKey)) {
      throw new Error(`duplicate asset key ${model.assetKey}`);
    }
    keys.add(model.assetKey);
    const { bytes } = buildModel(model, model.assetKey);
    write(root, `${CATALOG_DIR}/${model.file}`, bytes);
    files.push(`${CATALOG_DIR}/${model.file}`);
    catalog.assets.push({ file: model.file, sha256: sha256(bytes), assetKey: model.assetKey });
  }
  if (catalog.assets.length !== 54) {
    throw new Error(`the catalog has ${catalog.assets.length} models, not 54`);
  }
  const catalogText = jsonText(catalog);
  write(root, `${CATALOG_DIR}/catalog.v2.json`, catalogText);

  const pack = (dir, manifest, models, extra) => {
    for (const model of models) {
      const { bytes, height, builder } = buildModel(model, model.visualKey);
      write(root, `${dir}/${model.file}`, bytes);
      files.push(`${dir}/${model.file}`);
      const thumbnails = writeThumbnail(root, dir, model, builder, height);
      manifest.assets.push({
        visualKey: model.visualKey, ...extra(model), file: model.file, sha256: sha256(bytes), thumbnails,
        footprint: { gridWidth: model.footprint[0], gridDepth: model.footprint[1] },
        collisionProxy: { size: [model.footprint[0], model.footprint[1], height] },
      });
    }
    write(root, `${dir}/manifest.json`, jsonText(manifest));
  };
  pack(LANDMARK_DIR, { schemaVersion: 1, revision: 'toy-landmarks-v2', status: 'complete', assets: [] },
    landmarkModels(), (model) => ({ kind: model.kind }));
  pack(SCREENING_DIR, { schemaVersion: 1, revision: 'screening-room-v1', status: 'complete', assets: [] },
    [screeningModel()], (model) => ({ assetKey: model.assetKey }));
  return { catalogText, files };
}
