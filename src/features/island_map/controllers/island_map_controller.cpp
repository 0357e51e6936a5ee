/*
 * Loads the island map and publishes each step as a whole new state followed by `changed`. Every
 * refresh goes through one shared chain, which loads again as long as change requests arrive
 * during a load. Two counters tell whether the held map covers the latest request, and a
 * generation number lets a load notice that it was superseded or that the controller was disposed.
 * Coroutines check a QPointer after each wait, since the controller may be gone by then.
 */
#include "features/island_map/controllers/island_map_controller.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "features/island_map/domain/island_map_repository.h"

#include <QPointer>

namespace {

// The code is tested before the kind, so a map that is not enabled shows as unavailable whatever
// kind the failure has.
IslandMapStatus statusForFailure(const ApiFailure &failure)
{
    if (failure.code() == u"ISLAND_MAP_NOT_ENABLED")
        return IslandMapStatus::unavailable;
    return failure.kind() == ApiFailureKind::offline ? IslandMapStatus::offline : IslandMapStatus::error;
}

// What a load that failed with something other than an ApiFailure shows: a plain error, never a
// spinner that nothing will end.
ApiFailure unexpectedFailure()
{
    return ApiFailure(ApiFailureKind::unknown, QStringLiteral("ISLAND_MAP_LOAD_FAILED"),
                      ApiFailure::safeCodeMessage(QStringLiteral("ISLAND_MAP_LOAD_FAILED")));
}

} // namespace

IslandMapController::IslandMapController(std::shared_ptr<IslandMapRepository> repository,
                                         std::shared_ptr<async::Scheduler> scheduler)
    : _repository(std::move(repository)), _scheduler(std::move(scheduler))
{
}

void IslandMapController::setState(IslandMapState state)
{
    if (_disposed)
        return;
    _state = std::move(state);
    emit changed();
}

async::SharedFuture<void> IslandMapController::refresh()
{
    if (_disposed)
        return async::SharedFuture<void>::ready();
    return _refreshes.run([this] { return runChain(); });
}

QCoro::Task<void> IslandMapController::runChain()
{
    QPointer<IslandMapController> guard(this);
    while (guard && !_disposed) {
        // Taken before the load, because a request that comes in during it may not be in the
        // answer. With 3 at the start and 4 afterwards, the map is credited with 3 and the loop
        // runs again.
        const quint64 changes = _changeRequests;
        const bool loaded = co_await loadOnce();
        if (!guard)
            co_return;
        // A failed load leaves the mark behind, so a pending change still counts as stale on the
        // next check.
        if (loaded)
            _loadedChange = changes;
        if (_disposed || _changeRequests == changes)
            break;
    }
}

QCoro::Task<bool> IslandMapController::loadOnce()
{
    QPointer<IslandMapController> guard(this);
    const quint64 generation = ++_generation;
    const IslandMapState previous = _state;
    // A reload keeps the old map and its status on show and only marks it as refreshing; the first
    // load shows plain loading.
    if (previous.map)
        setState({previous.status, previous.map, std::nullopt, std::nullopt, true});
    else
        setState({});
    // The fetch owns its repository reference, so it can finish after the controller is gone.
    const auto repository = _repository;
    const std::function<QCoro::Task<IslandMap>()> fetch = [repository] { return repository->fetchIslandMap(); };
    auto outcome = co_await async::attempt<ApiFailure>(async::invokeTask(fetch));
    if (!guard || _disposed || generation != _generation)
        co_return false;
    if (outcome.succeeded()) {
        IslandMap map = std::move(outcome).value();
        const IslandMapStatus status = map.isEmpty() ? IslandMapStatus::empty : IslandMapStatus::ready;
        setState({status, std::move(map), std::nullopt, std::nullopt, false});
        co_return true;
    }
    std::optional<ApiFailure> failure = outcome.failure() ? std::optional<ApiFailure>(*outcome.failure()) : std::nullopt;
    if (!failure) {
        safeDebugLog("island-map-load", outcome.error());
        failure = unexpectedFailure();
    }
    // The status stays that of the kept map; the error goes into `refreshFailure`, apart from a
    // first load's `failure`.
    if (previous.map)
        setState({previous.status, previous.map, std::nullopt, *failure, false});
    else
        setState({statusForFailure(*failure), std::nullopt, *failure, std::nullopt, false});
    co_return false;
}

async::SharedFuture<void> IslandMapController::refreshForChange()
{
    if (_disposed)
        return async::SharedFuture<void>::ready();
    ++_changeRequests;
    return refresh();
}

async::SharedFuture<void> IslandMapController::refreshIfStale()
{
    if (!_state.map)
        return async::SharedFuture<void>::ready();
    if (_loadedChange != _changeRequests)
        return refresh();
    // Counted from when the map was generated, not received: generated at 12:00:00 with a count of
    // 300, it is stale from 12:05:00 on.
    const QDateTime freshUntil = _state.map->generatedAt.addSecs(_state.map->cacheTtl.count());
    if (_scheduler->wallNow() >= freshUntil)
        return refresh();
    return async::SharedFuture<void>::ready();
}

QCoro::Task<std::optional<IslandMap>> IslandMapController::ensureReady()
{
    if (_state.status == IslandMapStatus::ready && _state.map) {
        // Copied before the refresh, which replaces `_state`.
        std::optional<IslandMap> shown = _state.map;
        (void)refreshIfStale();
        co_return shown;
    }
    QPointer<IslandMapController> guard(this);
    const auto loading = refresh();
    co_await loading.whenSettled();
    // An empty map also gives none here, as its status is not ready.
    if (!guard || _state.status != IslandMapStatus::ready)
        co_return std::nullopt;
    std::optional<IslandMap> loaded = _state.map;
    co_return loaded;
}

void IslandMapController::dispose()
{
    _disposed = true;
    // Makes a load still in flight drop its result.
    ++_generation;
}
