#pragma once

#include "shared/json/json_fwd.h"

#include <optional>
#include <string>
#include <string_view>

// The one way JSON text from outside (the service, a peer, a file) becomes a Json value.
//
//   const Json body = parseJson(text);             // FormatError on bad text or deep nesting
//   if (auto frame = tryParseJson(payload)) { ... } // none instead of the error
//
// Nesting is refused while parsing, before any value is copied: copying, comparing, dumping and
// destroying a Json value recurse once per level, so a few kilobytes of "[[[[..." would otherwise
// exhaust a 1 MB thread stack. No JSON this client reads comes near the limit.
inline constexpr int maximumJsonDepth = 256;

// The value of the whole text (surrounding white space allowed, nothing else after the value).
// FormatError "Invalid JSON text at byte N." for a syntax error, "JSON text nests deeper than 256
// levels." beyond the limit. The messages never quote the text, which may hold a token.
[[nodiscard]] Json parseJson(std::string_view text);

// parseJson without the error: none for invalid text and for nesting beyond the limit.
[[nodiscard]] std::optional<Json> tryParseJson(std::string_view text);

// Compact JSON text (indent < 0) or text indented by `indent` spaces per level. Strings that are
// not valid UTF-8 are written with U+FFFD in place of the bad bytes.
[[nodiscard]] std::string dumpJson(const Json &value, int indent = -1);
