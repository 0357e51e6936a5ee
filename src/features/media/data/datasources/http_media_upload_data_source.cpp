/*
 * Sends one payload body to the object store by PUT and turns every way this can fail into an
 * ApiFailure or the original error. uploadObject first checks payload and instructions against
 * each other and against the configured origin, and only then starts timers, listeners and the
 * request. Both timers and the caller's cancellation act on one inner cancellation, whose listener
 * cancels the HTTP request. PutState is what the timers, listeners and progress callback share;
 * they hold it weakly, so it ends with the upload. Once the state exists, finish must run before
 * the coroutine returns or rethrows.
 */
#include "features/media/data/datasources/http_media_upload_data_source.h"

#include "base/async/outcome.h"
#include "core/network/api_failure.h"
#include "core/network/http_transport.h"
#include "core/network/http_transport_error.h"
#include "core/network/url_origin.h"

namespace {

ApiFailure validation(const char *code, const QString &message)
{
    return ApiFailure(ApiFailureKind::validation, QString::fromLatin1(code), message);
}

// Used when one of the upload's own timers ran out. It shares the code MEDIA_UPLOAD_TIMEOUT with
// the transport time-outs in putFailure, and only the message differs, so callers can't tell the
// two apart by code.
ApiFailure keptPartsTimeout()
{
    return ApiFailure(ApiFailureKind::offline, QStringLiteral("MEDIA_UPLOAD_TIMEOUT"),
                      QStringLiteral("媒体上传等待超时，已保留完成的分片，请重试。"));
}

// The state of one PUT, shared with its timers and listeners.
struct PutState {
    std::shared_ptr<MediaUploadCancellation> inner;
    async::CancellationSource request;
    bool timedOut = false;
    bool finished = false;
    qint64 largestSent = 0;
    qint64 byteCount = 0;
    async::ScopedTimer overall;
    async::ScopedTimer idle;

    // Does nothing once the upload has finished or was already cancelled, so a cancel by the
    // caller that came first is not reported as a time-out. timedOut is set before the cancel
    // because the cancel makes the request fail, and putFailure then reads the flag to choose the
    // error.
    void expire()
    {
        if (finished || inner->isCancelled()) {
            return;
        }
        timedOut = true;
        inner->cancel();
    }
};

// Starts the idle clock anew by replacing the timer held in the state. The callback takes a weak
// pointer because the state owns the timer; a strong one would make the two keep each other alive.
void armIdle(const std::shared_ptr<PutState> &state, async::Scheduler &scheduler, async::Millis limit)
{
    std::weak_ptr<PutState> weak = state;
    state->idle = scheduler.after(limit, [weak] {
        if (auto alive = weak.lock()) {
            alive->expire();
        }
    });
}

// What a failed PUT fails its caller with: a time-out of the upload's own clock, the body's read
// failure, or the transport failure in the upload's own terms.
std::exception_ptr putFailure(std::exception_ptr error, bool timedOut, const std::exception_ptr &bodyFailure)
{
    std::exception_ptr failure;
    try {
        std::rethrow_exception(error);
    } catch (const ApiFailure &) {
        // An ApiFailure, such as the redirect refusal of putRefusingRedirects, passes unchanged
        // unless a timer had already run out.
        failure = timedOut ? std::make_exception_ptr(keptPartsTimeout()) : error;
    } catch (const HttpTransportError &transportError) {
        // The body's read error comes before the time-out and the transport category, since a
        // failed read is the cause and the broken exchange only its result.
        if (bodyFailure) {
            failure = bodyFailure;
        } else if (timedOut) {
            failure = std::make_exception_ptr(keptPartsTimeout());
        } else {
            switch (transportError.category()) {
            case HttpFailureCategory::cancelled:
                failure = std::make_exception_ptr(ApiFailure(ApiFailureKind::unknown, QStringLiteral("MEDIA_UPLOAD_CANCELLED"),
                                                             QStringLiteral("媒体上传已取消。")));
                break;
            case HttpFailureCategory::connectionTimeout:
            case HttpFailureCategory::sendTimeout:
            case HttpFailureCategory::receiveTimeout:
                failure = std::make_exception_ptr(ApiFailure(ApiFailureKind::offline, QStringLiteral("MEDIA_UPLOAD_TIMEOUT"),
                                                             QStringLiteral("媒体上传等待超时，请检查网络后重试。")));
                break;
            case HttpFailureCategory::badResponse: {
                // An error without a response counts as status 0 and so ends as
                // MEDIA_UPLOAD_FAILED. A 307 becomes MEDIA_UPLOAD_REDIRECTED, while a 403 becomes
                // MEDIA_UPLOAD_FAILED with 403 in its details.
                const int status = transportError.failure().response ? transportError.failure().response->status : 0;
                if (status >= 300 && status <= 399) {
                    failure = std::make_exception_ptr(
                        validation("MEDIA_UPLOAD_REDIRECTED", QStringLiteral("媒体上传地址发生跳转，已停止上传。")));
                } else {
                    ApiFailure::Details details;
                    details.status = status;
                    failure = std::make_exception_ptr(ApiFailure(ApiFailureKind::unknown, QStringLiteral("MEDIA_UPLOAD_FAILED"),
                                                                 QStringLiteral("媒体文件上传失败。"), details));
                }
                break;
            }
            default:
                failure = std::make_exception_ptr(ApiFailure(ApiFailureKind::offline, QStringLiteral("MEDIA_UPLOAD_OFFLINE"),
                                                             QStringLiteral("暂时无法连接对象存储上传地址。")));
                break;
            }
        }
    } catch (...) {
        failure = error;
    }
    return failure;
}

// Covers a 3xx that the transport hands back as an ordinary response; putFailure covers one that
// arrives as a badResponse error. The arguments are taken by value so the client and the request
// live in the coroutine frame while the send is suspended.
QCoro::Task<void> putRefusingRedirects(std::shared_ptr<HttpTransport> http, HttpRequest request)
{
    const HttpResponse response = co_await http->send(std::move(request));
    if (response.status >= 300 && response.status <= 399) {
        throw validation("MEDIA_UPLOAD_REDIRECTED", QStringLiteral("媒体上传地址发生跳转，已停止上传。"));
    }
}

} // namespace

