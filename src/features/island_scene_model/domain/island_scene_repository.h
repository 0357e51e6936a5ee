#pragma once

#include "features/island_scene_model/domain/scene_bundle.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

// One fetch of an island's scene bundle. The receipt is a new object for every fetch that the
// service answered; holders compare it by identity only.
struct IslandSceneFetchResult final {
    SceneBundlePtr bundle;
    std::shared_ptr<const void> receipt;
};

// The scene bundle of one island, scoped to the signed-in account. Failures are ApiFailure.
class IslandSceneRepository {
public:
    virtual ~IslandSceneRepository() = default;
    [[nodiscard]] virtual QCoro::Task<IslandSceneFetchResult> fetchRevalidatedSceneBundle(QString islandId) = 0;
};
