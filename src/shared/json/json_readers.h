#pragma once

#include "shared/json/json.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

// Strict readers shared by every decoder of service data. A failure is a FormatError whose English
// message names what was missing ("Missing required string: id/islandId").
namespace wire {

using Keys = std::initializer_list<std::string_view>;

// The member's value; a null value when the key is absent or the value is not an object.
[[nodiscard]] const Json &field(const Json &object, std::string_view key);

// The value itself when it is a JSON object; FormatError "Expected JSON object." otherwise.
[[nodiscard]] const Json &asMap(const Json &value);
[[nodiscard]] Json asMap(Json &&value);

// The object, or nullptr for any other value. The pointer borrows from the argument.
[[nodiscard]] const Json *optionalMap(const Json &value);

// The first key, in list order, whose value is a non-empty string (not trimmed).
[[nodiscard]] QString requiredString(const Json &object, Keys keys);
// The first key whose value is a non-empty string that parses as an ISO-8601 date and time.
[[nodiscard]] QDateTime requiredDateTime(const Json &object, Keys keys);
// The first key whose value is an integer, or a real within range rounded half away from zero.
[[nodiscard]] std::int64_t requiredInt(const Json &object, Keys keys);

// The non-empty string, else none.
[[nodiscard]] std::optional<QString> optionalString(const Json &value);
// The string with surrounding white space removed; none when that leaves nothing or it is no string.
[[nodiscard]] std::optional<QString> optionalTrimmedString(const Json &value);
// A non-empty string that parses as an ISO-8601 date and time, else none.
[[nodiscard]] std::optional<QDateTime> optionalDateTime(const Json &value);
// Any number as a real, else none.
[[nodiscard]] std::optional<double> optionalDouble(const Json &value);
// An integer as is, a real rounded half away from zero; none for anything else and for a number
// outside the 64-bit range (converting 1e300 would be undefined behaviour).
[[nodiscard]] std::optional<std::int64_t> optionalInt(const Json &value);
// A real JSON boolean, else none (the text "true" and the number 1 are not booleans).
[[nodiscard]] std::optional<bool> optionalBool(const Json &value);

// The date and time of shared/time/iso_date_time.h as a QDateTime: in UTC when the text has a
// zone, else in local time. Fractions beyond milliseconds are cut off.
[[nodiscard]] std::optional<QDateTime> parseIsoDateTime(std::string_view text);

} // namespace wire
