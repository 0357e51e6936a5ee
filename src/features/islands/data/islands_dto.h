#pragma once

#include "features/islands/domain/island_membership_summary.h"
#include "shared/json/json_fwd.h"

#include <QList>

// Readers of the island list and of the write result. Each fromJson throws FormatError.

// One element of the list, nested ({"island": {...}, "membership": {...}}) or flat (the island's
// and the membership's keys in one object).
struct IslandMembershipSummaryDto final {
    IslandSummary island;
    IslandMembership membership;

    static IslandMembershipSummaryDto fromJson(const Json &json);
    [[nodiscard]] IslandMembershipSummary toDomain() const { return {island, membership}; }
};

struct MyIslandsDto final {
    QList<IslandMembershipSummaryDto> islands;

    static MyIslandsDto fromJson(const Json &json);
    [[nodiscard]] QList<IslandMembershipSummary> toDomain() const;
};

// Shared by create, join and rename: "island" and "membership" must both be objects.
struct IslandWriteResultDto final {
    IslandSummary island;
    IslandMembership membership;

    static IslandWriteResultDto fromJson(const Json &json);
    [[nodiscard]] IslandWriteResult toDomain() const { return {island, membership}; }
};
