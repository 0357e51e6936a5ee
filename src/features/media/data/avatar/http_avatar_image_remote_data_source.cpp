/*
 * Downloads one avatar into memory per call, over a transport of its own whose options are fixed
 * in the constructor. The body arrives in chunks at callbacks that share a small heap record with
 * the waiting coroutine; either callback can mark it oversized and cancel the request. Once the
 * send has ended, that mark is looked at before the transport error, so that a cancelled oversized
 * download counts as invalid content and not as being offline.
 */
#include "features/media/data/avatar/http_avatar_image_remote_data_source.h"

#include "base/async/outcome.h"
#include "core/network/api_failure.h"
#include "core/network/http_transport.h"
#include "core/network/http_transport_error.h"

#include <QUrl>

namespace {

ApiFailure failure(ApiFailureKind kind, const char *code, const char *message)
{
    return ApiFailure(kind, QString::fromLatin1(code), QString::fromUtf8(message));
}

ApiFailure contentInvalid()
{
    return failure(ApiFailureKind::invalidResponse, "AVATAR_DOWNLOAD_INVALID", "头像内容不可用。");
}

} // namespace

HttpAvatarImageRemoteDataSource::HttpAvatarImageRemoteDataSource(std::shared_ptr<async::Scheduler> scheduler,
                                                                 std::optional<QSslConfiguration> tls)
{
    HttpClientOptions options;
    options.connectTimeout = async::Millis(8000);
    options.sendTimeout = async::Millis(8000);
    options.receiveTimeout = async::Millis(12000);
    options.redirects = HttpRedirectPolicy::none;
    // Streaming hands the body over piece by piece, so the size limit can act while bytes still
    // arrive.
    options.responseType = HttpResponseType::stream;
    options.acceptStatus = [](int status) { return status == 200; };
    options.sslConfiguration = std::move(tls);
    _http = std::make_shared<HttpTransport>(std::move(scheduler), std::move(options));
}

HttpAvatarImageRemoteDataSource::~HttpAvatarImageRemoteDataSource() = default;

void HttpAvatarImageRemoteDataSource::dispose()
{
    _http->close();
}

bool HttpAvatarImageRemoteDataSource::isAllowedDownloadUri(const QString &url)
{
    // StrictMode makes a malformed address invalid instead of repairing it. A bare trailing #
    // already counts as a fragment and is refused.
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme().compare(u"https", Qt::CaseInsensitive) == 0
           && !parsed.host().trimmed().isEmpty() && parsed.userInfo().isEmpty() && !parsed.hasFragment();
}

QCoro::Task<QByteArray> HttpAvatarImageRemoteDataSource::download(QString url)
{
    auto self = shared_from_this();
    if (!isAllowedDownloadUri(url)) {
        throw failure(ApiFailureKind::invalidResponse, "AVATAR_DOWNLOAD_INVALID", "头像下载地址不可用。");
    }
    struct Received {
        QByteArray bytes;
        bool oversized = false;
        async::CancellationSource stop;
    };
    auto received = std::make_shared<Received>();
    HttpRequest request;
    request.url = QUrl(url, QUrl::StrictMode);
    request.cancellation = received->stop.token();
    // The callbacks hold the record weakly: one that runs after the coroutine has ended finds
    // nothing and returns.
    std::weak_ptr<Received> weak = received;
    request.onReceiveProgress = [weak](qint64 count, qint64 total) {
        auto alive = weak.lock();
        if (alive && !alive->oversized && (total > maxBytes || count > maxBytes)) {
            alive->oversized = true;
            alive->stop.cancel();
        }
    };
    request.onChunk = [weak](const QByteArray &chunk) {
        auto alive = weak.lock();
        if (!alive || alive->oversized) {
            return;
        }
        // Checked before appending, so the buffer cannot pass the limit: with 5,242,000 bytes
        // held, a chunk of 880 still fits and one of 881 cancels the download.
        if (alive->bytes.size() + chunk.size() > maxBytes) {
            alive->oversized = true;
            alive->bytes.clear();
            alive->stop.cancel();
            return;
        }
        alive->bytes.append(chunk);
    };
    const auto http = _http;
    const auto sent = co_await async::attempt<HttpTransportError>(http->send(std::move(request)));
    if (const HttpTransportError *error = sent.failure()) {
        if (received->oversized) {
            throw contentInvalid();
        }
        if (error->category() == HttpFailureCategory::badResponse) {
            throw failure(ApiFailureKind::unknown, "AVATAR_DOWNLOAD_FAILED", "头像暂时无法下载。");
        }
        throw failure(ApiFailureKind::offline, "AVATAR_DOWNLOAD_OFFLINE", "头像暂时无法下载。");
    }
    sent.rethrowIfFailed();
    // The mark counts even when the send succeeded, since a cancellation on the last chunk may
    // come too late to fail it.
    if (received->oversized || received->bytes.isEmpty()) {
        throw contentInvalid();
    }
    co_return received->bytes;
}
