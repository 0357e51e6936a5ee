#include "core/network/http_transport.h"

#include "base/async/shared_future.h"
#include "core/network/http_transport_error.h"
#include "core/network/url_origin.h"
#include "shared/json/json_parse.h"

#include <QBuffer>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>

#include <algorithm>

namespace {

// What the network thread may hold for a reply before the UI thread has taken it.
constexpr qint64 readBufferBytes = 1 << 20;

bool isHttpLevelError(QNetworkReply::NetworkError error)
{
    const int code = static_cast<int>(error);
    return error == QNetworkReply::NoError || (code >= 201 && code <= 299)
           || error == QNetworkReply::ProtocolInvalidOperationError || (code >= 401 && code <= 499);
}

HttpFailureCategory categoryOf(QNetworkReply::NetworkError error)
{
    const int code = static_cast<int>(error);
    switch (error) {
    case QNetworkReply::OperationCanceledError:
        return HttpFailureCategory::cancelled;
    case QNetworkReply::TimeoutError:
        return HttpFailureCategory::connectionTimeout;
    case QNetworkReply::SslHandshakeFailedError:
        return HttpFailureCategory::badCertificate;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ContentReSendError: // the connection closed before the answer of a write
        return HttpFailureCategory::connectionError;
    default:
        break;
    }
    if (code >= 101 && code <= 199) {
        return HttpFailureCategory::connectionError; // proxy failures
    }
    return HttpFailureCategory::unknown;
}

Json decodeBody(const QByteArray &bytes, HttpResponseType type)
{
    if (bytes.isEmpty() || type == HttpResponseType::stream || type == HttpResponseType::statusOnly) {
        return nullptr;
    }
    const std::string_view text(bytes.constData(), static_cast<size_t>(bytes.size()));
    if (type == HttpResponseType::json) {
        // Depth-limited: a body nested too deep is kept as text, like any other non-JSON body.
        if (std::optional<Json> parsed = tryParseJson(text)) {
            return *std::move(parsed);
        }
    }
    return Json(std::string(text));
}

// The length the headers declare: none when they declare none, -1 when they cannot be read (a
// value that is not a decimal number, or values that differ: Qt would take the first and a proxy
// on the way perhaps another, so the body's end is not known). Repeated equal values are one.
std::optional<qint64> declaredLength(const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    std::optional<qint64> length;
    for (const auto &[name, value] : headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) != 0) {
            continue;
        }
        // Qt folds repeated headers into one value joined by commas.
        for (const QByteArray &item : value.split(',')) {
            const QByteArray digits = item.trimmed();
            bool ok = !digits.isEmpty() && digits.size() <= 18
                      && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
            const qint64 parsed = ok ? digits.toLongLong(&ok) : -1;
            if (!ok || (length && *length != parsed)) {
                return -1;
            }
            length = parsed;
        }
    }
    return length;
}

// As many redirects as Qt's own HTTP stack follows before it gives up.
constexpr int maxRedirects = 50;

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Headers that carry the sender's credentials: not sent on to another origin.
bool isCredentialHeader(const QByteArray &name)
{
    return name.compare("authorization", Qt::CaseInsensitive) == 0
           || name.compare("proxy-authorization", Qt::CaseInsensitive) == 0
           || name.compare("cookie", Qt::CaseInsensitive) == 0;
}

// Headers that describe a request body: dropped with the body when a redirect turns it into a GET.
bool isBodyHeader(const QByteArray &name)
{
    return name.compare("content-type", Qt::CaseInsensitive) == 0
           || name.compare("content-length", Qt::CaseInsensitive) == 0
           || name.compare("content-encoding", Qt::CaseInsensitive) == 0
           || name.compare("content-language", Qt::CaseInsensitive) == 0
           || name.compare("content-location", Qt::CaseInsensitive) == 0;
}

