// The scene-world renderer: a WebGL view of one island projection that the host page drives
// command by command. It draws the world, keeps the camera the host asks for, answers picks,
// point projections and previews, keeps the edit preview and swaps projections in place.

import * as THREE from 'three';
import { ModelLibrary } from './assets.js';
import { IslandCamera } from './camera.js';
import { CompilerClient } from './compiler-client.js';
import { pageDigests } from './digests.js';
import { EditSession } from './edits.js';
import { GRID, groundHeight, landHeight } from './grid.js';
import { KINDS, baseFootprint } from './kinds.js';
import { pick, pickBox } from './picking.js';
import { evaluatePreview, receipt, scopeMatches } from './previews.js';
import { World, shaderWarmScene } from './world.js';

const TAP_SLOP = 8;
const GHOST_BOX = new THREE.BoxGeometry(1, 1, 1).translate(0, 0.5, 0);
const GHOST_MATERIAL = new THREE.MeshLambertMaterial({ color: '#7FD1AE', transparent: true, opacity: 0.5, depthWrite: false });
const TAP_MS = 600;
// The hovered object's outline: its pick box's edges in a warm light, over a faint veil of it.
const OUTLINE_PAD = 0.15;
const OUTLINE_LINE = new THREE.LineBasicMaterial({ color: '#FFD25A', transparent: true, opacity: 0.95, depthTest: false });
const OUTLINE_VEIL = new THREE.MeshBasicMaterial({ color: '#FFE7A3', transparent: true, opacity: 0.22, depthWrite: false });
const FRAME_WINDOW = 120;

// The attributes three.js would ask for, without multisampling.
const CONTEXT_ATTRIBUTES = { alpha: false, depth: true, stencil: false, antialias: false, premultipliedAlpha: true,
  preserveDrawingBuffer: false, powerPreference: 'high-performance', failIfMajorPerformanceCaveat: false };
const SOFTWARE_RASTERIZER = /llvmpipe|softpipe|swrast|swiftshader|software|basic render/i;

// The canvas and WebGL context the renderer draws with. Multisampled edges cost a GPU little; a
// software rasteriser (a machine without a GPU, or a virtual one) pays for them in memory and
// fill on every frame, so there the context is kept without them. Elsewhere the probing context
// is let go and the canvas replaced by a fresh one, which three.js gives a multisampled context.
function sceneContext(canvas) {
  const probe = canvas.getContext('webgl2', CONTEXT_ATTRIBUTES);
  if (!probe) return { canvas, context: null, antialias: true };
  const info = probe.getExtension('WEBGL_debug_renderer_info');
  const name = info ? String(probe.getParameter(info.UNMASKED_RENDERER_WEBGL) ?? '') : '';
  if (SOFTWARE_RASTERIZER.test(name)) return { canvas, context: probe, antialias: false };
  probe.getExtension('WEBGL_lose_context')?.loseContext();
  const fresh = canvas.cloneNode(false);
  canvas.replaceWith(fresh);
  return { canvas: fresh, context: null, antialias: true };
}

