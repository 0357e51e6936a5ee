// Every model the client ships: the 54 catalog models (each asset key the scene-world projection
// can name, that is the object kinds' asset keys, the system scenery variants and the decoration
// skins, plus the bridge deck of bridge routes), the 25 toy landmarks (each landmark kind in two
// variants and the stage voice room) and the screening room.

import * as B from './buildings.mjs';
import * as S from './scenery.mjs';
import { COLORS } from './parts.mjs';
import { KINDS as KIND_TABLE } from '../../src/kinds.js';

// Kind, its asset key and its base footprint (width along x, depth along z) in cells.
export const KINDS = Object.entries(KIND_TABLE).map(([kind, [assetKey, w, d]]) => [kind, assetKey, w, d]);

const KIND_BUILDERS = {
  CAMPFIRE: (m, fp) => B.campfire(m, fp, 'catalog'),
  HOUSE: (m, fp) => B.house(m, fp, 'catalog'),
  WORKSHOP: (m, fp) => B.workshop(m, fp, 'catalog'),
  RADIO_TOWER: (m, fp) => B.radioTower(m, fp, 'catalog'),
  LIBRARY: (m, fp) => B.library(m, fp, 'catalog'),
  CAFE: (m, fp) => B.cafe(m, fp, 'catalog'),
  RESCUE_CENTER: (m, fp) => B.rescueCenter(m, fp, 'catalog'),
  DORM: (m, fp) => B.dorm(m, fp, 'catalog'),
  GAME_ROOM: (m, fp) => B.gameRoom(m, fp, 'catalog'),
  TEXT_CHAT_ROOM: (m, fp) => B.textChatRoom(m, fp, 'catalog'),
  MUSIC_ROOM: (m, fp) => B.musicRoom(m, fp, 'catalog'),
  VOICE_ROOM: (m, fp) => B.voiceRoom(m, fp, 'catalog', 'basic'),
  DOCK: (m, fp) => B.dock(m, fp),
  TREE: (m, fp) => S.broadleafTree(m, fp),
  ROCK: (m, fp) => S.rock(m, fp),
  LAMP: (m, fp) => S.lamp(m, fp),
  BENCH: (m, fp) => S.bench(m, fp),
  FLOWER: (m, fp) => S.flower(m, fp),
  CORAL: (m, fp) => S.coral(m, fp),
  FENCE: (m, fp) => S.fence(m, fp),
  REED: (m, fp) => S.reed(m, fp),
  SIGN: (m, fp) => S.sign(m, fp),
  FLOWER_PATCH: (m, fp) => S.flowerPatch(m, fp),
  CAT_BED: (m, fp) => S.catBed(m, fp),
  BOOK_STACK: (m, fp) => S.bookStack(m, fp),
  RAIN_PUDDLE: (m, fp) => S.puddle(m, fp),
};

// System scenery variants, each a model of its kind's footprint.
const VARIANTS = [
  ['TREE_PINE_A', 'TREE', (m, fp) => S.pineTree(m, fp, { tiers: 3, height: 1.7, seed: 1 })],
  ['TREE_PINE_B', 'TREE', (m, fp) => S.pineTree(m, fp, { tiers: 4, height: 2.1, seed: 2, color: '#3C6E55' })],
  ['TREE_BROADLEAF_A', 'TREE', (m, fp) => S.broadleafTree(m, fp, { height: 1.6, seed: 5, color: '#5E9150' })],
  ['ROCK_LOW_A', 'ROCK', (m, fp) => S.rock(m, fp, { seed: 12 })],
  ['ROCK_TALL_A', 'ROCK', (m, fp) => S.rock(m, fp, { tall: true, seed: 13 })],
  ['LAMP_A', 'LAMP', (m, fp) => S.lamp(m, fp, { lantern: true })],
  ['BENCH_A', 'BENCH', (m, fp) => S.bench(m, fp)],
  ['BENCH_B', 'BENCH', (m, fp) => S.bench(m, fp, { color: COLORS.woodLight, backrest: false })],
  ['FLOWER_A', 'FLOWER', (m, fp) => S.flower(m, fp, { color: COLORS.flowerA, seed: 1 })],
  ['FLOWER_B', 'FLOWER', (m, fp) => S.flower(m, fp, { color: COLORS.flowerB, count: 4, seed: 4 })],
  ['CORAL_BRANCH_A', 'CORAL', (m, fp) => S.coral(m, fp)],
  ['CORAL_CLUSTER_A', 'CORAL', (m, fp) => S.coral(m, fp, { cluster: true })],
  ['FENCE_A', 'FENCE', (m, fp) => S.fence(m, fp)],
  ['FENCE_B', 'FENCE', (m, fp) => S.fence(m, fp, { picket: true })],
  ['REED_A', 'REED', (m, fp) => S.reed(m, fp)],
  ['REED_B', 'REED', (m, fp) => S.reed(m, fp, { count: 7, seed: 3, color: '#8F9A4E' })],
  ['DOCK_A', 'DOCK', (m, fp) => B.dock(m, fp, 'A')],
  ['DOCK_B', 'DOCK', (m, fp) => B.dock(m, fp, 'B')],
];

