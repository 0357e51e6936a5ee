/*
 * Sends a heartbeat through the repository and records its course in _state: sending first, then
 * sent or a failure status. The state is stored before the matching hook runs, so the hook finds
 * the outcome in place. A failing hook is logged and doesn't alter the result of heartbeat().
 * dispose() sets a shared flag that silences later state changes.
 */
#include "features/island_presence/heartbeat/presence_controller.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"

PresenceController::PresenceController(QString islandId, std::shared_ptr<PresenceRepository> repository,
                                       Hook refreshHook, Hook rejectionHook, QObject *parent)
    : QObject(parent),
      _islandId(std::move(islandId)),
      _repository(std::move(repository)),
      _refreshHook(std::move(refreshHook)),
      _rejectionHook(std::move(rejectionHook))
{
}

void PresenceController::_setState(PresenceState state)
{
    if (*_disposed) {
        return;
    }
    _state = std::move(state);
    emit changed();
}

void PresenceController::dispose()
{
    *_disposed = true;
}

QCoro::Task<bool> PresenceController::heartbeat()
{
    if (*_disposed) {
        co_return false;
    }
    const auto disposed = _disposed; // the controller may be gone once the reply arrives
    _setState({PresenceHeartbeatStatus::sending, {}, {}});
    auto repository = _repository;
    auto outcome = co_await async::attempt<ApiFailure>(repository->heartbeat(_islandId));
    if (*disposed) {
        co_return false;
    }
    if (outcome.succeeded()) {
        _setState({PresenceHeartbeatStatus::sent, outcome.value(), {}});
        // The copy lives in the coroutine frame and no member is touched after the await, so the
        // controller may go away while the hook runs.
        const Hook refresh = _refreshHook;
        auto hooked = co_await async::attempt(async::invokeTask(refresh));
        if (hooked.failed()) {
            safeDebugLog("presence-refresh-hook", hooked.error());
        }
        co_return true;
    }
    const ApiFailure *failure = outcome.failure();
    // Without an ApiFailure the outcome holds some other exception, which leaves the coroutine
    // here; below, the pointer is not null.
    if (!failure) {
        outcome.rethrowIfFailed();
    }
    const ApiFailureKind kind = failure->kind();
    // Not found counts as a refusal too: it is stored as forbidden and runs the rejection hook,
    // while offline and other errors run no hook.
    const bool refused = kind == ApiFailureKind::forbidden || kind == ApiFailureKind::notFound;
    const PresenceHeartbeatStatus status = kind == ApiFailureKind::offline ? PresenceHeartbeatStatus::offline
                                           : refused                       ? PresenceHeartbeatStatus::forbidden
                                                                           : PresenceHeartbeatStatus::error;
    _setState({status, {}, *failure});
    if (refused) {
        const Hook reject = _rejectionHook;
        auto hooked = co_await async::attempt(async::invokeTask(reject));
        if (hooked.failed()) {
            safeDebugLog("presence-rejection-hook", hooked.error());
        }
    }
    co_return false;
}
