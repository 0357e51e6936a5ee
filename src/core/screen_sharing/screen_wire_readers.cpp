/*
 * Reads single fields out of decoded JSON and turns anything unfit into a FormatError. The typed
 * readers fetch their value through screenField, which answers null for an absent member, so
 * missing and wrongly typed fields fail the same way in invalidScreenField. screenDate builds on
 * screenString and so inherits its length limits.
 */
#include "core/screen_sharing/screen_wire_readers.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_reader.h"
#include "shared/text/utf16.h"
#include "shared/time/iso_date_time.h"

#include <limits>
#include <optional>

std::optional<std::int64_t> screenIntegerValue(const Json &value)
{
    return jsonInteger(value);
}

void invalidScreenField(std::string_view key)
{
    throw FormatError("Invalid screen-sharing " + std::string(key) + ".");
}

const Json &screenField(const Json &map, std::string_view key)
{
    // Static, so that the returned reference stays valid after the call. A found member is
    // returned by reference into the map, which must outlive it.
    static const Json absent;
    if (!map.is_object()) {
        return absent;
    }
    const auto found = map.find(key);
    return found == map.end() ? absent : *found;
}

const Json &screenMap(const Json &value)
{
    if (!value.is_object()) {
        throw FormatError("Expected screen-sharing object.");
    }
    return value;
}

QString screenString(const Json &map, std::string_view key, int max)
{
    const Json &value = screenField(map, key);
    if (!value.is_string()) {
        invalidScreenField(key);
    }
    const auto &text = value.get_ref<const std::string &>();
    // Counts UTF-16 units, not bytes: an emoji of four UTF-8 bytes counts as 2.
    const qsizetype length = utf16::length(text);
    if (length < 1 || length > max) {
        invalidScreenField(key);
    }
    return utf16::fromUtf8(text);
}

std::int64_t screenInt(const Json &map, std::string_view key, std::int64_t min, std::int64_t max)
{
    const auto number = screenIntegerValue(screenField(map, key));
    if (!number || *number < min || *number > max) {
        invalidScreenField(key);
    }
    return *number;
}

QDateTime screenDate(const Json &map, std::string_view key)
{
    const QString text = screenString(map, key);
    const auto parsed = parseIsoDateTimeText(utf16::toUtf8(text));
    if (!parsed || !parsed->hasTime || !parsed->hasZone()) {
        invalidScreenField(key);
    }
    const auto micros = parsed->instant.time_since_epoch().count();
    // Rounds down on both sides of the epoch, where plain division would round towards zero: 1500
    // µs gives 1 ms, -1500 µs gives -(2499 / 1000) = -2 ms.
    const qint64 millis = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC);
}

bool screenHas(const Json &map, std::string_view key)
{
    return !screenField(map, key).is_null();
}

bool screenIntegerIs(const Json &value, std::int64_t expected)
{
    const auto number = screenIntegerValue(value);
    return number && *number == expected;
}

std::string screenIsoText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs).toStdString();
}
