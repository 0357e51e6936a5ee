/*
 * Loads the next page of a paged list through one shared template. Each public method supplies
 * pointers to the state members of its list and a call to the repository; loadMore() checks the
 * cursor and flag, marks the list as loading, fetches, and then appends the page or files the
 * failure. The store's load generation, read before the fetch and compared after it, tells whether
 * the page still belongs to the list on display.
 */
#include "features/ops/controllers/ops_console_pagination_coordinator.h"

#include "base/async/outcome.h"
#include "features/ops/domain/repositories/ops_repository.h"
#include "features/ops/controllers/ops_console_state.h"

#include <functional>

namespace {

// One paged list of the state: its items, cursor, failure and loading-more flag.
template <typename T>
struct PagedList {
    // Pointers to members, not to data: they name fields of whichever state copy is at hand, so
    // they stay valid while the store replaces its state.
    QList<T> OpsConsoleState::*items;
    std::optional<QString> OpsConsoleState::*cursor;
    std::optional<ApiFailure> OpsConsoleState::*failure;
    bool OpsConsoleState::*loadingMore;
};

// Parameters are taken by value so that they survive the suspension in the coroutine frame. The
// steps before the await run synchronously, so a second call for the same list already finds the
// flag set.
template <typename T>
QCoro::Task<void> loadMore(std::shared_ptr<OpsConsoleStore> store, PagedList<T> list,
                           std::function<QCoro::Task<OpsPage<T>>(std::optional<QString>)> fetch)
{
    const OpsConsoleState &current = store->state();
    // Copied out because current refers to the store's own state, which the setState() below
    // overwrites.
    const std::optional<QString> cursor = current.*list.cursor;
    // No cursor means that nothing has been loaded yet or the last page has been reached; in both
    // cases there is nothing to ask for.
    if (!cursor || current.*list.loadingMore)
        co_return;
    // Only read, not raised: paging one list must not make a running full load or another list's
    // page stale.
    const quint64 generation = store->loadGeneration();
    OpsConsoleState started = current;
    started.*list.loadingMore = true;
    started.*list.failure = std::nullopt;
    store->setState(std::move(started));

    auto outcome = co_await async::attempt<ApiFailure>(async::invokeTask(fetch, cursor));
    // Read again after the await, so that changes made while the page was in flight are kept.
    OpsConsoleState next = store->state();
    // Cleared ahead of the branches because a flag left set would make the guard above refuse
    // further pages of this list.
    next.*list.loadingMore = false;
    if (generation != store->loadGeneration()) {
        // A full load began meanwhile and brought its own first page: this one belongs to the
        // list it replaced.
        store->setState(std::move(next));
        outcome.rethrowIfFailed();
        co_return;
    }
    if (outcome.succeeded()) {
        OpsPage<T> page = std::move(outcome).value();
        // Items and cursor move forward together: 20 loaded items and a page of 20 give 40, with
        // the cursor pointing past them. If the page brings no cursor, the next call returns at
        // the guard.
        QList<T> items = next.*list.items;
        items.append(std::move(page.items));
        next.*list.items = std::move(items);
        next.*list.cursor = std::move(page.nextCursor);
        store->setState(std::move(next));
        co_return;
    }
    const ApiFailure *failure = outcome.failure();
    // Neither a success nor an ApiFailure. The flag is published first, then the error goes to the
    // caller; the code below relies on the rethrow leaving the function, since it dereferences
    // failure.
    if (!failure) {
        store->setState(std::move(next));
        outcome.rethrowIfFailed();
    }
    if (isOpsBlockingFailure(*failure)) {
        // Built from the store's state, not from next; the helper clears every loading-more flag,
        // this list's included. The cursor and the items already loaded remain.
        store->setState(opsStateForBlockingFailure(store->state(), *failure));
        co_return;
    }
    // The cursor is left untouched, so calling again requests the same page, and that attempt
    // clears this failure first.
    next.*list.failure = *failure;
    store->setState(std::move(next));
}

} // namespace

OpsConsolePaginationCoordinator::OpsConsolePaginationCoordinator(std::shared_ptr<OpsRepository> repository,
                                                                 std::shared_ptr<OpsConsoleStore> store)
    : _repository(std::move(repository)), _store(std::move(store))
{
}

QCoro::Task<void> OpsConsolePaginationCoordinator::loadMoreReports()
{
    // This method is not a coroutine itself; it hands back the task of loadMore(). The lambda
    // holds its own shared pointer to the repository, so the fetch does not reach through the
    // coordinator. The four methods below follow the same pattern.
    return loadMore<OpsReport>(_store,
                               {&OpsConsoleState::reports, &OpsConsoleState::reportsNextCursor,
                                &OpsConsoleState::reportsFailure, &OpsConsoleState::isLoadingMoreReports},
                               [repository = _repository](std::optional<QString> cursor) {
                                   return repository->listReports(std::move(cursor));
                               });
}

QCoro::Task<void> OpsConsolePaginationCoordinator::loadMoreUsers()
{
    return loadMore<OpsUser>(_store,
                             {&OpsConsoleState::users, &OpsConsoleState::usersNextCursor,
                              &OpsConsoleState::usersFailure, &OpsConsoleState::isLoadingMoreUsers},
                             [repository = _repository](std::optional<QString> cursor) {
                                 return repository->listUsers(std::move(cursor));
                             });
}

QCoro::Task<void> OpsConsolePaginationCoordinator::loadMoreIslands()
{
    return loadMore<OpsIsland>(_store,
                               {&OpsConsoleState::islands, &OpsConsoleState::islandsNextCursor,
                                &OpsConsoleState::islandsFailure, &OpsConsoleState::isLoadingMoreIslands},
                               [repository = _repository](std::optional<QString> cursor) {
                                   return repository->listIslands(std::move(cursor));
                               });
}

QCoro::Task<void> OpsConsolePaginationCoordinator::loadMoreMonitoringEvents()
{
    return loadMore<OpsOperationalEvent>(
        _store,
        {&OpsConsoleState::monitoringEvents, &OpsConsoleState::monitoringEventsNextCursor,
         &OpsConsoleState::monitoringEventsFailure, &OpsConsoleState::isLoadingMoreMonitoringEvents},
        [repository = _repository](std::optional<QString> cursor) {
            return repository->listMonitoringEvents(std::move(cursor));
        });
}

QCoro::Task<void> OpsConsolePaginationCoordinator::loadMoreAuditLogs()
{
    return loadMore<OpsAuditLog>(_store,
                                 {&OpsConsoleState::auditLogs, &OpsConsoleState::auditLogsNextCursor,
                                  &OpsConsoleState::auditLogsFailure, &OpsConsoleState::isLoadingMoreAuditLogs},
                                 [repository = _repository](std::optional<QString> cursor) {
                                     return repository->listAuditLogs(std::move(cursor));
                                 });
}
