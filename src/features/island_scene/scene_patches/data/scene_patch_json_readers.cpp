/*
 * Reads values and lists out of parsed JSON objects and rejects wrong types with a FormatError
 * that names the key. Keys are looked up through valueAt, which turns an absent key into null, so
 * absent and null values meet the same type check. Results are copies, independent of the source
 * document. prefixed() lets nested decoding put the outer path before an inner message while the
 * error passes outwards.
 */
#include "features/island_scene/scene_patches/data/scene_patch_json_readers.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

#include <cmath>

namespace scene_patch_json {

namespace {

// The largest std::int32_t, so a number that passes the check in readInt fits its return type.
constexpr std::int64_t maxVersion = 2147483647;

const Json &valueAt(const Json &map, const std::string &key)
{
    // Static because a reference to it is returned; a plain local would be gone by then. find() on
    // a JSON value that is not an object gives end(), so such a `map` reads as having no keys.
    static const Json absent;
    const auto it = map.find(key);
    return it == map.end() ? absent : *it;
}

} // namespace

QString readString(const Json &map, const std::string &key)
{
    const Json &value = valueAt(map, key);
    // An empty string is refused as well, so a required id or title cannot come back blank.
    if (!value.is_string() || value.get_ref<const std::string &>().empty())
        throw FormatError(key + " must be a string.");
    return QString::fromStdString(value.get<std::string>());
}

std::optional<QString> readOptionalString(const Json &map, const std::string &key)
{
    const Json &value = valueAt(map, key);
    if (!value.is_string() || value.get_ref<const std::string &>().empty())
        return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

std::int32_t readInt(const Json &map, const std::string &key)
{
    const Json &value = valueAt(map, key);
    if (value.is_number()) {
        const double number = value.get<double>();
        // The check is done in double, which holds each integer of this range exactly. 3.5 fails
        // the trunc test, -1 and 2147483648 fail the bounds, and a huge integer is stopped before
        // get<std::int64_t> runs.
        if (std::isfinite(number) && std::trunc(number) == number && number >= 0 && number <= maxVersion)
            return static_cast<std::int32_t>(value.is_number_float() ? number : value.get<std::int64_t>());
    }
    throw FormatError(key + " must be an integral scene version from 0 to " + std::to_string(maxVersion) + ".");
}

QDateTime readDateTime(const Json &map, const std::string &key)
{
    const Json &value = valueAt(map, key);
    if (value.is_string()) {
        if (auto parsed = wire::parseIsoDateTime(value.get_ref<const std::string &>()))
            return *parsed;
    }
    throw FormatError(key + " must be an ISO date.");
}

bool readBool(const Json &map)
{
    const Json &value = valueAt(map, "valid");
    if (!value.is_boolean())
        throw FormatError("valid must be a boolean.");
    return value.get<bool>();
}

Json readObject(const Json &map, const std::string &key)
{
    const Json &value = valueAt(map, key);
    if (!value.is_object())
        throw FormatError(key + " must be an object with string keys.");
    return value;
}

std::optional<Json> readOptionalObject(const Json &map)
{
    // Null is the one non-object accepted; a preview of another type still fails in readObject.
    if (valueAt(map, "preview").is_null())
        return std::nullopt;
    return readObject(map, "preview");
}

QList<Json> readObjectList(const Json &map, const std::string &key)
{
    const Json &value = valueAt(map, key);
    if (!value.is_array())
        throw FormatError(key + " must be a list of objects.");
    QList<Json> out;
    out.reserve(static_cast<qsizetype>(value.size()));
    for (std::size_t i = 0; i < value.size(); ++i) {
        // One bad element fails the whole list instead of being skipped.
        if (!value[i].is_object())
            throw FormatError(key + '[' + std::to_string(i) + "] must be an object with string keys.");
        out.append(value[i]);
    }
    return out;
}

QStringList readStringList(const Json &map, const std::string &key)
{
    const Json &value = valueAt(map, key);
    if (!value.is_array())
        throw FormatError(key + " must be a string list.");
    QStringList out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string())
            throw FormatError(key + '[' + std::to_string(i) + "] must be a string.");
        // Empty strings are kept here, unlike in readString.
        out.append(QString::fromStdString(value[i].get<std::string>()));
    }
    return out;
}

void prefixed(const std::string &prefix, const std::function<void()> &read)
{
    try {
        // Exceptions other than FormatError pass unchanged. Nested calls build the path from the
        // inside: "op must be a string." becomes "operations[1].op must be a string." and then
        // "preview.operations[1].op must be a string."
        read();
    } catch (const FormatError &error) {
        throw FormatError(prefix + error.what());
    }
}

} // namespace scene_patch_json
