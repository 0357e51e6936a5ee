// Builds the scene-world renderer page into an asset root (the client's packaged assets):
//   web/scene_world_renderer/dist/vantrel-scene-world-renderer.js and manifest.v1.json
//   assets/scene_host/index.html, scene-host.js, host-contract.js, host-publication.js
//   web/scene_visual_compiler/scene-visual-worker.js, scene-visual-compiler.mjs
//   the generated models and manifests (generate-models.mjs)
// and, with --cpp, a C++ source naming the digests of the renderer and of the host page and
// scripts that the client expects.
// Dependencies come from the lock file: a missing or stale node_modules is installed first with
// `npm ci --prefer-offline`, which needs no network once the npm cache holds the packages.
//
// and, with --fixtures, the sample island projection and a 6000-building stress island (test input).
//
// Usage: node tools/build.mjs --out <asset root> [--cpp <file>] [--fixtures <dir>]

import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const THREE_VERSION = '0.185.1';

function argument(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

function ensureDependencies() {
  const lock = join(ROOT, 'package-lock.json');
  const installed = join(ROOT, 'node_modules', '.package-lock.json');
  const wanted = JSON.parse(readFileSync(lock, 'utf8')).packages;
  let current = null;
  if (existsSync(installed)) {
    current = JSON.parse(readFileSync(installed, 'utf8')).packages;
  }
  const same = current && Object.keys(wanted).filter((k) => k !== '').every((k) => {
    const w = wanted[k];
    const c = current[k];
    return w.optional && !c ? true : c && c.version === w.version;
  });
  if (same) return;
  const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
  const result = spawnSync(npm, ['ci', '--prefer-offline', '--no-audit', '--no-fund', '--loglevel=error'],
    { cwd: ROOT, stdio: 'inherit' });
  if (result.status !== 0) {
    throw new Error('npm ci failed in web/scene_world_renderer (run scripts/setup with network access once)');
  }
}

function write(path, bytes) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
}

async function main() {
  const out = argument('--out');
  if (!out) throw new Error('--out <asset root> is required');
  ensureDependencies();
  const threeVersion = JSON.parse(readFileSync(join(ROOT, 'node_modules/three/package.json'), 'utf8')).version;
  if (threeVersion !== THREE_VERSION) throw new Error(`three ${threeVersion} installed, the manifest names ${THREE_VERSION}`);
  const esbuild = await import('esbuild');

  // The compiler pair's closure digest addresses the worker the page starts: the bundle knows it
  // from the build, so the page starts its worker at once instead of hashing the scripts first.
  const compiler = {};
  for (const name of ['scene-visual-worker.js', 'scene-visual-compiler.mjs']) {
    compiler[name] = sha256(readFileSync(join(ROOT, 'compiler', name)));
  }
  const closure = sha256(Buffer.from(`${compiler['scene-visual-worker.js']}\n${compiler['scene-visual-compiler.mjs']}\n`, 'utf8'));

  const dist = join(out, 'web/scene_world_renderer/dist');
  const bundle = await esbuild.build({
    entryPoints: [join(ROOT, 'src/main.js')],
    bundle: true,
    format: 'iife',
    target: ['chrome102'],
    minify: true,
    legalComments: 'eof',
    charset: 'utf8',
    write: false,
    absWorkingDir: ROOT,
    logLevel: 'warning',
    define: { __VANTREL_COMPILER_CLOSURE__: JSON.stringify(closure) },
  });
  const renderer = Buffer.from(bundle.outputFiles[0].contents);
  write(join(dist, 'vantrel-scene-world-renderer.js'), renderer);

  const hostDigests = {};
  for (const name of ['index.html', 'scene-host.js', 'host-contract.js', 'host-publication.js']) {
    mkdirSync(join(out, 'assets/scene_host'), { recursive: true });
    copyFileSync(join(ROOT, 'host', name), join(out, 'assets/scene_host', name));
    hostDigests[name] = sha256(readFileSync(join(ROOT, 'host', name)));
  }
  for (const name of ['scene-visual-worker.js', 'scene-visual-compiler.mjs']) {
    mkdirSync(join(out, 'web/scene_visual_compiler'), { recursive: true });
    copyFileSync(join(ROOT, 'compiler', name), join(out, 'web/scene_visual_compiler', name));
  }

  const { generateModels } = await import('./generate-models.mjs');
  const { catalogText } = generateModels(out);
  const catalogSha256 = sha256(Buffer.from(catalogText.replace(/\r\n?/g, '\n'), 'utf8'));
  const esbuildVersion = JSON.parse(readFileSync(join(ROOT, 'node_modules/esbuild/package.json'), 'utf8')).version;
  const manifest = {
    schemaVersion: 1,
    package: 'scene_world_renderer',
    renderer: 'WebGLRenderer',
    versions: { three: threeVersion, esbuild: esbuildVersion },
    assetCatalog: { file: 'assets/scene_world_v2/generated/catalog.v2.json', sha256: catalogSha256 },
    outputs: { 'vantrel-scene-world-renderer.js': { bytes: renderer.length, sha256: sha256(renderer) } },
    compiler: { worker: compiler['scene-visual-worker.js'], compiler: compiler['scene-visual-compiler.mjs'] },
  };
  write(join(dist, 'manifest.v1.json'), `${JSON.stringify(manifest, null, 2)}\n`);

  const cpp = argument('--cpp');
  if (cpp) {
    write(cpp, [
      '// Generated by web/scene_world_renderer/tools/build.mjs from the renderer it built.',
      '#include "features/island_scene/scene_world/assets/scene_world_renderer_digests.h"',
      '',
      '#include <cstring>',
      '',
      'const char *sceneWorldExpectedRendererSha256()',
      '{',
      `    return "${sha256(renderer)}";`,
      '}',
      '',
      'const char *sceneWorldExpectedHostFileSha256(const char *name)',
      '{',
      ...Object.entries(hostDigests).flatMap(([name, digest]) => [
        `    if (std::strcmp(name, "${name}") == 0) {`,
        `        return "${digest}";`,
        '    }',
      ]),
      '    return nullptr;',
      '}',
      '',
    ].join('\n'));
  }
  const fixtures = argument('--fixtures');
  if (fixtures) {
    const { sampleIsland, largeIsland } = await import('./sample-island.mjs');
    write(join(fixtures, 'sample_island.json'), `${JSON.stringify(sampleIsland())}\n`);
    write(join(fixtures, 'large_island.json'), `${JSON.stringify(largeIsland(6000))}\n`);
  }
}

main().catch((error) => {
  console.error(`scene-world renderer build: ${error.message}`);
  process.exit(1);
});
