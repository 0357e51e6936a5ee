// The page's pure logic: edit previews and their export, exact construction previews, and the
// generated models' determinism. The drawing itself is tested in the real web engine.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EditSession, MAX_OPERATIONS } from '../../src/edits.js';
import { GRID } from '../../src/grid.js';
import { transformedOutline } from '../../src/kinds.js';
import { evaluatePreview } from '../../src/previews.js';
import { generateModels } from '../generate-models.mjs';
import { readGlb } from '../../src/glb.js';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function flatGrid({ elevation = 2, water = [] } = {}) {
  const grid = { elevation: new Float32Array(GRID * GRID).fill(elevation), material: new Uint8Array(GRID * GRID).fill(1),
    status: new Uint8Array(GRID * GRID).fill(1) };
  for (const [x, z] of water) grid.status[z * GRID + x] = 0;
  return grid;
}

const house = { objectId: 'house-1', businessId: 'b-1', kind: 'HOUSE', locked: false,
  frame: { x: 10, z: 10, rotation: 180, scale: [1, 1, 1], elevation: 2 }, footprint: { x: 8, z: 8, width: 4, depth: 4 } };
const bench = { objectId: 'bench-1', businessId: 'bench-1', kind: 'BENCH', locked: true,
  frame: { x: 30, z: 30.5, rotation: 0, scale: [1, 1, 1], elevation: 2 }, footprint: { x: 29, z: 30, width: 2, depth: 1 } };

test('strokes fold into one operation per cell, and the export names each cell once', () => {
  const edits = new EditSession(flatGrid(), [house, bench], { editablePlacements: true });
  assert.equal(edits.beginStroke({ tool: 'raise', radius: 1, steps: 1 }), false, 'not while editing is off');
  edits.setActive(true);
  assert.equal(edits.beginStroke({ tool: 'raise', radius: 1, steps: 1 }), true);
  assert.equal(edits.updateStroke(20, 17), true);
  assert.equal(edits.updateStroke(20, 17), true, 'the same cell again in one stroke adds nothing');
  edits.endStroke();
  edits.beginStroke({ tool: 'raise', radius: 1, steps: 2 });
  edits.updateStroke(20, 17);
  edits.endStroke();
  edits.beginStroke({ tool: 'sand', radius: 0 });
  edits.updateStroke(20, 17);
  edits.endStroke();
  const document = edits.exportDocument({ islandId: 'i', planRevision: 3, contentHash: 'h', ownerRevision: 1, surfaceGeneration: 2 });
  assert.deepEqual(document.operations, [
    { op: 'terrain.raise', chunkX: 1, chunkZ: 1, cellX: 4, cellZ: 1, radius: 1, steps: 3 },
    { op: 'surface.paint', chunkX: 1, chunkZ: 1, cellX: 4, cellZ: 1, radius: 0, material: 'SAND' },
  ]);
  assert.deepEqual(Object.keys(document), ['schemaVersion', 'islandId', 'planRevision', 'contentHash', 'ownerRevision',
    'surfaceGeneration', 'valid', 'operations']);
  assert.equal(document.valid, true);
  assert.equal(edits.grid().elevation[17 * GRID + 21], 3.5, 'the radius reaches the neighbours');
  // A raise and an equal lower cancel out.
  edits.beginStroke({ tool: 'lower', radius: 1, steps: 3 });
  edits.updateStroke(20, 17);
  edits.endStroke();
  assert.equal(edits.operations.filter((op) => op.op.startsWith('terrain')).length, 0);
  assert.equal(edits.undo(), true);
  assert.equal(edits.operations[0].steps, 3);
});

test('an export never holds more than 16 operations', () => {
  const edits = new EditSession(flatGrid(), [], {});
  edits.setActive(true);
  edits.beginStroke({ tool: 'flatten', radius: 0, elevationSteps: 4 });
  for (let x = 0; x < MAX_OPERATIONS; x += 1) assert.equal(edits.updateStroke(x, 5), true);
  assert.equal(edits.updateStroke(40, 5), false);
  edits.endStroke();
  assert.equal(edits.operationCount, MAX_OPERATIONS);
  assert.equal(edits.exportDocument({}).operations.length, MAX_OPERATIONS);
});

