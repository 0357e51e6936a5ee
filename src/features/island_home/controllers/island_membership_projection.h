#pragma once

#include "base/providers/provider.h"

#include <QString>

#include <optional>

struct IslandMembersState;

// The viewer's own member record on an island, as far as the home needs it: readers are told
// only when one of the two values changes, not on every change of the members' state.
struct IslandMembershipProjection final {
    std::optional<QString> currentMemberId;
    std::optional<QString> role;

    friend bool operator==(const IslandMembershipProjection &, const IslandMembershipProjection &) = default;
};

// Both values absent while the members state holds no membership of the viewer.
[[nodiscard]] IslandMembershipProjection islandMembershipProjectionOf(const IslandMembersState &state);

// One per island, selected from that island's members controller; disposed with its last reader.
extern const providers::ProviderFamily<IslandMembershipProjection, QString> islandMembershipProjectionProvider;
