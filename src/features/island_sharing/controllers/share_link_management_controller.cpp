/*
 * Keeps one island's share link in step with the repository. Reads go through _refreshes, while
 * ensure, rotate and disable each wrap their call in an operation and hand it to mutate. Both
 * paths draw from one generation counter, and an outcome reaches the state only if nothing newer,
 * dispose included, has raised it.
 */
#include "features/island_sharing/controllers/share_link_management_controller.h"

#include "base/async/outcome.h"
#include "features/island_sharing/domain/island_sharing_repository.h"

#include <QPointer>

ShareLinkManagementController::ShareLinkManagementController(std::shared_ptr<IslandSharingRepository> repository,
                                                             QString islandId, std::shared_ptr<async::Scheduler> scheduler)
    : _repository(std::move(repository)), _islandId(std::move(islandId)), _scheduler(std::move(scheduler))
{
}

void ShareLinkManagementController::setState(ShareLinkManagementState state)
{
    if (_disposed)
        return;
    _state = std::move(state);
    emit changed();
}

async::SharedFuture<void> ShareLinkManagementController::refresh()
{
    // The generation is taken as the read starts, which makes the answer of any earlier read
    // stale.
    return _refreshes.restart([this] { return runRefresh(++_generation); });
}

async::SharedFuture<void> ShareLinkManagementController::refreshIfStale()
{
    // A running read is joined before the age is looked at, since its answer will be newer than
    // the last one.
    if (auto running = _refreshes.running())
        return *running;
    // With the last read 12,000 ms ago the link counts as fresh, and at exactly 30,000 ms it is
    // read again. Before the first successful read there is no time to compare, so a failed first
    // read does not delay the next.
    if (_lastLoadedAt && _scheduler->monotonicNow() - *_lastLoadedAt < staleAfter)
        return async::SharedFuture<void>::ready();
    return refresh();
}

QCoro::Task<void> ShareLinkManagementController::runRefresh(quint64 generation)
{
    QPointer<ShareLinkManagementController> guard(this);
    // Once ready, a refresh keeps that status and the known link on show. Loading and error appear
    // only when the state was not ready before.
    const bool wasReady = _state.status == ShareLinkManagementStatus::ready;
    setState({wasReady ? ShareLinkManagementStatus::ready : ShareLinkManagementStatus::loading, _state.link, std::nullopt,
              false});
    const auto repository = _repository;
    auto outcome = co_await async::attempt<ApiFailure>(repository->fetchCurrentShareLink(_islandId));
    if (!guard || generation != _generation)
        co_return; // a later refresh or change owns the state
    if (const ApiFailure *failure = outcome.failure()) {
        // After an earlier success the old link stays usable, with the failure beside it.
        setState({wasReady ? ShareLinkManagementStatus::ready : ShareLinkManagementStatus::error, _state.link, *failure,
                  false});
        co_return;
    }
    if (outcome.failed())
        std::rethrow_exception(outcome.error());
    // Set only by a current, successful read. Failed reads and changes leave the age as it was.
    _lastLoadedAt = _scheduler->monotonicNow();
    setState({ShareLinkManagementStatus::ready, std::move(outcome).value(), std::nullopt, false});
}

// Takes the operation by value, because a lambda coroutine reads its captures from the closure. As
// a parameter it lives in this coroutine's frame until the await below ends.
QCoro::Task<void> ShareLinkManagementController::mutate(
    std::function<QCoro::Task<std::optional<IslandShareLink>>()> operation)
{
    QPointer<ShareLinkManagementController> guard(this);
    const quint64 generation = ++_generation;
    // The link is shown unchanged while the change runs and is put back if it fails.
    const std::optional<IslandShareLink> before = _state.link;
    setState({ShareLinkManagementStatus::ready, before, std::nullopt, true});
    auto outcome = co_await async::attempt<ApiFailure>(async::invokeTask(operation));
    if (!guard)
        co_return;
    // Compared after the wait: if a refresh started meanwhile, its generation is higher and this
    // outcome leaves the state alone.
    const bool latest = generation == _generation;
    if (const ApiFailure *failure = outcome.failure()) {
        if (latest)
            setState({ShareLinkManagementStatus::ready, before, *failure, false});
        co_return;
    }
    if (outcome.failed())
        std::rethrow_exception(outcome.error());
    if (latest)
        setState({ShareLinkManagementStatus::ready, std::move(outcome).value(), std::nullopt, false});
}

QCoro::Task<void> ShareLinkManagementController::ensure(bool allowConnection)
{
    const auto repository = _repository;
    const QString islandId = _islandId;
    // Captures copies instead of this, so the request does not depend on the controller staying
    // alive.
    std::function<QCoro::Task<std::optional<IslandShareLink>>()> operation =
        [repository, islandId, allowConnection]() -> QCoro::Task<std::optional<IslandShareLink>> {
        IslandShareLink link = co_await repository->ensureCurrentShareLink(allowConnection, islandId);
        co_return link;
    };
    co_await mutate(std::move(operation));
}

QCoro::Task<void> ShareLinkManagementController::rotate()
{
    const auto repository = _repository;
    const QString islandId = _islandId;
    // The new link keeps the connection setting of the current one. Without a link the setting is
    // false.
    const bool allowConnection = _state.link && _state.link->allowsConnection();
    std::function<QCoro::Task<std::optional<IslandShareLink>>()> operation =
        [repository, islandId, allowConnection]() -> QCoro::Task<std::optional<IslandShareLink>> {
        IslandShareLink link = co_await repository->rotateCurrentShareLink(allowConnection, islandId);
        co_return link;
    };
    co_await mutate(std::move(operation));
}

QCoro::Task<void> ShareLinkManagementController::disable()
{
    const auto repository = _repository;
    const QString islandId = _islandId;
    std::function<QCoro::Task<std::optional<IslandShareLink>>()> operation =
        [repository, islandId]() -> QCoro::Task<std::optional<IslandShareLink>> {
        co_await repository->disableCurrentShareLink(islandId);
        // An empty optional becomes the link in mutate's ready state, which reads as no current
        // link.
        co_return std::nullopt;
    };
    co_await mutate(std::move(operation));
}

void ShareLinkManagementController::dispose()
{
    _disposed = true;
    // Makes the outcome of a running read or change stale, so a late read no longer updates
    // _lastLoadedAt.
    ++_generation;
}
