// The visual compiler's terrain buffers: the same bytes for the same projection, whichever chunks
// are asked for. The digest is of the buffers the compiler has always made for the full fixture;
// a change that means to alter the terrain's mesh changes it on purpose.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { compileChunks } from '../../compiler/scene-visual-compiler.mjs';
import { environmentOf, terrainPalette } from '../../src/environment.js';
import { ELEVATION_SCALE, LAND_BASE, SEA_FLOOR, decodeGrid } from '../../src/grid.js';

const FIXTURE = new URL('../../../../tests/fixtures/scene_world/projection_full.json', import.meta.url);
const ALL = Array.from({ length: 16 }, (_, i) => i);

function inputOf(projection) {
  return {
    grid: decodeGrid(projection),
    heights: { landBase: LAND_BASE, elevationScale: ELEVATION_SCALE, seaFloor: SEA_FLOOR },
    palette: terrainPalette(environmentOf(projection)),
  };
}

function digestOf(compiled) {
  const hash = createHash('sha256');
  for (const chunk of compiled) {
    hash.update(`${chunk.chunk}:`);
    for (const buffer of [chunk.positions, chunk.normals, chunk.colors]) hash.update(Buffer.from(buffer.buffer, buffer.byteOffset, buffer.byteLength));
  }
  return hash.digest('hex');
}

test('the full fixture compiles to the buffers it always has, and a chunk alone to its own part of them', () => {
  const fixture = JSON.parse(readFileSync(FIXTURE, 'utf8'));
  const input = inputOf(fixture.projection ?? fixture);
  const whole = compileChunks(input, ALL);
  assert.equal(digestOf(whole), '0f1e3d06ea03eae4b7d862a1ebeaa599198fb590451f840e25aa7654e26a22fa');
  for (const chunk of whole) {
    assert.equal(chunk.positions.length, chunk.normals.length);
    assert.equal(chunk.positions.length, chunk.colors.length);
    assert.equal(chunk.positions.length % 18, 0, 'whole faces of two triangles');
  }
  const some = compileChunks(input, [9, 2]);
  assert.deepEqual(some.map((c) => c.chunk), [9, 2]);
  assert.equal(digestOf(some), digestOf([whole[9], whole[2]]));
});
