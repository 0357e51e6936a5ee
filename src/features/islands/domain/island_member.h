#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The members of an island and the viewer's own membership, as the snapshot and the members
// endpoints carry them. Roles and statuses are the wire strings exactly as received.

struct IslandMemberUser final {
    QString id;
    QString displayName;
    std::optional<QString> avatarMediaId;

    friend bool operator==(const IslandMemberUser &, const IslandMemberUser &) = default;
};

// What the viewer may change on one member.
struct IslandMemberItemPermissions final {
    bool canUpdateRole = false;
    bool canUpdateNickname = false;

    friend bool operator==(const IslandMemberItemPermissions &, const IslandMemberItemPermissions &) = default;
};

struct IslandMember final {
    QString id;
    IslandMemberUser user;
    QString role = QStringLiteral("MEMBER");
    QString status = QStringLiteral("ACTIVE");
    std::optional<QString> nickname; // trimmed, never empty
    std::optional<QDateTime> lastActiveAt;
    std::optional<QString> voiceRoomId; // trimmed, never empty
    IslandMemberItemPermissions permissions;

    // The nickname when there is one, else the user's display name.
    [[nodiscard]] QString displayLabel() const { return nickname ? *nickname : user.displayName; }

    friend bool operator==(const IslandMember &, const IslandMember &) = default;
};

// What the viewer may do on the island.
struct IslandMemberPermissionHints final {
    bool canManageMembers = false;
    bool canUpdateMemberRoles = false;
    bool canUpdateMemberNicknames = false;
    bool canCreateInvite = false;

    friend bool operator==(const IslandMemberPermissionHints &, const IslandMemberPermissionHints &) = default;
};

struct MyIslandMembership final {
    IslandMember member; // the viewer's own member record
    IslandMemberPermissionHints hints;

    friend bool operator==(const MyIslandMembership &, const MyIslandMembership &) = default;
};

// One member's presence on one island.
struct IslandMemberPresence final {
    QString islandId;
    QString memberId;
    QString userId;
    QDateTime lastActiveAt;
    std::optional<QString> presenceSource;
    std::optional<QDateTime> receivedAt; // set by whoever applies a realtime presence

    friend bool operator==(const IslandMemberPresence &, const IslandMemberPresence &) = default;
};
