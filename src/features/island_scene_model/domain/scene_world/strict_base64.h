#pragma once

#include <string>
#include <string_view>

// RFC 4648 base64 with "=" padding. Decoding accepts both the standard and the URL-safe alphabet
// (as common decoders do) and reports separately whether the text is the one standard encoding of
// the bytes, so callers can refuse "-", "_" and non-zero padding bits.
namespace strict_base64 {

enum class Decoded {
    standard,    // valid, and exactly the standard encoding of out
    nonStandard, // valid, but the standard encoding of out differs from the text
    invalid      // a character outside both alphabets, a length not a multiple of 4, bad padding
};

[[nodiscard]] Decoded decode(std::string_view text, std::string &out);
[[nodiscard]] std::string encode(std::string_view bytes);

} // namespace strict_base64
