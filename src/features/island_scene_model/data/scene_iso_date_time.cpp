/*
 * Adapts the shared ISO parser to the scene's own result type and writes instants back as UTC
 * text.
 */
#include "features/island_scene_model/data/scene_iso_date_time.h"

#include "shared/time/iso_date_time.h"

#include <cstdio>

using namespace std::chrono;

std::optional<SceneIsoDateTime> parseSceneIsoDateTime(std::string_view text)
{
    const auto parsed = parseIsoDateTimeText(text);
    if (!parsed)
        return std::nullopt;
    return SceneIsoDateTime{parsed->instant, parsed->hasTime, parsed->hasZone()};
}

std::string formatSceneIsoDateTimeUtc(SceneInstant instant)
{
    // Rounding down keeps the time of day non-negative before the epoch: -1 microsecond falls on
    // the previous day at 23:59:59.999999.
    const auto days = floor<std::chrono::days>(instant);
    const year_month_day date{days};
    const auto timeOfDay = instant - days;
    const long long totalMicros = timeOfDay.count();
    const int y = int(date.year());
    char buffer[64];
    const long long secondsOfDay = totalMicros / 1'000'000;
    const long long micros = totalMicros % 1'000'000;
    // Years outside 0 to 9999 get a sign and six digits, such as -000044 or +012345.
    const int written = y >= 0 && y <= 9999
        ? std::snprintf(buffer, sizeof buffer, "%04d", y)
        : std::snprintf(buffer, sizeof buffer, "%c%06d", y < 0 ? '-' : '+', y < 0 ? -y : y);
    std::snprintf(buffer + written, sizeof buffer - std::size_t(written),
                  "-%02u-%02uT%02lld:%02lld:%02lld.%03lld", unsigned(date.month()),
                  unsigned(date.day()), secondsOfDay / 3600, secondsOfDay / 60 % 60,
                  secondsOfDay % 60, micros / 1000);
    std::string result(buffer);
    // 123456 microseconds print as .123 followed by 456; 123000 stop at .123.
    if (micros % 1000 != 0) {
        std::snprintf(buffer, sizeof buffer, "%03lld", micros % 1000);
        result += buffer;
    }
    return result + "Z";
}
