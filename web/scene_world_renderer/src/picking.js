// What lies under a ray: the nearest placement box or terrain cell. Placements are boxes turned
// with their placement (footprint × scale wide, model-high); the terrain is marched cell by cell
// along the ray's ground track.

import * as THREE from 'three';
import { GRID, STATUS_WATER, WATER_SURFACE, cellTop, landHeight } from './grid.js';

// The box a placement is picked by: half width and depth, height, and the frame it stands in.
export function pickBox(record) {
  const frame = record.shownFrame ?? record.frame;
  const [bw, bd] = [record.model.size.x, record.model.size.z];
  return {
    frame,
    hx: Math.max(0.3, (bw * frame.scale[0]) / 2),
    hz: Math.max(0.3, (bd * frame.scale[2]) / 2),
    height: record.height,
  };
}

function hitBox(ray, record) {
  const { frame, hx, hz } = pickBox(record);
  const a = (frame.rotation * Math.PI) / 180;
  const inverse = new THREE.Matrix4().makeRotationY(a).multiply(new THREE.Matrix4().makeTranslation(-frame.x, -landHeight(frame.elevation), -frame.z));
  const local = ray.clone().applyMatrix4(inverse);
  const box = new THREE.Box3(new THREE.Vector3(-hx, 0, -hz), new THREE.Vector3(hx, record.height, hz));
  const point = local.intersectBox(box, new THREE.Vector3());
  return point ? point.distanceTo(local.origin) : null;
}

function terrainHit(ray, grid) {
  // March from where the ray enters the grid's column space to where it leaves it.
  const box = new THREE.Box3(new THREE.Vector3(0, -2, 0), new THREE.Vector3(GRID, 16, GRID));
  const entry = ray.intersectBox(box, new THREE.Vector3());
  if (!entry) return null;
  const start = entry.distanceTo(ray.origin);
  const step = 0.05;
  for (let t = start; t < start + 400; t += step) {
    const p = ray.at(t, new THREE.Vector3());
    if (p.x < 0 || p.z < 0 || p.x >= GRID || p.z >= GRID) {
      if (t > start + 1) break;
      continue;
    }
    const x = Math.floor(p.x);
    const z = Math.floor(p.z);
    const surface = grid.status[z * GRID + x] === STATUS_WATER ? WATER_SURFACE : cellTop(grid, x, z);
    if (p.y <= surface) {
      return { distance: t, x, z };
    }
  }
  return null;
}

export function pick(ray, world) {
  let best = null;
  for (const record of world.records) {
    const distance = hitBox(ray, record);
    if (distance !== null && (!best || distance < best.distance)) {
      best = { distance, record };
    }
  }
  const ground = terrainHit(ray, world.grid);
  if (best && (!ground || best.distance <= ground.distance + 0.01)) {
    if (best.record.pickable) {
      return { kind: best.record.kind, objectId: best.record.businessId };
    }
    const p = ray.at(best.distance, new THREE.Vector3());
    const x = Math.min(GRID - 1, Math.max(0, Math.floor(p.x)));
    const z = Math.min(GRID - 1, Math.max(0, Math.floor(p.z)));
    return { x, z };
  }
  return ground ? { x: ground.x, z: ground.z } : null;
}
