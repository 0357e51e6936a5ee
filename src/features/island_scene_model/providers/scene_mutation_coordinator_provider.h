#pragma once

#include "base/providers/provider.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"

#include <QString>

#include <memory>

namespace providers {
class Ref;
}

[[nodiscard]] std::shared_ptr<SceneMutationCoordinator> createSceneMutationCoordinator(providers::Ref &ref,
                                                                                       const QString &islandId);

// The island's scene-mutation coordinator over its scene controller's bundle, for the session key
// "epoch:" + the scene-mutation session epoch, rotated (not rebuilt) when the account changes.
inline const providers::ProviderFamily<std::shared_ptr<SceneMutationCoordinator>, QString>
    sceneMutationCoordinatorProvider{
        [](providers::Ref &ref, const QString &islandId) { return createSceneMutationCoordinator(ref, islandId); },
        {.name = "sceneMutationCoordinator", .autoDispose = true}};
