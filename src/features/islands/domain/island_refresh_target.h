#pragma once

#include <QList>
#include <QString>

#include <initializer_list>

// The areas of an island that can be reloaded one by one, in their fixed index order.
enum class IslandRefreshTarget {
    members,
    visualState,
    sceneBundle,
    buildProposals,
    activities,
    voiceRooms,
    voiceBubbles,
    textChat,
    musicRoom,
    archipelago, // the signed-in user's islands and archipelago graph (application-wide)
    islandMap,   // the signed-in user's island map (application-wide)
    scenePatches,
    currentUser, // the signed-in user's profile (application-wide)
    growth,
};

// "IslandRefreshTarget." followed by the value's name (used in log labels).
[[nodiscard]] QString toString(IslandRefreshTarget target);

// An insertion-ordered set: a target added twice keeps its first place.
class IslandRefreshTargetSet final {
public:
    IslandRefreshTargetSet() = default;
    IslandRefreshTargetSet(std::initializer_list<IslandRefreshTarget> targets);

    // Whether it was added (false when already present).
    bool add(IslandRefreshTarget target);
    // Whether it was present.
    bool remove(IslandRefreshTarget target);
    [[nodiscard]] bool contains(IslandRefreshTarget target) const { return _targets.contains(target); }
    [[nodiscard]] bool isEmpty() const { return _targets.isEmpty(); }
    [[nodiscard]] qsizetype size() const { return _targets.size(); }
    [[nodiscard]] const QList<IslandRefreshTarget> &values() const { return _targets; }

    [[nodiscard]] auto begin() const { return _targets.cbegin(); }
    [[nodiscard]] auto end() const { return _targets.cend(); }

    friend bool operator==(const IslandRefreshTargetSet &, const IslandRefreshTargetSet &) = default;

private:
    QList<IslandRefreshTarget> _targets;
};
