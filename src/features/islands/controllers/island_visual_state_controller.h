#pragma once

#include "base/async/shared_future.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_retry_state.h"
#include "features/islands/controllers/island_visual_state_controller_state.h"
#include "features/islands/domain/island_visual_commands.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class IslandVisualStateRepository;
class SceneMutationCoordinator;

// What a scene refresh read before it started; a visual state rebuilt from its bundle is adopted
// only while both generations are unchanged.
struct IslandVisualRefreshToken final {
    quint64 mutationGeneration = 0;
    quint64 refreshGeneration = 0;

    friend bool operator==(const IslandVisualRefreshToken &, const IslandVisualRefreshToken &) = default;
};

// The visual state (buildings and decorations) of one island: loads it, adopts it from snapshots
// and scene refreshes, and runs the four visual writes through the scene-mutation pipeline,
// refreshing itself, the scene and the activity feed after each successful write. One write at a
// time. Failures become state, never exceptions to the views.
class IslandVisualStateController final : public QObject {
    Q_OBJECT

public:
    // Refreshes what shows the visual state elsewhere (the scene, the activity feed).
    using Hook = std::function<QCoro::Task<void>()>;

    IslandVisualStateController(QString islandId, std::shared_ptr<IslandVisualStateRepository> repository,
                                std::shared_ptr<SceneMutationCoordinator> coordinator, Hook onVisualStateChanged);
    ~IslandVisualStateController() override;

    [[nodiscard]] const IslandVisualStateControllerState &state() const { return _state; }
    [[nodiscard]] const QString &islandId() const { return _islandId; }

    // True when a result was applied. Without force, joins the refresh in flight.
    async::SharedFuture<bool> refresh(bool force = false);
    void replaceFromSnapshot(IslandVisualState visualState);
    // Adopts a visual state rebuilt from the scene bundle when the token is still current.
    bool replaceFromSceneRefresh(IslandVisualState visualState, std::optional<IslandVisualRefreshToken> token);
    // None while disposed or writing.
    [[nodiscard]] std::optional<IslandVisualRefreshToken> refreshToken() const;

    // True when the write succeeded and the controller refreshed; false when refused (a write is
    // in flight), superseded or failed (the failure is then in the state).
    [[nodiscard]] QCoro::Task<bool> placeBuilding(IslandBuildingPlacement placement);
    [[nodiscard]] QCoro::Task<bool> placeDecoration(IslandDecorationPlacement placement);
    [[nodiscard]] QCoro::Task<bool> updateBuilding(IslandBuildingUpdate update);
    [[nodiscard]] QCoro::Task<bool> updateDecoration(IslandDecorationUpdate update);

    void resetForSession();
    void dispose();

    [[nodiscard]] bool isDisposed() const { return _disposed; }
    [[nodiscard]] bool isMutating() const { return _isMutating; }
    [[nodiscard]] quint64 mutationGeneration() const { return _mutationGeneration; }
    [[nodiscard]] quint64 refreshGeneration() const { return _refreshGeneration; }

signals:
    void changed();

private:
    template <typename T>
    QCoro::Task<bool> mutate(QString actionId, std::function<QCoro::Task<T>()> legacyWrite,
                             std::optional<ScenePublicationSource> publicationSource,
                             std::function<QCoro::Task<T>(SceneMutationContextPtr)> versionedWrite);
    QCoro::Task<bool> runRefresh(quint64 generation);
    QCoro::Task<bool> reconcileVisualState();
    QCoro::Task<void> runVisualStateChangedHook();
    void setState(IslandVisualStateControllerState state);

    QString _islandId;
    std::shared_ptr<IslandVisualStateRepository> _repository;
    std::shared_ptr<SceneMutationCoordinator> _coordinator;
    Hook _onVisualStateChanged;
    IslandVisualStateControllerState _state;
    SceneMutationRetryState _retryState;
    std::optional<async::SharedFuture<bool>> _inFlightRefresh;
    bool _disposed = false;
    bool _isMutating = false;
    quint64 _mutationGeneration = 0;
    quint64 _refreshGeneration = 0;
};
