#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

using SceneInstant = std::chrono::sys_time<std::chrono::microseconds>; // the same as IsoInstant

struct SceneIsoDateTime final {
    SceneInstant instant;  // always UTC; a text without zone was read as local time
    bool hasTime = false;  // a time of day was written
    bool hasZone = false;  // "Z" or a numeric offset was written
};

// ISO-8601 as every reader of the client takes it (shared/time/iso_date_time.h): a year of four to
// six digits with an optional sign, within the years the civil calendar holds; month and day with
// or without hyphens; optionally "T" or a blank with hours and optional minutes, seconds and
// fraction (colons optional); an optional "Z" or +hh[:mm] offset. Dates and times that do not
// exist (month 13, 25:00) are refused. The fraction is kept to the microsecond.
[[nodiscard]] std::optional<SceneIsoDateTime> parseSceneIsoDateTime(std::string_view text);

// "2024-05-01T08:30:00.000Z", with three more digits when the microseconds are not zero.
[[nodiscard]] std::string formatSceneIsoDateTimeUtc(SceneInstant instant);
