#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

// Lengths and orderings of stored or compared strings are counted in UTF-16 code units.
namespace utf16 {

// Decodes UTF-8 wire text. Malformed sequences become U+FFFD, as QString does.
[[nodiscard]] QString fromUtf8(std::string_view text);
[[nodiscard]] QStringList fromUtf8List(const std::vector<std::string> &texts);
[[nodiscard]] std::string toUtf8(const QString &text);

// Number of UTF-16 code units of UTF-8 text, without building a QString.
[[nodiscard]] qsizetype length(std::string_view utf8);

// Compares two UTF-8 strings by their UTF-16 code units (not by code points or bytes).
[[nodiscard]] int compare(std::string_view a, std::string_view b);

// True when the text is well-formed UTF-8.
[[nodiscard]] bool isValidUtf8(std::string_view text);

} // namespace utf16
