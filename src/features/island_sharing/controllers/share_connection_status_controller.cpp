/*
 * Answers from the cache when it can and otherwise asks the repository, publishing each step as a
 * new state. load and markConnected share the cache, whose keys are trimmed ids, so " a " and "a"
 * are one entry. A fetch notes the generation it started with and drops its answer when a later
 * fetch or dispose has raised it.
 */
#include "features/island_sharing/controllers/share_connection_status_controller.h"

#include "base/async/outcome.h"
#include "features/island_sharing/domain/island_sharing_repository.h"

#include <QPointer>

ShareConnectionStatusController::ShareConnectionStatusController(std::shared_ptr<IslandSharingRepository> repository,
                                                                 QString code)
    : _repository(std::move(repository)), _code(std::move(code))
{
}

void ShareConnectionStatusController::setState(ShareConnectionStatusState state)
{
    if (_disposed)
        return;
    _state = std::move(state);
    emit changed();
}

QCoro::Task<void> ShareConnectionStatusController::load(QString sourceIslandId, bool force)
{
    const QString id = sourceIslandId.trimmed();
    if (id.isEmpty())
        co_return;
    // The same island is already being fetched, so this call returns at once, without waiting for
    // that answer.
    if (!force && _state.status == ShareConnectionStatus::loading && _state.sourceIslandId == id)
        co_return;
    // A forced load skips the lookup, and its answer then replaces the cached one.
    if (!force) {
        const auto cached = _cache.constFind(id);
        if (cached != _cache.constEnd()) {
            setState({ShareConnectionStatus::ready, id, *cached, std::nullopt});
            co_return;
        }
    }
    QPointer<ShareConnectionStatusController> guard(this);
    const quint64 generation = ++_generation;
    setState({ShareConnectionStatus::loading, id, std::nullopt, std::nullopt});
    const auto repository = _repository;
    auto outcome = co_await async::attempt<ApiFailure>(repository->fetchShareConnectionStatus(_code, id));
    if (!guard || generation != _generation)
        co_return;
    if (const ApiFailure *failure = outcome.failure()) {
        setState({ShareConnectionStatus::failure, id, std::nullopt, *failure});
        co_return;
    }
    // Only an ApiFailure becomes a state. Other errors go to whoever awaits the task.
    if (outcome.failed())
        std::rethrow_exception(outcome.error());
    const bool connected = outcome.value();
    _cache.insert(id, connected);
    setState({ShareConnectionStatus::ready, id, connected, std::nullopt});
}

void ShareConnectionStatusController::markConnected(const QString &sourceIslandId)
{
    const QString id = sourceIslandId.trimmed();
    _cache.insert(id, true);
    setState({ShareConnectionStatus::ready, id, true, std::nullopt});
}

void ShareConnectionStatusController::dispose()
{
    _disposed = true;
    // Makes a fetch in flight return before it writes to the cache.
    ++_generation;
}
