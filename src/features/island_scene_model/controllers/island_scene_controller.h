#pragma once

#include "base/async/shared_future.h"
#include "core/network/api_failure.h"
#include "features/island_scene_model/domain/scene_bundle.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class IslandSceneRepository;

enum class IslandSceneStatus { loading, ready, offline, forbidden, notFound, error };

// "IslandSceneStatus." followed by the value's name.
[[nodiscard]] QString toString(IslandSceneStatus status);

// What the scene view shows of one island. A bundle is present exactly when ready.
struct IslandSceneState final {
    IslandSceneStatus status = IslandSceneStatus::loading;
    SceneBundlePtr bundle;
    std::optional<ApiFailure> failure;        // with offline, forbidden, notFound, error
    std::optional<ApiFailure> refreshFailure; // why the last refresh kept the shown bundle
    bool refreshing = false;

    [[nodiscard]] IslandSceneState asRefreshing() const;
    [[nodiscard]] IslandSceneState withRefreshFailure(ApiFailure failure) const;
};

// Offline, forbidden and notFound by the failure's kind; error for every other kind.
[[nodiscard]] IslandSceneState stateForIslandSceneFailure(ApiFailure failure);

// What the controller's owner wires in (the scene providers: bundle cache, travel prefetch,
// session). Every hook may be empty.
struct IslandSceneControllerHooks {
    // Asked before the single automatic retry of a first load that timed out or found no network.
    std::function<bool()> canRetryInitialLoad;
    // Every accepted bundle, before it is published.
    std::function<void(const SceneBundlePtr &)> onBundleLoaded;
    // A refresh failed as unauthenticated, forbidden or notFound.
    std::function<void()> onAccessLost;
    // Starts the travel prefetch of this controller (prefetchForTravel); without it, a refresh.
    std::function<async::SharedFuture<bool>(quint64 travelSequence)> startTravelPrefetch;
    // A new refresh generation started, the requirement rose, or the controller was disposed.
    std::function<void()> invalidateTravelPrefetch;
    std::function<void(std::int64_t)> onRequiredSceneVersion;
};

struct IslandSceneRefreshOptions {
    bool force = false;
    // Raises the required scene version first.
    std::optional<std::int64_t> minimumSceneVersion;
};

// The scene of one island as the client shows it: loads the bundle, never goes back to an older
// scene version, never replaces a complete published scene by an unavailable or incomplete one,
// and reports a refresh as successful only once the shown bundle covers the required scene
// version. A refresh belongs to a generation; superseded results are dropped.
//
// Callers that need to know whether a refresh revalidated the shown bundle read
// revalidationReceipt(), await refresh(), then check latestRefresh(), coversRequiredSceneVersion()
// and ownsRevalidatedRefresh() and compare the receipt.
class IslandSceneController final : public QObject {
    Q_OBJECT

public:
    // With an initial (cached) bundle the state starts ready and the required version is that
    // bundle's. Construction fetches nothing.
    IslandSceneController(QString islandId, std::shared_ptr<IslandSceneRepository> repository,
                          SceneBundlePtr initialBundle = nullptr, IslandSceneControllerHooks hooks = {});
    ~IslandSceneController() override;

    [[nodiscard]] const IslandSceneState &state() const { return _state; }
    [[nodiscard]] const QString &islandId() const { return _islandId; }
    [[nodiscard]] bool isDisposed() const { return _disposed; }

    // True when the refresh ended with a published bundle that covers the required version.
    // Without force, joins the refresh in flight.
    async::SharedFuture<bool> refresh(IslandSceneRefreshOptions options = {});
    // Raises the required scene version; it never goes down.
    void requireSceneVersion(std::int64_t version);
    [[nodiscard]] std::optional<std::int64_t> requiredSceneVersion() const { return _requiredSceneVersion; }
    [[nodiscard]] bool coversRequiredSceneVersion() const;
    [[nodiscard]] bool ownsRevalidatedRefresh(const async::SharedFuture<bool> &future) const;
    [[nodiscard]] const std::optional<async::SharedFuture<bool>> &latestRefresh() const { return _latestRefresh; }
    [[nodiscard]] const std::shared_ptr<const void> &revalidationReceipt() const { return _revalidationReceipt; }
    // The travel prefetch hook's future, or a refresh when there is none.
    async::SharedFuture<bool> prefetchForTravel(quint64 travelSequence);

    // Ends every running refresh with false; afterwards every call answers false or does nothing.
    void dispose();

signals:
    void changed();

private:
    QCoro::Task<bool> runRefresh(quint64 generation);
    void retainCompletePublication(const SceneBundlePtr &fetched, const IslandSceneState &previous);
    void setState(IslandSceneState state);
    void invalidateTravelPrefetch() const;

    QString _islandId;
    std::shared_ptr<IslandSceneRepository> _repository;
    IslandSceneState _state;
    quint64 _generation = 0;
    std::optional<async::SharedFuture<bool>> _inFlight;
    std::optional<async::SharedFuture<bool>> _latestRefresh;
    std::optional<std::int64_t> _requiredSceneVersion;
    std::shared_ptr<const void> _revalidationReceipt;
    std::optional<quint64> _receiptGeneration;
    IslandSceneControllerHooks _hooks;
    bool _waitingForCompletePublication = false;
    bool _initialRetryUsed = false;
    bool _disposed = false;
};
