#pragma once

#include "base/providers/provider.h"
#include "features/island_scene_model/catalogue/scene_placeable_assets.h"

#include <QString>

#include <memory>

namespace providers {
class Ref;
}

[[nodiscard]] std::shared_ptr<ScenePlaceableAssets> createScenePlaceableAssets(providers::Ref &ref,
                                                                               const QString &islandId);

// The build palette of an island (an empty id: none, the built-in list without a request), read
// from the asset catalogue each time the provider is built.
inline const auto scenePlaceableAssetsProvider =
    providers::ProviderFamily<std::shared_ptr<ScenePlaceableAssets>, QString>::notifying(
        [](providers::Ref &ref, const QString &islandId) { return createScenePlaceableAssets(ref, islandId); },
        &ScenePlaceableAssets::changed, {.name = "scenePlaceableAssets", .autoDispose = true});
