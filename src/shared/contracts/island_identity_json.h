#pragma once

#include "shared/contracts/island_membership.h"
#include "shared/contracts/island_summary.h"
#include "shared/json/json.h"

// Decoders of the island summary and membership objects that several endpoints embed.
// Both throw FormatError.
[[nodiscard]] IslandSummary islandSummaryFromJson(const Json &object);
[[nodiscard]] IslandMembership islandMembershipFromJson(const Json &membership, const Json &island);
