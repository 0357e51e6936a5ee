// The page's side of the visual compiler: a module worker started from the compiler closure's
// path, one request id per compile. Without a worker the compiler module runs on the page. The
// bundle names the closure it was built with; run from its sources, the page reads the closure
// from the served scripts.

import { COMPILER_ROOT, pageDigests } from './digests.js';

export class CompilerClient {
  constructor() {
    this.worker = null;
    this.pending = new Map();
    this.nextId = 0;
    this.module = null;
    this.ready = this.start();
  }

  async start() {
    try {
      const closure = typeof __VANTREL_COMPILER_CLOSURE__ === 'string' ? __VANTREL_COMPILER_CLOSURE__ : (await pageDigests()).closure;
      const worker = new Worker(`${COMPILER_ROOT}closures/${closure}/scene-visual-worker.js`, { type: 'module' });
      worker.onmessage = (event) => this.settle(event.data);
      worker.onerror = () => this.failWorker();
      this.worker = worker;
      this.mode = 'worker';
    } catch {
      this.mode = 'page';
    }
  }

  failWorker() {
    if (this.worker) this.worker.terminate();
    this.worker = null;
    this.mode = 'page';
    for (const [, entry] of this.pending) entry.retry();
    this.pending.clear();
  }

  settle(message) {
    const entry = this.pending.get(message.id);
    if (!entry) return;
    this.pending.delete(message.id);
    if (message.error) entry.reject(new Error(message.error));
    else entry.resolve(message.compiled);
  }

  async onPage(input, chunks) {
    if (!this.module) {
      this.module = import(/* webpackIgnore: true */ `${COMPILER_ROOT}scene-visual-compiler.mjs`);
    }
    const compiler = await this.module;
    return compiler.compileChunks(input, chunks);
  }

  async compile(input, chunks) {
    // Posted at once when the worker is there: the caller goes on building the rest of the world
    // before it awaits anything.
    if (!this.worker) await this.ready;
    if (!this.worker) return this.onPage(input, chunks);
    return new Promise((resolve, reject) => {
      const id = ++this.nextId;
      this.pending.set(id, { resolve, reject, retry: () => this.onPage(input, chunks).then(resolve, reject) });
      this.worker.postMessage({ id, input, chunks });
    });
  }

  dispose() {
    if (this.worker) this.worker.terminate();
    this.worker = null;
    this.pending.clear();
  }
}
