'use strict';
// The in-memory world: accounts, users, islands, memberships and tokens, seeded from a JSON file.
// Routes read and change `store.current`; a reset reloads the file, so every test starts from the
// same seed. Lookups tolerate missing sections so that small test worlds stay small.

const fs = require('node:fs');

const SECTIONS = {
  accounts: [],
  users: [],
  islands: [],
  memberships: [],
  tokens: {},
};

function normalise(raw) {
  const world = { ...raw };
  for (const [name, empty] of Object.entries(SECTIONS)) {
    if (world[name] === undefined) world[name] = structuredClone(empty);
  }
  return world;
}

class WorldStore {
  /** @param {string|null} path the seed file; null gives an empty world */
  constructor(path) {
    this.path = path;
    this.current = null;
    this.reload();
  }

  reload() {
    const raw = this.path ? JSON.parse(fs.readFileSync(this.path, 'utf8')) : {};
    this.current = normalise(raw);
    return this.current;
  }

  /** Takes `world` (a saved state) in place of the seed. */
  replace(world) {
    this.current = normalise(world);
    return this.current;
  }

  user(id) {
    return this.current.users.find((u) => u.id === id) || null;
  }

  island(id) {
    return this.current.islands.find((i) => i.id === id) || null;
  }

  accountByEmail(email) {
    const wanted = String(email || '').trim().toLowerCase();
    return this.current.accounts.find((a) => String(a.email).toLowerCase() === wanted) || null;
  }

  membershipsOfIsland(islandId) {
    return this.current.memberships.filter((m) => m.islandId === islandId);
  }

  membershipsOfUser(userId) {
    return this.current.memberships.filter((m) => m.userId === userId);
  }
}

module.exports = { WorldStore };