int statusOf(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

// The body of a write, readable once. Qt's HTTP stack sends a request again on a new connection
// when its connection closes before the answer arrives (a kept-alive connection the server had
// just given up, or a server that went away after reading it); for a write the service may
// already have applied, that second request would apply it twice. The stack can only send again
// a body it can rewind: this one reads its source (bytes or a stream) onward only and is not
// buffered, so such a write fails with the closed connection instead, for its caller to decide.
class OnceReadableBody final : public QIODevice {
public:
    explicit OnceReadableBody(std::shared_ptr<QIODevice> source) : _source(std::move(source))
    {
        connect(_source.get(), &QIODevice::readyRead, this, &QIODevice::readyRead);
        connect(_source.get(), &QIODevice::readChannelFinished, this, &QIODevice::readChannelFinished);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    // What is left to send, when the source knows it.
    [[nodiscard]] std::optional<qint64> length() const
    {
        return _source->isSequential() ? std::nullopt : std::optional<qint64>(_source->size() - _source->pos());
    }

    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] qint64 bytesAvailable() const override { return _source->bytesAvailable() + QIODevice::bytesAvailable(); }
    [[nodiscard]] bool atEnd() const override { return _source->atEnd() && QIODevice::bytesAvailable() == 0; }
    bool reset() override { return false; }

protected:
    qint64 readData(char *data, qint64 maxSize) override { return _source->read(data, maxSize); }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::shared_ptr<QIODevice> _source;
};

bool isSafeMethod(const QByteArray &method)
{
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

template <typename T>
T pick(const std::optional<T> &requested, const T &base)
{
    return requested ? *requested : base;
}

template <typename T>
std::optional<T> pick(const std::optional<T> &requested, const std::optional<T> &base)
{
    return requested ? requested : base;
}

// One request in flight: its reply, its timers and the promise the sending coroutine awaits.
class HttpExchange final : public std::enable_shared_from_this<HttpExchange> {
public:
    HttpExchange(async::Scheduler &scheduler, const HttpClientOptions &base, HttpRequest request)
        : _scheduler(scheduler)
        , _request(std::move(request))
        , _connectTimeout(pick(_request.connectTimeout, base.connectTimeout))
        , _sendTimeout(pick(_request.sendTimeout, base.sendTimeout))
        , _receiveTimeout(pick(_request.receiveTimeout, base.receiveTimeout))
        , _deadline(pick(_request.deadline, base.deadline))
        , _responseType(pick(_request.responseType, base.responseType))
        , _accept(_request.acceptStatus ? _request.acceptStatus : base.acceptStatus)
    {
        if (_responseType == HttpResponseType::json || _responseType == HttpResponseType::plainText) {
            _maxBodyBytes = pick(_request.maxBodyBytes, base.maxBodyBytes);
        }
        if (!_accept) {
            _accept = isSuccessStatus;
        }
    }

    ~HttpExchange()
    {
        if (_reply) {
            _reply->disconnect();
            if (_reply->isRunning()) {
                _reply->abort();
            }
            _reply->deleteLater();
        }
    }

    HttpExchange(const HttpExchange &) = delete;
    HttpExchange &operator=(const HttpExchange &) = delete;

    [[nodiscard]] async::SharedFuture<HttpResponse> result() const { return _promise.future(); }

    void start(QNetworkAccessManager &manager, const HttpClientOptions &base)
    {
        if (_request.cancellation.isCancelled()) {
            _settled = true;
            _promise.reject(std::make_exception_ptr(HttpTransportError({HttpFailureCategory::cancelled, {}})));
            return;
        }
        _manager = &manager;
        _defaultHeaders = base.defaultHeaders;
        _sslConfiguration = base.sslConfiguration;
        _redirects = pick(_request.redirects, base.redirects);
        _method = _request.method;
        _url = _request.url;
        _sendsBody = _request.body || _request.bodyStream;
        if (_request.bodyStream && !_request.bodyStream->isSequential()) {
            _streamStart = _request.bodyStream->pos(); // where a redirect that keeps the body sends it from again
        }

        arm(_deadlineTimer, _deadline, HttpFailureCategory::receiveTimeout);
        startHop();
        if (_settled) {
            return;
        }

        std::weak_ptr<HttpExchange> weak = weak_from_this();
        _request.cancellation.onCancel([weak] {
            if (auto self = weak.lock()) {
                self->abortWith(HttpFailureCategory::cancelled);
            }
        });
    }

private:
    // Sends the request (again, after a redirect) to _url with _method; the deadline runs on.
    void startHop()
    {
        ++_hop;
        _connectTimer.cancel();
        _sendTimer.cancel();
        _receiveTimer.cancel();
        _connected = false;
        _uploaded = false;
        _answered = false;
        _headersChecked = false;
        _bytesReceived = 0;
        _declaredLength = -1;
        _buffer.clear();
        if (!_manager) {
            abortWith(HttpFailureCategory::cancelled); // the transport went away
            return;
        }
        QNetworkAccessManager &manager = *_manager;

        QNetworkRequest request(_url);
        // Redirects are followed here, one reply per hop: Qt's own following let the body of a
        // redirect run into the target's under load.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        if (_sslConfiguration) {
            request.setSslConfiguration(*_sslConfiguration);
        }
        const bool hasBody = _sendsBody;
        const bool droppedBody = !hasBody && (_request.body || _request.bodyStream);
        const auto sent = [&](const QByteArray &name) {
            return !(_leftOrigin && isCredentialHeader(name)) && !(droppedBody && isBodyHeader(name));
        };
        for (const auto &[name, value] : _defaultHeaders) {
            if (!hasRequestHeader(name) && sent(name)) {
                request.setRawHeader(name, value);
            }
        }
        for (const auto &[name, value] : _request.headers) {
            if (sent(name)) {
                request.setRawHeader(name, value);
            }
        }
        if (hasBody && !_request.contentType.isEmpty()) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, _request.contentType);
        }
        _expectsUpload = hasBody;

        const QByteArray &method = _method;
        QNetworkReply *reply = nullptr;
        if (!isSafeMethod(method)) {
            std::shared_ptr<QIODevice> source = hasBody ? _request.bodyStream : nullptr;
            if (!source) {
                auto bytes = std::make_shared<QBuffer>();
                bytes->setData(hasBody ? _request.body.value_or(QByteArray()) : QByteArray());
                bytes->open(QIODevice::ReadOnly);
                source = std::move(bytes);
            }
            auto *body = new OnceReadableBody(std::move(source));
            request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
            if (const std::optional<qint64> length = body->length();
                length && !(hasRequestHeader("content-length") && sent("content-length"))) {
                request.setHeader(QNetworkRequest::ContentLengthHeader, *length);
            }
            reply = manager.sendCustomRequest(request, method, body);
            body->setParent(reply); // read by the reply until it is deleted
        } else if (hasBody && _request.bodyStream) {
            reply = manager.sendCustomRequest(request, method, _request.bodyStream.get());
        } else if (hasBody && _request.body) {
            reply = manager.sendCustomRequest(request, method, *_request.body);
        } else if (method == "GET") {
            reply = manager.get(request);
        } else if (method == "HEAD") {
            reply = manager.head(request);
        } else if (method == "DELETE") {
            reply = manager.deleteResource(request);
        } else {
            reply = manager.sendCustomRequest(request, method);
        }
        _reply = reply;
        // Without a bound the network thread reads on into the reply however far the UI thread
        // lags behind: a chunked answer could fill memory before its size is ever checked.
        reply->setReadBufferSize(readBufferBytes);
        connectReply(reply);
        arm(_connectTimer, _connectTimeout, HttpFailureCategory::connectionTimeout);
    }

    // When the headers of a hop are in: a redirect the policy follows ends this hop and starts
    // the next one (true); one it refuses makes the 3xx the failed response; otherwise the 3xx
    // is the response like any other.
    bool followRedirect()
    {
        QNetworkReply &reply = *_reply;
        const int status = statusOf(reply);
        if (_redirects == HttpRedirectPolicy::none || !isRedirectStatus(status) || !reply.hasRawHeader("Location")
            || reply.error() != QNetworkReply::NoError) {
            return false;
        }
        const QUrl location(QString::fromUtf8(reply.rawHeader("Location")), QUrl::TolerantMode);
        const QUrl target = location.isValid() ? _url.resolved(location) : QUrl();
        const bool web = target.isValid() && !target.host().isEmpty()
                         && (target.scheme() == QLatin1String("http") || target.scheme() == QLatin1String("https"));
        const bool allowed =
            _redirects == HttpRedirectPolicy::sameOrigin
                ? isSameOrigin(_url, target)
                : !(_url.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http"));
        // 303 asks for a GET of the target; 301 and 302 after a POST are taken the same way, as
        // browsers do; 307 and 308 (and 301 and 302 after any other method) send it on as it was.
        const bool toGet = status == 303 || ((status == 301 || status == 302) && _method == "POST");
        const bool keepsBody = _sendsBody && !toGet;
        // A stream that cannot be rewound was sent once already and cannot be sent again.
        const bool resendable = !keepsBody || !_request.bodyStream || _streamStart >= 0;
        if (!web || !allowed || _redirectsLeft <= 0 || !resendable) {
            _redirectRefused = true;
            return false;
        }
        --_redirectsLeft;
        if (toGet && _method != "HEAD") {
            _method = "GET";
        }
        _sendsBody = keepsBody;
        _leftOrigin = _leftOrigin || !isSameOrigin(_url, target);
        _url = target;
        dropReply(); // no longer reads the stream
        if (keepsBody && _request.bodyStream && !_request.bodyStream->seek(_streamStart)) {
            abortWith(HttpFailureCategory::unknown);
            return true;
        }
        startHop();
        return true;
    }

    [[nodiscard]] bool hasRequestHeader(const QByteArray &name) const
    {
        return std::any_of(_request.headers.begin(), _request.headers.end(),
                           [&name](const HttpHeader &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
    }

    void connectReply(QNetworkReply *reply)
    {
        std::weak_ptr<HttpExchange> weak = weak_from_this();
        const int hop = _hop;
        auto when = [weak, hop](void (HttpExchange::*member)()) {
            return [weak, hop, member] {
                if (auto self = weak.lock()) {
                    self->fromReply(hop, member);
                }
            };
        };
        auto whenProgress = [weak, hop](void (HttpExchange::*member)(qint64, qint64)) {
            return [weak, hop, member](qint64 done, qint64 total) {
                if (auto self = weak.lock()) {
                    self->fromReply(hop, member, done, total);
                }
            };
        };
        QObject::connect(reply, &QNetworkReply::encrypted, reply, when(&HttpExchange::connected));
        QObject::connect(reply, &QNetworkReply::requestSent, reply, when(&HttpExchange::requestSent));
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, whenProgress(&HttpExchange::uploadProgress));
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, when(&HttpExchange::received));
        QObject::connect(reply, &QNetworkReply::readyRead, reply, when(&HttpExchange::readyRead));
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         whenProgress(&HttpExchange::downloadProgress));
        QObject::connect(reply, &QNetworkReply::finished, reply, when(&HttpExchange::finished));
    }

    void arm(async::ScopedTimer &timer, std::optional<async::Millis> limit, HttpFailureCategory category)
    {
        if (!limit) {
            timer.cancel();
            return;
        }
        std::weak_ptr<HttpExchange> weak = weak_from_this();
        timer = _scheduler.after(*limit, [weak, category] {
            if (auto self = weak.lock()) {
                self->abortWith(category);
            }
        });
    }

    // The connection carries the request: from here the send and receive time-outs count.
    void connected()
    {
        if (_connected) {
            return;
        }
        _connected = true;
        _connectTimer.cancel();
        if (_expectsUpload && !_uploaded) {
            arm(_sendTimer, _sendTimeout, HttpFailureCategory::sendTimeout);
        } else {
            waitForResponse();
        }
    }

    void waitForResponse()
    {
        _sendTimer.cancel();
        arm(_receiveTimer, _receiveTimeout, HttpFailureCategory::receiveTimeout);
    }

    void requestSent()
    {
        _uploaded = true;
        connected();
        waitForResponse();
    }

    void uploadProgress(qint64 sent, qint64 total)
    {
        if (sent > 0) {
            connected();
        }
        if (_request.onSendProgress) {
            _request.onSendProgress(sent, total);
        }
        if (total > 0 && sent >= total) {
            if (!_uploaded) {
                _uploaded = true;
                waitForResponse();
            }
        } else if (_connected && !_uploaded) {
            arm(_sendTimer, _sendTimeout, HttpFailureCategory::sendTimeout);
        }
    }

    void received()
    {
        _uploaded = true;
        connected();
        waitForResponse();
        if (_reply && !_settled && !_answered && statusOf(*_reply) > 0) {
            _answered = true;
            if (followRedirect()) {
                return;
            }
        }
        if (_responseType == HttpResponseType::statusOnly) {
            settleOnStatusLine();
            return;
        }
        if (_reply && !_settled) {
            if (!checkHeaders()) {
                return;
            }
            const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid()) {
                _declaredLength = length.toLongLong();
            }
            reportReceived();
        }
    }

    // Once, when the headers are in: a length that cannot be trusted, or one over the bound,
    // ends the exchange before its body is read. False when it ended.
    bool checkHeaders()
    {
        if (_headersChecked || !_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            return true;
        }
        _headersChecked = true;
        const std::optional<qint64> length = declaredLength(_reply->rawHeaderPairs());
        if (length && (*length < 0 || (_maxBodyBytes && *length > *_maxBodyBytes))) {
            abortWith(HttpFailureCategory::invalidResponse);
            return false;
        }
        if (length && _maxBodyBytes && _request.method != "HEAD") {
            _buffer.reserve(static_cast<qsizetype>(*length)); // one allocation for the whole body
        }
        return true;
    }

    // Qt throttles downloadProgress (and sends none for a body that stalls early), so a caller
    // that refuses a declared length or a byte count hears of it here, as the headers and each
    // chunk arrive. Reports only what changed; a cancel from the callback aborts at once.
    void reportReceived()
    {
        if (!_request.onReceiveProgress || _settled) {
            return;
        }
        if (_reportedReceived == _bytesReceived && _reportedTotal == _declaredLength) {
            return;
        }
        _reportedReceived = _bytesReceived;
        _reportedTotal = _declaredLength;
        auto self = shared_from_this();
        _request.onReceiveProgress(_bytesReceived, _declaredLength);
    }

    // A slow body must not hold up an answer that only needs the status.
    void settleOnStatusLine()
    {
        QNetworkReply *reply = _reply;
        if (!reply || _settled) {
            return;
        }
        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
        if (status <= 0) {
            return;
        }
        auto self = shared_from_this();
        HttpResponse response;
        response.status = status;
        response.url = reply->url();
        for (const auto &[name, value] : reply->rawHeaderPairs()) {
            response.headers.append({name, value});
        }
        if (!_redirectRefused && _accept(status)) {
            settleSuccess(std::move(response));
        } else {
            HttpFailure failure{HttpFailureCategory::badResponse, HttpFailureResponse{}};
            failure.response->status = response.status;
            failure.response->headers = std::move(response.headers);
            settleFailure(std::move(failure)); // the settlement aborts the rest of the body
        }
    }

    void readyRead()
    {
        const int hop = _hop;
        received();
        if (!_reply || _settled || hop != _hop) {
            return;
        }
        const QByteArray chunk = _reply->readAll();
        if (chunk.isEmpty()) {
            return;
        }
        _bytesReceived += chunk.size();
        reportReceived();
        if (_settled) {
            return; // the caller refused what it has heard of so far
        }
        if (_responseType == HttpResponseType::stream) {
            if (_request.onChunk) {
                auto self = shared_from_this();
                _request.onChunk(chunk);
            }
        } else if (_maxBodyBytes && _buffer.size() + chunk.size() > *_maxBodyBytes) {
            abortWith(HttpFailureCategory::invalidResponse);
        } else {
            _buffer.append(chunk);
        }
    }

    void downloadProgress(qint64 received, qint64 total)
    {
        if (total >= 0) {
            _declaredLength = total;
        }
        _bytesReceived = std::max(_bytesReceived, received);
        if (_maxBodyBytes && _bytesReceived > *_maxBodyBytes) {
            abortWith(HttpFailureCategory::invalidResponse);
            return;
        }
        this->received();
    }

    void abortWith(HttpFailureCategory category)
    {
        if (_settled) {
            return;
        }
        settleFailure({category, {}}); // the reply is let go of first, so its abort no longer reaches us
    }

    void finished()
    {
        auto self = shared_from_this();
        QNetworkReply *reply = _reply;
        if (!reply || _settled) {
            stopTimers();
            return;
        }
        const int hop = _hop;
        readyRead();
        if (_settled || hop != _hop) {
            return; // the last bytes broke a bound, or the headers were a redirect that is followed
        }
        stopTimers();
        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
        const QNetworkReply::NetworkError error = reply->error();
        if (status <= 0 || !isHttpLevelError(error)) {
            settleFailure({categoryOf(error), {}});
            return;
        }
        HttpResponse response;
        response.status = status;
        response.url = reply->url();
        for (const auto &[name, value] : reply->rawHeaderPairs()) {
            response.headers.append({name, value});
        }
        response.body = decodeBody(_buffer, _responseType);
        _buffer.clear();
        if (!_redirectRefused && _accept(status)) {
            settleSuccess(std::move(response));
            return;
        }
        HttpFailure failure{HttpFailureCategory::badResponse, HttpFailureResponse{}};
        failure.response->status = response.status;
        failure.response->body = std::move(response.body);
        failure.response->headers = std::move(response.headers);
        settleFailure(std::move(failure));
    }

    void stopTimers()
    {
        _connectTimer.cancel();
        _sendTimer.cancel();
        _receiveTimer.cancel();
        _deadlineTimer.cancel();
    }

    void release()
    {
        stopTimers();
        dropReply();
    }

    void dropReply()
    {
        if (QNetworkReply *reply = _reply) {
            _reply = nullptr;
            reply->disconnect();
            if (reply->isRunning()) {
                reply->abort();
            }
            reply->deleteLater();
        }
    }

    void settleSuccess(HttpResponse response)
    {
        settle([response = std::move(response)](async::SharedPromise<HttpResponse> &promise) mutable {
            promise.resolve(std::move(response));
        });
    }

    void settleFailure(HttpFailure failure)
    {
        settle([error = std::make_exception_ptr(HttpTransportError(std::move(failure)))](
                   async::SharedPromise<HttpResponse> &promise) { promise.reject(error); });
    }

    // What waits for the answer may drop the last hold on the transport, deleting its manager
    // and with it the reply. Inside one of the reply's own signals that reply is still being
    // worked on, so an ending heard there is handed over from the event loop; a time-out or a
    // cancel hands it over at once, the reply already let go of.
    template <typename Settle>
    void settle(Settle &&handOver)
    {
        if (_settled) {
            return;
        }
        _settled = true;
        release();
        if (_replySignalDepth == 0) {
            handOver(_promise);
            return;
        }
        QMetaObject::invokeMethod(
            &_context,
            [self = shared_from_this(), handOver = std::forward<Settle>(handOver)]() mutable { handOver(self->_promise); },
            Qt::QueuedConnection);
    }

    // One of the reply's signals, heard by `member`; those of an earlier hop's reply are late.
    template <typename... Args>
    void fromReply(int hop, void (HttpExchange::*member)(Args...), Args... args)
    {
        if (hop != _hop) {
            return;
        }
        ++_replySignalDepth;
        const auto left = qScopeGuard([this] { --_replySignalDepth; });
        (this->*member)(args...);
    }

    async::Scheduler &_scheduler;
    HttpRequest _request;
    std::optional<async::Millis> _connectTimeout;
    std::optional<async::Millis> _sendTimeout;
    std::optional<async::Millis> _receiveTimeout;
    std::optional<async::Millis> _deadline;
    HttpResponseType _responseType;
    HttpStatusRule _accept;
    std::optional<qint64> _maxBodyBytes; // buffered responses only

    QPointer<QNetworkAccessManager> _manager;
    HttpHeaders _defaultHeaders;
    std::optional<QSslConfiguration> _sslConfiguration;
    HttpRedirectPolicy _redirects = HttpRedirectPolicy::follow;
    // What the current hop sends: the request's own at first, then as redirects changed them.
    QByteArray _method;
    QUrl _url;
    bool _sendsBody = false;
    bool _leftOrigin = false; // a redirect went to another origin: credentials are no longer sent
    qint64 _streamStart = -1; // where a rewindable body stream started
    int _redirectsLeft = maxRedirects;
    bool _redirectRefused = false; // the 3xx of this hop is the failed response
    int _hop = 0;
    bool _answered = false; // this hop's status line is in

    QPointer<QNetworkReply> _reply;
    async::ScopedTimer _connectTimer;
    async::ScopedTimer _sendTimer;
    async::ScopedTimer _receiveTimer;
    async::ScopedTimer _deadlineTimer;
    bool _expectsUpload = false;
    bool _headersChecked = false;
    bool _connected = false;
    bool _uploaded = false;
    qint64 _bytesReceived = 0;
    qint64 _declaredLength = -1;
    qint64 _reportedReceived = -1;
    qint64 _reportedTotal = -1;
    QByteArray _buffer;
    bool _settled = false;
    int _replySignalDepth = 0;
    QObject _context; // where the answer is handed over
    async::SharedPromise<HttpResponse> _promise;
};

} // namespace

