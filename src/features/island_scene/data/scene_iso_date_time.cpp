/*
 * Converts between ISO 8601 style text and instants with microsecond precision. Parsing tries year
 * lengths from six digits down to four, gives each attempt a fresh Cursor and Fields, and lets
 * parseRest match the remainder before any range is checked. Text without a zone is read in the
 * machine's local time. Formatting writes UTC, with three or six fraction digits.
 */
#include "features/island_scene/data/scene_iso_date_time.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cstdio>

namespace {

using namespace std::chrono;

// A read position over text it does not own. The reading helpers leave the position alone when
// they fail, which lets optional parts be tried in turn.
class Cursor {
public:
    explicit Cursor(std::string_view text) : _text(text) {}

    [[nodiscard]] bool done() const { return _pos == _text.size(); }
    [[nodiscard]] char peek() const { return done() ? '\0' : _text[_pos]; }
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++_pos;
        return true;
    }
    [[nodiscard]] bool digitAt(std::size_t offset) const
    {
        return _pos + offset < _text.size() && _text[_pos + offset] >= '0' && _text[_pos + offset] <= '9';
    }
    bool twoDigits(int &out)
    {
        if (!digitAt(0) || !digitAt(1))
            return false;
        out = (_text[_pos] - '0') * 10 + (_text[_pos + 1] - '0');
        _pos += 2;
        return true;
    }
    std::size_t pos() const { return _pos; }
    void seek(std::size_t pos) { _pos = pos; }
    std::string_view text() const { return _text; }

private:
    std::string_view _text;
    std::size_t _pos = 0;
};

struct Fields {
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    long long micros = 0;
    bool hasTime = false, hasZone = false;
    int offsetMinutes = 0;
};

// Everything after the year; false unless the whole rest matches.
bool parseRest(Cursor &c, Fields &f)
{
    c.take('-');
    if (!c.twoDigits(f.month))
        return false;
    c.take('-');
    if (!c.twoDigits(f.day))
        return false;
    if (c.done())
        return true;
    if (!c.take('T') && !c.take(' '))
        return false;
    if (!c.twoDigits(f.hour))
        return false;
    f.hasTime = true;
    // Goes back over a consumed ':' when no two digits follow, so "10:3" leaves ":3" unread and
    // the zone check below rejects it.
    const auto optionalPart = [&c](int &out) {
        const auto start = c.pos();
        c.take(':');
        if (c.twoDigits(out))
            return true;
        c.seek(start);
        return false;
    };
    // The && order matters: seconds are tried only after minutes, and a fraction only after
    // seconds. A separator without a digit behind it stays unread and fails the match.
    if (optionalPart(f.minute) && optionalPart(f.second) && (c.peek() == '.' || c.peek() == ',')
        && c.digitAt(1)) {
        c.take(c.peek());
        int digits = 0;
        while (c.digitAt(0)) {
            // Digits past the sixth are read but dropped, not rounded: .1234567 gives 123456.
            if (digits < 6) {
                f.micros = f.micros * 10 + (c.peek() - '0');
                ++digits;
            }
            c.seek(c.pos() + 1);
        }
        // Pads short fractions to microseconds: .5 is read as 5 and becomes 500000.
        for (; digits < 6; ++digits)
            f.micros *= 10;
    }
    if (c.done())
        return true;
    c.take(' ');
    if (c.take('Z') || c.take('z')) {
        f.hasZone = true;
        return c.done();
    }
    const char sign = c.peek();
    if (sign != '+' && sign != '-')
        return false;
    c.take(sign);
    int hours = 0, minutes = 0;
    if (!c.twoDigits(hours))
        return false;
    // The offset's minutes may be left out, and so may its colon: +05:30 and +0530 both give 330,
    // -08 gives -480.
    if (!c.done()) {
        c.take(':');
        if (!c.twoDigits(minutes) || !c.done())
            return false;
    }
    f.hasZone = true;
    f.offsetMinutes = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
    return true;
}

} // namespace

std::optional<SceneIsoDateTime> parseSceneIsoDateTime(std::string_view text)
{
    const bool signedYear = !text.empty() && (text[0] == '+' || text[0] == '-');
    const std::size_t yearStart = signedYear ? 1 : 0;
    // The year takes four to six digits; like a backtracking match, the longest that lets the
    // rest of the text match wins.
    for (std::size_t digits = 6; digits >= 4; --digits) {
        Cursor c(text);
        c.seek(yearStart);
        bool ok = true;
        int year = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            if (!c.digitAt(0)) {
                ok = false;
                break;
            }
            year = year * 10 + (c.peek() - '0');
            c.seek(c.pos() + 1);
        }
        Fields f;
        if (!ok || !parseRest(c, f))
            continue;
        if (signedYear && text[0] == '-')
            year = -year;
        const year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(f.month)),
                                  std::chrono::day(unsigned(f.day))};
        // Text that matched but names an impossible date or time, such as 30 February or hour 24,
        // is refused outright; shorter years are not tried.
        if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 59 || f.offsetMinutes > 24 * 60
            || f.offsetMinutes < -24 * 60)
            return std::nullopt;
        // Takes the written clock time as if it were UTC; the offset is subtracted below, so
        // 10:00+08:00 becomes 02:00 UTC.
        SceneInstant instant = sys_days(date) + hours(f.hour) + minutes(f.minute)
            + seconds(f.second) + microseconds(f.micros);
        if (f.hasZone) {
            instant -= minutes(f.offsetMinutes);
        } else {
            // Qt supplies the local offset in force on that date, daylight saving included, so the
            // same text can give different instants on different machines.
            const QDateTime local(QDate(year, f.month, f.day), QTime(f.hour, f.minute, f.second),
                                  Qt::LocalTime);
            instant -= seconds(local.offsetFromUtc());
        }
        return SceneIsoDateTime{instant, f.hasTime, f.hasZone};
    }
    return std::nullopt;
}

std::string formatSceneIsoDateTimeUtc(SceneInstant instant)
{
    // floor rather than truncation keeps the time of day non-negative before 1970: one microsecond
    // before the epoch is 1969-12-31 at 23:59:59.999999.
    const auto days = floor<std::chrono::days>(instant);
    const year_month_day date{days};
    const auto timeOfDay = instant - days;
    const long long totalMicros = timeOfDay.count();
    const int y = int(date.year());
    char buffer[64];
    const long long secondsOfDay = totalMicros / 1'000'000;
    const long long micros = totalMicros % 1'000'000;
    // Years outside 0 to 9999 get a sign and six digits, a form the parser takes back: 12345 is
    // written +012345. The returned length tells the next call where to append.
    const int written = y >= 0 && y <= 9999
        ? std::snprintf(buffer, sizeof buffer, "%04d", y)
        : std::snprintf(buffer, sizeof buffer, "%c%06d", y < 0 ? '-' : '+', y < 0 ? -y : y);
    std::snprintf(buffer + written, sizeof buffer - std::size_t(written),
                  "-%02u-%02uT%02lld:%02lld:%02lld.%03lld", unsigned(date.month()),
                  unsigned(date.day()), secondsOfDay / 3600, secondsOfDay / 60 % 60,
                  secondsOfDay % 60, micros / 1000);
    std::string result(buffer);
    // The last three digits appear only when they are not all zero: 123000 microseconds end in
    // .123, 123456 in .123456.
    if (micros % 1000 != 0) {
        std::snprintf(buffer, sizeof buffer, "%03lld", micros % 1000);
        result += buffer;
    }
    return result + "Z";
}
