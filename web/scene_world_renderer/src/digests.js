// Digests of the files the page runs, read back from the client that served them: the renderer
// and the two compiler scripts. The compiler closure digest names the pair (worker and compiler)
// and addresses the worker the page starts.

import { requestBytes } from './assets.js';

export const COMPILER_ROOT = '/assets/web/scene_visual_compiler/';

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
}

export async function sha256Hex(bytes) {
  return hex(await crypto.subtle.digest('SHA-256', bytes));
}

let digests = null;

export function pageDigests() {
  if (!digests) {
    digests = (async () => {
      const [renderer, worker, compiler] = await Promise.all([
        requestBytes('/renderer.js').then(sha256Hex),
        requestBytes(`${COMPILER_ROOT}scene-visual-worker.js`).then(sha256Hex),
        requestBytes(`${COMPILER_ROOT}scene-visual-compiler.mjs`).then(sha256Hex),
      ]);
      const closure = await sha256Hex(new TextEncoder().encode(`${worker}\n${compiler}\n`));
      return { renderer, worker, compiler, closure };
    })();
    digests.catch(() => { digests = null; });
  }
  return digests;
}
