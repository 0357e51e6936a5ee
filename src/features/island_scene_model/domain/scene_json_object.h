#pragma once

#include "shared/json/json.h"

#include <memory>

// A read-only JSON object shared between transfer objects and domain values without copying.
// Compares by content.
class SceneJsonObject final {
public:
    SceneJsonObject() : SceneJsonObject(nlohmann::ordered_json::object()) {}
    explicit SceneJsonObject(nlohmann::ordered_json object)
        : _object(std::make_shared<const nlohmann::ordered_json>(std::move(object)))
    {
    }

    [[nodiscard]] const nlohmann::ordered_json &json() const { return *_object; }
    [[nodiscard]] const nlohmann::ordered_json *operator->() const { return _object.get(); }

    friend bool operator==(const SceneJsonObject &a, const SceneJsonObject &b)
    {
        return a._object == b._object || *a._object == *b._object;
    }

private:
    std::shared_ptr<const nlohmann::ordered_json> _object;
};
