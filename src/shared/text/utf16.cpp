#include "shared/text/utf16.h"

#include <QStringDecoder>

namespace utf16 {

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QStringList fromUtf8List(const std::vector<std::string> &texts)
{
    QStringList list;
    list.reserve(qsizetype(texts.size()));
    for (const auto &text : texts)
        list.append(fromUtf8(text));
    return list;
}

std::string toUtf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

namespace {

// Decodes one code point starting at i; returns U+FFFD and advances one byte on malformed input.
char32_t nextCodePoint(std::string_view s, size_t &i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    int extra = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + static_cast<size_t>(extra) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char b = byte(i + static_cast<size_t>(k));
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<size_t>(extra) + 1;
    return cp;
}

} // namespace

qsizetype length(std::string_view utf8)
{
    qsizetype units = 0;
    for (size_t i = 0; i < utf8.size();) {
        units += nextCodePoint(utf8, i) > 0xFFFF ? 2 : 1;
    }
    return units;
}

int compare(std::string_view a, std::string_view b)
{
    // Code-point order equals code-unit order except that supplementary planes (encoded as
    // surrogates 0xD800..0xDFFF) sort below U+E000..U+FFFF in UTF-16.
    const auto unitKey = [](char32_t cp) -> char32_t {
        if (cp > 0xFFFF) {
            return 0xD800 + ((cp - 0x10000) >> 10); // lead surrogate decides
        }
        return cp;
    };
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t ca = nextCodePoint(a, i);
        const char32_t cb = nextCodePoint(b, j);
        if (ca == cb) {
            continue;
        }
        const char32_t ka = unitKey(ca);
        const char32_t kb = unitKey(cb);
        if (ka != kb) {
            return ka < kb ? -1 : 1;
        }
        // Same lead surrogate: the trail surrogate order equals code-point order.
        return ca < cb ? -1 : 1;
    }
    if (i < a.size()) {
        return 1;
    }
    if (j < b.size()) {
        return -1;
    }
    return 0;
}

bool isValidUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const char32_t cp = nextCodePoint(text, i);
        if (cp == 0xFFFD) {
            // A literal U+FFFD is three bytes EF BF BD; anything else was malformed.
            if (i - start != 3) {
                return false;
            }
        }
    }
    return true;
}

} // namespace utf16
