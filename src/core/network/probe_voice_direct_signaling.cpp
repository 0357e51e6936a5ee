/*
 * Sends one GET through a client of its own and reduces the outcome to a bool.
 */
#include "core/network/probe_voice_direct_signaling.h"

#include "base/async/outcome.h"
#include "core/network/http_transport.h"

QCoro::Task<bool> probeVoiceDirectSignaling(QUrl uri, async::Millis timeout, std::shared_ptr<async::Scheduler> scheduler)
{
    HttpClientOptions options;
    options.connectTimeout = timeout;
    options.sendTimeout = timeout;
    options.receiveTimeout = timeout;
    options.redirects = HttpRedirectPolicy::none;
    options.responseType = HttpResponseType::statusOnly;
    // A 302 or 404 thus arrives as a response, and the comparison with 200 below turns it into
    // false.
    options.acceptStatus = [](int) { return true; };
    const auto http = std::make_shared<HttpTransport>(scheduler, std::move(options));

    async::CancellationSource cancellation;
    // Bounds the probe as a whole, since the three time-outs above each cover a separate phase and
    // could add up to more.
    async::ScopedTimer timer(scheduler->after(timeout, [cancellation]() mutable { cancellation.cancel(); }));
    HttpRequest request;
    request.url = std::move(uri);
    request.cancellation = cancellation.token();
    auto sent = http->send(std::move(request));
    // A failed send becomes an outcome here, so the cleanup below still runs.
    const auto outcome = co_await async::attempt(std::move(sent));
    const bool healthy = outcome.succeeded() && outcome.value().status == 200;
    timer.cancel();
    http->close();
    co_return healthy;
}
