// The world-edit preview: terrain strokes and moves kept as at most 16 operations over the
// projection's own grid and placements, with undo, discard and the export the client commits.
// Pure logic (no drawing), so it is tested on its own.

import { GRID, MATERIALS, STATUS_BLOCKED, STATUS_WATER, copyGrid } from './grid.js';
import { transformedOutline } from './kinds.js';

export const MAX_OPERATIONS = 16;
const OBJECT_ID = /^[a-z0-9][a-z0-9_/-]*$/i;
const TOOLS = new Set(['raise', 'lower', 'flatten', 'grass', 'sand']);
const FACINGS = { NORTH: 0, EAST: 90, SOUTH: 180, WEST: 270 };

function heightKey(op) {
  return `height:${op.chunkX}:${op.chunkZ}:${op.cellX}:${op.cellZ}`;
}

function paintKey(op) {
  return `material:${op.chunkX}:${op.chunkZ}:${op.cellX}:${op.cellZ}`;
}

function opKey(op) {
  if (op.op === 'placement.move') return `move:${op.objectId}`;
  return op.op === 'surface.paint' ? paintKey(op) : heightKey(op);
}

function cellOf(x, z) {
  return { chunkX: Math.floor(x / 16), chunkZ: Math.floor(z / 16), cellX: x % 16, cellZ: z % 16 };
}

function eachCell(op, fn) {
  const cx = op.chunkX * 16 + op.cellX;
  const cz = op.chunkZ * 16 + op.cellZ;
  for (let z = cz - op.radius; z <= cz + op.radius; z += 1) {
    for (let x = cx - op.radius; x <= cx + op.radius; x += 1) {
      if (x >= 0 && z >= 0 && x < GRID && z < GRID) fn(z * GRID + x, x, z);
    }
  }
}

export class EditSession {
  constructor(grid, placements, { editablePlacements = false } = {}) {
    this.base = copyGrid(grid);
    this.placements = placements; // [{objectId, businessId, kind, locked, frame, footprint:{x,z,width,depth}}]
    this.editablePlacements = editablePlacements;
    this.operations = [];
    this.history = [];
    this.active = false;
    this.stroke = null;
  }

  setActive(active) {
    this.active = active === true;
    if (!this.active) this.stroke = null;
    return true;
  }

  get operationCount() {
    return this.operations.length;
  }

  // The edited grid: every terrain operation applied in order over the base.
  grid() {
    const grid = copyGrid(this.base);
    for (const op of this.operations) {
      if (op.op === 'placement.move') continue;
      eachCell(op, (i) => {
        if (grid.status[i] === STATUS_WATER && op.op !== 'surface.paint') return;
        if (op.op === 'terrain.raise') grid.elevation[i] = Math.min(12, grid.elevation[i] + op.steps * 0.5);
        else if (op.op === 'terrain.lower') grid.elevation[i] = Math.max(0, grid.elevation[i] - op.steps * 0.5);
        else if (op.op === 'terrain.flatten') grid.elevation[i] = op.elevationSteps * 0.5;
        else if (op.op === 'surface.paint' && grid.status[i] !== STATUS_WATER) grid.material[i] = MATERIALS.indexOf(op.material);
      });
    }
    return grid;
  }

  // The chunks whose cells an operation list touches (for recompiling only those).
  static dirtyChunks(before, after) {
    const dirty = new Set();
    const mark = (op) => {
      if (op.op === 'placement.move') return;
      eachCell({ ...op, radius: op.radius + 1 }, (_i, x, z) => dirty.add(Math.floor(z / 16) * 4 + Math.floor(x / 16)));
    };
    const seen = new Set(before.map((op) => JSON.stringify(op)));
    const now = new Set(after.map((op) => JSON.stringify(op)));
    before.filter((op) => !now.has(JSON.stringify(op))).forEach(mark);
    after.filter((op) => !seen.has(JSON.stringify(op))).forEach(mark);
    return [...dirty].sort((a, b) => a - b);
  }

  beginStroke({ tool, radius, steps, elevationSteps }) {
    if (!this.active || !TOOLS.has(tool) || !Number.isInteger(radius) || radius < 0 || radius > 3) return false;
    if ((tool === 'raise' || tool === 'lower') && !(Number.isInteger(steps) && steps >= 1 && steps <= 6)) return false;
    if (tool === 'flatten' && !(Number.isInteger(elevationSteps) && elevationSteps >= 0 && elevationSteps <= 24)) return false;
    this.stroke = { tool, radius, steps, elevationSteps, cells: new Set(), snapshot: this.operations.slice() };
    return true;
  }

  updateStroke(x, z) {
    const stroke = this.stroke;
    if (!stroke || !Number.isInteger(x) || !Number.isInteger(z) || x < 0 || z < 0 || x >= GRID || z >= GRID) return false;
    const key = `${x}:${z}`;
    if (stroke.cells.has(key)) return true;
    const cell = { ...cellOf(x, z), radius: stroke.radius };
    let op;
    if (stroke.tool === 'raise' || stroke.tool === 'lower') op = { op: `terrain.${stroke.tool}`, ...cell, steps: stroke.steps };
    else if (stroke.tool === 'flatten') op = { op: 'terrain.flatten', ...cell, elevationSteps: stroke.elevationSteps };
    else op = { op: 'surface.paint', ...cell, material: stroke.tool === 'grass' ? 'GRASS' : 'SAND' };
    if (!this.merge(op)) return false;
    stroke.cells.add(key);
    return true;
  }

  endStroke() {
    const stroke = this.stroke;
    this.stroke = null;
    if (!stroke) return false;
    if (stroke.cells.size > 0) this.history.push(stroke.snapshot);
    return true;
  }

