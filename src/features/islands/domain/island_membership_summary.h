#pragma once

#include "shared/contracts/island_membership.h"
#include "shared/contracts/island_summary.h"

// One island of the user's island list: the island and the user's membership of it.
struct IslandMembershipSummary final {
    IslandSummary island;
    IslandMembership membership;

    friend bool operator==(const IslandMembershipSummary &, const IslandMembershipSummary &) = default;
};

// The island as it is after a create, join or rename, with the user's membership of it.
struct IslandWriteResult final {
    IslandSummary island;
    IslandMembership membership;

    friend bool operator==(const IslandWriteResult &, const IslandWriteResult &) = default;
};
