#pragma once

#include <QString>

// The signed-in user's membership of one island.
struct IslandMembership {
    QString membershipId;
    QString islandId;
    QString role;   // a wire role such as "MEMBER"
    QString status; // such as "ACTIVE"
    bool isDefault = false;

    [[nodiscard]] IslandMembership withIsDefault(bool value) const
    {
        IslandMembership copy = *this;
        copy.isDefault = value;
        return copy;
    }

    friend bool operator==(const IslandMembership &, const IslandMembership &) = default;
};
