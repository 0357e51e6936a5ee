#pragma once

#include "shared/json/json_fwd.h"

#include <memory>

// A read-only JSON object held by domain values and shared between copies without copying it.
// Compares by content.
class JsonObjectValue final {
public:
    // An empty object.
    JsonObjectValue();
    // Takes an object; anything else is a programming error (StateError).
    explicit JsonObjectValue(Json object);

    [[nodiscard]] const Json &json() const { return *_object; }

    friend bool operator==(const JsonObjectValue &a, const JsonObjectValue &b);

private:
    std::shared_ptr<const Json> _object;
};
