#pragma once

#include "core/network/http_failure.h"

#include <stdexcept>

// Thrown by HttpTransport when an exchange fails: the failure category and, for a response whose
// status the request did not accept, that response. The text names the category only, never the
// URL (which may be signed) or the body.
class HttpTransportError final : public std::runtime_error {
public:
    explicit HttpTransportError(HttpFailure failure);

    [[nodiscard]] const HttpFailure &failure() const { return _failure; }
    [[nodiscard]] HttpFailureCategory category() const { return _failure.category; }

private:
    HttpFailure _failure;
};
