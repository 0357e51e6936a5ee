#pragma once

#include "shared/json/json.h"

#include <string_view>

namespace vantrel::test {

// Decoder tests read their inputs from JSON text, as the service sends them: nlohmann keeps a
// parsed non-negative integer as unsigned, where a C++ literal would be signed.
inline Json parseJsonText(std::string_view text)
{
    return Json::parse(text);
}

} // namespace vantrel::test
