// What the page knows of the projection's object kinds: asset keys, base footprints, binding
// target types, which kinds the client accepts as picked objects and which have landmarks.

export const KINDS = {
  CAMPFIRE: ['building/campfire_v2', 4, 4], HOUSE: ['building/house_v2', 4, 4],
  WORKSHOP: ['building/workshop_v2', 5, 4], RADIO_TOWER: ['building/radio_tower_v2', 4, 4],
  LIBRARY: ['building/library_v2', 5, 4], CAFE: ['building/cafe_v2', 4, 4],
  RESCUE_CENTER: ['building/rescue_center_v2', 5, 4], DORM: ['building/dorm_v2', 4, 4],
  GAME_ROOM: ['building/game_room_v2', 5, 4], TEXT_CHAT_ROOM: ['building/text_chat_room_v2', 4, 4],
  MUSIC_ROOM: ['building/music_room_v2', 4, 4], VOICE_ROOM: ['building/voice_room_v2', 4, 4],
  DOCK: ['structure/south_dock_v2', 3, 5], TREE: ['scenery/tree_v2', 1, 1], ROCK: ['scenery/rock_v2', 1, 1],
  LAMP: ['scenery/lamp_v2', 1, 1], BENCH: ['scenery/bench_v2', 2, 1], FLOWER: ['scenery/flower_v2', 1, 1],
  CORAL: ['scenery/coral_v2', 1, 1], FENCE: ['scenery/fence_v2', 2, 1], REED: ['scenery/reed_v2', 1, 1],
  SIGN: ['decoration/sign_v2', 1, 1], FLOWER_PATCH: ['decoration/flower_patch_v2', 2, 2],
  CAT_BED: ['decoration/cat_bed_v2', 2, 1], BOOK_STACK: ['decoration/book_stack_v2', 1, 1],
  RAIN_PUDDLE: ['decoration/rain_puddle_v2', 2, 2],
};

// The binding target type of each kind: voice rooms, the eight decoration kinds, and buildings
// for everything else (scenery kinds such as "ROCK" included).
const DECORATION_KINDS = new Set(['TREE', 'LAMP', 'BENCH', 'SIGN', 'FLOWER_PATCH', 'CAT_BED', 'BOOK_STACK', 'RAIN_PUDDLE']);
export function bindingTargetType(kind) {
  if (kind === 'VOICE_ROOM') return 'VOICE_ROOM';
  return DECORATION_KINDS.has(kind) ? 'DECORATION' : 'BUILDING';
}

export const BUILDING_KINDS = new Set(['CAMPFIRE', 'HOUSE', 'WORKSHOP', 'RADIO_TOWER', 'LIBRARY', 'CAFE',
  'RESCUE_CENTER', 'DORM', 'GAME_ROOM', 'TEXT_CHAT_ROOM', 'MUSIC_ROOM']);

export const LANDMARK_KINDS = new Set([...BUILDING_KINDS, 'VOICE_ROOM']);

// Kinds a tap or pick may name as an object; the others read as the ground under them.
export const PICKABLE_KINDS = new Set(['CAMPFIRE', 'HOUSE', 'WORKSHOP', 'RADIO_TOWER', 'LIBRARY', 'CAFE',
  'RESCUE_CENTER', 'DORM', 'GAME_ROOM', 'TEXT_CHAT_ROOM', 'MUSIC_ROOM', 'VOICE_ROOM', 'DOCK', 'TREE', 'LAMP',
  'BENCH', 'SIGN', 'FLOWER_PATCH', 'CAT_BED', 'BOOK_STACK', 'RAIN_PUDDLE']);

// Voice-room skins and the landmark each is drawn with.
export const VOICE_ROOM_LANDMARKS = {
  'voice-room-basic': 'VOICE_ROOM_A', 'voice-room-cozy': 'VOICE_ROOM_B', 'voice-room-stage': 'VOICE_ROOM_STAGE',
};

// Legacy scenery asset keys are variant names; the catalog has a model for each.
export const SCENERY_VARIANTS = new Set(['TREE_PINE_A', 'TREE_PINE_B', 'TREE_BROADLEAF_A', 'ROCK_LOW_A',
  'ROCK_TALL_A', 'LAMP_A', 'BENCH_A', 'BENCH_B', 'FLOWER_A', 'FLOWER_B', 'CORAL_BRANCH_A', 'CORAL_CLUSTER_A',
  'FENCE_A', 'FENCE_B', 'REED_A', 'REED_B', 'DOCK_A', 'DOCK_B']);

export const FACING_DEGREES = { NORTH: 0, EAST: 90, SOUTH: 180, WEST: 270 };

export const LANDMARK_ROOT = '/assets/assets/scene_world_visuals/toy_landmarks_v2/glb/';
export const SCREENING_MODEL = '/assets/assets/scene_world_visuals/screening_room_v1/glb/voice_room_screening.glb';

export function baseFootprint(kind) {
  const row = KINDS[kind];
  return row ? [row[1], row[2]] : [1, 1];
}

// The cells a transformed object covers: the same outline the projection's own placements obey.
export function transformedOutline(kind, transform) {
  const [w, h] = baseFootprint(kind);
  const n = ((transform.rotationDegrees % 360) + 360) % 360;
  let c;
  let s;
  if (n === 0 || n === 180) {
    c = 1; s = 0;
  } else if (n === 90 || n === 270) {
    c = 0; s = 1;
  } else {
    const a = (transform.rotationDegrees * Math.PI) / 180;
    c = Math.abs(Math.cos(a)); s = Math.abs(Math.sin(a));
  }
  const sx = transform.scale.x;
  const sz = transform.scale.z;
  const halfX = (c * w * sx + s * h * sz) / 2;
  const halfZ = (s * w * sx + c * h * sz) / 2;
  const minX = Math.floor(transform.center.x - halfX);
  const minZ = Math.floor(transform.center.z - halfZ);
  const maxX = Math.ceil(transform.center.x + halfX);
  const maxZ = Math.ceil(transform.center.z + halfZ);
  let facing = 'WEST';
  if (n < 45 || n >= 315) facing = 'NORTH';
  else if (n < 135) facing = 'EAST';
  else if (n < 225) facing = 'SOUTH';
  return { minX, minZ, maxX, maxZ, facing };
}
