// The view the host asks for: an orthographic camera looking down at the island from one of four
// diagonal azimuths, scaled by the zoom and moved by the pan (fractions of the view's size).

import * as THREE from 'three';

const PITCH = (33 * Math.PI) / 180;
const DISTANCE = 140;

export class IslandCamera {
  constructor() {
    this.camera = new THREE.OrthographicCamera(-1, 1, 1, -1, 1, 400);
    this.state = { azimuth: 45, zoom: 1, panX: 0, panY: 0 };
    this.size = { width: 1, height: 1 };
    this.target = new THREE.Vector3(32, 1, 32);
    this.viewHeight = 50;
  }

  setTarget(target, viewHeight) {
    this.target.copy(target);
    this.viewHeight = viewHeight;
    this.update();
  }

  setSize(width, height) {
    this.size = { width: Math.max(1, width), height: Math.max(1, height) };
    this.update();
  }

  setView({ azimuth, zoom, panX, panY }) {
    const next = {
      azimuth: [45, 135, 225, 315].includes(azimuth) ? azimuth : 45,
      zoom: Number.isFinite(zoom) ? Math.min(8, Math.max(0.25, zoom)) : 1,
      panX: Number.isFinite(panX) ? panX : 0,
      panY: Number.isFinite(panY) ? panY : 0,
    };
    const changed = next.azimuth !== this.state.azimuth || next.zoom !== this.state.zoom
      || next.panX !== this.state.panX || next.panY !== this.state.panY;
    this.state = next;
    this.update();
    return changed;
  }

  update() {
    const aspect = this.size.width / this.size.height;
    // The whole island (its diagonal, about 91 cells) fits at zoom 1 whatever the aspect.
    const height = Math.max(this.viewHeight, 92 / aspect);
    const width = height * aspect;
    const c = this.camera;
    c.left = -width / 2;
    c.right = width / 2;
    c.top = height / 2;
    c.bottom = -height / 2;
    c.zoom = this.state.zoom;
    const a = (this.state.azimuth * Math.PI) / 180;
    const dir = new THREE.Vector3(Math.sin(a) * Math.cos(PITCH), Math.sin(PITCH), Math.cos(a) * Math.cos(PITCH));
    c.position.copy(this.target).addScaledVector(dir, DISTANCE);
    c.up.set(0, 1, 0);
    c.lookAt(this.target);
    c.updateMatrixWorld(true);
    // The pan moves the picture by a fraction of the view: shift the camera across its own plane.
    const right = new THREE.Vector3().setFromMatrixColumn(c.matrixWorld, 0);
    const up = new THREE.Vector3().setFromMatrixColumn(c.matrixWorld, 1);
    const visibleWidth = width / c.zoom;
    const visibleHeight = height / c.zoom;
    c.position.addScaledVector(right, -this.state.panX * visibleWidth).addScaledVector(up, this.state.panY * visibleHeight);
    c.updateMatrixWorld(true);
    c.updateProjectionMatrix();
  }

  // CSS pixel position of a world point, and whether it is inside the view.
  project(point) {
    const v = point.clone().project(this.camera);
    const x = ((v.x + 1) / 2) * this.size.width;
    const y = ((1 - v.y) / 2) * this.size.height;
    const visible = v.z >= -1 && v.z <= 1 && x >= 0 && x <= this.size.width && y >= 0 && y <= this.size.height;
    return { x, y, visible };
  }

  ray(ndcX, ndcY) {
    const raycaster = new THREE.Raycaster();
    raycaster.setFromCamera(new THREE.Vector2(ndcX, ndcY), this.camera);
    return raycaster.ray;
  }
}
