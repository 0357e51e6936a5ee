/*
 * Creates the thumbnail cache over the asset root, which is located inside the factory when the
 * cache is built, not during static initialisation.
 */
#include "features/island_scene/scene_world/assets/scene_building_thumbnails_provider.h"

#include "features/island_scene_model/runtime/visuals/scene_building_thumbnails.h"
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"

const providers::Provider<std::shared_ptr<SceneBuildingThumbnailCache>> sceneBuildingThumbnailsProvider{
    [](providers::Ref &) { return std::make_shared<SceneBuildingThumbnailCache>(locateSceneWorldAssetRoot()); },
    {.name = "sceneBuildingThumbnails"}};
