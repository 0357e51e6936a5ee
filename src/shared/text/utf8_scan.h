#pragma once

#include <cstddef>
#include <string_view>

// A strict UTF-8 step, shared by the JSON readers and the canonical scene-world writer. Encoded surrogates
// (ED A0..BF xx) are accepted as lone UTF-16 code units, the way a UTF-16 text can hold them.
namespace utf8_scan {

// Decodes the sequence starting at i (a byte >= 0x80 or any byte) and advances i past it; returns
// the code point, or -1 for a malformed sequence (i is then unspecified).
inline long long next(std::string_view s, std::size_t &i)
{
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = at(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra;
    long long cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        return -1;
    }
    if (s.size() - i <= static_cast<std::size_t>(extra)) {
        return -1;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char b = at(i + static_cast<std::size_t>(k));
        if ((b & 0xC0) != 0x80) {
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
        return -1;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

} // namespace utf8_scan