bool isSuccessStatus(int status)
{
    return status >= 200 && status <= 299;
}

QList<QByteArray> HttpResponse::headerValues(QByteArrayView name) const
{
    QList<QByteArray> values;
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            values.append(value);
        }
    }
    return values;
}

HttpTransport::HttpTransport(std::shared_ptr<async::Scheduler> scheduler, HttpClientOptions options)
    : _scheduler(std::move(scheduler))
    , _options(std::move(options))
    , _manager(std::make_unique<QNetworkAccessManager>())
{
    _manager->setAutoDeleteReplies(false);
}

HttpTransport::~HttpTransport() = default;

QCoro::Task<HttpResponse> HttpTransport::send(HttpRequest request)
{
    auto self = shared_from_this();
    if (_closed) {
        throw HttpTransportError({HttpFailureCategory::cancelled, {}});
    }
    auto exchange = std::make_shared<HttpExchange>(*_scheduler, _options, std::move(request));
    exchange->start(*_manager, _options);
    co_return co_await exchange->result();
}

void HttpTransport::close()
{
    _closed = true;
    if (!_manager) {
        return;
    }
    for (QNetworkReply *reply : _manager->findChildren<QNetworkReply *>()) {
        if (reply->isRunning()) {
            reply->abort();
        }
    }
    // The manager's network thread ends with it. An exchange that is still being handed over
    // may hold the transport past the application object, and an event that thread takes then
    // finds no application to deliver it.
    _manager.reset();
}
