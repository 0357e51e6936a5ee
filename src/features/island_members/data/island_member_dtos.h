#pragma once

#include "features/islands/domain/island_member.h"
#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Wire readers of members, shared with the island snapshot. Each fromJson throws FormatError with
// an English message ("Missing required date: joinedAt").

struct MemberUserDto final {
    QString id;
    QString displayName;
    std::optional<QString> avatarMediaId;

    static MemberUserDto fromJson(const Json &json);
    [[nodiscard]] IslandMemberUser toDomain() const;
};

// What the viewer may change on this one member, as opposed to the island-wide
// MemberPermissionHintsDto. Both flags start as false, so a default value permits nothing.
struct MemberItemPermissionsDto final {
    bool canUpdateRole = false;
    bool canUpdateNickname = false;

    static MemberItemPermissionsDto fromJson(const Json &json); // any non-object counts as {}
    [[nodiscard]] IslandMemberItemPermissions toDomain() const;
};

struct MemberDto final {
    QString id;
    MemberUserDto user;
    QString role;
    QString status;
    std::optional<QString> nickname;
    QDateTime joinedAt; // validated, not kept by the domain value
    std::optional<QDateTime> lastActiveAt;
    std::optional<QString> voiceRoomId;
    MemberItemPermissionsDto permissions;

    static MemberDto fromJson(const Json &json);
    [[nodiscard]] IslandMember toDomain() const;
};

struct MemberPermissionHintsDto final {
    bool canManageMembers = false;
    bool canUpdateMemberRoles = false;
    bool canUpdateMemberNicknames = false;
    bool canCreateInvite = false;
    bool canLeave = false; // read, not kept

    static MemberPermissionHintsDto fromJson(const Json &json);
    [[nodiscard]] IslandMemberPermissionHints toDomain() const;
};

struct MyIslandMembershipDto final {
    MemberDto membership;
    MemberPermissionHintsDto permissions;

    static MyIslandMembershipDto fromJson(const Json &json);
    [[nodiscard]] MyIslandMembership toDomain() const;
};

struct IslandMembersDto final {
    QList<MemberDto> members;
    std::optional<QString> nextCursor;

    static IslandMembersDto fromJson(const Json &json);
    [[nodiscard]] QList<IslandMember> toDomain() const;
};

// An edit answers with the whole member, which lets the caller replace its copy instead of
// patching fields.
struct IslandMemberUpdateResultDto final {
    MemberDto member;

    static IslandMemberUpdateResultDto fromJson(const Json &json);
    [[nodiscard]] IslandMember toDomain() const;
};
