#pragma once

#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Strict readers shared by every screen-sharing decoder. Each throws FormatError: "Expected
// screen-sharing object." for a value that is no object, "Invalid screen-sharing <key>." for a
// field that is missing or out of bounds.
inline constexpr std::int64_t kScreenMaxSafeInteger = 9007199254740991; // 2^53 - 1

[[nodiscard]] const Json &screenMap(const Json &value);
// The member's value; null when it is absent or the value is no object.
[[nodiscard]] const Json &screenField(const Json &map, std::string_view key);
// Throws "Invalid screen-sharing <key>.".
[[noreturn]] void invalidScreenField(std::string_view key);
// A string of 1..max UTF-16 code units.
[[nodiscard]] QString screenString(const Json &map, std::string_view key, int max = 128);
// A JSON integer (no fraction, no exponent) within min..max.
[[nodiscard]] std::int64_t screenInt(const Json &map, std::string_view key, std::int64_t min = 1,
                                     std::int64_t max = kScreenMaxSafeInteger);
// An ISO-8601 date-time with "Z" or an offset, held in UTC.
[[nodiscard]] QDateTime screenDate(const Json &map, std::string_view key);
// Present and not null.
[[nodiscard]] bool screenHas(const Json &map, std::string_view key);
// The value when it is a JSON integer (no fraction, no exponent) that fits in 64 bits.
[[nodiscard]] std::optional<std::int64_t> screenIntegerValue(const Json &value);
// A JSON integer equal to `expected` (1 and 1.0 differ).
[[nodiscard]] bool screenIntegerIs(const Json &value, std::int64_t expected);
// ISO-8601 in UTC with milliseconds ("2026-01-02T03:04:05.006Z").
[[nodiscard]] std::string screenIsoText(const QDateTime &time);
