#pragma once

// Building painters: eleven low-poly buildings on a foundation slab, chosen by the building type
// (trimmed, upper-cased): CAMPFIRE, WORKSHOP, RADIO_TOWER, LIBRARY, CAFE, RESCUE_CENTER, DORM,
// GAME_ROOM, TEXT_CHAT_ROOM, MUSIC_ROOM; anything else, the empty type included, is a house.
//
// They read only the palette (windows glow at night), the motion policy and the time of the
// context: the music room's light strip, the game room's screen bar, the radio tower's beacon
// and the campfire's blaze move only when animation is allowed. Hover lift and glow are the
// caller's (drawInteractiveHoverGlow).

#include "features/island_scene_model/runtime/visuals/scene_object_visual.h"

#include <QStringView>

[[nodiscard]] SceneObjectPainter buildingPainterFor(QStringView type);