HttpMediaUploadDataSource::HttpMediaUploadDataSource(std::shared_ptr<async::Scheduler> scheduler,
                                                     const QString &configuredOrigin, std::optional<QSslConfiguration> tls)
    : _scheduler(std::move(scheduler)), _origin(trustedOrigin(configuredOrigin))
{
    HttpClientOptions options;
    options.sslConfiguration = std::move(tls);
    _http = std::make_shared<HttpTransport>(_scheduler, std::move(options));
}

HttpMediaUploadDataSource::~HttpMediaUploadDataSource() = default;

void HttpMediaUploadDataSource::close()
{
    _http->close();
}

std::optional<QUrl> HttpMediaUploadDataSource::trustedOrigin(const QString &configured)
{
    // Surrounding blanks are dropped before the strict parse. A path of "/" is accepted but
    // "/bucket" is not, and a port is allowed.
    const QUrl url(configured.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty() || !url.userInfo().isEmpty()
        || url.hasFragment() || url.hasQuery() || !(url.path().isEmpty() || url.path() == u"/")) {
        return std::nullopt;
    }
    return url;
}

QCoro::Task<bool> HttpMediaUploadDataSource::uploadBrowserMedia()
{
    co_return false;
}

QCoro::Task<void> HttpMediaUploadDataSource::uploadObject(std::shared_ptr<MediaUploadCancellation> cancellation,
                                                          MediaAssetUploadInstructions instructions, OnProgress onProgress,
                                                          MediaUploadPayload payload)
{
    // Keeps this object alive across the suspensions below, even if the caller lets go of it.
    auto self = shared_from_this();
    const std::shared_ptr<MediaUploadSource> source = payload.source();
    const qint64 byteCount = payload.byteCount();
    // The declared size must be positive and equal to the source's length, since it is later sent
    // as content-length. The maximum is inclusive, so a limit of 1000 admits 1000 bytes and
    // refuses 1001; an empty type list admits every type.
    if (byteCount <= 0 || byteCount != source->length()
        || (instructions.maxSizeBytes && byteCount > *instructions.maxSizeBytes)
        || (!instructions.acceptedMimeTypes.isEmpty() && !instructions.acceptedMimeTypes.contains(payload.mimeType()))) {
        throw validation("MEDIA_UPLOAD_PAYLOAD_INVALID", QStringLiteral("媒体文件大小或类型不符合上传指令。"));
    }
    if (!instructions.uploadUrl || instructions.uploadUrl->isEmpty()) {
        throw validation("MEDIA_UPLOAD_URL_MISSING", QStringLiteral("媒体上传地址不可用。"));
    }
    const QUrl url(*instructions.uploadUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty() || !url.userInfo().isEmpty()
        || url.hasFragment()) {
        throw validation("MEDIA_UPLOAD_URL_INVALID", QStringLiteral("媒体上传地址不安全。"));
    }
    // A bad origin setting doesn't fail the constructor; it surfaces here, at each upload.
    if (!_origin) {
        throw validation("MEDIA_STORAGE_ORIGIN_INVALID", QStringLiteral("媒体存储地址配置不可用。"));
    }
    if (!isSameOrigin(url, *_origin)) {
        throw validation("MEDIA_UPLOAD_ORIGIN_UNTRUSTED", QStringLiteral("媒体上传地址不属于可信存储服务。"));
    }
    // A missing method becomes the empty string and is refused, while "put" in lower case is
    // accepted.
    if (instructions.method.value_or(QString()).toUpper() != u"PUT") {
        throw validation("MEDIA_UPLOAD_METHOD_UNSUPPORTED", QStringLiteral("媒体上传方式不受支持。"));
    }

    const auto scheduler = _scheduler;
    const auto http = _http;
    auto state = std::make_shared<PutState>();
    // A cancellation of its own for this PUT: a time-out cancels it without cancelling the
    // caller's, which stays usable for a retry or another part.
    state->inner = MediaUploadCancellation::create(cancellation->checkCurrent());
    state->byteCount = byteCount;
    {
        std::weak_ptr<PutState> weak = state;
        // Started once and not renewed by progress, so it bounds the whole upload, including the
        // opening of the body.
        state->overall = scheduler->after(overallLimit, [weak] {
            if (auto alive = weak.lock()) {
                alive->expire();
            }
        });
    }
    armIdle(state, *scheduler, idleLimit);
    const auto inner = state->inner;
    // Passes a cancel by the caller on to this PUT. The listener holds the inner cancellation
    // strongly, so finish removes it; otherwise each PUT would leave one behind on the caller's
    // cancellation.
    const auto outerListener = cancellation->addCancelListener([inner] { inner->cancel(); });
    {
        std::weak_ptr<PutState> weak = state;
        inner->addCancelListener([weak] {
            if (auto alive = weak.lock(); alive && !alive->request.isCancelled()) {
                alive->request.cancel();
            }
        });
    }
    // finished is set first, so a timer or progress report that still arrives finds the upload
    // closed and does nothing.
    const auto finish = [&] {
        state->finished = true;
        state->overall.cancel();
        state->idle.cancel();
        cancellation->removeCancelListener(outerListener);
    };

    // The body to send; none when the browser took the upload over.
    const auto openBody = [source, byteCount]() -> QCoro::Task<std::shared_ptr<MediaBodyDevice>> {
        const bool takenOver = co_await uploadBrowserMedia();
        if (takenOver) {
            co_return std::shared_ptr<MediaBodyDevice>();
        }
        // Deleted through the event loop: the HTTP stack may still have a read of it queued when
        // an aborted exchange has already settled.
        co_return std::shared_ptr<MediaBodyDevice>(source->openBody(0, byteCount).release(),
                                                   [](MediaBodyDevice *device) { device->deleteLater(); });
    };
    // The error is caught as an outcome rather than thrown, so that finish can stop the timers and
    // remove the listener before it is rethrown. A null body without an error ends the upload as a
    // success.
    auto opened = co_await async::attempt(async::invokeTask(openBody));
    if (opened.failed() || !opened.value()) {
        finish();
        opened.rethrowIfFailed();
        co_return;
    }
    const std::shared_ptr<MediaBodyDevice> body = std::move(opened).value();

    HttpRequest request;
    request.method = "PUT";
    request.url = url;
    for (const auto &[name, value] : instructions.headers) {
        request.headers.append({name.toUtf8(), value.toUtf8()});
    }
    request.headers.append({QByteArrayLiteral("content-length"), QByteArray::number(byteCount)});
    request.contentType = payload.mimeType().toUtf8();
    request.bodyStream = body;
    request.responseType = HttpResponseType::plainText;
    // A followed redirect would carry the body to an address that has not passed the origin check
    // above.
    request.redirects = HttpRedirectPolicy::none;
    request.connectTimeout = connectTimeout;
    request.receiveTimeout = receiveTimeout;
    request.cancellation = state->request.token();
    std::weak_ptr<PutState> weak = state;
    request.onSendProgress = [weak, scheduler, onProgress](qint64 sent, qint64 total) {
        auto alive = weak.lock();
        if (!alive || alive->finished || alive->inner->isCancelled()) {
            return;
        }
        // With 1000 bytes to send, a report of (400, 0) is passed on as 400 of 1000.
        const MediaUploadProgress progress{sent, total < 1 ? alive->byteCount : total};
        // The HTTP stack reports (0, 0) once the body is out; a bar never moves backwards.
        if (progress.sentBytes < alive->largestSent) {
            return;
        }
        // Only a new highest count renews the idle clock; a repeated count still reaches
        // onProgress but buys no time. Of 1000 bytes, a report of 400 allows another 120 s, and
        // 1000 leaves 30 s for the store's answer.
        if (progress.sentBytes > alive->largestSent) {
            alive->largestSent = progress.sentBytes;
            armIdle(alive, *scheduler, alive->largestSent < alive->byteCount ? idleLimit : answerLimit);
        }
        if (onProgress) {
            onProgress(progress);
        }
    };

    auto put = putRefusingRedirects(http, std::move(request));
    const auto outcome = co_await async::attempt(std::move(put));
    // The failure is worked out while the body and the state are still at hand, then finish runs,
    // and only then is it thrown.
    const std::exception_ptr failure =
        outcome.failed() ? putFailure(outcome.error(), state->timedOut, body->failure()) : nullptr;
    finish();
    if (failure) {
        std::rethrow_exception(failure);
    }
}
