#include "core/network/probe_voice_direct_signaling.h"

#include "core/network/http_transport.h"

QCoro::Task<bool> probeVoiceDirectSignaling(QUrl uri, async::Millis timeout, std::shared_ptr<async::Scheduler> scheduler)
{
    HttpClientOptions options;
    options.connectTimeout = timeout;
    options.sendTimeout = timeout;
    options.receiveTimeout = timeout;
    options.redirects = HttpRedirectPolicy::none;
    options.responseType = HttpResponseType::stream;
    options.acceptStatus = [](int) { return true; };
    const auto http = std::make_shared<HttpTransport>(scheduler, std::move(options));

    async::CancellationSource cancellation;
    async::ScopedTimer timer(scheduler->after(timeout, [cancellation]() mutable { cancellation.cancel(); }));
    HttpRequest request;
    request.url = std::move(uri);
    request.cancellation = cancellation.token();
    bool healthy = false;
    try {
        const HttpResponse response = co_await http->send(std::move(request));
        healthy = response.status == 200;
    } catch (...) {
        healthy = false;
    }
    timer.cancel();
    http->close();
    co_return healthy;
}
