#pragma once

#include <chrono>
#include <optional>
#include <string_view>

// The one ISO-8601 reader of the client. Every decoder that takes a date and time from outside
// reads it here, so that all of them accept the same texts and agree on the instant.
//
// Grammar: [+-]YYYY[YY][-]MM[-]DD, then optionally [T ]hh[[:]mm[[:]ss[[.,]fraction]]] and a zone
// ([ ]Z or [ ][+-]hh[[:]mm]). Years are astronomical, as ISO-8601 counts them: year 0 is 1 BC and
// -0001 is 2 BC. Years outside minimumIsoYear ... maximumIsoYear are refused, as are fields that
// name no date or time (month 13, 30 February, hour 24, offset +24:00) and a local wall time that
// a daylight-saving change skips. The fraction is kept to the microsecond and cut off beyond.

using IsoInstant = std::chrono::sys_time<std::chrono::microseconds>;

// The civil calendar of std::chrono (year_month_day) holds these years; every reader of the client
// can represent all of them, so a six-digit year beyond them is refused instead of wrapping.
inline constexpr int minimumIsoYear = -32767;
inline constexpr int maximumIsoYear = 32767;

struct IsoDateTime final {
    // As written: the wall clock of the zone, or of local time without a zone.
    int year = 0;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    bool hasTime = false; // a time of day was written
    std::optional<int> offsetMinutes; // none: no zone was written, the time is local

    IsoInstant instant; // the moment in UTC (a local time converted with the local offset)

    [[nodiscard]] bool hasZone() const { return offsetMinutes.has_value(); }
};

[[nodiscard]] std::optional<IsoDateTime> parseIsoDateTimeText(std::string_view text);
