// The renderer bundle: gives the host page the renderer it drives.
import { SceneRenderer } from './renderer.js';

window.VantrelSceneRenderer = Object.freeze({
  create(canvas, options) {
    return new SceneRenderer(canvas, options);
  },
});
