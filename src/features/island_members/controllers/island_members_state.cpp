/*
 * Builds the successive values of the members panel: the static builders start a fresh value, the
 * const methods return a changed copy and leave the original as it was. Content goes through
 * ready(), which empty() reuses and withUpdatedMember() calls again to rebuild. The refresh and
 * edit transitions first check that a membership and content are present; without them they fall
 * back to a loading value, a failure value or an unchanged copy.
 */
#include "features/island_members/controllers/island_members_state.h"

namespace {

// Half-open window: an age of 0 to 44,999 ms counts, 45,000 ms does not. A time later than now
// gives a negative age and does not count either.
bool withinActiveWindow(const QDateTime &now, const QDateTime &time)
{
    const qint64 age = time.msecsTo(now);
    return age >= 0 && age < IslandMembersState::activeWindowMs;
}

} // namespace

IslandMembersState IslandMembersState::ready(QList<IslandMember> members, MyIslandMembership membership,
                                             IslandMemberPresenceMap presence,
                                             std::optional<QDateTime> presenceSnapshotAt, EditFields fields)
{
    IslandMembersState next;
    next.status = IslandMembersStatus::ready;
    next.members = std::move(members);
    // The hints are copied out before the membership is moved from on the next line.
    next.permissionHints = membership.hints;
    next.myMembership = std::move(membership);
    next.presenceByMemberId = std::move(presence);
    next.presenceSnapshotAt = std::move(presenceSnapshotAt);
    next.editFailure = std::move(fields.editFailure);
    next.editingMemberId = std::move(fields.editingMemberId);
    next.isRefreshing = fields.isRefreshing;
    next.refreshFailure = std::move(fields.refreshFailure);
    return next;
}

IslandMembersState IslandMembersState::empty(MyIslandMembership membership, IslandMemberPresenceMap presence,
                                             std::optional<QDateTime> presenceSnapshotAt, EditFields fields)
{
    IslandMembersState next = ready({}, std::move(membership), std::move(presence), std::move(presenceSnapshotAt),
                                    std::move(fields));
    next.status = IslandMembersStatus::empty;
    return next;
}

// Starts from a default value, so members, membership and presence are dropped along with the old
// status.
IslandMembersState IslandMembersState::forFailure(ApiFailure failure)
{
    IslandMembersState next;
    switch (failure.kind()) {
    case ApiFailureKind::offline: next.status = IslandMembersStatus::offline; break;
    case ApiFailureKind::forbidden: next.status = IslandMembersStatus::forbidden; break;
    case ApiFailureKind::notFound: next.status = IslandMembersStatus::notFound; break;
    default: next.status = IslandMembersStatus::error; break;
    }
    next.failure = std::move(failure);
    return next;
}

IslandMembersState IslandMembersState::asRefreshing() const
{
    // With no content to keep, the result is the default loading value, which also clears an
    // earlier failure.
    if (!myMembership || !showsContent())
        return {};
    IslandMembersState next = *this;
    next.isRefreshing = true;
    next.refreshFailure.reset();
    return next;
}

IslandMembersState IslandMembersState::withRefreshFailure(ApiFailure failure) const
{
    // A failed read replaces the panel only when there is no content; otherwise the list stays and
    // the failure is carried beside it.
    if (!myMembership || !showsContent())
        return forFailure(std::move(failure));
    IslandMembersState next = *this;
    next.refreshFailure = std::move(failure);
    next.isRefreshing = false;
    return next;
}

IslandMembersState IslandMembersState::asEditing(const QString &memberId) const
{
    if (!myMembership || !showsContent())
        return *this;
    // Starting an edit clears the last edit failure and the refreshing flag.
    return withEdit(std::nullopt, memberId, false);
}

IslandMembersState IslandMembersState::withEdit(std::optional<ApiFailure> failure, std::optional<QString> memberId,
                                                std::optional<bool> refreshing) const
{
    if (!myMembership || !showsContent())
        return *this;
    IslandMembersState next = *this;
    // Failure and member id are overwritten even when none is passed, so callers clear them by
    // passing none.
    next.editFailure = std::move(failure);
    next.editingMemberId = std::move(memberId);
    if (refreshing)
        next.isRefreshing = *refreshing;
    return next;
}

// Replaces the listed member with the same id and, if it is the viewer, the copy in the membership
// too. An id that is not listed is not added.
IslandMembersState IslandMembersState::withUpdatedMember(const IslandMember &member) const
{
    if (!myMembership)
        return *this;
    QList<IslandMember> list = members;
    for (IslandMember &listed : list) {
        if (listed.id == member.id)
            listed = member;
    }
    MyIslandMembership membership = *myMembership;
    if (membership.member.id == member.id)
        membership.member = member;
    // Drops the edit failure and the editing id, while the refresh flag and refresh failure carry
    // over.
    const EditFields fields{std::nullopt, std::nullopt, isRefreshing, refreshFailure};
    if (status == IslandMembersStatus::empty && list.isEmpty())
        return empty(std::move(membership), presenceByMemberId, presenceSnapshotAt, fields);
    return ready(std::move(list), std::move(membership), presenceByMemberId, presenceSnapshotAt, fields);
}

IslandMembersState IslandMembersState::withPresence(IslandMemberPresenceMap presence,
                                                    std::optional<QDateTime> snapshotAt) const
{
    IslandMembersState next = *this;
    next.presenceByMemberId = std::move(presence);
    next.presenceSnapshotAt = std::move(snapshotAt);
    return next;
}

int IslandMembersState::activeDisplayMemberCountAt(const QDateTime &now) const
{
    int active = 0;
    for (const IslandMember &member : members) {
        const auto stored = presenceByMemberId.constFind(member.id);
        const IslandMemberPresence *presence = stored == presenceByMemberId.constEnd() ? nullptr : &*stored;
        std::optional<QDateTime> seenAt = presence ? presence->receivedAt : std::nullopt;
        // An entry without its own time falls back to the snapshot's time. With a snapshot at
        // 12:00:00, such an entry counts until just before 12:00:45.
        if (!seenAt)
            seenAt = presenceSnapshotAt;
        // Once either time is known, presence alone decides: a member without an entry is
        // inactive, however recent lastActiveAt is. An entry for another user id does not count.
        if (seenAt) {
            if (presence && presence->userId == member.user.id && withinActiveWindow(now, *seenAt))
                ++active;
        } else if (member.lastActiveAt && withinActiveWindow(now, *member.lastActiveAt)) {
            ++active;
        }
    }
    return active;
}
