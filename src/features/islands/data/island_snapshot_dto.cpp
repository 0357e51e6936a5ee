#include "features/islands/data/island_snapshot_dto.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_reader.h"
#include "shared/json/json_readers.h"

#include <cmath>
#include <limits>

namespace {

// Accepts integers, negative ones included, and rounds fractions: 2.5 becomes 3 and -2.5 becomes
// -3. Other types throw.
std::int64_t requiredRevision(const Json &value)
{
    if (value.is_number_integer()) {
        // is_number_integer is also true for unsigned values, so those above the signed maximum
        // must be refused before the conversion below.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            throw FormatError("Missing island snapshot revision.");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double rounded = std::round(value.get<double>()); // halves away from zero
        // Refuses what does not fit: converting 1e300 would be undefined behaviour.
        if (!std::isfinite(rounded) || rounded < -9.2e18 || rounded > 9.2e18)
            throw FormatError("Missing island snapshot revision.");
        return static_cast<std::int64_t>(rounded);
    }
    throw FormatError("Missing island snapshot revision.");
}

// Stricter than the revision: 4 is accepted, but -1, 4.0 and an explicit null throw. Only an
// absent key means that there is no version.
std::optional<std::int64_t> snapshotSceneVersion(const Json &object)
{
    if (!object.contains("sceneVersion"))
        return std::nullopt;
    const Json &value = object.at("sceneVersion");
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    // Covers non-negative values held as signed integers, which the unsigned branch above does not
    // match.
    if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() >= 0)
        return value.get<std::int64_t>();
    throw FormatError("Invalid island snapshot scene version.");
}

// Dto needs a static fromJson. One that throws ends the loop, and the items read so far are
// discarded.
template <typename Dto>
QList<Dto> objectList(const Json &object, std::string_view key)
{
    QList<Dto> items;
    for (const Json *element : requiredObjectList(object, key))
        items.append(Dto::fromJson(*element));
    return items;
}

template <typename Dto>
auto mapped(const QList<Dto> &items)
{
    QList<decltype(items.front().toDomain())> values;
    values.reserve(items.size());
    for (const Dto &item : items)
        values.append(item.toDomain());
    return values;
}

std::optional<QString> nonEmptyText(const Json &object, std::string_view key)
{
    const Json &value = wire::field(object, key);
    // The type test must come first, because get_ref throws on a value that is not a string. Text
    // is not trimmed, so a single space counts as non-empty.
    if (!value.is_string() || value.get_ref<const std::string &>().empty())
        return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

IslandSnapshotVisualStateDto IslandSnapshotVisualStateDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    IslandSnapshotVisualStateDto dto;
    dto.buildings.buildings = objectList<IslandBuildingDto>(object, "buildings");
    dto.decorations.decorations = objectList<IslandDecorationDto>(object, "decorations");
    return dto;
}

// Keeps just the entries that are online and complete. Given one complete online entry, one
// offline and one online without userId, the result has one element. A value that is not an array
// gives an empty list instead of an error.
QList<IslandMemberPresence> readPositiveIslandPresence(const Json &value)
{
    QList<IslandMemberPresence> entries;
    if (!value.is_array())
        return entries;
    for (const Json &entry : value) {
        if (!entry.is_object() || !jsonTextEquals(wire::field(entry, "presence"), "online"))
            continue;
        const auto islandId = nonEmptyText(entry, "islandId");
        const auto memberId = nonEmptyText(entry, "memberId");
        const auto userId = nonEmptyText(entry, "userId");
        const auto lastActiveAt = wire::optionalDateTime(wire::field(entry, "lastActiveAt"));
        if (!islandId || !memberId || !userId || !lastActiveAt)
            continue;
        const Json &source = wire::field(entry, "presenceSource");
        std::optional<QString> presenceSource;
        // The source is optional: a missing or non-string value leaves it unset and the entry is
        // still kept.
        if (source.is_string())
            presenceSource = QString::fromStdString(source.get<std::string>());
        entries.append({*islandId, *memberId, *userId, *lastActiveAt, presenceSource, std::nullopt});
    }
    return entries;
}

IslandSnapshotDto IslandSnapshotDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    const Json &visualState = wire::asMap(wire::field(object, "visualState"));
    IslandSnapshotDto dto;
    const Json &presence = wire::field(object, "presence");
    dto.presence = readPositiveIslandPresence(presence);
    // Set for an empty array too, which separates "nobody online" from a snapshot that brought no
    // presence list. The time comes from the local clock, in UTC.
    if (presence.is_array())
        dto.presenceFetchedAt = QDateTime::currentDateTimeUtc();
    dto.revision = requiredRevision(wire::field(object, "revision"));
    dto.sceneVersion = snapshotSceneVersion(object);
    // Uses the same member reader as the members list, so the required fields of a member apply
    // here as well.
    dto.membership = MemberDto::fromJson(wire::asMap(wire::field(object, "membership")));
    dto.permissions = MemberPermissionHintsDto::fromJson(wire::asMap(wire::field(object, "permissions")));
    dto.members = objectList<MemberDto>(object, "members");
    dto.visualState = IslandSnapshotVisualStateDto::fromJson(visualState);
    dto.voiceRooms = objectList<VoiceRoomDto>(object, "voiceRooms");
    dto.voiceBubbles = objectList<VoiceBubbleDto>(object, "voiceBubbles");
    dto.activities = objectList<IslandActivityDto>(object, "activities");
    return dto;
}

IslandSnapshot IslandSnapshotDto::toDomain() const
{
    IslandSnapshot snapshot;
    snapshot.revision = revision;
    snapshot.sceneVersion = sceneVersion;
    // The two DTO fields are joined into one domain value here; presence and its time are copied
    // unchanged, being domain values already.
    snapshot.membership = MyIslandMembership{membership.toDomain(), permissions.toDomain()};
    snapshot.members = mapped(members);
    snapshot.visualState = visualState.toDomain();
    snapshot.voiceRooms = mapped(voiceRooms);
    snapshot.voiceBubbles = mapped(voiceBubbles);
    snapshot.activities = mapped(activities);
    snapshot.presence = presence;
    snapshot.presenceFetchedAt = presenceFetchedAt;
    return snapshot;
}
