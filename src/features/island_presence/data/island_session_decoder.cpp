/*
 * Turns JSON payloads into typed transport messages, all or nothing. The four public readers check
 * the outer object with record() and pass its fields to small readers that either return a checked
 * value or call reject(). The transport generation does not come from the payload: it is copied
 * into the result so that the receiver can tell which socket a message belongs to. isFailureCode()
 * stands apart and answers with a bool instead of throwing.
 */
#include "features/island_presence/data/island_session_decoder.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"
#include "shared/text/utf16.h"

#include <QSet>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string_view>

namespace IslandSessionDecoder {
namespace {

[[noreturn]] void reject()
{
    throw FormatError("island session payload rejected");
}

// Equal size plus the presence of each listed key proves an exact match, because object keys are
// unique; an extra key fails on size alone. The listed keys must be distinct. The result refers to
// the argument, which must outlive it.
const Json &record(const Json &value, std::initializer_list<std::string_view> keys)
{
    if (!value.is_object() || value.size() != keys.size()) {
        reject();
    }
    for (const std::string_view key : keys) {
        if (!value.contains(key)) {
            reject();
        }
    }
    return value;
}

// Both ends of the range are allowed, and integers pass too, so 0 and 1 are valid. The finite
// check is needed because NaN would slip through both comparisons.
double coordinate(const Json &value)
{
    if (!value.is_number()) {
        reject();
    }
    const double number = value.get<double>();
    if (!std::isfinite(number) || number < 0.0 || number > 1.0) {
        reject();
    }
    return number;
}

IslandCoPresencePoint point(const Json &value)
{
    const Json &object = record(value, {"x", "y"});
    return IslandCoPresencePoint{coordinate(object.at("x")), coordinate(object.at("y"))};
}

QString text(const Json &value)
{
    if (!value.is_string()) {
        reject();
    }
    const auto &utf8 = value.get_ref<const std::string &>();
    const qsizetype length = utf16::length(utf8);
    if (length < 1 || length > 256 || !utf16::isValidUtf8(utf8)) {
        reject();
    }
    return utf16::fromUtf8(utf8);
}

// The text must end in a capital Z, so a time with an offset such as +02:00 is refused before it
// is parsed.
QDateTime time(const Json &value)
{
    if (!value.is_string()) {
        reject();
    }
    const auto &utf8 = value.get_ref<const std::string &>();
    if (utf8.empty() || utf8.back() != 'Z') {
        reject();
    }
    auto parsed = wire::parseIsoDateTime(utf8);
    if (!parsed) {
        reject();
    }
    return parsed->toUTC();
}

bool boolean(const Json &value)
{
    if (!value.is_boolean()) {
        reject();
    }
    return value.get<bool>();
}

// The JSON parser stores non-negative integers as unsigned, so parsed revisions take the first
// branch, where a value above 9223372036854775807 is refused because the cast would wrap it
// negative. The second branch serves signed values, and there a negative number or a fraction is
// refused, as is 3.0, which is stored as a float.
qint64 revision(const Json &value)
{
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            reject();
        }
        return static_cast<qint64>(number);
    }
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0) {
        reject();
    }
    return value.get<std::int64_t>();
}

IslandCoPresenceMember member(const Json &value)
{
    static const std::initializer_list<std::string_view> keys{"userId", "displayName", "status", "updatedAt",
                                                              "position"};
    // A missing position is legal, but record() wants an exact key set. The object is therefore
    // copied and given a null position, so that absent and null both end as an empty position. The
    // copy is declared out here because the object reference below points into it.
    Json withPosition;
    const Json *source = &value;
    if (value.is_object() && !value.contains("position")) {
        withPosition = value;
        withPosition["position"] = nullptr;
        source = &withPosition;
    }
    const Json &object = record(*source, keys);
    const QString status = text(object.at("status"));
    IslandCoPresenceMember result;
    if (status == QLatin1String("online")) {
        result.status = IslandCoPresenceMemberStatus::online;
    } else if (status == QLatin1String("offline")) {
        result.status = IslandCoPresenceMemberStatus::offline;
    } else {
        // Status values are a closed set, so an unknown one rejects the whole payload.
        reject();
    }
    result.userId = text(object.at("userId"));
    result.displayName = text(object.at("displayName"));
    result.updatedAt = time(object.at("updatedAt"));
    if (const Json &position = object.at("position"); !position.is_null()) {
        result.position = point(position);
    }
    return result;
}

} // namespace

IslandSessionTransportSnapshot snapshot(const Json &payload, quint64 transportGeneration)
{
    const Json &object = record(payload, {"islandId", "members", "self"});
    IslandSessionTransportSnapshot result;
    result.transportGeneration = transportGeneration;
    result.islandId = text(object.at("islandId"));
    const Json &members = object.at("members");
    // The size is checked before the reserve and the loop, so an oversized list costs no
    // allocation or decoding here.
    if (!members.is_array() || members.size() > static_cast<std::size_t>(kMaxSnapshotMembers)) {
        reject();
    }
    QSet<QString> seen;
    result.members.reserve(static_cast<qsizetype>(members.size()));
    for (const Json &entry : members) {
        IslandCoPresenceMember decoded = member(entry);
        // User ids must be unique within a snapshot. A repeated id, like a single malformed
        // member, discards the whole snapshot and not just that entry.
        if (seen.contains(decoded.userId)) {
            reject();
        }
        seen.insert(decoded.userId);
        result.members.append(std::move(decoded));
    }
    const Json &self = record(object.at("self"), {"canControl", "controlRevision"});
    result.canControl = boolean(self.at("canControl"));
    result.controlRevision = revision(self.at("controlRevision"));
    return result;
}

IslandSessionTransportMemberUpdated memberUpdated(const Json &payload, quint64 transportGeneration)
{
    const Json &object = record(payload, {"islandId", "member"});
    IslandSessionTransportMemberUpdated result;
    result.transportGeneration = transportGeneration;
    result.islandId = text(object.at("islandId"));
    result.member = member(object.at("member"));
    return result;
}

IslandSessionTransportAvatarMoved avatarMoved(const Json &payload, quint64 transportGeneration)
{
    const Json &object = record(payload, {"islandId", "userId", "position", "occurredAt"});
    IslandSessionTransportAvatarMoved result;
    result.transportGeneration = transportGeneration;
    result.islandId = text(object.at("islandId"));
    result.userId = text(object.at("userId"));
    result.position = point(object.at("position"));
    result.occurredAt = time(object.at("occurredAt"));
    return result;
}

IslandSessionTransportControlUpdated controlUpdated(const Json &payload, quint64 transportGeneration)
{
    const Json &object = record(payload, {"islandId", "canControl", "controlRevision"});
    IslandSessionTransportControlUpdated result;
    result.transportGeneration = transportGeneration;
    result.islandId = text(object.at("islandId"));
    result.canControl = boolean(object.at("canControl"));
    result.controlRevision = revision(object.at("controlRevision"));
    return result;
}

bool isFailureCode(const Json &value)
{
    if (!value.is_string()) {
        return false;
    }
    const auto &code = value.get_ref<const std::string &>();
    // The length test comes first because front() needs a non-empty string. For example NOT_FOUND
    // passes, while AB is too short and 1AB starts with a digit.
    if (code.size() < 3 || code.size() > 64 || code.front() < 'A' || code.front() > 'Z') {
        return false;
    }
    for (const char c : code) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

} // namespace IslandSessionDecoder
