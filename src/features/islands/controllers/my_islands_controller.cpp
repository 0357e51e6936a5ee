/*
 * Reads the user's islands and archipelago graph and publishes them as one state with a changed
 * signal. A refresh publishes in two steps, first the island list over the graph already held,
 * then the new graph; load-more extends that graph page by page. Local patches edit copies of the
 * held list and graph and publish them together. Each refresh and patch raises _generation, and a
 * coroutine compares its own number after every wait before it touches the state.
 */
#include "features/islands/controllers/my_islands_controller.h"

#include "base/async/outcome.h"
#include "features/islands/domain/islands_repository.h"
#include "shared/formulas/archipelago_metrics.h"

#include <QPointer>

#include <chrono>

namespace {

ApiFailure archipelagoRefreshFailed()
{
    return ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("ARCHIPELAGO_REFRESH_FAILED"),
                      QStringLiteral("群岛数据暂时无法同步，请稍后重试。"));
}

// The first archipelago page with the repository's defaults, or why it could not be read.
struct ArchipelagoOutcome {
    std::optional<ArchipelagoPage> page;
    std::optional<ApiFailure> failure;
};

// Turns every failure into an outcome, so awaiting the page does not throw and runRefresh can drop
// it unread when the island list fails. The repository is taken by value because the coroutine
// must keep it alive while suspended.
QCoro::Task<ArchipelagoOutcome> fetchFirstArchipelagoPage(std::shared_ptr<IslandsRepository> repository)
{
    const ArchipelagoPageRequest firstPage;
    const auto fetched = co_await async::attempt<ApiFailure>(repository->fetchArchipelagoPage(firstPage));
    ArchipelagoOutcome outcome;
    if (fetched.succeeded()) {
        outcome.page = fetched.value();
    } else {
        // An error that is not an ApiFailure carries nothing to show, so the general refresh
        // failure stands in for it.
        outcome.failure = fetched.failure() ? *fetched.failure() : archipelagoRefreshFailed();
    }
    co_return outcome;
}

// Empty only when allowed to resolve so (an archipelago page was read before) and there is
// neither an island nor a node; otherwise ready.
MyIslandsState contentState(ArchipelagoSummary archipelago, QList<IslandMembershipSummary> islands,
                            std::optional<ArchipelagoPageInfo> pageInfo, bool canResolveEmpty = true,
                            bool isRefreshing = false, std::optional<ApiFailure> refreshFailure = std::nullopt)
{
    MyIslandsState state;
    state.isRefreshing = isRefreshing;
    state.refreshFailure = std::move(refreshFailure);
    // While no page was read, an empty graph proves nothing, so an empty list is shown as ready.
    // The empty state also leaves pageInfo unset.
    if (canResolveEmpty && islands.isEmpty() && archipelago.nodes.isEmpty()) {
        state.status = MyIslandsStatus::empty;
        state.archipelago = ArchipelagoSummary{};
        return state;
    }
    state.status = MyIslandsStatus::ready;
    state.islands = std::move(islands);
    state.archipelago = std::move(archipelago);
    state.pageInfo = std::move(pageInfo);
    return state;
}

// A steady clock, so that changing the system time cannot make a list look fresh or stale.
async::Millis systemNow()
{
    return std::chrono::duration_cast<async::Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

} // namespace

MyIslandsController::MyIslandsController(std::shared_ptr<IslandsRepository> repository, Clock now)
    : _repository(std::move(repository)), _now(now ? std::move(now) : Clock(systemNow))
{
}

MyIslandsController::~MyIslandsController() = default;

void MyIslandsController::setState(MyIslandsState state)
{
    // Coroutines may resume after disposal; their results end here without a signal.
    if (_disposed)
        return;
    _state = std::move(state);
    emit changed();
}

void MyIslandsController::dispose()
{
    // Set before the refreshes are dropped, so whatever still resumes can no longer publish.
    _disposed = true;
    _refreshes.reset();
}

async::SharedFuture<void> MyIslandsController::refresh()
{
    return _refreshes.restart([this] { return runRefresh(); });
}

async::SharedFuture<void> MyIslandsController::refreshIfStale()
{
    // A running refresh is joined even when the held list is still fresh.
    if (auto running = _refreshes.running())
        return *running;
    // The limit is inclusive: a list read at 10000 ms is fresh at 39999 and stale at 40000.
    if (!_lastSuccessfulRead || _now() - *_lastSuccessfulRead >= staleAfter)
        return refresh();
    return async::SharedFuture<void>::ready();
}

