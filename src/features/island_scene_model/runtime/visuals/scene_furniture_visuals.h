#pragma once

// Furniture painters: wooden prisms on stone legs, chosen by the words in the lower-cased
// "type:assetKey": "chair" or "stool" -> chair, else "table" or "desk" -> table, else "bench"
// -> bench, else a generic cabinet. They read only the palette; nothing animates.

#include "features/island_scene_model/runtime/visuals/scene_object_visual.h"

#include <QStringView>

[[nodiscard]] SceneObjectPainter furniturePainterFor(QStringView furnitureType, QStringView assetKey);
