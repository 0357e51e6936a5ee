// Exact construction previews: where a new or moved object would stand on the grid, whether it
// fits, and the receipt the client checks. Pure logic; the renderer draws the ghost.

import { GRID, STATUS_BLOCKED, STATUS_WATER } from './grid.js';
import { transformedOutline } from './kinds.js';

export const SCOPE_KEYS = ['islandId', 'planRevision', 'contentHash', 'ownerRevision', 'surfaceGeneration'];

function finite(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

export function scopeMatches(scope, identity) {
  return scope !== null && typeof scope === 'object' && identity !== null
    && SCOPE_KEYS.every((key) => scope[key] === identity[key]);
}

export function receipt(scope, inputSequence, state, reason = null, geometry = null) {
  return { scope, inputSequence, state, reason, geometry };
}

function validTransform(t) {
  return t && typeof t === 'object' && t.center && t.scale && finite(t.center.x) && finite(t.center.z)
    && finite(t.rotationDegrees) && finite(t.scale.x) && finite(t.scale.y) && finite(t.scale.z)
    && t.scale.x > 0 && t.scale.y > 0 && t.scale.z > 0 && Number.isInteger(t.drawLayer);
}

// request: the "preview" payload's "preview" object; footprints: [{objectId, x, z, width, depth}]
// of the other placements (as shown); grid: the shown terrain.
export function evaluatePreview(request, grid, footprints) {
  if (!request || typeof request !== 'object' || typeof request.objectKind !== 'string' || !validTransform(request.transform)
    || (request.mode !== 'new' && request.mode !== 'existing') || (request.mode === 'existing' && typeof request.objectId !== 'string')) {
    return { state: 'REJECTED', reason: 'INVALID_REQUEST' };
  }
  const outline = transformedOutline(request.objectKind, request.transform);
  if (outline.minX < 0 || outline.minZ < 0 || outline.maxX > GRID || outline.maxZ > GRID
    || outline.maxX - outline.minX < 1 || outline.maxZ - outline.minZ < 1) {
    return { state: 'REJECTED', reason: 'INVALID_GEOMETRY' };
  }
  let elevation = 0;
  for (let z = outline.minZ; z < outline.maxZ; z += 1) {
    for (let x = outline.minX; x < outline.maxX; x += 1) {
      const i = z * GRID + x;
      if (grid.status[i] === STATUS_BLOCKED || (grid.status[i] === STATUS_WATER && request.objectKind !== 'DOCK')) {
        return { state: 'REJECTED', reason: 'INVALID_GEOMETRY' };
      }
      elevation = Math.max(elevation, grid.elevation[i]);
    }
  }
  for (const other of footprints) {
    if (request.mode === 'existing' && (other.objectId === request.objectId || other.businessId === request.objectId)) continue;
    if (other.x < outline.maxX && outline.minX < other.x + other.width && other.z < outline.maxZ && outline.minZ < other.z + other.depth) {
      return { state: 'REJECTED', reason: 'INVALID_GEOMETRY' };
    }
  }
  return {
    state: 'READY',
    geometry: { x: outline.minX, z: outline.minZ, width: outline.maxX - outline.minX, depth: outline.maxZ - outline.minZ,
      elevation: Math.min(12, Math.max(0, elevation)) },
  };
}
