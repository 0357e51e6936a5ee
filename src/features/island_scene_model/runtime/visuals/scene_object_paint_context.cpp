/*
 * Derives values from the context's fields: a hash of the object id, and a time that exists only
 * when usable.
 */
#include "features/island_scene_model/runtime/visuals/scene_object_paint_context.h"

#include "features/island_scene_model/runtime/visuals/scene_terrain_seed.h"

#include <cmath>

std::int64_t SceneObjectPaintContext::stableVariant() const { return SceneTerrainSeed::stableHash(objectId); }

std::optional<double> SceneObjectPaintContext::animationTime() const
{
    if (!allowsAnimation() || !std::isfinite(time)) {
        return std::nullopt;
    }
    return time;
}