QCoro::Task<void> MyIslandsController::runRefresh()
{
    // Raising the number makes an older refresh or load-more give up at its next check.
    const quint64 generation = ++_generation;
    QPointer<MyIslandsController> guard(this);
    // Kept from before the refreshing flag is set; a failed island read publishes from this copy,
    // so the flag does not stick.
    const MyIslandsState previous = _state;
    const bool contentShown = previous.showsContent();
    setState(contentShown ? previous.asRefreshing() : MyIslandsState{});

    const auto repository = _repository;
    // Started before the island list is awaited, so that the two reads overlap. Awaiting it here
    // would delay the list by the whole page read.
    auto archipelago = async::SharedFuture<ArchipelagoOutcome>::fromTask(fetchFirstArchipelagoPage(repository));
    const auto fetched = co_await async::attempt<ApiFailure>(repository->fetchMyIslands());
    if (fetched.failedOtherwise())
        fetched.rethrowIfFailed();
    // The guard covers a controller destroyed during the wait and must be tested first, since
    // _generation is a member.
    if (!guard || generation != _generation)
        co_return;
    if (const ApiFailure *failure = fetched.failure()) {
        setState(contentShown ? previous.withRefreshFailure(*failure) : MyIslandsState::forFailure(*failure));
        co_return;
    }
    const QList<IslandMembershipSummary> &islands = fetched.value();

    // Only the island list counts for staleness. A failed archipelago read below does not lead
    // refreshIfStale to read again early.
    _lastSuccessfulRead = _now();
    const ArchipelagoSummary heldArchipelago = previous.archipelago.value_or(ArchipelagoSummary{});
    // The list is shown at once with the held graph and its cursors, still marked as refreshing
    // until the page arrives.
    setState(contentState(heldArchipelago, islands, previous.pageInfo, _archipelagoReadOnce, true));

    const ArchipelagoOutcome outcome = co_await archipelago;
    if (!guard || generation != _generation)
        co_return;
    if (outcome.failure) {
        // The new list stays visible beside the old graph, with the failure next to it. If no page
        // was ever read, an empty list still does not resolve to empty.
        setState(contentState(heldArchipelago, islands, previous.pageInfo, _archipelagoReadOnce, false,
                              outcome.failure));
        co_return;
    }
    // From here on, no islands and no nodes together may be shown as empty.
    _archipelagoReadOnce = true;
    // The first page replaces the graph; further pages are merged by load-more.
    setState(contentState(outcome.page->summary, islands, outcome.page->pageInfo));
}

async::SharedFuture<void> MyIslandsController::loadMoreArchipelago()
{
    const bool allowed = _state.status == MyIslandsStatus::ready && _state.archipelago && _state.canLoadMoreArchipelago()
                         && !_state.isRefreshing && !_state.isLoadingMore;
    if (!allowed)
        return async::SharedFuture<void>::ready();
    // The task sets isLoadingMore before its first wait, so a second call made meanwhile is
    // refused by the test above.
    return async::SharedFuture<void>::fromTask(runLoadMore());
}

QCoro::Task<void> MyIslandsController::runLoadMore()
{
    // Read but not raised: loading more gives way to a refresh or patch and never supersedes one.
    const quint64 generation = _generation;
    QPointer<MyIslandsController> guard(this);
    MyIslandsState loading = _state;
    loading.isLoadingMore = true;
    loading.refreshFailure.reset();
    loading.loadMoreFailure.reset();
    setState(loading);

    // Refers to the local copy, which lives as long as the coroutine, so a handler of changed()
    // that alters _state cannot invalidate it.
    const ArchipelagoPageInfo &info = *loading.pageInfo;
    ArchipelagoPageRequest request;
    request.nodeCursor = info.nextNodeCursor;
    // A side without a next cursor gets limit 0. With only edges left, the request carries node
    // limit 0 and edge limit 100.
    request.nodeLimit = info.nextNodeCursor ? 50 : 0;
    request.edgeCursor = info.nextEdgeCursor;
    request.edgeLimit = info.nextEdgeCursor ? 100 : 0;

    const auto repository = _repository;
    const auto fetched = co_await async::attempt<ApiFailure>(repository->fetchArchipelagoPage(request));
    if (fetched.failedOtherwise())
        fetched.rethrowIfFailed();
    if (!guard || generation != _generation)
        co_return; // a refresh or a local patch owns the state now

    const ApiFailure *failure = fetched.failure();
    if (failure && failure->code() == QLatin1String("ARCHIPELAGO_CURSOR_EXPIRED")) {
        // The graph changed under the cursors: start over from the first page at once.
        _archipelagoReadOnce = false;
        // Clearing the state first makes the refresh start without content, so neither the old
        // graph nor the expired cursors are carried into it.
        setState(MyIslandsState{});
        (void)refresh();
        co_return;
    }
    MyIslandsState next = _state;
    next.isLoadingMore = false;
    if (failure) {
        // The graph and its cursors stay as they were, so the same page can be asked for again.
        next.loadMoreFailure = *failure;
    } else {
        const ArchipelagoPage &page = fetched.value();
        // Pages accumulate in the graph, while pageInfo is replaced so that the next request
        // continues after this page.
        next.archipelago = mergeArchipelagoGraphs(next.archipelago.value_or(ArchipelagoSummary{}), page.summary);
        next.pageInfo = page.pageInfo;
    }
    setState(std::move(next));
}

