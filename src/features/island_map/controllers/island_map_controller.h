#pragma once

#include "base/async/scheduler.h"
#include "base/async/single_flight.h"
#include "core/network/api_failure.h"
#include "features/island_map/domain/island_map.h"

#include <QObject>

#include <memory>

class IslandMapRepository;

enum class IslandMapStatus { loading, ready, empty, unavailable, offline, error };

struct IslandMapState final {
    IslandMapStatus status = IslandMapStatus::loading;
    std::optional<IslandMap> map;             // the last good map
    std::optional<ApiFailure> failure;        // why the first load failed
    std::optional<ApiFailure> refreshFailure; // why the last reload failed (the map is kept)
    bool refreshing = false;
};

// The signed-in user's island map for the whole application: one load chain at a time, change
// requests during a load folded into one more load, the last good map kept through reloads and
// their failures. Any failure of a load, also one that is not an ApiFailure, settles the state.
class IslandMapController final : public QObject {
    Q_OBJECT

public:
    IslandMapController(std::shared_ptr<IslandMapRepository> repository, std::shared_ptr<async::Scheduler> scheduler);

    [[nodiscard]] const IslandMapState &state() const { return _state; }

    async::SharedFuture<void> refresh();
    // The map changed on the service: load (once more, when a load runs).
    async::SharedFuture<void> refreshForChange();
    // Loads only when a change is pending or the map's own time to live has passed.
    async::SharedFuture<void> refreshIfStale();
    // The ready map at once (revalidated in the background when stale), else after a load.
    QCoro::Task<std::optional<IslandMap>> ensureReady();
    void dispose();

signals:
    void changed();

private:
    QCoro::Task<void> runChain();
    QCoro::Task<bool> loadOnce();
    void setState(IslandMapState state);

    std::shared_ptr<IslandMapRepository> _repository;
    std::shared_ptr<async::Scheduler> _scheduler;
    IslandMapState _state;
    quint64 _generation = 0;
    bool _disposed = false;
    async::SingleFlight<void> _refreshes;
    quint64 _changeRequests = 0;
    quint64 _loadedChange = 0;
};
