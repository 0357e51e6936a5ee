#pragma once

// The message of the FormatError a decoding throws, or "(decoded)" when it throws none.

#include "shared/errors/format_error.h"

#include <functional>
#include <string>

namespace vantrel::test {

inline std::string formatFailureOf(const std::function<void()> &decode)
{
    try {
        decode();
    } catch (const FormatError &error) {
        return error.what();
    }
    return "(decoded)";
}

} // namespace vantrel::test
