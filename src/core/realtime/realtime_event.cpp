/*
 * Turns a JSON envelope into a typed event. An envelope without a name, an event id or a readable
 * date is rejected with FormatError, while a missing or unusable island id, revision or scene
 * version only leaves its field empty. The shape and the name are checked first, then the meta
 * fields are searched for in the envelope and in its meta object. Null members count as absent.
 */
#include "core/realtime/realtime_event.h"

#include "shared/errors/format_error.h"

#include <QDateTime>

#include <cmath>
#include <limits>

namespace {

const Json *present(const Json &object, const char *key)
{
    // The result points into the given object, so it is valid only while that object lives
    // unchanged.
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

QString trimmedText(const Json &value)
{
    return QString::fromStdString(value.get<std::string>()).trimmed();
}

bool parsesAsDateTime(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs).isValid() ||
           QDateTime::fromString(text, Qt::ISODate).isValid();
}

void requireDate(const Json &envelope, const Json &meta)
{
    const Json *date = present(envelope, "occurredAt");
    // The first value that is not null decides, in the order envelope occurredAt, envelope
    // createdAt, meta occurredAt, meta createdAt. A malformed date found early is therefore not
    // rescued by a good one further on.
    for (const auto &[object, key] : {std::pair{&envelope, "createdAt"}, std::pair{&meta, "occurredAt"},
                                      std::pair{&meta, "createdAt"}}) {
        if (date) {
            break;
        }
        date = present(*object, key);
    }
    if (!date || !date->is_string() || date->get<std::string>().empty() || !parsesAsDateTime(trimmedText(*date))) {
        throw FormatError("Missing required realtime date: occurredAt");
    }
}

std::optional<std::int64_t> integerOf(const Json &value)
{
    // The unsigned case must come first, because is_number_integer() also holds for unsigned
    // values; a number above the signed maximum would then skip the range check.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // Fractions are cut towards zero, so 7.9 gives 7 and -7.9 gives -7. The lower bound -2^63
        // is itself allowed.
        const double number = std::trunc(value.get<double>());
        // 2^63 itself is out of range; everything strictly inside converts exactly after trunc.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(number) || number >= limit || number < -limit) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::optional<std::int64_t> firstInteger(const Json &envelope, const Json &meta, const char *key)
{
    for (const Json *object : {&envelope, &meta}) {
        if (const Json *value = present(*object, key)) {
            // An unusable value does not end the search: a revision of "5" as text in the envelope
            // and 6 in the meta gives 6.
            if (auto number = integerOf(*value)) {
                return number;
            }
        }
    }
    return std::nullopt;
}

} // namespace

RealtimeEventMeta RealtimeEventMeta::fromEnvelope(const Json &envelope, const Json &meta)
{
    requireDate(envelope, meta);

    RealtimeEventMeta result;
    const Json *eventId = present(envelope, "eventId");
    // The meta is consulted only when the envelope has no id or a null one; a blank id in the
    // envelope is an error even if the meta holds a good one.
    if (!eventId) {
        eventId = present(meta, "eventId");
    }
    if (!eventId || !eventId->is_string() || trimmedText(*eventId).isEmpty()) {
        throw FormatError("Missing required realtime string: eventId");
    }
    result.eventId = trimmedText(*eventId);

    for (const Json *object : {&envelope, &meta}) {
        const Json *islandId = present(*object, "islandId");
        // Unlike the event id, a blank or non-text island id in the envelope falls through to the
        // meta.
        if (islandId && islandId->is_string() && !trimmedText(*islandId).isEmpty()) {
            result.islandId = trimmedText(*islandId);
            break;
        }
    }
    result.revision = firstInteger(envelope, meta, "revision");
    result.sceneVersion = firstInteger(envelope, meta, "sceneVersion");
    return result;
}

RealtimeEvent RealtimeEvent::fromJson(const Json &envelope)
{
    if (!envelope.is_object()) {
        throw FormatError("Expected realtime JSON object.");
    }
    // Static, so the reference below stays valid; with no meta, lookups in it simply find nothing.
    static const Json emptyMeta = Json::object();
    const Json *meta = present(envelope, "meta");
    if (meta && !meta->is_object()) {
        throw FormatError("Expected realtime JSON object.");
    }
    const Json &metaObject = meta ? *meta : emptyMeta;

    RealtimeEvent result;
    const Json *name = present(envelope, "event");
    if (!name || !name->is_string() || trimmedText(*name).isEmpty()) {
        throw FormatError("Missing required realtime string: event");
    }
    result.event = trimmedText(*name);
    // A null payload and an absent one both leave the field empty.
    if (const Json *data = present(envelope, "data")) {
        result.data = *data;
    }
    result.meta = RealtimeEventMeta::fromEnvelope(envelope, metaObject);
    return result;
}
