/*
 * Looks up one key and hands its value to a shared reader, adding the console's own failure
 * messages where a value is mandatory.
 */
#include "features/ops/data/dto/ops_json_rules.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

#include <string>

namespace ops_json {

const Json &object(const Json &object, std::string_view key)
{
    return wire::asMap(wire::field(object, key));
}

std::optional<QString> optionalText(const Json &object, std::string_view key)
{
    return wire::optionalTrimmedString(wire::field(object, key));
}

std::optional<std::int64_t> optionalInteger(const Json &object, std::string_view key)
{
    return wire::optionalInt(wire::field(object, key));
}

std::int64_t requiredCount(const Json &object, std::string_view key)
{
    // Rounding comes before the sign check: 2.5 counts as 3 and -0.4 as 0, while -0.5 becomes -1
    // and fails.
    const auto count = optionalInteger(object, key);
    if (!count || *count < 0)
        throw FormatError("Missing or invalid non-negative count: " + std::string(key));
    return *count;
}

std::optional<QDateTime> optionalContractDateTime(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    // Null has already left above, so none here can only mean an unreadable date.
    if (auto date = wire::optionalDateTime(value))
        return date;
    throw FormatError("Invalid date: latestSucceededAt");
}

} // namespace ops_json