function finite(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

export class SceneRenderer {
  constructor(canvas, { onEvent }) {
    this.canvas = canvas;
    this.onEvent = onEvent;
    this.library = new ModelLibrary();
    this.compiler = new CompilerClient();
    this.camera = new IslandCamera();
    this.contextState = 'initializing';
    this.assetReadiness = 'loading';
    this.renderCount = 0;
    this.viewRevision = 0;
    this.dirtyChunkCount = 0;
    this.world = null;
    this.currentProjection = null;
    this.showingCurrent = true;
    this.transitionGeneration = 0;
    this.lastInputSequence = 0;
    this.ghost = null;
    this.view = { active: true, ambient: false, reducedMotion: false };
    this.pointer = null;
    this.hover = undefined;
    this.outline = null;
    this.frameTimes = [];
    this.released = false;
    this.startedAt = performance.now();
    try {
      const made = sceneContext(canvas);
      canvas = made.canvas;
      this.canvas = canvas;
      this.multisampled = made.antialias;
      this.gl = made.context
        ? new THREE.WebGLRenderer({ canvas, context: made.context, antialias: false, powerPreference: 'high-performance' })
        : new THREE.WebGLRenderer({ canvas, antialias: true, powerPreference: 'high-performance' });
      this.gl.setPixelRatio(window.devicePixelRatio || 1);
      this.gl.shadowMap.type = THREE.PCFShadowMap;
      // The sun never moves: shadows are drawn again only when what casts them changed.
      this.gl.shadowMap.autoUpdate = false;
      this.contextState = 'ready';
    } catch {
      this.gl = null;
      this.contextState = 'unavailable';
    }
    canvas.addEventListener('webglcontextlost', (event) => {
      event.preventDefault();
      this.contextState = 'lost';
      this.emit({ type: 'context', state: 'lost' });
    });
    canvas.addEventListener('webglcontextrestored', () => {
      this.contextState = 'ready';
      this.emit({ type: 'context', state: 'restored' });
      this.invalidate(true);
    });
    window.addEventListener('resize', () => this.resize(true));
    this.resize(false);
    this.compileWarmScene();
    this.scene = new THREE.Scene();
    this.frame = this.frame.bind(this);
    this.raf = null;
    this.requestFrame();
    // The digests the client asks for once the world is shown are read while it is built.
    pageDigests().catch(() => {});
  }

  // Hands the warm pieces' programs to the GL as soon as there is a context, without waiting for
  // them: the GPU thread compiles and links them while this page finishes its document and waits
  // for its world, instead of while the world's load holds this thread.
  compileWarmScene() {
    if (!this.gl || this.contextState !== 'ready' || this.world || this.released || this.warm) return null;
    this.warm = shaderWarmScene();
    const shadows = this.gl.shadowMap.enabled;
    this.gl.shadowMap.enabled = true;
    this.warm.materials = this.gl.compile(this.warm.scene, this.camera.camera);
    this.gl.shadowMap.enabled = shadows;
    return this.warm;
  }

  // Draws the warm pieces once (their frame is cleared by the world's first).
  warmShaders() {
    if (!this.gl || this.contextState !== 'ready' || this.world || this.released) return;
    const warm = this.warm ?? this.compileWarmScene();
    if (!warm) return;
    const shadows = this.gl.shadowMap.enabled;
    this.gl.shadowMap.enabled = true;
    const camera = this.camera.camera;
    // Each program's link is waited for here, before any draw is made: the draws then leave this
    // thread at once, and the GL builds their code beside it while the models come in.
    for (const material of warm.materials) {
      this.gl.properties.get(material).currentProgram?.getUniforms();
    }
    this.gl.shadowMap.needsUpdate = true;
    this.gl.render(warm.scene, camera);
    this.gl.shadowMap.enabled = shadows;
  }

  // Once the world's own materials hold the programs, the warm pieces go.
  dropWarmScene() {
    if (this.warm) this.warm.dispose();
    this.warm = null;
  }

  // Frames are asked for only while there is something to draw (a change, or the water moving):
  // an idle page asks the engine for none, so it composites nothing and costs no CPU.
  requestFrame(chained = false) {
    if (this.raf !== null || this.released) return;
    this.chainedFrame = chained;
    this.raf = requestAnimationFrame(this.frame);
  }

  emit(event) {
    this.onEvent(event, this.diagnostics());
  }

  actualViewport() {
    return { width: window.innerWidth, height: window.innerHeight, devicePixelRatio: window.devicePixelRatio || 1 };
  }

  // Setting a canvas's size, even to the one it has, reallocates its drawing buffer: only a real
  // change of size or pixel ratio touches it (every viewport command comes through here).
  resize(announce) {
    const { width, height, devicePixelRatio } = this.actualViewport();
    const size = `${width}x${height}@${devicePixelRatio}`;
    if (size === this.drawnSize) return;
    this.drawnSize = size;
    if (this.gl) {
      this.gl.setPixelRatio(devicePixelRatio);
      this.gl.setSize(width, height, false);
    }
    this.camera.setSize(width, height);
    if (announce) this.invalidate(true);
  }

  // Asks for a frame; `announce` sends a view event once it is drawn.
  invalidate(announce = false) {
    this.dirty = true;
    if (announce && this.gl) this.gl.shadowMap.needsUpdate = true;
    if (announce) this.announce = true;
    this.requestFrame();
  }

  render() {
    if (!this.gl || this.contextState !== 'ready' || this.released) return false;
    const started = performance.now();
    this.gl.render(this.scene, this.camera.camera);
    this.renderCount += 1;
    this.lastRenderMs = performance.now() - started;
    this.dirty = false;
    return true;
  }

  frame(now) {
    this.raf = null;
    if (this.released) return;
    // Frame times count only between frames that follow one another.
    if (this.chainedFrame && this.lastFrameAt !== undefined && this.drawnLastFrame) {
      this.frameTimes.push(now - this.lastFrameAt);
      if (this.frameTimes.length > FRAME_WINDOW) this.frameTimes.shift();
    }
    this.lastFrameAt = now;
    this.drawnLastFrame = false;
    const animate = this.animating();
    if (animate) {
      this.world.animateWater((now - this.startedAt) / 1000);
      this.dirty = true;
    }
    if (this.dirty && this.render()) {
      this.drawnLastFrame = true;
      if (this.announce) {
        this.announce = false;
        this.viewRevision += 1;
        this.emit({ type: 'view', revision: this.viewRevision });
      }
      if (this.cameraMoved) {
        this.cameraMoved = false;
        this.emit({ type: 'camera', azimuth: this.camera.state.azimuth, zoom: this.camera.state.zoom });
      }
    }
    // A frame that could not draw (no context yet) waits for the next change to ask again.
    if (animate || (this.dirty && this.gl && this.contextState === 'ready')) this.requestFrame(true);
  }

  // The water moves while the view is shown, with ambience and without reduced motion.
  animating() {
    return Boolean(this.world && this.view.active && this.view.ambient && !this.view.reducedMotion);
  }

  frameStats() {
    if (!this.frameTimes.length) return { count: 0 };
    const sorted = this.frameTimes.slice().sort((a, b) => a - b);
    const mean = sorted.reduce((a, b) => a + b, 0) / sorted.length;
    return { count: sorted.length, meanMs: Math.round(mean * 100) / 100, p95Ms: Math.round(sorted[Math.floor(sorted.length * 0.95)] * 100) / 100 };
  }

  buildingVisualRevision() {
    return this.world && this.world.useLandmarks && this.world.landmarksUsed > 0 && this.world.landmarkMisses === 0
      ? 'toy-landmarks-v2' : 'legacy';
  }

  diagnostics() {
    const d = {
      assetReadiness: this.assetReadiness,
      contextState: this.contextState,
      multisampled: this.multisampled === true,
      requestCount: this.library.requestCount,
      renderCount: this.renderCount,
      drawCalls: this.gl ? this.gl.info.render.calls : 0,
      dirtyChunkCount: this.dirtyChunkCount,
      instanceCount: this.world ? this.world.instanceCount : 0,
      actualViewport: this.actualViewport(),
      hasPlacementGhost: this.ghost !== null,
      hoverOutline: this.outline ? this.outline.record.businessId : null,
      actualBuildingVisualRevision: this.buildingVisualRevision(),
      triangles: this.gl ? this.gl.info.render.triangles : 0,
      programs: this.gl ? this.gl.info.programs.length : 0,
      viewRevision: this.viewRevision,
      compiler: this.compiler.mode ?? 'starting',
      lastRenderMs: Math.round((this.lastRenderMs ?? 0) * 100) / 100,
      frameStats: this.frameStats(),
      loadTimings: this.loadTimings ?? null,
      simplifiedModels: this.world ? this.world.simplified : 0,
    };
    if (this.world && this.world.fallbacks > 0) d.buildingVisualFallback = 'block';
    else if (this.world && !this.world.useLandmarks) d.buildingVisualFallback = 'catalog';
    return d;
  }

  async buildWorld(projection, screeningRoomIds) {
    const make = (landmarks) => new World({ projection, screeningRoomIds, assetUrls: this.assetUrls, library: this.library,
      compiler: this.compiler, landmarks }).build();
    let world = await make(true);
    if (world.landmarkMisses > 0) {
      // The toy landmarks are missing or refused: draw every building from the catalog instead.
      world.dispose();
      world = await make(false);
    }
    return world;
  }

  show(world, projection) {
    const previous = this.world;
    if (previous) this.scene.remove(previous.group);
    this.world = world;
    this.scene.add(world.group);
    this.scene.background = world.sky.background;
    this.scene.fog = world.sky.fog;
    this.camera.setTarget(world.centre, world.viewHeight());
    if (this.gl) {
      this.gl.shadowMap.enabled = world.environment.shadows;
      this.gl.shadowMap.needsUpdate = true;
    }
    this.edits = new EditSession(world.grid, world.records.map((r) => ({
      objectId: r.objectId, businessId: r.businessId, kind: r.kind, locked: r.locked, frame: r.frame, footprint: r.footprint,
    })), { editablePlacements: projection.projectionVersion === 3 });
    this.editing = false;
    this.clearGhost();
    this.clearOutline();
    this.hover = undefined;
    if (previous) previous.dispose();
    return true;
  }

  async load({ projection, catalog, screeningRoomIds, assetUrls, ambient }) {
    if (!projection || typeof projection !== 'object' || !catalog || !Array.isArray(catalog.assets)) {
      throw new Error('load needs a projection and the catalog');
    }
    this.assetUrls = assetUrls && typeof assetUrls === 'object' ? assetUrls : {};
    this.view.ambient = ambient === true;
    this.assetReadiness = 'loading';
    this.currentProjection = { projection, screeningRoomIds };
    const started = performance.now();
    const building = this.buildWorld(projection, screeningRoomIds);
    // While its models are fetched and its terrain compiled, the page draws each of the first
    // frame's kinds of piece once out of sight: a software GL builds a shader's code at its first
    // draw, which would otherwise all fall to the first frame.
    this.warmShaders();
    const world = await building;
    if (this.released) throw new Error('released');
    const built = performance.now();
    this.show(world, projection);
    this.showingCurrent = true;
    this.assetReadiness = 'ready';
    this.render();
    this.dropWarmScene();
    if (this.animating()) this.requestFrame();
    this.loadTimings = { buildMs: Math.round(built - started), firstFrameMs: Math.round(performance.now() - built) };
    return this.diagnostics();
  }

  // The new view is drawn by the next animation frame, so a stream of viewports (a pan, a pinch)
  // costs one frame per display refresh, not one per command.
  setViewport(viewport) {
    const before = this.camera.state;
    const changed = this.camera.setView(viewport);
    const turned = this.camera.state.azimuth !== before.azimuth || this.camera.state.zoom !== before.zoom;
    // The host hears of a turn or a zoom once the frame that shows it is drawn; a pan is only a view.
    if (turned) this.cameraMoved = true;
    this.view = { active: viewport.active !== false, ambient: viewport.ambient === true, reducedMotion: viewport.reducedMotion === true };
    this.resize(false);
    if (changed) this.invalidate();
    if (this.animating()) this.requestFrame();
    return { ...this.diagnostics(), camera: { ...this.camera.state, changed } };
  }

  async capabilities() {
    const digests = await pageDigests();
    return {
      protocolVersion: 1, rendererSha256: digests.renderer, compilerSha256: digests.compiler,
      switchProjection: true, cancelProjection: true, releaseReceipts: true, retryTerrainPreview: true,
    };
  }

  // Page pixels of the host's coordinate viewport to normalised device coordinates.
  ndc(x, y) {
    const { width, height } = this.actualViewport();
    return { x: (x / width) * 2 - 1, y: 1 - (y / height) * 2 };
  }

  raycast(x, y) {
    if (!this.world || !finite(x) || !finite(y)) return null;
    return pick(this.camera.ray(x, y), this.world);
  }

  projectPoints(points) {
    return points.map((point) => {
      const inside = finite(point.x) && finite(point.z) && point.x >= 0 && point.x <= GRID && point.z >= 0 && point.z <= GRID;
      if (!this.world || !inside) return { id: point.id, visible: false, world: null, screen: null };
      const y = groundHeight(this.world.grid, point.x, point.z) + (finite(point.heightOffset) ? point.heightOffset : 0);
      const screen = this.camera.project(new THREE.Vector3(point.x, y, point.z));
      return { id: point.id, visible: screen.visible, world: { x: point.x, y, z: point.z }, screen: { x: screen.x, y: screen.y } };
    });
  }

  cancelInput() {
    if (this.pointer && this.pointer.moved === false) this.emit({ type: 'tapCancel' });
    this.pointer = null;
    // The client ends a drag stroke by cancelling the input: the stroke's cells stay, as one step.
    if (this.edits && this.edits.stroke) this.edits.endStroke();
    return true;
  }

  pointerInput(input) {
    const { type, x, y } = input;
    if (!finite(x) || !finite(y)) return false;
    const n = this.ndc(x, y);
    const target = this.raycast(n.x, n.y);
    if (this.editing) {
      const phase = type === 'hover' ? null : type;
      if (phase && (phase !== 'move' || this.pointer)) {
        this.emit({ type: 'editPointer', phase, target });
      }
      if (type === 'down') this.pointer = { id: input.pointerId, x, y, at: performance.now(), moved: false };
      if (type === 'up' || type === 'cancel') this.pointer = null;
      return true;
    }
    if (type === 'hover' || (type === 'move' && !this.pointer)) {
      const key = JSON.stringify(target);
      if (key !== this.hover) {
        this.hover = key;
        this.setOutline(target);
        this.emit({ type: 'hover', target });
      }
      return true;
    }
    if (type === 'down') {
      this.pointer = { id: input.pointerId, x, y, at: performance.now(), moved: false };
    } else if (type === 'move' && this.pointer) {
      if (!this.pointer.moved && Math.hypot(x - this.pointer.x, y - this.pointer.y) > TAP_SLOP) {
        this.pointer.moved = true;
        this.emit({ type: 'tapCancel' });
      }
    } else if (type === 'up' && this.pointer) {
      const p = this.pointer;
      this.pointer = null;
      if (!p.moved && performance.now() - p.at <= TAP_MS) {
        this.emit({ type: 'tap', target, localX: x, localY: y, pointerKind: input.pointerType });
      }
    } else if (type === 'cancel') {
      if (this.pointer && !this.pointer.moved) this.emit({ type: 'tapCancel' });
      this.pointer = null;
    }
    return true;
  }

  // Outlines the scene object a target names (none for the ground or nothing).
  setOutline(target) {
    const record = target && typeof target.objectId === 'string' && this.world
      ? this.world.records.find((r) => r.pickable && r.kind === target.kind && r.businessId === target.objectId) ?? null
      : null;
    if ((this.outline?.record ?? null) === record) return;
    this.clearOutline();
    if (!record) return;
    const { frame, hx, hz, height } = pickBox(record);
    const box = new THREE.BoxGeometry(2 * (hx + OUTLINE_PAD), height + OUTLINE_PAD, 2 * (hz + OUTLINE_PAD))
      .translate(0, (height + OUTLINE_PAD) / 2, 0);
    const edges = new THREE.EdgesGeometry(box);
    const group = new THREE.Group();
    group.name = 'hover-outline';
    group.add(new THREE.Mesh(box, OUTLINE_VEIL), new THREE.LineSegments(edges, OUTLINE_LINE));
    group.position.set(frame.x, landHeight(frame.elevation), frame.z);
    group.rotation.y = (-frame.rotation * Math.PI) / 180;
    group.renderOrder = 10;
    this.scene.add(group);
    this.outline = { record, group, geometries: [box, edges] };
    this.invalidate();
  }

  clearOutline() {
    if (!this.outline) return;
    this.scene.remove(this.outline.group);
    for (const geometry of this.outline.geometries) geometry.dispose();
    this.outline = null;
    this.invalidate();
  }

  shownFootprints() {
    const moved = this.edits ? this.edits.movedFrames() : new Map();
    return this.world.records.map((r) => {
      const frame = moved.get(r.objectId);
      return { objectId: r.objectId, businessId: r.businessId, ...(frame ? frame.footprint : r.footprint) };
    });
  }

  async preview({ scope, inputSequence, preview }, identity) {
    if (!scopeMatches(scope, identity) || !Number.isInteger(inputSequence) || inputSequence <= this.lastInputSequence) {
      return receipt(scope, inputSequence, 'STALE');
    }
    this.lastInputSequence = inputSequence;
    if (!this.world) return receipt(scope, inputSequence, 'REJECTED', 'UNAVAILABLE');
    const result = evaluatePreview(preview, this.edits ? this.edits.grid() : this.world.grid, this.shownFootprints());
    if (result.state !== 'READY') {
      this.clearGhost();
      return receipt(scope, inputSequence, 'REJECTED', result.reason);
    }
    const installed = await this.showGhost(preview).catch(() => false);
    if (!installed || inputSequence !== this.lastInputSequence) {
      if (inputSequence !== this.lastInputSequence) return receipt(scope, inputSequence, 'STALE');
      return receipt(scope, inputSequence, 'REJECTED', 'GHOST_INSTALL_FAILED');
    }
    return receipt(scope, inputSequence, 'READY', null, result.geometry);
  }

  cancelPreview({ scope, inputSequence }, identity) {
    if (!scopeMatches(scope, identity) || !Number.isInteger(inputSequence) || inputSequence <= this.lastInputSequence) {
      return receipt(scope, inputSequence, 'STALE');
    }
    this.lastInputSequence = inputSequence;
    this.clearGhost();
    return receipt(scope, inputSequence, 'CANCELLED');
  }

  // A see-through copy of the object's model where the preview would put it.
  async showGhost(preview) {
    this.clearGhost();
    const t = preview.transform;
    const key = KINDS[preview.objectKind]?.[0];
    const model = key ? await this.library.load(this.assetUrls?.[key]) : null;
    const [bw, bd] = baseFootprint(preview.objectKind);
    const ghost = new THREE.Group();
    const parts = model ? model.parts : [{ geometry: GHOST_BOX, matrix: new THREE.Matrix4().makeScale(bw * 0.9, 1.2, bd * 0.9) }];
    for (const part of parts) {
      const mesh = new THREE.Mesh(part.geometry, GHOST_MATERIAL);
      mesh.applyMatrix4(part.matrix);
      ghost.add(mesh);
    }
    ghost.scale.set(t.scale.x, t.scale.y, t.scale.z);
    ghost.rotation.y = (-t.rotationDegrees * Math.PI) / 180;
    ghost.position.set(t.center.x, groundHeight(this.world.grid, t.center.x, t.center.z), t.center.z);
    ghost.name = 'ghost';
    this.ghost = ghost;
    this.scene.add(ghost);
    this.invalidate(true);
    return true;
  }

  clearGhost() {
    if (!this.ghost) return;
    this.scene.remove(this.ghost);
    this.ghost = null;
    this.invalidate(true);
  }

  // Edits ------------------------------------------------------------------------------------

  async redrawEdits(before) {
    const after = this.edits.operations;
    const dirty = EditSession.dirtyChunks(before, after);
    this.world.grid = this.edits.grid();
    this.dirtyChunkCount = dirty.length;
    if (dirty.length) await this.world.compileTerrain(dirty);
    const moved = this.edits.movedFrames();
    for (const record of this.world.records) {
      const frame = moved.get(record.objectId);
      const base = this.edits.placements.find((p) => p.objectId === record.objectId)?.frame ?? record.frame;
      this.world.setRecordFrame(record, frame ?? base);
    }
    this.dirtyChunkCount = 0;
    this.invalidate(true);
    this.emit({ type: 'preview', state: after.length ? 'changed' : 'discarded', operationCount: after.length,
      placementGhost: this.ghost !== null, valid: this.edits.valid() });
  }

  async editStep(fn) {
    if (!this.edits) return false;
    const before = this.edits.operations.slice();
    const done = fn(this.edits);
    if (done && JSON.stringify(before) !== JSON.stringify(this.edits.operations)) await this.redrawEdits(before);
    return done;
  }

  setEditing(active) {
    if (!this.edits || typeof active !== 'boolean') return false;
    this.editing = active;
    this.pointer = null;
    if (active) {
      this.clearOutline();
      this.hover = undefined;
    }
    return this.edits.setActive(active);
  }

  exportEdits(identity) {
    return this.edits ? this.edits.exportDocument(identity) : null;
  }

  async acknowledge() {
    if (!this.edits) return false;
    this.edits.acknowledge();
    for (const record of this.world.records) {
      const placement = this.edits.placements.find((p) => p.objectId === record.objectId);
      if (placement) {
        record.frame = placement.frame;
        record.footprint = placement.footprint;
        record.shownFrame = undefined;
      }
    }
    return true;
  }

  async retryTerrainPreview() {
    if (!this.world) return false;
    const all = Array.from({ length: 16 }, (_, i) => i);
    this.dirtyChunkCount = 16;
    await this.world.compileTerrain(all);
    this.dirtyChunkCount = 0;
    this.invalidate(true);
    return true;
  }

  // Projections ------------------------------------------------------------------------------

  async switchProjection({ projection, screeningRoomIds, mode, generation }) {
    const contentHash = projection?.contentHash ?? null;
    const surfaceContentHash = projection?.visualSurface?.contentHash ?? null;
    const answer = { generation, mode, contentHash, surfaceContentHash, swapped: false, previousResourcesReleased: false };
    if (!Number.isInteger(generation) || generation <= this.transitionGeneration || (mode !== 'current' && mode !== 'candidate')) {
      return answer;
    }
    this.transitionGeneration = generation;
    const world = await this.buildWorld(projection, screeningRoomIds);
    if (this.released || generation !== this.transitionGeneration) {
      world.dispose();
      return answer;
    }
    this.show(world, projection);
    this.showingCurrent = mode === 'current';
    this.invalidate(true);
    return { ...answer, swapped: true, previousResourcesReleased: true };
  }

  async cancelProjection({ generation }) {
    const answer = { generation, canceled: false, resourcesReleased: false, cleanupFailed: false };
    if (!Number.isInteger(generation) || generation <= this.transitionGeneration || !this.currentProjection) return answer;
    this.transitionGeneration = generation;
    if (!this.showingCurrent) {
      const { projection, screeningRoomIds } = this.currentProjection;
      const world = await this.buildWorld(projection, screeningRoomIds);
      if (this.released || generation !== this.transitionGeneration) {
        world.dispose();
        return answer;
      }
      this.show(world, projection);
      this.showingCurrent = true;
      this.invalidate(true);
    }
    return { ...answer, canceled: true, resourcesReleased: true };
  }

  // Swaps in a newer island version; resolves true once it is drawn.
  async publish(projection, screeningRoomIds) {
    const world = await this.buildWorld(projection, screeningRoomIds);
    if (this.released) {
      world.dispose();
      return false;
    }
    this.currentProjection = { projection, screeningRoomIds };
    this.show(world, projection);
    this.showingCurrent = true;
    this.transitionGeneration = this.transitionGeneration; // a publication does not end a transition
    this.render();
    this.invalidate(true);
    return true;
  }

  release() {
    if (this.released) return { detached: true, resourcesReleased: true };
    this.released = true;
    if (this.raf !== null) cancelAnimationFrame(this.raf);
    this.raf = null;
    this.clearGhost();
    this.clearOutline();
    if (this.world) {
      this.scene.remove(this.world.group);
      this.scene.background = null;
      this.scene.fog = null;
      this.world.dispose();
      this.world = null;
    }
    this.dropWarmScene();
    this.library.dispose();
    this.compiler.dispose();
    if (this.gl) {
      this.gl.dispose();
      this.gl.forceContextLoss();
    }
    this.contextState = 'unavailable';
    return { detached: true, resourcesReleased: true };
  }
}
