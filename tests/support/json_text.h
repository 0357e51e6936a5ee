#pragma once

#include "shared/json/json.h"
#include "shared/json/json_parse.h"

#include <string_view>

namespace vantrel::test {

// Decoder tests read their inputs from JSON text, as the service sends them: nlohmann keeps a
// parsed non-negative integer as unsigned, where a C++ literal would be signed.
inline Json parseJsonText(std::string_view text)
{
    return parseJson(text);
}

// A value built or edited in C++ as the decoder would receive it over the wire: written out and
// parsed back, so that every integer has the kind parsed text gives it.
inline Json asReceived(const Json &value)
{
    return parseJson(dumpJson(value));
}

} // namespace vantrel::test
