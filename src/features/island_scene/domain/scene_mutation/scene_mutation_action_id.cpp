/*
 * Derives an action id from the content of a JSON description, and separately makes random keys in
 * the UUID version 4 layout. For an id the description is rebuilt with its object keys in a fixed
 * order, dumped as text and hashed, so two descriptions that differ only in key order get the same
 * id.
 */
#include "features/island_scene/domain/scene_mutation/scene_mutation_action_id.h"

#include "shared/crypto/sha256.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"
#include "shared/text/utf16.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

Json canonicalSceneMutationValue(const Json &value)
{
    if (value.is_object()) {
        // Pointers into value, which outlives them unchanged, so no key is copied for the sort.
        std::vector<const std::string *> keys;
        keys.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it)
            keys.push_back(&it.key());
        std::sort(keys.begin(), keys.end(),
                  [](const std::string *a, const std::string *b) { return utf16::compare(*a, *b) < 0; });
        Json sorted = Json::object();
        for (const std::string *key : keys)
            sorted[*key] = canonicalSceneMutationValue(value.at(*key));
        return sorted;
    }
    // Elements keep their order: [1,2] and [2,1] describe different actions and get different ids.
    if (value.is_array()) {
        Json list = Json::array();
        for (const Json &element : value)
            list.push_back(canonicalSceneMutationValue(element));
        return list;
    }
    return value;
}

QString sceneMutationActionId(const QString &prefix, const Json &description)
{
    const std::string text = canonicalSceneMutationValue(description).dump();
    return prefix + QLatin1Char(':') + QString::fromStdString(sha256::hex(text));
}

QString generateSceneMutationIdempotencyKey()
{
    std::array<unsigned char, 16> bytes{};
    // Going on after a failure would format the zeroed buffer, giving the same key each time.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw StateError("Secure random source unavailable.");
    }
    // The high half of byte 6 becomes the version digit: 0xAB turns into 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits become 10, so this byte's first digit is 8, 9, a or b.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    QString key;
    key.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before these bytes group the 32 digits as 8-4-4-4-12, which makes the 36
        // characters reserved above.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            key.append(QLatin1Char('-'));
        key.append(QLatin1Char(digits[bytes[i] >> 4]));
        key.append(QLatin1Char(digits[bytes[i] & 0x0F]));
    }
    return key;
}
