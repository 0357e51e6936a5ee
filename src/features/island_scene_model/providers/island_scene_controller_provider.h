#pragma once

#include "base/providers/provider.h"
#include "features/island_scene_model/controllers/island_scene_controller.h"

#include <QString>

#include <functional>
#include <memory>

namespace providers {
class Ref;
}

[[nodiscard]] bool isApplicationInForeground();

// Whether the application is in the foreground; a first load is retried only then.
inline const providers::Provider<std::function<bool()>> islandSceneForegroundProvider{
    [](providers::Ref &) -> std::function<bool()> { return isApplicationInForeground; },
    {.name = "islandSceneForeground"}};

[[nodiscard]] std::shared_ptr<IslandSceneController> createIslandSceneController(providers::Ref &ref,
                                                                                 const QString &islandId);

// One scene controller per island and account. It starts from the bundle cache, loads its bundle
// at once (and stays alive until that first load ended), feeds accepted bundles back to the
// cache and serves travel prefetches through the hand-off.
inline const auto islandSceneControllerProvider =
    providers::ProviderFamily<std::shared_ptr<IslandSceneController>, QString>::notifying(
        [](providers::Ref &ref, const QString &islandId) { return createIslandSceneController(ref, islandId); },
        &IslandSceneController::changed, {.name = "islandSceneController", .autoDispose = true});
