#pragma once

// Voice-room painters: an open ring of seats (basic), a cabin (cozy) or a stage with tiers,
// chosen by the asset key (trimmed, lower-cased): "stage" first, then "cozy", else basic.
//
// All three show the room's state at a glance: voice warmth on the ground of an empty warm room,
// an entry aura (stronger when interactive), a pulse while people are inside (stopped only by the
// motion-off flag), seats that fill with the first people (basic), a beacon (warm and bright when
// occupied, larger when interactive, brighter when hovered) and a lock when the room has a
// password.

#include "features/island_scene_model/runtime/visuals/scene_object_visual.h"

#include <QStringView>

[[nodiscard]] SceneObjectPainter voiceRoomPainterFor(QStringView assetKey);
