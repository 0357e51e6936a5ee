/*
 * Builds an island's palette over the asset repository and tells it whether the island id is
 * empty. A replaced repository rebuilds the palette, and the old one is disposed with its provider
 * state.
 */
#include "features/island_scene_model/providers/scene_placeable_assets_provider.h"

#include "base/providers/provider_container.h"
#include "features/island_scene_model/domain/scene_assets_repository.h"
#include "features/island_scene_model/providers/island_scene_data_providers.h"

std::shared_ptr<ScenePlaceableAssets> createScenePlaceableAssets(providers::Ref &ref, const QString &islandId)
{
    auto repository = ref.watch<std::shared_ptr<SceneAssetsRepository>>(sceneAssetsRepositoryProvider);
    auto assets = std::make_shared<ScenePlaceableAssets>(std::move(repository), islandId.isEmpty());
    ref.onDispose([assets] { assets->dispose(); });
    return assets;
}
