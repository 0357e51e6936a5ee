/*
 * Keeps a JSON object behind a shared immutable pointer, so equality can test identity before
 * content.
 */
#include "features/islands/domain/json_object_value.h"

#include "shared/errors/state_error.h"
#include "shared/json/json.h"

JsonObjectValue::JsonObjectValue() : _object(std::make_shared<const Json>(Json::object())) {}

JsonObjectValue::JsonObjectValue(Json object)
{
    if (!object.is_object()) {
        throw StateError("JsonObjectValue needs a JSON object.");
    }
    _object = std::make_shared<const Json>(std::move(object));
}

bool operator==(const JsonObjectValue &a, const JsonObjectValue &b)
{
    // Copies normally share one pointer, so the first test spares them a deep comparison.
    return a._object == b._object || *a._object == *b._object;
}
