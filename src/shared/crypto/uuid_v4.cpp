/*
 * Draws 16 random bytes, overwrites the six bits that UUIDs reserve, and writes the rest as hex,
 * leaving 122 random bits.
 */
#include "shared/crypto/uuid_v4.h"

#include "shared/errors/state_error.h"

#include <openssl/rand.h>

#include <array>

QString randomUuidV4()
{
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw StateError("Secure random source unavailable.");
    }
    // The high nibble becomes the version: 0xAB turns into 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits become 10, so 0xFF turns into 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    QString key;
    key.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            key.append(QLatin1Char('-'));
        key.append(QLatin1Char(digits[bytes[i] >> 4]));
        key.append(QLatin1Char(digits[bytes[i] & 0x0F]));
    }
    return key;
}
