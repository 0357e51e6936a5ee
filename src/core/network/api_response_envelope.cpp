/*
 * Takes the payload out of a decoded success body, or throws one and the same failure when the
 * envelope is malformed.
 */
#include "core/network/api_response_envelope.h"

#include "core/network/api_client_failures.h"
#include "core/network/http_transport.h"

namespace ApiResponseEnvelope {

Json unwrap(const Json &body)
{
    if (!body.is_object()) {
        throw ApiClientFailures::invalidApiEnvelope();
    }
    const auto data = body.find("data");
    if (data == body.end()) {
        throw ApiClientFailures::invalidApiEnvelope();
    }
    return *data;
}

Json unwrap(Json &&body)
{
    if (!body.is_object()) {
        throw ApiClientFailures::invalidApiEnvelope();
    }
    const auto data = body.find("data");
    if (data == body.end()) {
        throw ApiClientFailures::invalidApiEnvelope();
    }
    // body is not const here, so find gives a mutable iterator and the move can really take the
    // value.
    return std::move(*data);
}

Conditional unwrapConditional(HttpResponse &&response, const std::optional<QString> &sentEntityTag)
{
    std::optional<QString> tag;
    if (const QList<QByteArray> values = response.headerValues("etag"); values.size() == 1) {
        tag = QString::fromUtf8(values.first());
    }
    // Settled before any unwrapping: a 304 carries no body, and the null it decodes to would be
    // thrown out as a bad envelope.
    if (response.status == 304) {
        if (!tag && sentEntityTag && !sentEntityTag->isEmpty()) {
            tag = sentEntityTag;
        }
        return Conditional{std::nullopt, tag, true};
    }
    return Conditional{unwrap(std::move(response.body)), tag, false};
}

} // namespace ApiResponseEnvelope
