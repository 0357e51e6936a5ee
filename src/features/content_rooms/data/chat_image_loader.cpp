/*
 * Fetches chat pictures over HTTPS, decodes them on a pool thread and keeps the latest ones in
 * memory. A load first looks in the kept list, then checks the address, collects the body chunk by
 * chunk under a size limit, decodes it and keeps the result. Failures along the way end as a null
 * image, so callers test isNull instead of catching. The loader must be owned by a shared_ptr,
 * because load holds on to it across its awaits.
 */
#include "features/content_rooms/data/chat_image_loader.h"

#include "base/async/cancellation.h"
#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "core/network/http_transport.h"
#include "features/content_rooms/domain/content_room_links.h"
#include "features/media/data/guarded_image_decoding.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace {

// Blocks until the picture is decoded, so decode prefers to run it on a pool thread.
QImage decodeNow(const QByteArray &bytes, QSize bound)
{
    GuardedImageDecode decode;
    decode.maxPixels = ChatImageLoader::maxPixels;
    decode.autoTransform = true;
    decode.scaledSize = [bound](QSize declared) {
        // Without a valid bound, or when the picture already fits in it, the declared size is
        // kept.
        if (!bound.isValid() || (declared.width() <= bound.width() && declared.height() <= bound.height())) {
            return declared;
        }
        // A 4000x1000 picture with a bound of 200x200 becomes 800x200, which covers the tile. One
        // of 300x100 would grow to 600x200, so boundedTo brings it back to 300x100.
        return declared.scaled(bound, Qt::KeepAspectRatioByExpanding).boundedTo(declared);
    };
    // The tile shows the middle of a picture that covers it: a picture of extreme proportions
    // keeps only that middle, so that no side of what is kept exceeds the bound.
    decode.scaledClip = [bound](QSize scaled) {
        if (!bound.isValid()) {
            return QRect();
        }
        // With 800x200 scaled and a bound of 200x200, the kept part is 200x200 starting at x 300,
        // y 0.
        const QSize kept = scaled.boundedTo(bound);
        return QRect(QPoint((scaled.width() - kept.width()) / 2, (scaled.height() - kept.height()) / 2), kept);
    };
    GuardedImage decoded = decodeGuardedImage(bytes, decode);
    return decoded.status == GuardedImageStatus::decoded ? std::move(decoded.image) : QImage();
}

} // namespace

ChatImageLoader::ChatImageLoader(std::shared_ptr<async::Scheduler> scheduler, std::optional<QSslConfiguration> tls)
{
    HttpClientOptions options;
    options.connectTimeout = async::Millis(15000);
    options.receiveTimeout = async::Millis(30000);
    // Only the first address passes safeHttpsUrl; a followed redirect would lead to one that was
    // never checked.
    options.redirects = HttpRedirectPolicy::none;
    // Streaming hands the body over in chunks, which lets load stop an oversized one midway.
    options.responseType = HttpResponseType::stream;
    options.acceptStatus = [](int status) { return status == 200; };
    options.sslConfiguration = std::move(tls);
    _http = std::make_shared<HttpTransport>(std::move(scheduler), std::move(options));
}

ChatImageLoader::~ChatImageLoader() = default;

void ChatImageLoader::close()
{
    _http->close();
}

std::optional<QImage> ChatImageLoader::cached(const QString &key) const
{
    for (const auto &[kept, image] : _kept) {
        if (kept == key) {
            return image;
        }
    }
    return std::nullopt;
}

void ChatImageLoader::keep(const QString &key, const QImage &image)
{
    // Dropping the old entry first keeps each key once and moves it to the end, the last place to
    // be evicted.
    _kept.removeIf([&key](const auto &entry) { return entry.first == key; });
    _kept.append({key, image});
    qint64 bytes = 0;
    for (const auto &entry : _kept) {
        bytes += entry.second.sizeInBytes();
    }
    // Evicts from the front until both limits hold: pictures of 20, 30 and 40 MiB total 90, so the
    // first two go and 40 stays. The newest picture is kept even if it alone exceeds the byte
    // limit.
    while (_kept.size() > keptImages || (bytes > keptBytes && _kept.size() > 1)) {
        bytes -= _kept.first().second.sizeInBytes();
        _kept.removeFirst();
    }
}

QCoro::Task<QImage> ChatImageLoader::load(QString key, QString url, QSize bound)
{
    // Keeps the loader alive until keep has run after the awaits.
    auto self = shared_from_this();
    if (const std::optional<QImage> image = cached(key)) {
        co_return *image;
    }
    const std::optional<QUrl> parsed = content_room_links::safeHttpsUrl(url);
    if (!parsed) {
        co_return QImage();
    }
    struct Received {
        QByteArray bytes;
        bool oversized = false;
        async::CancellationSource stop;
    };
    auto received = std::make_shared<Received>();
    HttpRequest request;
    request.url = *parsed;
    request.cancellation = received->stop.token();
    // The request's callbacks hold the buffer weakly, so they do not prolong its life, and a
    // callback that comes after load has ended does nothing.
    std::weak_ptr<Received> weak = received;
    request.onReceiveProgress = [weak](qint64 count, qint64 total) {
        auto alive = weak.lock();
        // A declared total over the limit stops the transfer at once, while the running count
        // catches a body that declares no length or a smaller one. The flag is set before the
        // cancel, so later chunks are ignored.
        if (alive && !alive->oversized && (total > maxBytes || count > maxBytes)) {
            alive->oversized = true;
            alive->stop.cancel();
        }
    };
    request.onChunk = [weak](const QByteArray &chunk) {
        if (auto alive = weak.lock(); alive && !alive->oversized) {
            alive->bytes.append(chunk);
        }
    };
    const auto http = _http;
    const auto sent = co_await async::attempt(http->send(std::move(request)));
    if (sent.failed() || received->oversized || received->bytes.isEmpty()) {
        co_return QImage();
    }
    auto decoding = decode(std::move(received->bytes), bound);
    const QImage image = co_await std::move(decoding);
    // Null images are not kept, so a picture that failed is fetched again on the next load.
    if (!image.isNull()) {
        keep(key, image);
    }
    co_return image;
}

QCoro::Task<QImage> ChatImageLoader::decode(QByteArray bytes, QSize bound)
{
    QObject *const application = QCoreApplication::instance();
    QThreadPool *pool = QThreadPool::globalInstance();
    // Without an application there is no event loop to bring the answer back, and without pool
    // threads the job would not run, so the work is done in place.
    if (!application || !pool || pool->maxThreadCount() <= 0) {
        co_return decodeNow(bytes, bound);
    }
    // The answer comes back through the application's event loop, where its waiter resumes. The
    // promise lives only in the job and then in the answer: a job the pool drops unrun, or an
    // answer the application drops undelivered (it is going), breaks it and this frame ends.
    async::SharedFuture<QImage> answered;
    {
        async::SharedPromise<QImage> decoded;
        answered = decoded.future();
        pool->start([application, decoded = std::move(decoded), bytes = std::move(bytes), bound]() mutable {
            QImage image = decodeNow(bytes, bound);
            // The promise moves on with the answer: no copy of it stays on this worker.
            QMetaObject::invokeMethod(
                application,
                [decoded = std::move(decoded), image = std::move(image)]() mutable { decoded.resolve(std::move(image)); },
                Qt::QueuedConnection);
        });
    }
    // A broken promise shows up as a failed outcome and gives the same null image as an unreadable
    // picture.
    auto answer = co_await async::attempt(std::move(answered));
    co_return answer.failed() ? QImage() : answer.value();
}
