#pragma once

#include "features/islands/domain/island_membership_summary.h"
#include "shared/json/json_fwd.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class VantrelApiClient;
class AuthTokenStorage;

using LoadMyIslandMemberships = std::function<QCoro::Task<QList<IslandMembershipSummary>>()>;

// GET /users/me/islands: the signed-in user's islands with the user's membership of each.
[[nodiscard]] LoadMyIslandMemberships httpMyIslandMemberships(std::shared_ptr<VantrelApiClient> api,
                                                              std::shared_ptr<AuthTokenStorage> tokens);

// The list's data, in either form the service sends: {island, membership} entries, or flat
// entries that carry the island's keys with "membershipId", "role", "status" and "default".
// Throws FormatError.
[[nodiscard]] QList<IslandMembershipSummary> myIslandMembershipsFromJson(const Json &data);
