#pragma once

// The console's own small readers beside the shared strict readers (shared/json/json_readers.h).
// Failures are FormatErrors with the fixed English messages of the console's records.

#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace ops_json {

// The object under `key`; "Expected JSON object." when it is absent or not an object.
[[nodiscard]] const Json &object(const Json &object, std::string_view key);
// A string whose trimmed form is not empty, trimmed; none for anything else.
[[nodiscard]] std::optional<QString> optionalText(const Json &object, std::string_view key);
// An integer as is, any other number rounded half away from zero; none for anything else.
[[nodiscard]] std::optional<std::int64_t> optionalInteger(const Json &object, std::string_view key);
// What optionalInteger reads when it is 0 or more, else "Missing or invalid non-negative count: " + key.
[[nodiscard]] std::int64_t requiredCount(const Json &object, std::string_view key);
// Absent or null give none; a present value must parse as a date, else "Invalid date: latestSucceededAt".
[[nodiscard]] std::optional<QDateTime> optionalContractDateTime(const Json &value);

} // namespace ops_json
