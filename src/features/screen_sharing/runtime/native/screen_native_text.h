#pragma once

// The texts of the agent bridges' JSON: the client's UTF-16 text as the agent's frames carry it.

#include "shared/text/utf16.h"

#include <QString>

#include <string>

namespace screen_native {

[[nodiscard]] inline std::string text(const QString &value)
{
    return utf16::toUtf8(value);
}

} // namespace screen_native
