#pragma once

#include "features/island_scene_model/domain/scene_bundle.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class IslandSceneController;
class IslandSnapshotRecoveryCoordinator;

// The scene bundle refresh of a refresh batch. It joins a scene refresh in flight and answers
// true when the scene then covers the required version; a freshly revalidated bundle is handed to
// `onRevalidatedBundle`. A scene that cannot reach the version realtime events demanded asks the
// island's snapshot recovery for a repair, unless its failure is terminal.
struct ObservedSceneRefresh {
    // The provider is alive and the session epoch unchanged.
    std::function<bool()> isCurrent;
    // The island's scene controller as its provider gives it now.
    std::function<std::shared_ptr<IslandSceneController>()> readScene;
    std::function<std::shared_ptr<IslandSnapshotRecoveryCoordinator>()> readRecovery;
    std::function<void(const SceneBundlePtr &)> onRevalidatedBundle;
};

[[nodiscard]] QCoro::Task<bool> refreshObservedIslandScene(ObservedSceneRefresh refresh);
