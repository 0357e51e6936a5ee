/*
 * Turns JSON objects into island summaries and memberships, trying alternative keys for some
 * fields. Most missing fields take a fixed default, but an island id is mandatory in both
 * conversions. The helpers return an optional or a fallback, so the order of keys and defaults is
 * decided where each field is filled.
 */
#include "shared/contracts/island_identity_json.h"

#include "shared/errors/format_error.h"
#include "shared/json/json_readers.h"

namespace {

// The first of the keys whose value is a non-empty string.
std::optional<QString> firstText(const Json &object, wire::Keys keys)
{
    for (const std::string_view key : keys) {
        if (auto text = wire::optionalString(wire::field(object, key)))
            return text;
    }
    return std::nullopt;
}

std::int64_t count(const Json &object, std::string_view key, std::int64_t fallback)
{
    // Only an absent result takes the fallback; a 0 that was read stays 0.
    return wire::optionalInt(wire::field(object, key)).value_or(fallback);
}

} // namespace

IslandSummary islandSummaryFromJson(const Json &object)
{
    return IslandSummary{
        .id = wire::requiredString(object, {"id", "islandId"}),
        .name = firstText(object, {"name", "title"}).value_or(QStringLiteral("常驻岛")),
        .memberCount = count(object, "memberCount", 1),
        .activeMemberCount = count(object, "activeMemberCount", 0),
        .interactionIntensity =
            wire::optionalDouble(wire::field(object, "interactionIntensity")).value_or(0.0),
        .buildingCount = count(object, "buildingCount", 0),
        .decorationCount = count(object, "decorationCount", 0),
        .hasActiveVoiceRoom =
            wire::optionalBool(wire::field(object, "hasActiveVoiceRoom")).value_or(false),
        .source = IslandSummarySource::api,
    };
}

IslandMembership islandMembershipFromJson(const Json &membership, const Json &island)
{
    // The membership's own "id" is not tried here because it names the membership. For example,
    // {"id": "m1"} with island {"id": "i7"} gives membership m1 on island i7.
    std::optional<QString> islandId = firstText(membership, {"islandId"});
    if (!islandId)
        islandId = firstText(island, {"id", "islandId"});
    // Both uses of *islandId below rely on this check.
    if (!islandId)
        throw FormatError("Missing membership islandId.");

    // Kept optional so that an explicit false here is not overridden by a true under "default".
    std::optional<bool> isDefault = wire::optionalBool(wire::field(membership, "isDefault"));
    if (!isDefault)
        isDefault = wire::optionalBool(wire::field(membership, "default"));

    return IslandMembership{
        .membershipId = firstText(membership, {"id", "membershipId"}).value_or(*islandId),
        .islandId = *islandId,
        .role = firstText(membership, {"role"}).value_or(QStringLiteral("MEMBER")),
        .status = firstText(membership, {"status"}).value_or(QStringLiteral("ACTIVE")),
        .isDefault = isDefault.value_or(false),
    };
}
