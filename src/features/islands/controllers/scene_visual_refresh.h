#pragma once

#include "features/island_scene_model/domain/scene_bundle.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>

class IslandSceneController;
class IslandVisualStateController;

// Reloads the scene bundle and, when that produced a freshly revalidated bundle of this island,
// rebuilds the visual state from it; only when that did not happen is the visual state read
// through its own endpoint.
//
// `refreshScene` is given a callback for the revalidated bundle; its failures are swallowed (the
// fallback read runs). Failures of `refreshVisualState` reach the caller.
struct SceneVisualRefresh {
    std::function<bool()> isCurrent;
    QString islandId;
    std::function<QCoro::Task<void>(std::function<void(const SceneBundlePtr &)> onRevalidatedBundle)> refreshScene;
    std::function<QCoro::Task<void>()> refreshVisualState;
    IslandVisualStateController *visualStateController = nullptr;
};

[[nodiscard]] QCoro::Task<void> refreshIslandSceneVisualState(SceneVisualRefresh refresh);

// The refresh after an applied write: a forced scene refresh to at least `minimumSceneVersion`,
// then the visual state from the revalidated bundle, else from its own read.
[[nodiscard]] QCoro::Task<void> refreshAppliedSceneAndVisualState(std::function<bool()> isCurrent, QString islandId,
                                                                  std::optional<std::int64_t> minimumSceneVersion,
                                                                  IslandSceneController *sceneController,
                                                                  IslandVisualStateController *visualStateController);
