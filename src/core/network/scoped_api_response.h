#pragma once

#include "core/network/http_transport.h"

#include <functional>

// A response handed back by the request executor, with the currency check the caller runs after
// it arrived and before decoding it (AUTH_CONTEXT_CHANGED when the request's principal is gone).
struct ScopedApiResponse {
    HttpResponse response;
    std::function<void()> ensureCurrent;
};
