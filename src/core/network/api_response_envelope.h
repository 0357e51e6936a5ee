#pragma once

#include "shared/json/json.h"

#include <QString>

#include <optional>

struct HttpResponse;

// The {"data": ...} envelope of every success response.
namespace ApiResponseEnvelope {

// The value of "data" (null allowed); INVALID_API_ENVELOPE for anything but an object with "data",
// an empty 204 body included.
[[nodiscard]] Json unwrap(const Json &body);
// The same, moving "data" out of a body the caller no longer needs (a scene bundle is megabytes).
[[nodiscard]] Json unwrap(Json &&body);

struct Conditional {
    std::optional<Json> data; // none for 304
    std::optional<QString> entityTag;
    bool notModified = false;
};

// A conditional read's answer: 304 keeps the sent tag when the response names none.
// The response is given up: its "data" is moved out, not copied.
[[nodiscard]] Conditional unwrapConditional(HttpResponse &&response, const std::optional<QString> &sentEntityTag);

} // namespace ApiResponseEnvelope
