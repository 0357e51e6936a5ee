/*
 * Gathers refresh targets in a pending set and runs them in batches when a timer fires. enqueue
 * fills the set and arms the timers; _drain takes the set and passes it to the injected
 * refreshBatch, which calls back into _runTarget through a guarded function. runIslandRefreshBatch
 * is a free function that such a refreshBatch can use to start the targets together. Two shared
 * flags keep drains from overlapping and let a suspended one notice disposal.
 */
#include "features/islands/refresh/island_refresh_coordinator.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"

#include <vector>

IslandRefreshCoordinator::IslandRefreshCoordinator(async::Scheduler &scheduler, Dependencies dependencies)
    : _scheduler(scheduler), _dependencies(std::move(dependencies))
{
}

IslandRefreshCoordinator::~IslandRefreshCoordinator()
{
    dispose();
}

void IslandRefreshCoordinator::enqueue(const IslandRefreshTargetSet &targets)
{
    if (*_disposed) {
        return;
    }
    for (const IslandRefreshTarget target : targets) {
        _pending.add(target);
    }
    // Tests the whole set, so an empty request still restarts the debounce while earlier targets
    // wait.
    if (_pending.isEmpty()) {
        return;
    }
    // Started by the first request and then left alone, while the debounce is set anew each time.
    // Requests at 0, 100, 200, 300 and 400 ms would put the debounce at 560 ms, so this timer
    // drains at 500 ms; requests at 0 and 100 ms alone drain at 260 ms.
    if (!_maximumWaitTimer.isActive()) {
        _maximumWaitTimer = _scheduler.after(kMaximumWait, [this] { auto drain = _drain(); });
    }
    _debounceTimer = _scheduler.after(kDebounce, [this] { auto drain = _drain(); });
}

void IslandRefreshCoordinator::requireSceneVersion(std::int64_t sceneVersion)
{
    if (!*_disposed && _dependencies.applyMinimumSceneVersion) {
        _dependencies.applyMinimumSceneVersion(sceneVersion);
    }
}

void IslandRefreshCoordinator::dispose()
{
    *_disposed = true;
    _cancelTimers();
    _pending = {};
}

void IslandRefreshCoordinator::_cancelTimers()
{
    _debounceTimer.cancel();
    _maximumWaitTimer.cancel();
}

QCoro::Task<void> IslandRefreshCoordinator::_drain()
{
    // A timer that fires during a drain can return at once, as the running loop tests the pending
    // set again after its batch.
    if (*_disposed || *_draining) {
        co_return;
    }
    // A disposed coordinator may be destroyed while a batch runs: only the shared flags are read
    // after a wait until it is known to be alive.
    const auto disposed = _disposed;
    const auto draining = _draining;
    *draining = true;
    _cancelTimers();
    const RefreshBatch refreshBatch = _dependencies.refreshBatch;
    // A plain function, not a coroutine: the flag is tested before the object is touched, and the
    // returned task does not depend on this lambda's captures.
    const RunTarget runTarget = [this, disposed](IslandRefreshTarget target) -> QCoro::Task<void> {
        if (*disposed) {
            return []() -> QCoro::Task<void> { co_return; }();
        }
        return _runTarget(target);
    };
    while (!*disposed && !_pending.isEmpty()) {
        // Emptied before the wait, so requests made during the batch collect in a fresh set for
        // the next pass.
        const IslandRefreshTargetSet batch = std::exchange(_pending, {});
        auto outcome = co_await async::attempt(async::invokeTask(refreshBatch, batch, runTarget));
        if (outcome.failed()) {
            if (!*disposed) {
                safeDebugLog("island-refresh-batch", outcome.error());
            }
            break;
        }
    }
    *draining = false;
    // After a failed batch, targets queued meanwhile are still pending, and any timer running for
    // them is kept.
    if (!*disposed && _pending.isEmpty()) {
        _cancelTimers();
    }
}

// Catches the target's failure so that the rest of the batch goes on. After the wait only locals
// are used, since the coordinator may be gone by then.
QCoro::Task<void> IslandRefreshCoordinator::_runTarget(IslandRefreshTarget target)
{
    if (*_disposed) {
        co_return;
    }
    const QString label = QStringLiteral("island-refresh:") + toString(target);
    auto outcome = co_await async::attempt(async::invokeTask(_dependencies.refreshTarget, target));
    if (outcome.failed()) {
        safeDebugLog(label, outcome.error());
    }
}

namespace {

// The tasks are already running, so awaiting them in turn takes about as long as the slowest, not
// the sum.
QCoro::Task<void> awaitAll(std::vector<QCoro::Task<void>> tasks)
{
    for (auto &task : tasks) {
        co_await std::move(task);
    }
}

} // namespace

QCoro::Task<void> runIslandRefreshBatch(IslandRefreshTargetSet targets, IslandRefreshCoordinator::RunTarget runTarget,
                                        std::function<QCoro::Task<void>(IslandRefreshCoordinator::RunTarget)> sceneThenVisual)
{
    std::vector<QCoro::Task<void>> started; // every read of one batch is in flight at the same time
    // The pair becomes one task: sceneBundle, visualState and growth together start two, the
    // sequence and growth. With only one of the pair present, it runs as an ordinary target.
    const bool combined =
        targets.contains(IslandRefreshTarget::sceneBundle) && targets.contains(IslandRefreshTarget::visualState);
    if (combined) {
        started.push_back(async::invokeTask(sceneThenVisual, runTarget));
    }
    for (const IslandRefreshTarget target : targets) {
        if (combined && (target == IslandRefreshTarget::sceneBundle || target == IslandRefreshTarget::visualState)) {
            continue;
        }
        started.push_back(async::invokeTask(runTarget, target));
    }
    co_await awaitAll(std::move(started));
}
