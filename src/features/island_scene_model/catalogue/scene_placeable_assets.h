#pragma once

#include "core/network/api_failure.h"
#include "features/island_scene_model/render/island_scene_placeable_catalog.h"

#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class SceneAssetsRepository;

// The five assets the build palette always knows (two voice rooms, a tree, a lamp and a bench);
// also the palette outside build mode.
[[nodiscard]] const QList<IslandScenePlaceableAsset> &builtInPlaceableAssets();

// The catalogue types the palette asks for, in this order.
[[nodiscard]] QStringList placeableSceneAssetTypes();

struct ScenePlaceableAssetsState final {
    enum class Phase { loading, loaded, failed };
    Phase phase = Phase::loading;
    QList<IslandScenePlaceableAsset> assets; // loaded only
    std::optional<ApiFailure> failure;        // failed with an ApiFailure; none for other errors
};

// The build palette of one island, read once from the asset catalogue: loading, then loaded or
// failed. Without an island it is the built-in list at once, with no request.
class ScenePlaceableAssets final : public QObject {
    Q_OBJECT

public:
    // Starts the read at once unless built in.
    ScenePlaceableAssets(std::shared_ptr<SceneAssetsRepository> repository, bool builtIn);
    ~ScenePlaceableAssets() override;

    [[nodiscard]] const ScenePlaceableAssetsState &state() const { return _state; }
    // Later answers are dropped.
    void dispose() { _disposed = true; }

signals:
    void changed();

private:
    QCoro::Task<void> load(std::shared_ptr<SceneAssetsRepository> repository);

    ScenePlaceableAssetsState _state;
    bool _disposed = false;
};
