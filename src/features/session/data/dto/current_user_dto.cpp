/*
 * Turns the session endpoints' JSON into the user and developer sign-in DTOs, and the user DTO
 * into its domain entity. Parsing first settles which object holds the user, then reads each value
 * from a ranked list of keys, so that several answer shapes end in the same fields. A missing user
 * id, island id or token, or an island id outside the safe alphabet, makes parsing throw, while
 * optional values fall back to defaults.
 */
#include "features/session/data/dto/current_user_dto.h"

#include "shared/errors/format_error.h"
#include "shared/json/json_readers.h"
#include "shared/text/whole_text_pattern.h"


namespace {

// Island and media ids go into routes and request paths. The user's own id goes into neither: any
// non-empty string is accepted for it.
bool isSafeId(const QString &id)
{
    // The quantifier refuses an empty id and one of 129 characters. Slashes, dots and percent
    // signs are outside the class, so an id cannot add a path segment or an escape to a route.
    static const WholeTextPattern pattern(u"[A-Za-z0-9_-]{1,128}");
    return pattern.matches(id);
}

// Hands the id back so that the check can sit inside an assignment. The error names the kind of id
// but leaves out the rejected value.
QString requireSafeId(QString id, const char *what)
{
    if (!isSafeId(id)) {
        throw FormatError(std::string("Invalid ") + what + " id.");
    }
    return id;
}

// A nested value that is not an object counts as absent.
const Json *nestedMap(const Json &object, std::string_view key)
{
    return wire::optionalMap(wire::field(object, key));
}

// The order of the keys is their priority: a key that yields no string is passed over for the next
// one.
std::optional<QString> firstString(const Json &object, wire::Keys keys)
{
    for (const auto key : keys) {
        if (auto value = wire::optionalString(wire::field(object, key))) {
            return value;
        }
    }
    return std::nullopt;
}

// Pairs each key with its own object and skips null objects, so callers can pass the result of
// nestedMap without checking it.
std::optional<QString> firstStringOf(std::initializer_list<std::pair<const Json *, std::string_view>> candidates)
{
    for (const auto &[object, key] : candidates) {
        if (object) {
            if (auto value = wire::optionalString(wire::field(*object, key))) {
                return value;
            }
        }
    }
    return std::nullopt;
}

// Only the id is mandatory. An object holding just "id": "a1" becomes an island with the default
// name, one member, one active member and no buildings.
IslandSummary summaryFromJson(const Json &object)
{
    IslandSummary summary;
    summary.id = requireSafeId(wire::requiredString(object, {"id", "islandId"}), "island");
    summary.name = firstString(object, {"name", "title"}).value_or(QStringLiteral("常驻岛"));
    summary.memberCount = wire::optionalInt(wire::field(object, "memberCount")).value_or(1);
    summary.activeMemberCount = wire::optionalInt(wire::field(object, "activeMemberCount")).value_or(1);
    summary.interactionIntensity = wire::optionalDouble(wire::field(object, "interactionIntensity")).value_or(0);
    summary.buildingCount = wire::optionalInt(wire::field(object, "buildingCount")).value_or(0);
    summary.decorationCount = wire::optionalInt(wire::field(object, "decorationCount")).value_or(0);
    summary.hasActiveVoiceRoom = wire::optionalBool(wire::field(object, "hasActiveVoiceRoom")).value_or(false);
    summary.source = IslandSummarySource::api;
    return summary;
}

IslandSummary summaryFromId(QString id, std::optional<QString> name)
{
    IslandSummary summary;
    summary.id = requireSafeId(std::move(id), "island");
    summary.name = name.value_or(QStringLiteral("常驻岛"));
    summary.memberCount = 1;
    summary.activeMemberCount = 1;
    // Marks the counts as placeholders, not figures the service sent.
    summary.source = IslandSummarySource::apiMinimum;
    return summary;
}

// Access has to be granted explicitly: without the object, or without a usable "canAccess", it is
// refused.
CurrentUserOpsAccess opsFromJson(const Json *object)
{
    if (!object) {
        return CurrentUserOpsAccess::none();
    }
    CurrentUserOpsAccess ops;
    ops.canAccess = wire::optionalBool(wire::field(*object, "canAccess")).value_or(false);
    ops.role = wire::optionalString(wire::field(*object, "role"));
    return ops;
}

std::optional<IslandSummary> defaultIslandFrom(const Json &data, const Json &user)
{
    if (const Json *island = nestedMap(data, "defaultIsland")) {
        return summaryFromJson(*island);
    }
    if (const Json *island = nestedMap(data, "defaultIslandSummary")) {
        return summaryFromJson(*island);
    }
    // A key that is present without an object, such as null, is an explicit "no island" and stops
    // the search. With "defaultIsland": null and "defaultIslandId": "a1" the result is empty, and
    // the id is not used.
    if (data.contains("defaultIsland") || data.contains("defaultIslandSummary")) {
        return std::nullopt;
    }
    auto id = firstStringOf({{&data, "defaultIslandId"}, {&user, "defaultIslandId"}});
    if (!id) {
        return std::nullopt;
    }
    // The name is looked up separately from the id, so the id may come from the top level and the
    // name from the user object.
    return summaryFromId(std::move(*id), firstStringOf({{&data, "defaultIslandName"}, {&user, "defaultIslandName"}}));
}

} // namespace

CurrentUserDto CurrentUserDto::fromJson(const Json &json)
{
    const Json &data = wire::asMap(json);
    const Json *nested = nestedMap(data, "user");
    const Json &user = nested ? *nested : data;

    CurrentUserDto dto;
    dto.id = wire::requiredString(user, {"id", "userId"});
    dto.displayName = firstString(user, {"displayName", "name", "nickname"}).value_or(CurrentUser::defaultDisplayName());
    // An avatar id that could not be fetched safely counts as none: the generated avatar is shown.
    dto.avatarMediaId = wire::optionalString(wire::field(user, "avatarMediaId"));
    if (dto.avatarMediaId && !isSafeId(*dto.avatarMediaId)) {
        dto.avatarMediaId.reset();
    }
    const Json *ops = nestedMap(user, "ops");
    // Ops inside the user object win over ops beside it.
    dto.ops = opsFromJson(ops ? ops : nestedMap(data, "ops"));
    dto.defaultIsland = defaultIslandFrom(data, user);
    return dto;
}

CurrentUser CurrentUserDto::toDomain() const
{
    return CurrentUser{id, displayName, avatarMediaId, defaultIsland, ops};
}

DevLoginResponseDto DevLoginResponseDto::fromJson(const Json &json)
{
    const Json &data = wire::asMap(json);
    const Json *session = nestedMap(data, "session");
    // Top-level keys come before those under "session": with "token": "t1" at the top and
    // "accessToken": "t2" in the session, t1 is taken.
    auto token = firstStringOf({{&data, "accessToken"}, {&data, "token"}, {session, "accessToken"}, {session, "token"}});
    if (!token) {
        throw FormatError("Missing dev login access token.");
    }
    return DevLoginResponseDto{std::move(*token)};
}
