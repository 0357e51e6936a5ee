/*
 * Converts between bytes and base64 text, and tells the decoder's caller whether the text was in
 * the one standard form. Both directions share a single alphabet; decoding uses a reverse table
 * built from it at compile time. URL-safe characters and non-zero leftover bits are tolerated but
 * reported as nonStandard, while broken text is invalid. The caller decides whether nonStandard is
 * acceptable.
 */
#include "features/island_scene_model/domain/scene_world/strict_base64.h"

#include <array>
#include <cstdint>

namespace strict_base64 {

namespace {

constexpr char standardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::int8_t invalidChar = -1;
// The flagged values are 126 and 127, which still fit in int8_t.
constexpr std::int8_t urlSafeFlag = 64; // added to the value of '-' and '_'

constexpr std::array<std::int8_t, 256> makeTable()
{
    std::array<std::int8_t, 256> table{};
    // Needed because a zeroed entry would read as the value of 'A'.
    for (auto &entry : table) {
        entry = invalidChar;
    }
    for (int k = 0; k < 64; ++k) {
        table[static_cast<unsigned char>(standardAlphabet[k])] = static_cast<std::int8_t>(k);
    }
    table[static_cast<unsigned char>('-')] = 62 + urlSafeFlag;
    table[static_cast<unsigned char>('_')] = 63 + urlSafeFlag;
    return table;
}

constexpr auto table = makeTable();

} // namespace

// out is usable unless the result is invalid; after a bad character it already has its full size
// but is only partly written.
Decoded decode(std::string_view text, std::string &out)
{
    out.clear();
    if (text.size() % 4 != 0) {
        return Decoded::invalid;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    }
    const std::size_t dataChars = text.size() - padding;
    // For "QQ==" this is 4 / 4 * 3 - 2 = 1 byte. Empty text gives no bytes and counts as standard.
    out.resize(text.size() / 4 * 3 - padding);
    bool urlSafe = false;
    std::uint32_t accumulator = 0;
    int bits = 0;
    std::size_t written = 0;
    for (std::size_t k = 0; k < dataChars; ++k) {
        std::int8_t value = table[static_cast<unsigned char>(text[k])];
        if (value == invalidChar) {
            return Decoded::invalid; // includes a "=" before the end
        }
        if (value >= urlSafeFlag) {
            urlSafe = true;
            value = static_cast<std::int8_t>(value - urlSafeFlag);
        }
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[written++] = static_cast<char>((accumulator >> bits) & 0xFF);
        }
    }
    // With 2 padding characters 4 bits are left over, with 1 padding character 2 bits.
    const bool zeroTail = (accumulator & ((1u << bits) - 1)) == 0;
    // "QQ==" gives the bits 1040: the byte 65 and a zero tail. "QR==" gives 1041, the same byte
    // with a tail of 1, hence nonStandard.
    return (urlSafe || !zeroTail) ? Decoded::nonStandard : Decoded::standard;
}

std::string encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t k = 0;
    for (; k + 3 <= bytes.size(); k += 3) {
        const std::uint32_t n = (static_cast<unsigned char>(bytes[k]) << 16) |
                                (static_cast<unsigned char>(bytes[k + 1]) << 8) |
                                static_cast<unsigned char>(bytes[k + 2]);
        out += standardAlphabet[(n >> 18) & 63];
        out += standardAlphabet[(n >> 12) & 63];
        out += standardAlphabet[(n >> 6) & 63];
        out += standardAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - k;
    if (rest > 0) {
        // Missing bytes count as zero, so the tail is zero and decode reports standard: the single
        // byte 65 becomes "QQ==".
        std::uint32_t n = static_cast<unsigned char>(bytes[k]) << 16;
        if (rest == 2) {
            n |= static_cast<unsigned char>(bytes[k + 1]) << 8;
        }
        out += standardAlphabet[(n >> 18) & 63];
        out += standardAlphabet[(n >> 12) & 63];
        out += rest == 2 ? standardAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace strict_base64
