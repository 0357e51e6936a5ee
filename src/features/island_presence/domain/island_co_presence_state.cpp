/*
 * Keeps the members in two structures that must agree: a list in insertion order and a hash from
 * user id to list index. put() and remove() change both together, and find() relies on the hash
 * alone. Beside that stand the range check for points and the texts of the session statuses.
 */
#include "features/island_presence/domain/island_co_presence_state.h"

#include <cmath>

bool isValidCoPresencePoint(const IslandCoPresencePoint &point)
{
    const auto valid = [](double value) { return std::isfinite(value) && value >= 0.0 && value <= 1.0; };
    return valid(point.x) && valid(point.y);
}

const IslandCoPresenceMember *IslandCoPresenceMembers::find(const QString &userId) const
{
    const auto it = _indexByUserId.constFind(userId);
    // Points into the list's own storage, so don't hold it across a put() or remove().
    return it == _indexByUserId.cend() ? nullptr : &_members.at(*it);
}

void IslandCoPresenceMembers::put(const IslandCoPresenceMember &member)
{
    const auto it = _indexByUserId.constFind(member.userId);
    if (it != _indexByUserId.cend()) {
        _members[*it] = member;
        return;
    }
    // The size before the append is the new member's index, so this line has to come first.
    _indexByUserId.insert(member.userId, _members.size());
    _members.append(member);
}

bool IslandCoPresenceMembers::remove(const QString &userId)
{
    const auto it = _indexByUserId.constFind(userId);
    if (it == _indexByUserId.cend()) {
        return false;
    }
    _members.removeAt(*it);
    // Removal shifts the later members: with A, B, C at 0, 1, 2, removing A moves C to 1 while the
    // hash still says 2, so the index is rebuilt.
    _indexByUserId.clear();
    for (qsizetype i = 0; i < _members.size(); ++i) {
        _indexByUserId.insert(_members.at(i).userId, i);
    }
    return true;
}

QString toString(IslandCoPresenceStatus status)
{
    switch (status) {
    case IslandCoPresenceStatus::stopped:
        return QStringLiteral("stopped");
    case IslandCoPresenceStatus::connecting:
        return QStringLiteral("connecting");
    case IslandCoPresenceStatus::online:
        return QStringLiteral("online");
    case IslandCoPresenceStatus::offline:
        return QStringLiteral("offline");
    case IslandCoPresenceStatus::failed:
        return QStringLiteral("failed");
    }
    return {};
}