test('moves keep to free, dry, unlocked ground; a later move replaces an earlier one', () => {
  const edits = new EditSession(flatGrid({ water: [[40, 40]] }), [house, bench], { editablePlacements: true });
  edits.setActive(true);
  assert.equal(edits.move('house-1', 20, 20, 'SOUTH'), true);
  assert.equal(edits.move('b-1', 22, 20, 'SOUTH'), true, 'by business id as well');
  assert.equal(edits.move('house-1', 40, 40, 'SOUTH'), false, 'onto water');
  assert.equal(edits.move('house-1', 30, 31, 'SOUTH'), false, 'onto the bench');
  assert.equal(edits.move('house-1', 1, 1, 'SOUTH'), false, 'off the grid');
  assert.equal(edits.move('bench-1', 50, 50, 'NORTH'), false, 'locked');
  assert.deepEqual(edits.exportDocument({}).operations, [{ op: 'placement.move', objectId: 'house-1', x: 22, z: 20, facing: 'SOUTH' }]);
  assert.deepEqual(edits.movedFrames().get('house-1').footprint, { x: 20, z: 18, width: 4, depth: 4 });
  const fixed = new EditSession(flatGrid(), [house], { editablePlacements: false });
  fixed.setActive(true);
  assert.equal(fixed.move('house-1', 20, 20, 'SOUTH'), false, 'a projection without free transforms is never edited');
});

test('construction previews give the outline the format gives, or the reason they cannot', () => {
  const transform = (x, z, rotation = 0, s = 1) => ({ center: { x, z }, rotationDegrees: rotation, scale: { x: s, y: 1, z: s },
    skinKey: 'building/WORKSHOP', drawLayer: 0 });
  // The format's own example: a workshop at (20.5, 20) turned 90 degrees covers 18..23 × 17..23.
  assert.deepEqual(transformedOutline('WORKSHOP', transform(20.5, 20, 90)), { minX: 18, minZ: 17, maxX: 23, maxZ: 23, facing: 'EAST' });
  const grid = flatGrid({ elevation: 2.5, water: [[3, 3]] });
  const ready = evaluatePreview({ mode: 'new', objectKind: 'WORKSHOP', transform: transform(20.5, 20, 90) }, grid, []);
  assert.deepEqual(ready, { state: 'READY', geometry: { x: 18, z: 17, width: 5, depth: 6, elevation: 2.5 } });
  const rows = [
    ['over water', { mode: 'new', objectKind: 'HOUSE', transform: transform(3, 3) }, 'INVALID_GEOMETRY'],
    ['off the grid', { mode: 'new', objectKind: 'HOUSE', transform: transform(63, 10) }, 'INVALID_GEOMETRY'],
    ['onto another object', { mode: 'new', objectKind: 'HOUSE', transform: transform(10, 10) }, 'INVALID_GEOMETRY'],
    ['a non-finite centre', { mode: 'new', objectKind: 'HOUSE', transform: transform(Number.NaN, 10) }, 'INVALID_REQUEST'],
    ['an existing object without its id', { mode: 'existing', objectKind: 'HOUSE', transform: transform(30, 30) }, 'INVALID_REQUEST'],
  ];
  for (const [name, request, reason] of rows) {
    assert.deepEqual(evaluatePreview(request, grid, [{ objectId: 'house-1', ...house.footprint }]), { state: 'REJECTED', reason }, name);
  }
  assert.equal(evaluatePreview({ mode: 'existing', objectId: 'house-1', objectKind: 'HOUSE', transform: transform(11, 10) }, grid,
    [{ objectId: 'house-1', ...house.footprint }]).state, 'READY', 'an object does not collide with itself');
});

test('the models are the same bytes every time they are made', () => {
  const a = mkdtempSync(join(tmpdir(), 'models-a-'));
  const b = mkdtempSync(join(tmpdir(), 'models-b-'));
  try {
    const first = generateModels(a);
    const second = generateModels(b);
    assert.equal(first.files.length, 80);
    assert.equal(first.catalogText, second.catalogText);
    for (const file of first.files) {
      assert.deepEqual(readFileSync(join(a, file)), readFileSync(join(b, file)), file);
    }
    const catalog = JSON.parse(first.catalogText);
    assert.equal(catalog.assets.length, 54);
    assert.equal(new Set(catalog.assets.map((e) => e.assetKey)).size, 54);
    const { json } = readGlb(readFileSync(join(a, 'assets/scene_world_v2/generated', catalog.assets[1].file)));
    assert.equal(json.asset.version, '2.0');
    assert.ok(json.meshes[0].primitives.length > 1);
  } finally {
    rmSync(a, { recursive: true, force: true });
    rmSync(b, { recursive: true, force: true });
  }
});
