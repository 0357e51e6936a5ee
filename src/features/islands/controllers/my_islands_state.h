#pragma once

#include "core/network/api_failure.h"
#include "features/islands/domain/archipelago.h"
#include "features/islands/domain/island_membership_summary.h"

#include <QList>

#include <cstdint>
#include <optional>

// The panels choose their body by this order.
enum class MyIslandsStatus { loading, ready, empty, offline, error };

// The signed-in user's islands and the archipelago pages read so far.
struct MyIslandsState final {
    MyIslandsStatus status = MyIslandsStatus::loading;
    QList<IslandMembershipSummary> islands;       // empty unless ready
    std::optional<ArchipelagoSummary> archipelago; // present when ready, the empty summary when empty
    std::optional<ApiFailure> failure;             // what put the state into offline or error
    std::optional<ApiFailure> refreshFailure;      // a failed refresh while content stayed shown
    bool isRefreshing = false;
    std::optional<ArchipelagoPageInfo> pageInfo; // of the last archipelago page read
    bool isLoadingMore = false;
    std::optional<ApiFailure> loadMoreFailure;

    [[nodiscard]] bool canLoadMoreArchipelago() const { return pageInfo && pageInfo->hasMore(); }
    // The page info's total, else the number of nodes held, else 0.
    [[nodiscard]] std::int64_t totalNodeCount() const;
    [[nodiscard]] bool showsContent() const
    {
        return status == MyIslandsStatus::ready || status == MyIslandsStatus::empty;
    }

    // offline for an offline failure, else error.
    [[nodiscard]] static MyIslandsState forFailure(ApiFailure failure);
    [[nodiscard]] MyIslandsState withRefreshFailure(ApiFailure failure) const;
    [[nodiscard]] MyIslandsState asRefreshing() const;
};
