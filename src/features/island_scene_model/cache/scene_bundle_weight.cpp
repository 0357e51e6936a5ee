/*
 * Estimates a bundle's weight from its surface size and object count, without walking the objects.
 */
#include "features/island_scene_model/cache/scene_bundle_weight.h"

#include "features/island_scene_model/domain/scene_bundle.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"

std::int64_t sceneBundleWeight(const SceneWorldProjection *projection, std::int64_t objectCount)
{
    std::int64_t surfaceBytes = 0;
    if (projection && projection->visualSurface())
        surfaceBytes = projection->visualSurface()->totalByteLength;
    // 1000000 surface bytes and 10 objects give 6000000 + 40960 + 1048576 = 7089536. Without a
    // surface the first term is 0.
    return 6 * surfaceBytes + 4096 * objectCount + 1048576;
}

std::int64_t sceneBundleWeight(const SceneBundle &bundle)
{
    // Casting the first size makes the whole sum 64-bit.
    const auto count = static_cast<std::int64_t>(bundle.buildings.size()) + bundle.decorations.size()
                       + bundle.voiceRooms.size() + bundle.assetManifest.size();
    return sceneBundleWeight(bundle.sceneWorld.get(), count);
}
