#include "shared/time/iso_date_time.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cstddef>

namespace {

using namespace std::chrono;

// A cursor over the text; the grammar is matched by hand because std::regex recurses once per
// character, which a long hostile string would turn into a stack overflow.
class Cursor {
public:
    explicit Cursor(std::string_view text) : _text(text) {}

    [[nodiscard]] bool atEnd() const { return _pos == _text.size(); }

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

    [[nodiscard]] bool digitAt(std::size_t offset) const
    {
        const std::size_t at = _pos + offset;
        return at < _text.size() && _text[at] >= '0' && _text[at] <= '9';
    }

    // Exactly `count` digits, or nothing is consumed.
    bool digits(std::size_t count, int &out)
    {
        for (std::size_t i = 0; i < count; ++i) {
            if (!digitAt(i))
                return false;
        }
        out = 0;
        for (std::size_t i = 0; i < count; ++i)
            out = out * 10 + (_text[_pos + i] - '0');
        _pos += count;
        return true;
    }

    // One or more digits; keeps the first six (microseconds) and cuts off the rest.
    bool fractionMicros(int &out)
    {
        if (!digitAt(0))
            return false;
        out = 0;
        int scale = 100000;
        while (digitAt(0)) {
            out += (_text[_pos] - '0') * scale;
            scale /= 10;
            ++_pos;
        }
        return true;
    }

private:
    std::string_view _text;
    std::size_t _pos = 0;
};

// Everything after the year, through to the end of the text.
bool parseAfterYear(Cursor cursor, IsoDateTime &out)
{
    cursor.accept('-');
    if (!cursor.digits(2, out.month))
        return false;
    cursor.accept('-');
    if (!cursor.digits(2, out.day))
        return false;
    if (cursor.acceptOneOf("T ")) {
        out.hasTime = true;
        if (!cursor.digits(2, out.hour))
            return false;
        Cursor beforeMinute = cursor;
        cursor.accept(':');
        if (cursor.digits(2, out.minute)) {
            Cursor beforeSecond = cursor;
            cursor.accept(':');
            if (cursor.digits(2, out.second)) {
                if (cursor.acceptOneOf(".,") && !cursor.fractionMicros(out.microsecond))
                    return false;
            } else {
                cursor = beforeSecond;
            }
        } else {
            cursor = beforeMinute;
        }
        if (out.hour > 23 || out.minute > 59 || out.second > 59)
            return false;

        Cursor beforeZone = cursor;
        cursor.accept(' ');
        char sign = 0;
        if (cursor.acceptOneOf("zZ")) {
            out.offsetMinutes = 0;
        } else if (cursor.acceptOneOf("+-", &sign)) {
            int offsetHours = 0;
            int offsetMinutes = 0;
            if (!cursor.digits(2, offsetHours))
                return false;
            Cursor beforeOffsetMinute = cursor;
            cursor.accept(':');
            if (!cursor.digits(2, offsetMinutes))
                cursor = beforeOffsetMinute;
            if (offsetHours > 23 || offsetMinutes > 59)
                return false;
            const int magnitude = offsetHours * 60 + offsetMinutes;
            out.offsetMinutes = sign == '-' ? -magnitude : magnitude;
        } else {
            cursor = beforeZone;
        }
    }
    return cursor.atEnd();
}

// Qt's calendar has no year 0: its year -1 is 1 BC, which ISO-8601 calls year 0.
int qtYear(int isoYear)
{
    return isoYear <= 0 ? isoYear - 1 : isoYear;
}

// The instant of the fields; none for a date that does not exist or a skipped local time.
std::optional<IsoInstant> instantOf(const IsoDateTime &t)
{
    const year_month_day date{std::chrono::year(t.year), std::chrono::month(unsigned(t.month)),
                              std::chrono::day(unsigned(t.day))};
    if (!date.ok())
        return std::nullopt;
    IsoInstant instant = sys_days(date) + hours(t.hour) + minutes(t.minute) + seconds(t.second)
                         + microseconds(t.microsecond);
    if (t.offsetMinutes)
        return instant - minutes(*t.offsetMinutes);
    // A local wall time skipped by a daylight-saving change names no instant.
    const QDateTime local(QDate(qtYear(t.year), t.month, t.day), QTime(t.hour, t.minute, t.second),
                          Qt::LocalTime);
    if (!local.isValid() || local.time() != QTime(t.hour, t.minute, t.second))
        return std::nullopt;
    return instant - seconds(local.offsetFromUtc());
}

} // namespace

std::optional<IsoDateTime> parseIsoDateTimeText(std::string_view text)
{
    Cursor cursor(text);
    char sign = 0;
    cursor.acceptOneOf("+-", &sign);
    std::size_t run = 0;
    while (run < 7 && cursor.digitAt(run))
        ++run;
    // The year takes four to six digits; in the basic form ("20240102") the digits that follow
    // belong to the month and day, so the longest year that leaves a valid rest wins.
    for (std::size_t yearDigits = std::min<std::size_t>(run, 6); yearDigits >= 4; --yearDigits) {
        Cursor rest = cursor;
        IsoDateTime parsed;
        rest.digits(yearDigits, parsed.year);
        if (sign == '-')
            parsed.year = -parsed.year;
        if (!parseAfterYear(rest, parsed))
            continue;
        if (parsed.year < minimumIsoYear || parsed.year > maximumIsoYear)
            return std::nullopt;
        const auto instant = instantOf(parsed);
        if (!instant)
            return std::nullopt;
        parsed.instant = *instant;
        return parsed;
    }
    return std::nullopt;
}
