#pragma once

#include "base/providers/provider.h"
#include "features/island_scene/controllers/island_scene_controller.h"

#include <QString>

#include <chrono>
#include <memory>

namespace providers {
class Ref;
}

[[nodiscard]] std::shared_ptr<IslandSceneController> createIslandSceneController(providers::Ref &ref,
                                                                                 const QString &islandId);

// One scene controller per island, rebuilt for a new signed-in principal; it loads its bundle on
// creation and lingers 2 s after its last watcher.
inline const auto islandSceneControllerProvider =
    providers::ProviderFamily<std::shared_ptr<IslandSceneController>, QString>::notifying(
        [](providers::Ref &ref, const QString &islandId) { return createIslandSceneController(ref, islandId); },
        &IslandSceneController::changed,
        {.name = "islandSceneController", .autoDispose = true, .linger = std::chrono::seconds(2)});