// Decoration skins of transformed placements.
const SKINS = [
  ['seed/dorm-archipelago/tree', 'TREE', (m, fp) => S.pineTree(m, fp, { tiers: 3, height: 1.5, seed: 9, color: '#4C7F5E' })],
  ['seed/late-night-store/lamp', 'LAMP', (m, fp) => S.lamp(m, fp, { height: 1.5, warm: false })],
  ['seed/tandemo/bench', 'BENCH', (m, fp) => S.bench(m, fp, { color: '#5B8DB8' })],
  ['seed/korvane/sign', 'SIGN', (m, fp) => S.sign(m, fp, { board: '#3F8A8C', text: COLORS.white, tall: true })],
  ['seed/cs2-camp/sign', 'SIGN', (m, fp) => S.sign(m, fp, { board: '#C98F3E' })],
  ['seed/common/flower-patch', 'FLOWER_PATCH', (m, fp) => S.flowerPatch(m, fp, { colors: ['#F2C14E', '#F7F4EC'], seed: 5 })],
  ['seed/cat-rescue/cat-bed', 'CAT_BED', (m, fp) => S.catBed(m, fp, { cushion: '#7FA8C9', cat: '#55504A' })],
  ['seed/mist-library/books', 'BOOK_STACK', (m, fp) => S.bookStack(m, fp, { lamp: true })],
  ['seed/rain-radio/puddle', 'RAIN_PUDDLE', (m, fp) => S.puddle(m, fp, { color: '#6FA8C9', ripples: 3 })],
];

function fileName(key) {
  return key.toLowerCase().replace(/[^a-z0-9]+/g, '_').replace(/^_+|_+$/g, '');
}

function footprintOf(kind) {
  const row = KINDS.find((k) => k[0] === kind);
  return [row[2], row[3]];
}

export function catalogModels() {
  const models = [];
  for (const [kind, assetKey, w, d] of KINDS) {
    models.push({ assetKey, kind, footprint: [w, d], file: `glb/${fileName(assetKey)}.v2.glb`, build: KIND_BUILDERS[kind] });
  }
  for (const [variant, kind, build] of VARIANTS) {
    models.push({ assetKey: variant, kind, footprint: footprintOf(kind), file: `glb/variant_${fileName(variant)}.v2.glb`, build });
  }
  for (const [skin, kind, build] of SKINS) {
    models.push({ assetKey: skin, kind, footprint: footprintOf(kind), file: `glb/skin_${fileName(skin)}.v2.glb`, build });
  }
  models.push({ assetKey: 'route/bridge_v2', kind: 'BRIDGE', footprint: [1, 1], file: 'glb/route_bridge.v2.glb',
    build: (m) => S.bridgeDeck(m) });
  return models;
}

const LANDMARK_KINDS = ['CAMPFIRE', 'HOUSE', 'WORKSHOP', 'RADIO_TOWER', 'LIBRARY', 'CAFE', 'RESCUE_CENTER', 'DORM',
  'GAME_ROOM', 'TEXT_CHAT_ROOM', 'MUSIC_ROOM', 'VOICE_ROOM'];

const LANDMARK_BUILDERS = {
  CAMPFIRE: B.campfire, HOUSE: B.house, WORKSHOP: B.workshop, RADIO_TOWER: B.radioTower, LIBRARY: B.library,
  CAFE: B.cafe, RESCUE_CENTER: B.rescueCenter, DORM: B.dorm, GAME_ROOM: B.gameRoom, TEXT_CHAT_ROOM: B.textChatRoom,
  MUSIC_ROOM: B.musicRoom,
};

export function landmarkModels() {
  const models = [];
  for (const kind of LANDMARK_KINDS) {
    for (const variant of ['A', 'B']) {
      const visualKey = `${kind}_${variant}`;
      const build = kind === 'VOICE_ROOM'
        ? (m, fp) => B.voiceRoom(m, fp, variant, variant === 'A' ? 'basic' : 'cozy')
        : (m, fp) => LANDMARK_BUILDERS[kind](m, fp, variant);
      models.push({ visualKey, kind, footprint: footprintOf(kind), file: `glb/${visualKey.toLowerCase()}.glb`, build });
    }
  }
  models.push({ visualKey: 'VOICE_ROOM_STAGE', kind: 'VOICE_ROOM', footprint: footprintOf('VOICE_ROOM'),
    file: 'glb/voice_room_stage.glb', build: (m, fp) => B.voiceRoom(m, fp, 'A', 'stage') });
  return models;
}

export function screeningModel() {
  return { visualKey: 'VOICE_ROOM_SCREENING', assetKey: 'VOICE_ROOM_A', kind: 'VOICE_ROOM', footprint: footprintOf('VOICE_ROOM'),
    file: 'glb/voice_room_screening.glb', build: (m, fp) => B.voiceRoom(m, fp, 'A', 'screening') };
}
