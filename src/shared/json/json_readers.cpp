/*
 * Turns members of parsed JSON into C++ and Qt values, accepting several alternative keys for one
 * value. The required functions run firstOf, which looks up each key through field and hands the
 * value to the matching optional function; when no key yields a result they throw FormatError
 * naming the keys. The optional functions report an unsuitable value as none, so a wrongly typed
 * member is passed over just like a missing one.
 */
#include "shared/json/json_readers.h"

#include "shared/errors/format_error.h"
#include "shared/json/json_reader.h"
#include "shared/text/utf16.h"
#include "shared/time/iso_date_time.h"

#include <QTimeZone>

#include <limits>
#include <string>

namespace wire {

namespace {

std::string joinedKeys(Keys keys)
{
    std::string joined;
    for (const std::string_view key : keys) {
        if (!joined.empty())
            joined += '/';
        joined += key;
    }
    return joined;
}

// The pointer borrows from value. An empty string counts as no value, which lets firstOf go on to
// the next key.
const std::string *nonEmptyString(const Json &value)
{
    if (!value.is_string())
        return nullptr;
    const auto &text = value.get_ref<const std::string &>();
    return text.empty() ? nullptr : &text;
}

template <typename Reader>
auto firstOf(const Json &object, Keys keys, Reader read) -> decltype(read(object))
{
    for (const std::string_view key : keys) {
        // The first usable value wins, not the first key present: for {"id": 7, "islandId": "a"},
        // requiredString over id and islandId returns "a".
        if (auto result = read(field(object, key)))
            return result;
    }
    return std::nullopt;
}

} // namespace

const Json &field(const Json &object, std::string_view key)
{
    // Static, so the returned reference stays valid after the call. Callers cannot tell an absent
    // key from an explicit null.
    static const Json absent;
    const Json *member = jsonMember(object, key);
    return member ? *member : absent;
}

const Json &asMap(const Json &value)
{
    if (!value.is_object())
        throw FormatError("Expected JSON object.");
    return value;
}

// Returns by value because a reference into a temporary argument would dangle.
Json asMap(Json &&value)
{
    if (!value.is_object())
        throw FormatError("Expected JSON object.");
    return std::move(value);
}

const Json *optionalMap(const Json &value)
{
    return value.is_object() ? &value : nullptr;
}

QString requiredString(const Json &object, Keys keys)
{
    if (auto text = firstOf(object, keys, optionalString))
        return *std::move(text);
    throw FormatError("Missing required string: " + joinedKeys(keys));
}

QDateTime requiredDateTime(const Json &object, Keys keys)
{
    if (auto date = firstOf(object, keys, optionalDateTime))
        return *std::move(date);
    throw FormatError("Missing required date: " + joinedKeys(keys));
}

std::int64_t requiredInt(const Json &object, Keys keys)
{
    if (const auto number = firstOf(object, keys, optionalInt))
        return *number;
    throw FormatError("Missing required int: " + joinedKeys(keys));
}

std::optional<QString> optionalString(const Json &value)
{
    if (const std::string *text = nonEmptyString(value))
        return utf16::fromUtf8(*text);
    return std::nullopt;
}

std::optional<QString> optionalTrimmedString(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    // Trimming comes before the emptiness test, so a string of spaces gives none here, while
    // optionalString returns it unchanged.
    QString text = utf16::fromUtf8(value.get_ref<const std::string &>()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QDateTime> optionalDateTime(const Json &value)
{
    if (const std::string *text = nonEmptyString(value))
        return parseIsoDateTime(*text);
    return std::nullopt;
}

std::optional<double> optionalDouble(const Json &value)
{
    if (!value.is_number())
        return std::nullopt;
    return value.get<double>();
}

std::optional<std::int64_t> optionalInt(const Json &value)
{
    return jsonInteger(value, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                       JsonIntegerForm::roundedReal);
}

std::optional<bool> optionalBool(const Json &value)
{
    return jsonBoolean(value);
}

std::optional<QDateTime> parseIsoDateTime(std::string_view text)
{
    const auto parsed = parseIsoDateTimeText(text);
    if (!parsed)
        return std::nullopt;
    // floor rounds toward the earlier instant on both sides of 1970: 1.2345 s becomes 1234 ms, and
    // -0.0005 s becomes -1 ms where a truncating cast would give 0.
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(parsed->instant).time_since_epoch().count();
    if (parsed->hasZone())
        return QDateTime::fromMSecsSinceEpoch(millis, QTimeZone::utc());
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
}

} // namespace wire
