#pragma once

#include <stdexcept>
#include <string>

// A value of the wrong JSON type, or a required key that is absent or null, in the scene bundle.
// Deliberately not a FormatError: the data source turns only format errors into
// INVALID_SCENE_BUNDLE_DATA, while a type failure reaches its caller unchanged.
class SceneWireTypeError final : public std::runtime_error {
public:
    explicit SceneWireTypeError(const std::string &message) : std::runtime_error(message) {}
};
