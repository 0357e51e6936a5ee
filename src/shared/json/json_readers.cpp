#include "shared/json/json_readers.h"

#include "shared/errors/format_error.h"
#include "shared/text/utf16.h"

#include <QTimeZone>

#include <cmath>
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

const std::string *nonEmptyString(const Json &value)
{
    if (!value.is_string())
        return nullptr;
    const auto &text = value.get_ref<const std::string &>();
    return text.empty() ? nullptr : &text;
}

// A cursor over the text for the hand-written ISO-8601 grammar; std::regex recurses per
// character, which a long hostile string would turn into a stack overflow.
class Cursor {
public:
    explicit Cursor(std::string_view text) : _text(text) {}

    [[nodiscard]] bool atEnd() const { return _pos == _text.size(); }
    [[nodiscard]] size_t position() const { return _pos; }

    bool accept(char c)
    {
        if (atEnd() || _text[_pos] != c)
            return false;
        ++_pos;
        return true;
    }

    bool acceptOneOf(std::string_view chars, char *which = nullptr)
    {
        if (atEnd() || chars.find(_text[_pos]) == std::string_view::npos)
            return false;
        if (which)
            *which = _text[_pos];
        ++_pos;
        return true;
    }

    [[nodiscard]] bool digitAt(size_t offset) const
    {
        const size_t at = _pos + offset;
        return at < _text.size() && _text[at] >= '0' && _text[at] <= '9';
    }

    // Exactly `count` digits, or nothing is consumed.
    bool digits(size_t count, int &out)
    {
        for (size_t i = 0; i < count; ++i) {
            if (!digitAt(i))
                return false;
        }
        out = 0;
        for (size_t i = 0; i < count; ++i)
            out = out * 10 + (_text[_pos + i] - '0');
        _pos += count;
        return true;
    }

    // One or more digits; keeps the value of the first three (milliseconds), cuts off the rest.
    bool fractionMillis(int &out)
    {
        if (!digitAt(0))
            return false;
        out = 0;
        int scale = 100;
        while (digitAt(0)) {
            out += (_text[_pos] - '0') * scale;
            scale /= 10;
            ++_pos;
        }
        return true;
    }

private:
    std::string_view _text;
    size_t _pos = 0;
};

struct TimeFields {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millis = 0;
    std::optional<int> offsetSeconds; // none: local time
};

// Everything after the year: [-]MM[-]DD and the optional time and zone, through to the end.
std::optional<std::pair<QDate, TimeFields>> parseAfterYear(Cursor cursor, int year)
{
    int month = 0;
    int day = 0;
    cursor.accept('-');
    if (!cursor.digits(2, month))
        return std::nullopt;
    cursor.accept('-');
    if (!cursor.digits(2, day))
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;

    TimeFields time;
    if (cursor.acceptOneOf("T ")) {
        if (!cursor.digits(2, time.hour))
            return std::nullopt;
        Cursor beforeMinute = cursor;
        cursor.accept(':');
        if (cursor.digits(2, time.minute)) {
            Cursor beforeSecond = cursor;
            cursor.accept(':');
            if (cursor.digits(2, time.second)) {
                if (cursor.acceptOneOf(".,") && !cursor.fractionMillis(time.millis))
                    return std::nullopt;
            } else {
                cursor = beforeSecond;
            }
        } else {
            cursor = beforeMinute;
        }
        if (time.hour > 23 || time.minute > 59 || time.second > 59)
            return std::nullopt;

        Cursor beforeZone = cursor;
        cursor.accept(' ');
        char sign = 0;
        if (cursor.acceptOneOf("zZ")) {
            time.offsetSeconds = 0;
        } else if (cursor.acceptOneOf("+-", &sign)) {
            int offsetHours = 0;
            int offsetMinutes = 0;
            if (!cursor.digits(2, offsetHours))
                return std::nullopt;
            Cursor beforeOffsetMinute = cursor;
            cursor.accept(':');
            if (!cursor.digits(2, offsetMinutes))
                cursor = beforeOffsetMinute;
            if (offsetHours > 23 || offsetMinutes > 59)
                return std::nullopt;
            const int magnitude = offsetHours * 3600 + offsetMinutes * 60;
            time.offsetSeconds = sign == '-' ? -magnitude : magnitude;
        } else {
            cursor = beforeZone;
        }
    }
    if (!cursor.atEnd())
        return std::nullopt;
    return std::pair{date, time};
}

template <typename Reader>
auto firstOf(const Json &object, Keys keys, Reader read) -> decltype(read(object))
{
    for (const std::string_view key : keys) {
        if (auto result = read(field(object, key)))
            return result;
    }
    return std::nullopt;
}

} // namespace

const Json &field(const Json &object, std::string_view key)
{
    static const Json absent;
    if (!object.is_object())
        return absent;
    const auto found = object.find(std::string(key));
    return found == object.end() ? absent : *found;
}

const Json &asMap(const Json &value)
{
    if (!value.is_object())
        throw FormatError("Expected JSON object.");
    return value;
}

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
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (!value.is_number_float())
        return std::nullopt;
    const double rounded = std::round(value.get<double>()); // half away from zero
    // Both bounds are exact powers of two; the upper one itself is already out of range.
    constexpr double lower = -9223372036854775808.0;
    constexpr double upper = 9223372036854775808.0;
    if (!std::isfinite(rounded) || rounded < lower || rounded >= upper)
        return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

std::optional<bool> optionalBool(const Json &value)
{
    if (!value.is_boolean())
        return std::nullopt;
    return value.get<bool>();
}

std::optional<QDateTime> parseIsoDateTime(std::string_view text)
{
    Cursor cursor(text);
    char sign = 0;
    cursor.acceptOneOf("+-", &sign);
    size_t run = 0;
    while (run < 7 && cursor.digitAt(run))
        ++run;
    // The year takes four to six digits; in the basic form ("20240102") the digits that follow
    // belong to the month and day, so the longest year that leaves a valid rest wins.
    for (size_t yearDigits = std::min<size_t>(run, 6); yearDigits >= 4; --yearDigits) {
        Cursor rest = cursor;
        int year = 0;
        rest.digits(yearDigits, year);
        if (sign == '-')
            year = -year;
        const auto parsed = parseAfterYear(rest, year);
        if (!parsed)
            continue;
        const auto &[date, time] = *parsed;
        const QTime clock(time.hour, time.minute, time.second, time.millis);
        if (time.offsetSeconds)
            return QDateTime(date, clock, QTimeZone::utc()).addSecs(-*time.offsetSeconds);
        // A local wall time skipped by a daylight-saving change names no instant.
        QDateTime local(date, clock, Qt::LocalTime);
        if (!local.isValid())
            return std::nullopt;
        return local;
    }
    return std::nullopt;
}

} // namespace wire
