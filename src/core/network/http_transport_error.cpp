/*
 * Builds the text of a failed exchange: the constructor passes the failure to describe, which puts
 * the category's words after a fixed prefix.
 */
#include "core/network/http_transport_error.h"

namespace {

const char *categoryName(HttpFailureCategory category)
{
    switch (category) {
    case HttpFailureCategory::connectionTimeout:
        return "connection time-out";
    case HttpFailureCategory::sendTimeout:
        return "send time-out";
    case HttpFailureCategory::receiveTimeout:
        return "receive time-out";
    case HttpFailureCategory::badCertificate:
        return "bad certificate";
    case HttpFailureCategory::badResponse:
        return "bad response";
    case HttpFailureCategory::invalidResponse:
        return "invalid response";
    case HttpFailureCategory::cancelled:
        return "cancelled";
    case HttpFailureCategory::connectionError:
        return "connection error";
    case HttpFailureCategory::unknown:
        break;
    }
    // Reached for unknown and for a value outside the enumerators.
    return "unknown";
}

std::string describe(const HttpFailure &failure)
{
    std::string text = std::string("HTTP exchange failed: ") + categoryName(failure.category);
    // A bad response with status 404 gives "HTTP exchange failed: bad response (status 404)";
    // without a response the text ends at the category.
    if (failure.response) {
        text += " (status " + std::to_string(failure.response->status) + ")";
    }
    return text;
}

} // namespace

// The base is initialised before _failure, so describe reads the failure before it is moved from.
HttpTransportError::HttpTransportError(HttpFailure failure)
    : std::runtime_error(describe(failure))
    , _failure(std::move(failure))
{
}
