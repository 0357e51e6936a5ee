/*
 * Posts a create request with a stored token and races it against the time left. The header's
 * create runs createJson, decodes the data and then calls acceptCreated, which closes the
 * capability. A failure before that last step leaves it open while time remains. HTTP failures are
 * mapped by the executor, so its upgrade hook still applies here.
 */
#include "core/network/api_bounded_create_delete_capability.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "core/network/api_auth_request_executor.h"
#include "core/network/api_client_failures.h"
#include "core/network/api_request_transport.h"
#include "core/network/api_response_envelope.h"
#include "core/network/http_transport_error.h"

namespace {

// The request itself, with the token taken when the capability was made.
QCoro::Task<Json> postWithDetachedToken(std::shared_ptr<ApiRequestTransport> transport,
                                        std::shared_ptr<ApiAuthRequestExecutor> executor, QString token, Json body)
{
    // The parameters are held by value, so a request that outlives the time-out or the capability
    // keeps its own token, transport and executor.
    ApiRequestOptions options;
    options.receiveTimeout = ApiBoundedCreateDeleteCapability::requestReceiveTimeout;
    auto sent = co_await async::attempt<HttpTransportError>(transport->post(
        ApiBoundedCreateDeleteCapability::path(), token, std::move(body), false, std::move(options)));
    if (const HttpTransportError *error = sent.failure()) {
        throw executor->handleTransportFailure(*error);
    }
    co_return ApiResponseEnvelope::unwrap(sent.value().body);
}

} // namespace

ApiBoundedCreateDeleteCapability::ApiBoundedCreateDeleteCapability(std::shared_ptr<ApiRequestTransport> transport,
                                                                   std::shared_ptr<ApiAuthRequestExecutor> executor,
                                                                   std::shared_ptr<async::Scheduler> scheduler,
                                                                   async::Millis deadline, QString token)
    : _transport(std::move(transport))
    , _executor(std::move(executor))
    , _scheduler(std::move(scheduler))
    , _deadline(deadline)
    , _token(std::move(token))
{
}

QCoro::Task<Json> ApiBoundedCreateDeleteCapability::createJson(Json body)
{
    auto self = shared_from_this();
    // A used capability is refused without being disposed, so isDisposed does not change.
    if (_used) {
        throw ApiClientFailures::boundedCapabilityExpired();
    }
    // With a deadline of 30000 and a clock at 12000, the request gets 18000 ms; at 30000 nothing
    // remains and the capability is disposed.
    const async::Millis remaining = _deadline - _scheduler->monotonicNow();
    if (_disposed || !_token || remaining <= async::Millis(0)) {
        dispose();
        throw ApiClientFailures::boundedCapabilityExpired();
    }
    // On time-out the request goes on; its late answer is dropped.
    const auto work = async::withTimeout<Json>(
        *_scheduler, postWithDetachedToken(_transport, _executor, *_token, std::move(body)), remaining,
        [] { return std::make_exception_ptr(ApiClientFailures::boundedCapabilityExpired()); });
    co_return co_await work;
}

void ApiBoundedCreateDeleteCapability::acceptCreated(const QString &id)
{
    // An empty id counts as a failed create although the POST was answered, and _used stays false.
    if (id.isEmpty()) {
        throw ApiClientFailures::boundedCapabilityExpired();
    }
    _used = true;
}

void ApiBoundedCreateDeleteCapability::dispose()
{
    // May be called repeatedly. A request in flight goes on with its own copy of the token.
    _disposed = true;
    _token.reset();
}
