/*
 * Reads fields of a scene JSON object by delegating to the shared object reader with one fixed set
 * of rules. The required readers demand a value, whereas the others turn an absent or null field
 * into a fallback, nullopt or an empty list. A value of the wrong type leaves as a
 * SceneWireTypeError, whether the shared reader finds it or a caller reports it through fail.
 */
#include "features/island_scene_model/data/scene_wire_reader.h"

#include "features/island_scene_model/data/scene_wire_type_error.h"
#include "shared/json/json.h"

#include <limits>

namespace {

[[noreturn]] void throwTypeError(const JsonFailure &failure)
{
    throw SceneWireTypeError(describeJsonFailure(failure));
}

// The transfer objects' rules: every broken rule is a type failure, and any number is read as an
// integer by cutting it toward zero.
constexpr JsonReadRules wireRules{&throwTypeError, JsonIntegerForm::truncatedReal};

const nlohmann::ordered_json &nullJson()
{
    // Static storage lets raw return a reference for an absent key without pointing at a dead
    // temporary.
    static const nlohmann::ordered_json value;
    return value;
}

} // namespace

SceneWireReader::SceneWireReader(const nlohmann::ordered_json &object, const char *owner)
    : _reader(object, owner, wireRules)
{
}

// Does no type check, so callers must inspect the value themselves; an absent key and an explicit
// null look the same here.
const nlohmann::ordered_json &SceneWireReader::raw(const char *key) const
{
    const Json *value = jsonMember(_reader.json(), key);
    return value ? *value : nullJson();
}

bool SceneWireReader::has(const char *key) const
{
    return _reader.has(key);
}

void SceneWireReader::fail(const char *key, const char *expected) const
{
    throw SceneWireTypeError(_reader.pathOf(key) + ": expected " + expected);
}

std::string SceneWireReader::requiredString(const char *key) const
{
    return std::string(_reader.field(key).string());
}

std::string SceneWireReader::string(const char *key, const char *fallback) const
{
    // Only absent or null takes the fallback; a present empty string is kept. The fallback itself
    // must not be a null pointer.
    return std::string(_reader.field(key).optionalString().value_or(fallback));
}

std::optional<std::string> SceneWireReader::optionalString(const char *key) const
{
    if (const auto text = _reader.field(key).optionalString())
        return std::string(*text);
    return std::nullopt;
}

double SceneWireReader::number(const char *key, double fallback) const
{
    return _reader.field(key).optionalNumber().value_or(fallback);
}

std::optional<std::int64_t> SceneWireReader::truncatedInteger(const nlohmann::ordered_json &value)
{
    // Cutting toward zero turns 2.9 into 2 and -2.9 into -2. The full 64-bit limits are passed so
    // that a larger number is not wrapped into range.
    return jsonInteger(value, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                       JsonIntegerForm::truncatedReal);
}

std::int64_t SceneWireReader::integer(const char *key, std::int64_t fallback) const
{
    return optionalInteger(key).value_or(fallback);
}

std::optional<std::int64_t> SceneWireReader::optionalInteger(const char *key) const
{
    return _reader.field(key).optionalInteger();
}

bool SceneWireReader::boolean(const char *key, bool fallback) const
{
    return _reader.field(key).optionalBoolean().value_or(fallback);
}

const nlohmann::ordered_json &SceneWireReader::requiredObject(const char *key) const
{
    return _reader.field(key).object().json();
}

std::optional<SceneJsonObject> SceneWireReader::optionalObject(const char *key) const
{
    // The JSON is copied into shared storage, so this result can outlive the source document,
    // unlike the reference from requiredObject.
    if (const auto object = _reader.field(key).optionalObject())
        return SceneJsonObject(object->json());
    return std::nullopt;
}

std::vector<const nlohmann::ordered_json *> SceneWireReader::objectList(const char *key) const
{
    // The pointers are not owning: the JSON they refer to must outlive the returned list.
    std::vector<const nlohmann::ordered_json *> result;
    const auto list = _reader.field(key).optionalArray();
    if (!list)
        return result;
    result.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i)
        result.push_back(&list->at(i).object().json());
    return result;
}

std::vector<std::string> SceneWireReader::stringList(const char *key) const
{
    std::vector<std::string> result;
    const auto list = _reader.field(key).optionalArray();
    if (!list)
        return result;
    result.reserve(list->size());
    // Elements are read with the required form, so one null or non-string element fails the whole
    // list instead of being skipped.
    for (std::size_t i = 0; i < list->size(); ++i)
        result.emplace_back(list->at(i).string());
    return result;
}

nlohmann::ordered_json SceneWireReader::anyList(const char *key) const
{
    const auto list = _reader.field(key).optionalArray();
    return list ? list->json() : nlohmann::ordered_json::array();
}
