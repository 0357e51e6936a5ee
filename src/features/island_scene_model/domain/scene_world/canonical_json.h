#pragma once

#include "shared/json/json_fwd.h"

#include <string>

// The one JSON text form that content hashes are computed over: one line, no white space, numbers
// in the kind they were received in (2 stays 2, 2.0 stays 2.0), reals in their shortest round-trip
// form, minimal escapes, non-ASCII written as UTF-8.
namespace canonical_json {

enum class KeyOrder {
    sorted,  // every object's keys ascending by UTF-16 code units
    received // keys in the order the object holds them
};

// Appends the text of value to out. Throws FormatError("Invalid Scene World canonical value.") for
// a value with no JSON text (non-finite number, binary, invalid UTF-8) or nested deeper than 512.
void write(const nlohmann::ordered_json &value, std::string &out, KeyOrder order = KeyOrder::sorted);
[[nodiscard]] std::string text(const nlohmann::ordered_json &value, KeyOrder order = KeyOrder::sorted);

// The shortest round-trip text of a real number (1e+21, 1.5e-7, 64.0, -0.0).
[[nodiscard]] std::string realText(double value);

// SHA-256 (lower-case hex) of the sorted text of a projection object without "visualSurface" and
// with its top-level "contentHash" written as "": the projection's content hash.
[[nodiscard]] std::string projectionHash(const nlohmann::ordered_json &projection);

} // namespace canonical_json
