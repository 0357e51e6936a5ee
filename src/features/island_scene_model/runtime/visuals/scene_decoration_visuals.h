#pragma once

// Decoration painters: TREE, LAMP, BENCH, SIGN (a flag when the asset key contains "cs2", else a
// board), FLOWER_PATCH, CAT_BED, BOOK_STACK, RAIN_PUDDLE and a generic stone-on-plank for
// anything else. The type is trimmed and upper-cased.
//
// The tree sways, the lamp flickers and the puddle's ripple breathes only when animation is
// allowed; the flower count and the tree's crowns follow the object's stable variant; the lamp
// has a halo at night.

#include "features/island_scene_model/runtime/visuals/scene_object_visual.h"

#include <QStringView>

[[nodiscard]] SceneObjectPainter decorationPainterFor(QStringView decorationType, QStringView assetKey);
