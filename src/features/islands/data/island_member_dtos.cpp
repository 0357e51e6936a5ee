/*
 * Reads island members, their permissions and the caller's own membership from JSON, and maps them
 * to domain values. MemberDto is the core: it reads a nested user and item permissions, and the
 * membership, member list and update result readers build on it. Containers are checked for shape
 * first and throw FormatError, while many single fields fall back to defaults.
 */
#include "features/islands/data/island_member_dtos.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

namespace {

bool flag(const Json &object, std::string_view key)
{
    // A permission for which no boolean is found counts as not granted.
    return wire::optionalBool(wire::field(object, key)).value_or(false);
}

} // namespace

MemberUserDto MemberUserDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    MemberUserDto dto;
    // The id is accepted under either key name.
    dto.id = wire::requiredString(object, {"id", "userId"});
    // Falls back from displayName to name and then to the fixed text. Because value_or takes an
    // evaluated argument, name is read even when displayName is present.
    dto.displayName = wire::optionalString(wire::field(object, "displayName"))
                          .value_or(wire::optionalString(wire::field(object, "name")).value_or(QStringLiteral("岛民")));
    dto.avatarMediaId = wire::optionalTrimmedString(wire::field(object, "avatarMediaId"));
    return dto;
}

IslandMemberUser MemberUserDto::toDomain() const
{
    return {id, displayName, avatarMediaId};
}

MemberItemPermissionsDto MemberItemPermissionsDto::fromJson(const Json &json)
{
    MemberItemPermissionsDto dto;
    dto.canUpdateRole = flag(json, "canUpdateRole");
    dto.canUpdateNickname = flag(json, "canUpdateNickname");
    return dto;
}

IslandMemberItemPermissions MemberItemPermissionsDto::toDomain() const
{
    // Positional initialisation: the order must match the fields of the domain struct, since two
    // swapped bools would compile unnoticed.
    return {canUpdateRole, canUpdateNickname};
}

MemberDto MemberDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    MemberDto dto;
    dto.id = wire::requiredString(object, {"id", "memberId"});
    dto.user = MemberUserDto::fromJson(wire::field(object, "user"));
    // A member without role or status is read as MEMBER and ACTIVE, so these defaults cannot be
    // told apart from values that were sent.
    dto.role = wire::optionalString(wire::field(object, "role")).value_or(QStringLiteral("MEMBER"));
    dto.status = wire::optionalString(wire::field(object, "status")).value_or(QStringLiteral("ACTIVE"));
    dto.nickname = wire::optionalTrimmedString(wire::field(object, "nickname"));
    dto.joinedAt = wire::requiredDateTime(object, {"joinedAt"});
    dto.lastActiveAt = wire::optionalDateTime(wire::field(object, "lastActiveAt"));
    dto.voiceRoomId = wire::optionalTrimmedString(wire::field(object, "voiceRoomId"));
    dto.permissions = MemberItemPermissionsDto::fromJson(wire::field(object, "permissions"));
    return dto;
}

IslandMember MemberDto::toDomain() const
{
    IslandMember member;
    member.id = id;
    member.user = user.toDomain();
    member.role = role;
    member.status = status;
    member.nickname = nickname;
    member.lastActiveAt = lastActiveAt;
    member.voiceRoomId = voiceRoomId;
    member.permissions = permissions.toDomain();
    return member;
}

MemberPermissionHintsDto MemberPermissionHintsDto::fromJson(const Json &json)
{
    MemberPermissionHintsDto dto;
    dto.canManageMembers = flag(json, "canManageMembers");
    dto.canUpdateMemberRoles = flag(json, "canUpdateMemberRoles");
    dto.canUpdateMemberNicknames = flag(json, "canUpdateMemberNicknames");
    dto.canCreateInvite = flag(json, "canCreateInvite");
    dto.canLeave = flag(json, "canLeave");
    return dto;
}

IslandMemberPermissionHints MemberPermissionHintsDto::toDomain() const
{
    // Four flags are passed on by position, in the order of the domain struct; canLeave is read
    // but remains in the DTO.
    return {canManageMembers, canUpdateMemberRoles, canUpdateMemberNicknames, canCreateInvite};
}

MyIslandMembershipDto MyIslandMembershipDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    const Json &membership = wire::field(object, "membership");
    const Json &permissions = wire::field(object, "permissions");
    // Both parts have to be objects before either is read. An empty permissions object passes and
    // gives flags that are all false, whereas a missing one is an error.
    if (!membership.is_object() || !permissions.is_object())
        throw FormatError("Missing membership or permissions.");
    return {MemberDto::fromJson(membership), MemberPermissionHintsDto::fromJson(permissions)};
}

MyIslandMembership MyIslandMembershipDto::toDomain() const
{
    return {membership.toDomain(), permissions.toDomain()};
}

IslandMembersDto IslandMembersDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    const Json &members = wire::field(object, "members");
    // An empty array is a valid page without members; a missing or non-array value throws.
    if (!members.is_array())
        throw FormatError("Missing members list.");
    IslandMembersDto dto;
    dto.members.reserve(static_cast<qsizetype>(members.size()));
    // An exception from one member fails the whole page, so a partial list is never returned.
    for (const Json &member : members)
        dto.members.append(MemberDto::fromJson(member));
    const Json &cursor = wire::field(object, "nextCursor");
    // A string such as "abc" is kept untrimmed, null leaves the cursor unset, and any other type,
    // such as the number 5, throws.
    if (cursor.is_string()) {
        // An empty cursor would ask for the first page again: it ends paging like null.
        if (!cursor.get_ref<const std::string &>().empty())
            dto.nextCursor = QString::fromStdString(cursor.get<std::string>());
    }
    else if (!cursor.is_null())
        throw FormatError("Invalid nextCursor.");
    return dto;
}

// Returns the members alone. A caller that wants the next page must read nextCursor from the DTO.
QList<IslandMember> IslandMembersDto::toDomain() const
{
    QList<IslandMember> list;
    list.reserve(members.size());
    for (const MemberDto &member : members)
        list.append(member.toDomain());
    return list;
}

IslandMemberUpdateResultDto IslandMemberUpdateResultDto::fromJson(const Json &json)
{
    const Json &member = wire::field(wire::asMap(json), "member");
    // Checked here so that an absent member gives this message and not one about a missing member
    // field.
    if (!member.is_object())
        throw FormatError("Missing updated member.");
    return {MemberDto::fromJson(member)};
}

IslandMember IslandMemberUpdateResultDto::toDomain() const
{
    return member.toDomain();
}
