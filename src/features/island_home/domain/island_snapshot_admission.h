#pragma once

#include "core/network/api_failure.h"
#include "features/islands/domain/island_member.h"

#include <QString>

#include <optional>

// Whether an island snapshot admits the signed-in user: its membership must be the user's own and
// exactly "ACTIVE". Otherwise ISLAND_MEMBERSHIP_REQUIRED (forbidden).
[[nodiscard]] std::optional<ApiFailure> islandSnapshotAdmissionFailure(const MyIslandMembership &membership,
                                                                       const std::optional<QString> &userId);
