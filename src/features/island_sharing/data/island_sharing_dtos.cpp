/*
 * Checks the JSON of the sharing endpoints and builds the domain values from it. The readers nest:
 * preview uses target and modes, while acceptResult uses connection and the shared island readers.
 * Some keys are read and discarded, so that a malformed value is rejected although the app does
 * not keep it. Identifying strings are required, while counts, the voice room flag and display
 * texts fall back to a default or to none.
 */
#include "features/island_sharing/data/island_sharing_dtos.h"

#include "shared/contracts/island_identity_json.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

namespace IslandSharingDtos {

namespace {

// A key without a value gives the fallback, which is 0 unless the caller passes another.
std::int64_t count(const Json &object, std::string_view key, std::int64_t fallback = 0)
{
    return wire::optionalInt(wire::field(object, key)).value_or(fallback);
}

// The result is a reference, so the parent must stay alive as long as it is used.
const Json &object(const Json &parent, std::string_view key)
{
    return wire::asMap(wire::field(parent, key));
}

// Validated and dropped: the link's validity window and use counts.
void readLimits(const Json &json)
{
    (void)wire::optionalDateTime(wire::field(json, "expiresAt"));
    (void)count(json, "maxUses");
    (void)count(json, "useCount");
}

} // namespace

QList<IslandShareMode> modes(const Json &value)
{
    if (!value.is_array())
        return {IslandShareMode::visitor};
    QList<IslandShareMode> list;
    // Elements that are not strings are skipped and unknown text reads as visitor: ["CONNECT", 7,
    // "connect", "OTHER"] gives connect, visitor. An empty array gives an empty list; the visitor
    // fallback above is only for a value that is no array.
    for (const Json &entry : value) {
        if (!entry.is_string())
            continue;
        const IslandShareMode mode = islandShareModeFromApiValue(QString::fromStdString(entry.get<std::string>()));
        if (!list.contains(mode))
            list.append(mode);
    }
    return list;
}

IslandShareLink shareLink(const Json &json)
{
    const Json &link = wire::asMap(json);
    IslandShareLink result;
    result.code = wire::requiredString(link, {"code"});
    (void)wire::requiredString(link, {"id"});
    result.islandId = wire::requiredString(link, {"islandId"});
    result.allowedModes = modes(wire::field(link, "allowedModes"));
    readLimits(link);
    return result;
}

IslandShareTarget target(const Json &json)
{
    const Json &island = wire::asMap(json);
    IslandShareTarget result;
    result.id = wire::requiredString(island, {"id"});
    (void)wire::requiredString(island, {"slug"});
    result.name = wire::optionalString(wire::field(island, "name")).value_or(QStringLiteral("常驻岛"));
    if (const auto description = wire::optionalString(wire::field(island, "description"))) {
        // A description of nothing but whitespace counts as none.
        const QString trimmed = description->trimmed();
        if (!trimmed.isEmpty())
            result.description = trimmed;
    }
    result.memberCount = count(island, "memberCount");
    result.activeMemberCount = count(island, "activeMemberCount");
    result.buildingCount = count(island, "buildingCount");
    result.decorationCount = count(island, "decorationCount");
    result.hasActiveVoiceRoom = wire::optionalBool(wire::field(island, "hasActiveVoiceRoom")).value_or(false);
    return result;
}

IslandShareLinkPreview preview(const Json &json)
{
    const Json &link = wire::asMap(json);
    (void)wire::requiredString(link, {"code"});
    IslandShareLinkPreview result;
    result.allowedModes = modes(wire::field(link, "allowedModes"));
    result.target = target(object(link, "targetIsland"));
    readLimits(link);
    return result;
}

// Nothing is stored: returning at all means that the connection's id and both island ids were
// present.
IslandConnection connection(const Json &json)
{
    const Json &value = wire::asMap(json);
    (void)wire::requiredString(value, {"id"});
    (void)wire::requiredString(value, {"sourceIslandId"});
    (void)wire::requiredString(value, {"targetIslandId"});
    (void)wire::optionalDateTime(wire::field(value, "createdAt"));
    return {};
}

IslandShareAcceptResult acceptResult(const Json &json)
{
    const Json &data = wire::asMap(json);
    const Json &island = object(data, "island");
    const Json &membership = object(data, "membership");
    IslandShareAcceptResult result{islandSummaryFromJson(island), islandMembershipFromJson(membership, island), std::nullopt};
    // Null or any other non-object means that no connection was made; an object must pass the
    // checks in connection, or the whole result fails.
    if (const Json &value = wire::field(data, "connection"); value.is_object())
        result.connection = connection(value);
    return result;
}

bool connectionStatus(const Json &json)
{
    // Absence is an error and not false, since false would tell the caller that the islands are
    // known to be unconnected.
    const auto connected = wire::optionalBool(wire::field(wire::asMap(json), "connected"));
    if (!connected)
        throw FormatError("Missing island connection status.");
    return *connected;
}

} // namespace IslandSharingDtos
