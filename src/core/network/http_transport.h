#pragma once

#include "base/async/cancellation.h"
#include "base/async/scheduler.h"
#include "shared/json/json.h"

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QIODevice;
class QNetworkAccessManager;

using HttpHeader = std::pair<QByteArray, QByteArray>;
using HttpHeaders = QList<HttpHeader>;

// How a 301, 302, 303, 307 or 308 with a Location is taken. The transport sends a followed
// redirect itself, at most 50 times for one request: 303, and 301 or 302 after a POST, become a
// GET without the body; the others keep the method and body (a body stream that cannot be
// rewound is not sent again). Once a hop leaves the request's origin, its Authorization,
// Proxy-Authorization and Cookie headers are no longer sent. A redirect that is not followed
// (refused, past the bound, a body that cannot be sent again, a target that is not http or
// https) fails as a bad response carrying the 3xx. Time-outs restart with each hop; the deadline
// spans them all.
enum class HttpRedirectPolicy {
    follow,     // any redirect that is not a downgrade from https
    sameOrigin, // only to the same scheme, host and port; others fail as a bad response
    none,       // the 3xx itself is the response
};

enum class HttpResponseType {
    json,      // the body decoded as JSON when it parses, else its text as a JSON string
    plainText, // the body as a JSON string
    stream,    // the body goes to HttpRequest::onChunk as it arrives; nothing is buffered
    statusOnly, // settles as soon as the status line and headers are in; the body is never read
};

// Whether a status counts as success; anything else fails as a bad response.
using HttpStatusRule = std::function<bool(int status)>;

[[nodiscard]] bool isSuccessStatus(int status);

// The options an HTTP client starts every request with; a request may override each one.
struct HttpClientOptions {
    std::optional<async::Millis> connectTimeout;
    std::optional<async::Millis> sendTimeout;
    std::optional<async::Millis> receiveTimeout;
    HttpHeaders defaultHeaders;
    HttpRedirectPolicy redirects = HttpRedirectPolicy::follow;
    HttpResponseType responseType = HttpResponseType::json;
    HttpStatusRule acceptStatus; // empty: 200 to 299
    // The longest body a json or plainText response may have: a larger declared Content-Length
    // fails as soon as the headers are in, a body that grows past it as soon as it does (both as
    // invalidResponse). None: unbounded. Streamed bodies are the caller's to bound.
    std::optional<qint64> maxBodyBytes;
    // How long the whole exchange may take, from the send to the last byte, however steadily
    // bytes arrive (the receive time-out restarts with each one); past it, a receive time-out.
    std::optional<async::Millis> deadline;
    // TLS settings of every request; empty: the system trust store.
    std::optional<QSslConfiguration> sslConfiguration;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url; // absolute
    // Added to the default headers; a header of the same name replaces the default.
    HttpHeaders headers;
    std::optional<QByteArray> body;
    // A streamed request body, read by the HTTP stack until the exchange ends.
    std::shared_ptr<QIODevice> bodyStream;
    QByteArray contentType; // for a body; empty: none is set

    std::optional<async::Millis> connectTimeout;
    std::optional<async::Millis> sendTimeout;
    std::optional<async::Millis> receiveTimeout;
    std::optional<async::Millis> deadline;
    std::optional<HttpRedirectPolicy> redirects;
    std::optional<HttpResponseType> responseType;
    HttpStatusRule acceptStatus;
    // The bound of a json or plainText body in place of the client's own (see maxBodyBytes).
    std::optional<qint64> maxBodyBytes;

    async::CancellationToken cancellation;
    std::function<void(qint64 sent, qint64 total)> onSendProgress;
    std::function<void(qint64 received, qint64 total)> onReceiveProgress;
    std::function<void(const QByteArray &chunk)> onChunk; // streamed responses only
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers; // as received
    Json body;           // null when empty or streamed
    QUrl url;            // after redirects

    // Every value of the header, names compared without regard to case.
    [[nodiscard]] QList<QByteArray> headerValues(QByteArrayView name) const;
};

// One HTTP client over QNetworkAccessManager. Failures are thrown as HttpTransportError in the
// categories ApiFailure::fromHttp maps. Time-outs run on the given scheduler: the connect time-out
// until the connection carries the request, the send time-out between upload steps, the receive
// time-out from the sent request to the first response byte and between later ones, the deadline
// over the whole exchange. A response with several Content-Length values that differ fails as an
// invalid response. Cookies are neither stored nor sent.
class HttpTransport final : public std::enable_shared_from_this<HttpTransport> {
public:
    HttpTransport(std::shared_ptr<async::Scheduler> scheduler, HttpClientOptions options);
    ~HttpTransport();
    HttpTransport(const HttpTransport &) = delete;
    HttpTransport &operator=(const HttpTransport &) = delete;

    [[nodiscard]] const HttpClientOptions &options() const { return _options; }
    [[nodiscard]] async::Scheduler &scheduler() const { return *_scheduler; }

    // Sends the request; the transport must be held by a shared_ptr.
    [[nodiscard]] QCoro::Task<HttpResponse> send(HttpRequest request);

    // Aborts every exchange in flight (they fail as cancelled), refuses new ones and lets go of
    // the network manager and its thread.
    void close();

private:
    std::shared_ptr<async::Scheduler> _scheduler;
    HttpClientOptions _options;
    std::unique_ptr<QNetworkAccessManager> _manager;
    bool _closed = false;
};
