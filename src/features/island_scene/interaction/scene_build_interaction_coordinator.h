#pragma once

// What build mode has armed and what it is writing: the palette asset the next click places, the
// ghost's point, the message shown with the placement, and whether a placement is in flight
// (SceneBuildInteractionCoordinator); and the one object update that may be in flight at a time
// (SceneObjectMutationCoordinator). Every begin of an operation and every transition raises the
// generation, so a placement that finishes after its island or mode changed alters nothing.
//
//   SceneBuildInteractionCoordinator build(islandId, asset, [this] { rebuild(); });
//   SceneBuildInteractionCoordinator::Writes writes{.building = ..., .decoration = ..., .voiceRoom = ...};
//   co_await build.placeAtPoint(asset, std::move(writes), placed);

#include "features/island_scene_model/render/island_scene_placeable_catalog.h"
#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

struct IslandSceneObjectUpdate;

class SceneBuildInteractionCoordinator final {
public:
    static constexpr const char *outsideIslandText = "请点击岛屿内部的可放置位置。";
    static constexpr const char *notPlacedText = "没有放置成功，请换个位置或稍后重试。";
    static constexpr const char *failedText = "放置失败，请稍后重试。";

    // A kind's write: true when placed. A voice room's gives none when its dialog was dismissed.
    struct Writes {
        std::function<QCoro::Task<bool>()> building;
        std::function<QCoro::Task<bool>()> decoration;
        std::function<QCoro::Task<std::optional<bool>>()> voiceRoom;
    };

    SceneBuildInteractionCoordinator(QString islandId, std::optional<IslandScenePlaceableAsset> asset,
                                     std::function<void()> onChanged);

    [[nodiscard]] const std::optional<IslandScenePlaceableAsset> &placementAsset() const { return _asset; }
    [[nodiscard]] const std::optional<IslandSceneGridPoint> &placementPoint() const { return _point; }
    [[nodiscard]] const std::optional<QString> &placementError() const { return _error; }
    [[nodiscard]] bool placing() const { return _placing; }
    [[nodiscard]] bool placementDismissed() const { return _dismissed; }
    [[nodiscard]] int placementsInFlight() const { return _inFlight; }
    [[nodiscard]] const QString &islandId() const { return _islandId; }

    int beginGeneration() { return ++_generation; }
    [[nodiscard]] bool isCurrent(int generation, const QString &islandId) const
    {
        return !_disposed && generation == _generation && islandId == _islandId;
    }
    void setPlacementAsset(std::optional<IslandScenePlaceableAsset> asset);
    void updatePlacementPoint(std::optional<IslandSceneGridPoint> point);
    // Never throws: a failure becomes the placement error. `placed` runs after a success.
    QCoro::Task<void> placeAtPoint(IslandScenePlaceableAsset asset, Writes writes, std::function<void()> placed);
    void clearPlacement();
    void showPlacementError(QString message);
    void clearPlacementError();
    void clearForTransition(QString islandId);
    void dispose() { _disposed = true; }

private:
    void _notify() const;

    std::function<void()> _onChanged;
    QString _islandId;
    std::optional<IslandScenePlaceableAsset> _asset;
    std::optional<IslandSceneGridPoint> _point;
    std::optional<QString> _error;
    bool _placing = false;
    bool _dismissed = false;
    int _generation = 0;
    int _inFlight = 0;
    bool _disposed = false;
    // Placements resume after their await; the coordinator may be gone by then.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

public:
    ~SceneBuildInteractionCoordinator() { *_alive = false; }
    SceneBuildInteractionCoordinator(const SceneBuildInteractionCoordinator &) = delete;
    SceneBuildInteractionCoordinator &operator=(const SceneBuildInteractionCoordinator &) = delete;
};

// One object update at a time: a second one while the first runs answers false at once.
class SceneObjectMutationCoordinator final {
public:
    using Write = std::function<QCoro::Task<bool>(IslandSceneObjectUpdate)>;

    explicit SceneObjectMutationCoordinator(std::function<void()> onChanged) : _onChanged(std::move(onChanged)) {}
    ~SceneObjectMutationCoordinator() { *_alive = false; }

    [[nodiscard]] int inFlight() const { return _inFlight; }
    // False while another runs, when `write` is unset, fails or throws.
    QCoro::Task<bool> update(Write write, IslandSceneObjectUpdate update);
    void dispose() { _disposed = true; }

private:
    std::function<void()> _onChanged;
    int _inFlight = 0;
    bool _disposed = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
