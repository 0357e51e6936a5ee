/*
 * Derives island-list states from one another without changing the state they start from: each
 * transition returns a new value. Content already on show, ready or empty, outlives a refresh and
 * its failure, while any other status gives way to a plain loading or failure state.
 */
#include "features/islands/controllers/my_islands_state.h"

std::int64_t MyIslandsState::totalNodeCount() const
{
    if (pageInfo)
        return pageInfo->totalNodeCount;
    if (archipelago)
        return archipelago->nodes.size();
    return 0;
}

MyIslandsState MyIslandsState::forFailure(ApiFailure failure)
{
    MyIslandsState state;
    // The kind has to be read before the next line moves the failure away.
    state.status = failure.kind() == ApiFailureKind::offline ? MyIslandsStatus::offline : MyIslandsStatus::error;
    state.failure = std::move(failure);
    return state;
}

MyIslandsState MyIslandsState::withRefreshFailure(ApiFailure failure) const
{
    if (status == MyIslandsStatus::empty) {
        MyIslandsState next;
        next.status = MyIslandsStatus::empty;
        next.archipelago = ArchipelagoSummary{};
        next.refreshFailure = std::move(failure);
        return next;
    }
    if (status == MyIslandsStatus::ready && archipelago) {
        // Copied field by field so that isRefreshing and isLoadingMore drop back to false: the
        // failure ends the refresh.
        MyIslandsState next;
        next.status = MyIslandsStatus::ready;
        next.islands = islands;
        next.archipelago = archipelago;
        next.pageInfo = pageInfo;
        next.loadMoreFailure = loadMoreFailure;
        next.refreshFailure = std::move(failure);
        return next;
    }
    return forFailure(std::move(failure));
}

MyIslandsState MyIslandsState::asRefreshing() const
{
    if (status == MyIslandsStatus::empty) {
        MyIslandsState next;
        next.status = MyIslandsStatus::empty;
        next.archipelago = ArchipelagoSummary{};
        next.isRefreshing = true;
        return next;
    }
    if (status == MyIslandsStatus::ready && archipelago) {
        MyIslandsState next = *this;
        next.failure.reset();
        next.refreshFailure.reset();
        next.isRefreshing = true;
        return next;
    }
    // With no content to keep, the default state applies, which is loading.
    return {};
}
