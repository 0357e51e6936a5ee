#pragma once

#include "core/network/api_failure.h"
#include "features/islands/domain/island_member.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The panel's body chooses its text by this order.
enum class IslandMembersStatus { loading, ready, empty, offline, forbidden, notFound, error };

using IslandMemberPresenceMap = QHash<QString, IslandMemberPresence>;

// What ready and empty states carry besides their content.
struct IslandMembersEditFields final {
    std::optional<ApiFailure> editFailure;
    std::optional<QString> editingMemberId;
    bool isRefreshing = false;
    std::optional<ApiFailure> refreshFailure;
};

// One immutable value of the members controller. Members are non-empty exactly in ready; the
// membership (and its hints) is set in ready and empty only.
struct IslandMembersState final {
    // A member counts active this long after its last sign of life.
    static constexpr qint64 activeWindowMs = 45'000;

    IslandMembersStatus status = IslandMembersStatus::loading;
    QList<IslandMember> members;
    std::optional<MyIslandMembership> myMembership;
    std::optional<IslandMemberPermissionHints> permissionHints;
    std::optional<ApiFailure> failure;        // the reason of the four failure statuses
    std::optional<ApiFailure> refreshFailure; // a failed refresh or page read beside the content
    std::optional<ApiFailure> editFailure;    // the last failed member edit
    std::optional<QString> editingMemberId;
    bool isRefreshing = false;
    IslandMemberPresenceMap presenceByMemberId;
    std::optional<QDateTime> presenceSnapshotAt;

    using EditFields = IslandMembersEditFields;

    [[nodiscard]] static IslandMembersState ready(QList<IslandMember> members, MyIslandMembership membership,
                                                  IslandMemberPresenceMap presence,
                                                  std::optional<QDateTime> presenceSnapshotAt, EditFields fields = {});
    [[nodiscard]] static IslandMembersState empty(MyIslandMembership membership, IslandMemberPresenceMap presence,
                                                  std::optional<QDateTime> presenceSnapshotAt, EditFields fields = {});
    // offline, forbidden and notFound by kind; every other kind error.
    [[nodiscard]] static IslandMembersState forFailure(ApiFailure failure);

    [[nodiscard]] bool showsContent() const
    {
        return status == IslandMembersStatus::ready || status == IslandMembersStatus::empty;
    }
    [[nodiscard]] IslandMembersState asRefreshing() const;
    [[nodiscard]] IslandMembersState withRefreshFailure(ApiFailure failure) const;
    [[nodiscard]] IslandMembersState asEditing(const QString &memberId) const;
    // `refreshing` none keeps the current flag.
    [[nodiscard]] IslandMembersState withEdit(std::optional<ApiFailure> editFailure,
                                              std::optional<QString> editingMemberId,
                                              std::optional<bool> refreshing) const;
    [[nodiscard]] IslandMembersState withUpdatedMember(const IslandMember &member) const;
    [[nodiscard]] IslandMembersState withPresence(IslandMemberPresenceMap presence,
                                                  std::optional<QDateTime> presenceSnapshotAt) const;

    [[nodiscard]] int displayMemberCount() const { return static_cast<int>(members.size()); }
    [[nodiscard]] int activeDisplayMemberCountAt(const QDateTime &now) const;
};
