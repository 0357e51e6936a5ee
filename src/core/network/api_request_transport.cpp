/*
 * Builds and sends the API's HTTP requests through one HttpTransport. The verb methods form the
 * address with urlFor and hand over to send, which turns token, body and options into headers and
 * per-request settings over the defaults from baseOptions. The voice entry preparation is created
 * on first use and shares the same HttpTransport, configuration and scheduler.
 */
#include "core/network/api_request_transport.h"

#include "core/network/api_voice_entry_preparation.h"
#include "core/network/web_session_csrf_store.h"

namespace {

// These values hold for requests that set nothing of their own; send can replace the redirect
// policy and the accepted statuses for a single request.
HttpClientOptions baseOptions(const AppConfig &config)
{
    HttpClientOptions options;
    options.connectTimeout = ApiRequestTransport::connectTimeout;
    options.receiveTimeout = ApiRequestTransport::receiveTimeout;
    options.deadline = ApiRequestTransport::requestDeadline;
    options.maxBodyBytes = ApiRequestTransport::maxResponseBytes;
    options.defaultHeaders.append(HttpHeader{"Accept", "application/json"});
    options.defaultHeaders.append(config.clientIdentity().httpHeaders());
    options.redirects = HttpRedirectPolicy::sameOrigin;
    options.responseType = HttpResponseType::json;
    options.acceptStatus = isSuccessStatus;
    return options;
}

QString percentEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QUrl defaultVoiceEntryOrigin(const AppConfig &config)
{
    const QString host = config.voiceMeshHost.trimmed();
    // Without a configured host the result is an empty URL, not one with only a scheme and a port.
    if (host.isEmpty()) {
        return {};
    }
    QUrl origin;
    origin.setScheme(QStringLiteral("https"));
    origin.setHost(host);
    origin.setPort(18445);
    return origin;
}

} // namespace

// A null CSRF store is replaced by a new one. The HTTP transport is built from the members because
// the parameters have already been moved from, so _config and _scheduler must be declared before
// _http.
ApiRequestTransport::ApiRequestTransport(AppConfig config, std::shared_ptr<async::Scheduler> scheduler,
                                         std::shared_ptr<WebSessionCsrfStore> csrfStore,
                                         std::optional<QUrl> voiceEntryOrigin)
    : _config(std::move(config))
    , _scheduler(std::move(scheduler))
    , _csrfStore(csrfStore ? std::move(csrfStore) : std::make_shared<WebSessionCsrfStore>())
    , _voiceEntryOrigin(std::move(voiceEntryOrigin))
    , _http(std::make_shared<HttpTransport>(_scheduler, baseOptions(_config)))
{
}

ApiRequestTransport::~ApiRequestTransport() = default;

QUrl ApiRequestTransport::urlFor(const QString &path, const ApiQueryParameters &query) const
{
    QString base = _config.apiBaseUrl.trimmed();
    // Together with the slash check below this leaves exactly one slash at the join: a base ending
    // in "/api//" and the path "islands" give "/api/islands".
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    QUrl url(path.startsWith(u'/') ? base + path : base + u'/' + path);
    if (!query.isEmpty()) {
        QStringList items;
        // A query already in the path is kept in front. The path "/a?x=1" with y set to "b c" ends
        // in "x=1&y=b%20c".
        const QString existing = url.query(QUrl::FullyEncoded);
        if (!existing.isEmpty()) {
            items.append(existing);
        }
        for (const auto &[key, value] : query) {
            // Encoding both sides first keeps an "&" or "=" inside a value from splitting the
            // query.
            items.append(percentEncoded(key) + u'=' + percentEncoded(value));
        }
        url.setQuery(items.join(u'&'), QUrl::StrictMode);
    }
    return url;
}

