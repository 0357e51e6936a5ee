/*
 * Turns a JSON value into one exact text, without whitespace, so that equal content yields equal
 * bytes and therefore equal hashes. A recursive writer appends to a single output string, with
 * object members either in received order or sorted by key. Hashing starts the same writer in root
 * mode, which leaves out or blanks certain top-level members before SHA-256 is taken. Values that
 * have no canonical form raise FormatError, and a caller's output string may then hold a partial
 * result.
 */
#include "features/island_scene_model/domain/scene_world/canonical_json.h"

#include "shared/crypto/sha256.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/text/utf8_scan.h"
#include "shared/text/utf16.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace canonical_json {

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void invalidValue()
{
    throw FormatError("Invalid Scene World canonical value.");
}

constexpr char hexDigits[] = "0123456789abcdef";

void writeString(const std::string &text, std::string &out)
{
    out += '"';
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        // Copy the longest run that needs no escape and is plain ASCII.
        std::size_t run = i;
        while (run < size) {
            const auto c = static_cast<unsigned char>(text[run]);
            // 0x7F passes as plain ASCII here and is copied unescaped.
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
                break;
            }
            ++run;
        }
        out.append(text, i, run - i);
        i = run;
        if (i == size) {
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t start = i;
            // Moves i past the whole sequence, so start to i spans its bytes; a negative result
            // means malformed UTF-8 and aborts the write.
            const long long cp = utf8_scan::next(text, i);
            if (cp < 0) {
                invalidValue();
            }
            if (cp >= 0xD800 && cp <= 0xDFFF) {
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) {
                    out += hexDigits[(cp >> shift) & 0xF];
                }
            } else {
                out.append(text, start, i - start);
            }
            continue;
        }
        ++i;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        default:
            out += "\\u00";
            out += hexDigits[c >> 4];
            out += hexDigits[c & 0xF];
        }
    }
    out += '"';
}

// Orders object members by their keys' UTF-16 code units; equal to byte order unless a key holds
// characters above U+FFFF, which UTF-16 places below U+E000 ... U+FFFF.
bool keyLess(const std::string &a, const std::string &b)
{
    return utf16::compare(a, b) < 0;
}

// Deeper than any hashed document; bounds the recursion on hostile input.
constexpr int maximumDepth = 512;

void writeValue(const Json &value, std::string &out, KeyOrder order, bool root, int depth = 0);

// `first` is shared by all members of one object, so the comma goes before each member except the
// first one actually written.
void writeMember(const std::string &key, const Json &value, std::string &out, KeyOrder order, bool blankHash,
                 bool &first, int depth)
{
    if (!first) {
        out += ',';
    }
    first = false;
    writeString(key, out);
    out += ':';
    // A document's hash cannot depend on itself, so the member's value is replaced by an empty
    // string. The key is still written, so a document without contentHash hashes differently from
    // one that has it.
    if (blankHash && key == "contentHash") {
        out += "\"\"";
    } else {
        writeValue(value, out, order, false, depth);
    }
}

void writeObject(const Json &value, std::string &out, KeyOrder order, bool root, int depth)
{
    const auto &members = value.get_ref<const Json::object_t &>();
    out += '{';
    bool first = true;
    // Received order ignores `root`: nothing is skipped or blanked on this path.
    if (order == KeyOrder::received) {
        for (const auto &member : members) {
            writeMember(member.first, member.second, out, order, false, first, depth);
        }
    } else {
        // Sorting pointers leaves the parsed document untouched and avoids copying whole member
        // values.
        std::vector<const Json::object_t::value_type *> sorted;
        sorted.reserve(members.size());
        for (const auto &member : members) {
            // Only the top-level member is left out; a nested visualSurface still counts towards
            // the hash.
            if (root && member.first == "visualSurface") {
                continue;
            }
            sorted.push_back(&member);
        }
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto *a, const auto *b) { return keyLess(a->first, b->first); });
        for (const auto *member : sorted) {
            writeMember(member->first, member->second, out, order, root, first, depth);
        }
    }
    out += '}';
}

void writeValue(const Json &value, std::string &out, KeyOrder order, bool root, int depth)
{
    // The outermost value has depth 0 and each object or array adds one, so depth 512 is still
    // written and 513 throws.
    if (depth > maximumDepth) {
        invalidValue();
    }
    switch (value.type()) {
    case Json::value_t::object:
        writeObject(value, out, order, root, depth + 1);
        return;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json &element : value) {
            if (!first) {
                out += ',';
            }
            first = false;
            writeValue(element, out, order, false, depth + 1);
        }
        out += ']';
        return;
    }
    case Json::value_t::null:
        out += "null";
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::string:
        writeString(value.get_ref<const std::string &>(), out);
        return;
    // Integers print without a fraction, so 1 and 1.0 give different texts and different hashes.
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return;
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        // JSON has no notation for NaN or infinity.
        if (!std::isfinite(number)) {
            invalidValue();
        }
        out += realText(number);
        return;
    }
    default:
        invalidValue();
    }
}

} // namespace

std::string realText(double value)
{
    // Negative zero equals zero in the comparison, so the sign bit must be read to keep the two
    // apart.
    if (value == 0) {
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    // The shortest round-trip digits, then laid out by our own rule.
    char buffer[64];
    // Gives text such as 1.2345e+03 for 1234.5, which is split below into the digits 12345 and the
    // exponent 3.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    const int exponent = std::stoi(std::string(scientific.substr(e + 1)));
    std::string out;
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }
    const int count = static_cast<int>(digits.size());
    const double magnitude = std::fabs(value);
    // Magnitudes in this range are written without an exponent: 1e-6 becomes 0.000001, while 1e21
    // already takes the exponent form.
    if (magnitude >= 1e-6 && magnitude < 1e21) {
        // For 0.00012 the digits are 12 and the exponent is -4, so three zeros go between the
        // point and the digits.
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else if (exponent >= count - 1) {
            out += digits;
            out.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
            out += ".0";
        } else {
            // For 1234.5 the exponent 3 puts the point after the fourth digit.
            out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
            out += '.';
            out.append(digits, static_cast<std::size_t>(exponent + 1));
        }
        return out;
    }
    // The exponent always has a sign and no padding zeros: 1.5e-7, 1e+21.
    out += digits[0];
    if (count > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return out;
}

// Appends to `out` without clearing it. Root mode is off, so even sorted output keeps every member
// and the real contentHash.
void write(const Json &value, std::string &out, KeyOrder order)
{
    writeValue(value, out, order, false);
}

std::string text(const Json &value, KeyOrder order)
{
    std::string out;
    write(value, out, order);
    return out;
}

std::string projectionHash(const Json &projection)
{
    if (!projection.is_object()) {
        invalidValue();
    }
    std::string out;
    // Reserves 64 KiB up front to save reallocations; longer output still grows as needed.
    out.reserve(1 << 16);
    writeValue(projection, out, KeyOrder::sorted, true);
    return sha256::hex(out);
}

} // namespace canonical_json