  // Adds an operation, folding it into an earlier one of the same cell (or object) so that no
  // export ever names a cell twice for the same kind of change.
  merge(op) {
    const key = opKey(op);
    const index = this.operations.findIndex((o) => opKey(o) === key);
    if (index < 0) {
      if (this.operations.length >= MAX_OPERATIONS) return false;
      this.operations.push(op);
      return true;
    }
    const old = this.operations[index];
    let next = op;
    if ((old.op === 'terrain.raise' || old.op === 'terrain.lower') && (op.op === 'terrain.raise' || op.op === 'terrain.lower')
      && old.radius === op.radius) {
      const total = (old.op === 'terrain.raise' ? old.steps : -old.steps) + (op.op === 'terrain.raise' ? op.steps : -op.steps);
      if (total === 0) {
        this.operations.splice(index, 1);
        return true;
      }
      next = { ...op, op: total > 0 ? 'terrain.raise' : 'terrain.lower', steps: Math.min(6, Math.abs(total)) };
    }
    this.operations.splice(index, 1);
    this.operations.push(next);
    return true;
  }

  placementFor(objectId) {
    return this.placements.find((p) => p.objectId === objectId) ?? this.placements.find((p) => p.businessId === objectId);
  }

  // Where a moved placement would stand with its centre cell at (x, z); null when it cannot.
  moveTarget(placement, x, z, facing) {
    if (!this.editablePlacements || !placement || placement.locked || FACINGS[facing] === undefined) return null;
    if (!Number.isInteger(x) || !Number.isInteger(z) || x < 0 || z < 0 || x >= GRID || z >= GRID) return null;
    const { width, depth } = placement.footprint;
    const frame = { ...placement.frame, x: x + (width % 2 ? 0.5 : 0), z: z + (depth % 2 ? 0.5 : 0) };
    const outline = transformedOutline(placement.kind, {
      center: { x: frame.x, z: frame.z }, rotationDegrees: frame.rotation, scale: { x: frame.scale[0], z: frame.scale[2] },
    });
    if (outline.minX < 0 || outline.minZ < 0 || outline.maxX > GRID || outline.maxZ > GRID) return null;
    const grid = this.grid();
    for (let cz = outline.minZ; cz < outline.maxZ; cz += 1) {
      for (let cx = outline.minX; cx < outline.maxX; cx += 1) {
        const status = grid.status[cz * GRID + cx];
        if (status === STATUS_BLOCKED || (status === STATUS_WATER && placement.kind !== 'DOCK')) return null;
      }
    }
    for (const other of this.placements) {
      if (other === placement) continue;
      const o = this.footprintOf(other);
      if (o.x < outline.maxX && outline.minX < o.x + o.width && o.z < outline.maxZ && outline.minZ < o.z + o.depth) return null;
    }
    let top = 0;
    for (let cz = outline.minZ; cz < outline.maxZ; cz += 1) {
      for (let cx = outline.minX; cx < outline.maxX; cx += 1) top = Math.max(top, grid.elevation[cz * GRID + cx]);
    }
    return { ...frame, elevation: top, footprint: { x: outline.minX, z: outline.minZ, width: outline.maxX - outline.minX, depth: outline.maxZ - outline.minZ } };
  }

  // The footprint a placement has in the preview (moved or not).
  footprintOf(placement) {
    const move = this.operations.find((op) => op.op === 'placement.move' && op.objectId === placement.objectId);
    return move?.footprint ?? placement.footprint;
  }

  move(objectId, x, z, facing) {
    const placement = this.placementFor(objectId);
    if (!this.active || !placement || !OBJECT_ID.test(placement.objectId) || placement.objectId.length > 64) return false;
    const target = this.moveTarget(placement, x, z, facing);
    if (!target) return false;
    const snapshot = this.operations.slice();
    const op = { op: 'placement.move', objectId: placement.objectId, x, z, facing };
    Object.defineProperty(op, 'footprint', { value: target.footprint, enumerable: false });
    Object.defineProperty(op, 'frame', { value: target, enumerable: false });
    if (!this.merge(op)) return false;
    this.history.push(snapshot);
    return true;
  }

  // Frames of moved placements in the preview: objectId -> frame.
  movedFrames() {
    const frames = new Map();
    for (const op of this.operations) {
      if (op.op === 'placement.move') frames.set(op.objectId, op.frame);
    }
    return frames;
  }

  undo() {
    this.stroke = null;
    if (!this.history.length) return false;
    this.operations = this.history.pop();
    return true;
  }

  discard() {
    this.stroke = null;
    this.operations = [];
    this.history = [];
    return true;
  }

  // The committed plan becomes the new base.
  acknowledge() {
    this.base = this.grid();
    const moved = this.movedFrames();
    for (const placement of this.placements) {
      const frame = moved.get(placement.objectId);
      if (frame) {
        placement.frame = frame;
        placement.footprint = frame.footprint;
      }
    }
    this.operations = [];
    this.history = [];
    this.stroke = null;
    return true;
  }

  valid() {
    const grid = this.grid();
    for (let i = 0; i < grid.elevation.length; i += 1) {
      if (grid.elevation[i] < 0 || grid.elevation[i] > 12) return false;
    }
    return JSON.stringify(this.operations).length <= 2048;
  }

  exportDocument(identity) {
    return {
      schemaVersion: 1,
      islandId: identity.islandId,
      planRevision: identity.planRevision,
      contentHash: identity.contentHash,
      ownerRevision: identity.ownerRevision,
      surfaceGeneration: identity.surfaceGeneration,
      valid: this.operations.length > 0 ? this.valid() : false,
      operations: this.operations.map((op) => ({ ...op })),
    };
  }
}