// The parameters are taken by value because the coroutine can outlive the caller's arguments.
QCoro::Task<HttpResponse> ApiRequestTransport::send(QByteArray method, QUrl url, std::optional<QString> token,
                                                    std::optional<Json> body, ApiRequestOptions options)
{
    // Keeps the transport alive while the request is waiting. The object must be owned by a
    // shared_ptr, or shared_from_this throws.
    auto self = shared_from_this();
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    if (token && !token->isEmpty()) {
        request.headers.append({"Authorization", "Bearer " + token->toUtf8()});
    }
    if (options.idempotencyKey) {
        // An empty key is still sent; Qt drops a header whose value is a null byte array.
        QByteArray key = options.idempotencyKey->toUtf8();
        if (key.isNull()) {
            key = QByteArray("");
        }
        request.headers.append({"Idempotency-Key", key});
    }
    // Unlike the idempotency key, an empty entity tag is left out.
    if (options.ifNoneMatch && !options.ifNoneMatch->isEmpty()) {
        request.headers.append({"If-None-Match", options.ifNoneMatch->toUtf8()});
    }
    if (body) {
        // Invalid UTF-8 in a string is replaced and does not throw. A JSON null passed as the body
        // is still sent, as the text "null".
        request.body = QByteArray::fromStdString(body->dump(-1, ' ', false, Json::error_handler_t::replace));
        request.contentType = "application/json";
    }
    request.receiveTimeout = options.receiveTimeout;
    request.maxBodyBytes = options.maxResponseBytes;
    if (options.followRedirects) {
        request.redirects = *options.followRedirects ? HttpRedirectPolicy::sameOrigin : HttpRedirectPolicy::none;
    }
    if (options.allowNotModified) {
        // Lets a 304 come back as a response, so a conditional read can see that nothing changed.
        request.acceptStatus = [](int status) { return isSuccessStatus(status) || status == 304; };
    }
    const auto http = _http;
    co_return co_await http->send(std::move(request));
}

// The unnamed flag has no effect here, nor in the other verb methods.
QCoro::Task<HttpResponse> ApiRequestTransport::get(QString path, std::optional<QString> token, ApiQueryParameters query,
                                                   bool, ApiRequestOptions options)
{
    return send("GET", urlFor(path, query), std::move(token), std::nullopt, std::move(options));
}

QCoro::Task<HttpResponse> ApiRequestTransport::post(QString path, std::optional<QString> token, std::optional<Json> body,
                                                    bool, ApiRequestOptions options)
{
    return send("POST", urlFor(path), std::move(token), std::move(body), std::move(options));
}

QCoro::Task<HttpResponse> ApiRequestTransport::put(QString path, std::optional<QString> token, std::optional<Json> body,
                                                   bool)
{
    return send("PUT", urlFor(path), std::move(token), std::move(body), {});
}

QCoro::Task<HttpResponse> ApiRequestTransport::patch(QString path, std::optional<QString> token,
                                                     std::optional<Json> body, bool, ApiRequestOptions options)
{
    // Of the given options only the idempotency key is passed on; a timeout or an entity tag set
    // for a PATCH is dropped.
    ApiRequestOptions patchOptions;
    patchOptions.idempotencyKey = std::move(options.idempotencyKey);
    return send("PATCH", urlFor(path), std::move(token), std::move(body), std::move(patchOptions));
}

QCoro::Task<HttpResponse> ApiRequestTransport::deleteResource(QString path, std::optional<QString> token,
                                                              std::optional<Json> body, bool)
{
    return send("DELETE", urlFor(path), std::move(token), std::move(body), {});
}

const std::shared_ptr<ApiVoiceEntryPreparation> &ApiRequestTransport::voiceEntryPreparation()
{
    if (!_voiceEntry) {
        // Later calls return this same object. An origin given to the constructor wins over the
        // one made from the configuration.
        _voiceEntry = std::make_shared<ApiVoiceEntryPreparation>(
            _config, _scheduler, _http, _voiceEntryOrigin ? *_voiceEntryOrigin : defaultVoiceEntryOrigin(_config));
    }
    return _voiceEntry;
}
