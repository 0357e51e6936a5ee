/*
 * Reads typed fields from one JSON object and throws SceneWireTypeError when a value has the wrong
 * type. The getters go through raw(), which makes an absent key and an explicit null look alike;
 * each then chooses a fallback, an empty result or an error for that case. A fallback never hides
 * a value of the wrong type.
 */
#include "features/island_scene/data/scene_wire_reader.h"

#include "features/island_scene/data/scene_wire_type_error.h"

#include <cmath>

namespace {

const nlohmann::ordered_json &nullJson()
{
    // Static, because raw() returns a reference that must outlive the call.
    static const nlohmann::ordered_json value;
    return value;
}

} // namespace

SceneWireReader::SceneWireReader(const nlohmann::ordered_json &object, const char *owner)
    : _object(object), _owner(owner)
{
    if (!object.is_object())
        throw SceneWireTypeError(std::string(owner) + ": expected a JSON object");
}

const nlohmann::ordered_json &SceneWireReader::raw(const char *key) const
{
    const auto it = _object.find(key);
    return it == _object.end() ? nullJson() : *it;
}

// True for a key whose value is null as well, which raw() cannot tell from an absent one.
bool SceneWireReader::has(const char *key) const
{
    return _object.contains(key);
}

// Always throws, so code after a failed type check in the getters is not reached. The message
// names the place, as in "owner.key: expected a string".
void SceneWireReader::fail(const char *key, const char *expected) const
{
    throw SceneWireTypeError(std::string(_owner) + "." + key + ": expected " + expected);
}

// An absent or null value fails here too, as null is not a string; an empty string is accepted.
std::string SceneWireReader::requiredString(const char *key) const
{
    const auto &value = raw(key);
    if (!value.is_string())
        fail(key, "a string");
    return value.get<std::string>();
}

std::string SceneWireReader::string(const char *key, const char *fallback) const
{
    const auto &value = raw(key);
    if (value.is_null())
        return fallback;
    if (!value.is_string())
        fail(key, "a string");
    return value.get<std::string>();
}

std::optional<std::string> SceneWireReader::optionalString(const char *key) const
{
    const auto &value = raw(key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        fail(key, "a string");
    return value.get<std::string>();
}

double SceneWireReader::number(const char *key, double fallback) const
{
    const auto &value = raw(key);
    if (value.is_null())
        return fallback;
    if (!value.is_number())
        fail(key, "a number");
    return value.get<double>();
}

std::optional<std::int64_t> SceneWireReader::truncatedInteger(const nlohmann::ordered_json &value)
{
    // Tested first because the library also counts unsigned values as integers, and reading one
    // above INT64_MAX as signed would wrap to a negative number.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return std::int64_t(n);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (!value.is_number_float())
        return std::nullopt;
    // Fractions are cut toward zero: 3.9 gives 3 and -3.9 gives -3.
    const double truncated = std::trunc(value.get<double>());
    // 2^63 is exactly representable; anything at or beyond it would overflow the conversion.
    if (!std::isfinite(truncated) || truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0)
        return std::nullopt;
    return std::int64_t(truncated);
}

// The fallback covers only an absent or null value; a number out of range still throws from
// optionalInteger().
std::int64_t SceneWireReader::integer(const char *key, std::int64_t fallback) const
{
    return optionalInteger(key).value_or(fallback);
}

std::optional<std::int64_t> SceneWireReader::optionalInteger(const char *key) const
{
    const auto &value = raw(key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_number())
        fail(key, "a number");
    const auto result = truncatedInteger(value);
    // A number can still have no result, for instance 1e30, which is reported as a range error
    // rather than a wrong type.
    if (!result)
        fail(key, "a number within the 64-bit integer range");
    return result;
}

bool SceneWireReader::boolean(const char *key, bool fallback) const
{
    const auto &value = raw(key);
    if (value.is_null())
        return fallback;
    // Numbers and strings such as 1 or "true" are not converted.
    if (!value.is_boolean())
        fail(key, "a boolean");
    return value.get<bool>();
}

const nlohmann::ordered_json &SceneWireReader::requiredObject(const char *key) const
{
    const auto &value = raw(key);
    if (!value.is_object())
        fail(key, "an object");
    return value;
}

// An empty object gives a value, so callers can tell it from an absent one.
std::optional<SceneJsonObject> SceneWireReader::optionalObject(const char *key) const
{
    const auto &value = raw(key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_object())
        fail(key, "an object");
    return SceneJsonObject(value);
}

// The pointers refer to elements inside the JSON being read, not to copies, so they are valid only
// while that JSON lives unchanged. Order is kept, and a single element that is not an object, null
// included, fails the whole list.
std::vector<const nlohmann::ordered_json *> SceneWireReader::objectList(const char *key) const
{
    const auto &value = raw(key);
    std::vector<const nlohmann::ordered_json *> result;
    if (value.is_null())
        return result;
    if (!value.is_array())
        fail(key, "an array");
    result.reserve(value.size());
    for (const auto &element : value) {
        if (!element.is_object())
            fail(key, "an array of objects");
        result.push_back(&element);
    }
    return result;
}

std::vector<std::string> SceneWireReader::stringList(const char *key) const
{
    const auto &value = raw(key);
    std::vector<std::string> result;
    if (value.is_null())
        return result;
    if (!value.is_array())
        fail(key, "an array");
    result.reserve(value.size());
    // Elements are strict even though the list itself may be absent: a null among the strings
    // throws instead of being skipped.
    for (const auto &element : value) {
        if (!element.is_string())
            fail(key, "an array of strings");
        result.push_back(element.get<std::string>());
    }
    return result;
}

// Returns a copy of the array with its elements unchecked, for lists of mixed types. An absent or
// null list becomes an empty array, so the caller gets an array in either case.
nlohmann::ordered_json SceneWireReader::anyList(const char *key) const
{
    const auto &value = raw(key);
    if (value.is_null())
        return nlohmann::ordered_json::array();
    if (!value.is_array())
        fail(key, "an array");
    return value;
}
