/*
 * Derives a repeatable key from the content of a scene change, and a random key for sending a
 * write. The description is first brought into canonical form, then dumped to text and hashed, so
 * equal content gives an equal key.
 */
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_action_id.h"

#include "shared/crypto/sha256.h"
#include "shared/crypto/uuid_v4.h"
#include "shared/json/json.h"
#include "shared/text/utf16.h"

#include <algorithm>
#include <string>
#include <vector>

Json canonicalSceneMutationValue(const Json &value)
{
    if (value.is_object()) {
        std::vector<const std::string *> keys;
        keys.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it)
            keys.push_back(&it.key());
        std::sort(keys.begin(), keys.end(),
                  [](const std::string *a, const std::string *b) { return utf16::compare(*a, *b) < 0; });
        // Json keeps insertion order, so adding members in sorted order fixes the order in the
        // dumped text: {"b":1,"a":2} becomes {"a":2,"b":1}. Nested values are sorted by the
        // recursion before they are stored.
        Json sorted = Json::object();
        for (const std::string *key : keys)
            sorted[*key] = canonicalSceneMutationValue(value.at(*key));
        return sorted;
    }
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
    return randomUuidV4();
}