// Callers raise _generation first; otherwise a read in flight could overwrite the patch. The
// cursors are kept so load-more can continue, and _lastSuccessfulRead is untouched because a patch
// is not a read.
void MyIslandsController::publishPatched(QList<IslandMembershipSummary> islands, ArchipelagoSummary archipelago)
{
    MyIslandsState next;
    next.status = MyIslandsStatus::ready;
    next.islands = std::move(islands);
    next.archipelago = std::move(archipelago);
    next.pageInfo = _state.pageInfo;
    setState(std::move(next));
}

// Works in any state, starting from an empty list and graph when nothing is held, and always ends
// in ready. The list and the graph are patched alike so that they agree on the default island.
void MyIslandsController::applyMembership(const IslandSummary &island, const IslandMembership &membership)
{
    ++_generation;
    QList<IslandMembershipSummary> islands = _state.islands;
    bool replaced = false;
    for (IslandMembershipSummary &entry : islands) {
        if (entry.island.id == island.id) {
            entry = IslandMembershipSummary{island, membership};
            replaced = true;
        } else if (membership.isDefault) {
            // At most one island stays the default: if A is the default and B arrives as default,
            // A loses the flag. If B is not the default, the other entries are left alone.
            entry.membership = entry.membership.withIsDefault(false);
        }
    }
    if (!replaced)
        islands.append(IslandMembershipSummary{island, membership});

    ArchipelagoSummary archipelago = _state.archipelago.value_or(ArchipelagoSummary{});
    ArchipelagoNode node{.islandId = island.id,
                         .name = island.name,
                         .sizeScore = islandSizeScore(island.activeMemberCount, island.memberCount,
                                                      island.interactionIntensity),
                         .memberCount = island.memberCount,
                         .activeMemberCount = island.activeMemberCount,
                         .interactionIntensity = island.interactionIntensity,
                         .isDefault = membership.isDefault};
    bool nodeReplaced = false;
    for (ArchipelagoNode &existing : archipelago.nodes) {
        if (existing.islandId == island.id) {
            // A node already in the graph keeps its score; the one computed above serves only a
            // new node.
            node.sizeScore = existing.sizeScore;
            existing = node;
            nodeReplaced = true;
        } else if (membership.isDefault) {
            existing.isDefault = false;
        }
    }
    if (!nodeReplaced)
        archipelago.nodes.append(node);
    publishPatched(std::move(islands), std::move(archipelago));
}

void MyIslandsController::applyIslandName(const QString &islandId, const QString &name)
{
    // Without held content there is nothing to rename, and returning before _generation is raised
    // lets a first load finish.
    if (_state.status != MyIslandsStatus::ready || !_state.archipelago)
        return;
    ++_generation;
    QList<IslandMembershipSummary> islands = _state.islands;
    for (IslandMembershipSummary &entry : islands) {
        if (entry.island.id == islandId)
            entry.island = entry.island.copyWith({.name = name});
    }
    ArchipelagoSummary archipelago = *_state.archipelago;
    for (ArchipelagoNode &node : archipelago.nodes) {
        if (node.islandId == islandId)
            node.name = name;
    }
    publishPatched(std::move(islands), std::move(archipelago));
}

void MyIslandsController::applyDefaultIsland(const QString &islandId)
{
    if (_state.status != MyIslandsStatus::ready || !_state.archipelago)
        return;
    ++_generation;
    QList<IslandMembershipSummary> islands = _state.islands;
    // Sets the flag on the match and clears it on the rest, so an id that is not in the list
    // leaves no default.
    for (IslandMembershipSummary &entry : islands)
        entry.membership = entry.membership.withIsDefault(entry.island.id == islandId);
    ArchipelagoSummary archipelago = *_state.archipelago;
    for (ArchipelagoNode &node : archipelago.nodes)
        node.isDefault = node.islandId == islandId;
    publishPatched(std::move(islands), std::move(archipelago));
}
