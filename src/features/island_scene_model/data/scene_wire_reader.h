#pragma once

#include "features/island_scene_model/domain/scene_json_object.h"
#include "shared/json/json_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Readers of the lenient scene-bundle transfer objects over the shared strict reader: absent and
// null are alike, a present value of another JSON type is a SceneWireTypeError naming its path
// ("SceneBundleDto.buildings[3]: expected an object"), unknown keys are ignored.
class SceneWireReader final {
public:
    // `owner` names the transfer object in failure texts; the object must be a JSON object.
    SceneWireReader(const nlohmann::ordered_json &object, const char *owner);

    // The value under key, or a shared null when absent.
    [[nodiscard]] const nlohmann::ordered_json &raw(const char *key) const;
    [[nodiscard]] bool has(const char *key) const;

    [[nodiscard]] std::string requiredString(const char *key) const;
    [[nodiscard]] std::string string(const char *key, const char *fallback) const;
    [[nodiscard]] std::optional<std::string> optionalString(const char *key) const;
    [[nodiscard]] double number(const char *key, double fallback) const;
    // Any JSON number, truncated toward zero; out of the 64-bit range is a type failure.
    [[nodiscard]] std::int64_t integer(const char *key, std::int64_t fallback) const;
    [[nodiscard]] std::optional<std::int64_t> optionalInteger(const char *key) const;
    [[nodiscard]] bool boolean(const char *key, bool fallback) const;
    [[nodiscard]] const nlohmann::ordered_json &requiredObject(const char *key) const;
    [[nodiscard]] std::optional<SceneJsonObject> optionalObject(const char *key) const;
    // An array (absent or null: empty); each element must be an object.
    [[nodiscard]] std::vector<const nlohmann::ordered_json *> objectList(const char *key) const;
    [[nodiscard]] std::vector<std::string> stringList(const char *key) const;
    // An array of arbitrary values kept as they are (absent or null: empty array).
    [[nodiscard]] nlohmann::ordered_json anyList(const char *key) const;

    // An object of another kind read through this one's rules (nested "position" and so on).
    [[noreturn]] void fail(const char *key, const char *expected) const;

    // The shared rule for the element readers: any JSON number truncated toward zero.
    [[nodiscard]] static std::optional<std::int64_t> truncatedInteger(const nlohmann::ordered_json &value);

private:
    JsonObjectReader _reader;
};
