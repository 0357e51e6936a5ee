'use strict';
// The world of a service that must outlive its process (scripts/run): kept in one JSON file, so
// that a restart finds the same accounts, sessions, tokens and world changes, as the real service
// would. Tests never pass --state: each starts from its seed.
//
// The file is read once at start; a file that cannot be read is moved aside (".broken-<time>")
// and the seed is used. After every request, and once a second for changes made by socket
// handlers, the world is written when it changed: to a temporary file first (mode 0600, it holds
// bearer tokens), then renamed over the old one, so a crash never leaves half a file.

const fs = require('node:fs');
const path = require('node:path');

class StateFile {
  /**
   * @param {string} filePath
   * @param {import('./world').WorldStore} store
   */
  constructor(filePath, store) {
    this.path = filePath;
    this.store = store;
    this.written = null;
    this.timer = null;
  }

  /** Replaces the store's world by the saved one, when there is one. Gives what happened. */
  load() {
    let text;
    try {
      text = fs.readFileSync(this.path, 'utf8');
    } catch (err) {
      if (err.code === 'ENOENT') return 'fresh';
      throw err;
    }
    try {
      const world = JSON.parse(text);
      if (world === null || typeof world !== 'object' || Array.isArray(world)) throw new Error('not an object');
      this.store.replace(world);
      this.written = JSON.stringify(this.store.current);
      return 'restored';
    } catch {
      const aside = `${this.path}.broken-${Date.now()}`;
      fs.renameSync(this.path, aside);
      return `unreadable, moved to ${path.basename(aside)}`;
    }
  }

  /** Writes the world when it changed since the last write. */
  save() {
    const text = JSON.stringify(this.store.current);
    if (text === this.written) return false;
    fs.mkdirSync(path.dirname(this.path), { recursive: true, mode: 0o700 });
    const tmp = `${this.path}.${process.pid}.tmp`;
    fs.writeFileSync(tmp, text, { mode: 0o600 });
    fs.renameSync(tmp, this.path);
    this.written = text;
    return true;
  }

  /** Saves once a second while running; `stop` saves a last time. */
  start() {
    this.timer = setInterval(() => this.trySave(), 1000);
    this.timer.unref();
  }

  stop() {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    this.trySave();
  }

  trySave() {
    try {
      this.save();
    } catch (err) {
      process.stderr.write(`service: cannot save state: ${err.message}\n`);
    }
  }
}

module.exports = { StateFile };
