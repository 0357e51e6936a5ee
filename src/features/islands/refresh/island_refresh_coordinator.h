#pragma once

#include "base/async/scheduler.h"
#include "features/islands/domain/island_refresh_target.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>

// Collects an island's refresh requests and runs them as batches once a burst is over: 160 ms
// after the last request, at most 500 ms after the first. Batches never overlap; requests that
// arrive during a batch form the next one. A failing target is logged and swallowed.
class IslandRefreshCoordinator final {
public:
    using RefreshTarget = std::function<QCoro::Task<void>(IslandRefreshTarget)>;
    using RunTarget = std::function<QCoro::Task<void>(IslandRefreshTarget)>;
    using RefreshBatch = std::function<QCoro::Task<void>(const IslandRefreshTargetSet &, RunTarget)>;
    using ApplyMinimumSceneVersion = std::function<void(std::int64_t)>;

    static constexpr std::chrono::milliseconds kDebounce{160};
    static constexpr std::chrono::milliseconds kMaximumWait{500};

    struct Dependencies {
        ApplyMinimumSceneVersion applyMinimumSceneVersion;
        RefreshBatch refreshBatch;
        RefreshTarget refreshTarget;
    };

    IslandRefreshCoordinator(async::Scheduler &scheduler, Dependencies dependencies);
    ~IslandRefreshCoordinator();
    IslandRefreshCoordinator(const IslandRefreshCoordinator &) = delete;
    IslandRefreshCoordinator &operator=(const IslandRefreshCoordinator &) = delete;

    void enqueue(const IslandRefreshTargetSet &targets);
    // Handed to the scene at once (not debounced).
    void requireSceneVersion(std::int64_t sceneVersion);
    void dispose();

    [[nodiscard]] const IslandRefreshTargetSet &pending() const { return _pending; }
    [[nodiscard]] bool isDraining() const { return *_draining; }

private:
    QCoro::Task<void> _drain();
    QCoro::Task<void> _runTarget(IslandRefreshTarget target);
    void _cancelTimers();

    async::Scheduler &_scheduler;
    Dependencies _dependencies;
    IslandRefreshTargetSet _pending;
    async::ScopedTimer _debounceTimer;
    async::ScopedTimer _maximumWaitTimer;
    // Shared with running batches, which outlive a disposed coordinator.
    std::shared_ptr<bool> _draining = std::make_shared<bool>(false);
    std::shared_ptr<bool> _disposed = std::make_shared<bool>(false);
};

// The provider's batch runner: all targets of a batch at once, except that a scene bundle and a
// visual state refresh of the same batch run as `sceneThenVisual` (scene first, the visual state
// rebuilt from it or read on its own).
[[nodiscard]] QCoro::Task<void> runIslandRefreshBatch(
    IslandRefreshTargetSet targets, IslandRefreshCoordinator::RunTarget runTarget,
    std::function<QCoro::Task<void>(IslandRefreshCoordinator::RunTarget)> sceneThenVisual);
