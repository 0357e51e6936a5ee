#include "features/content_rooms/data/chat_image_loader.h"

#include "base/async/cancellation.h"
#include "base/async/outcome.h"
#include "core/network/http_transport.h"
#include "features/content_rooms/domain/content_room_links.h"

#include <QBuffer>
#include <QImageReader>

ChatImageLoader::ChatImageLoader(std::shared_ptr<async::Scheduler> scheduler, std::optional<QSslConfiguration> tls)
{
    HttpClientOptions options;
    options.connectTimeout = async::Millis(15000);
    options.receiveTimeout = async::Millis(30000);
    options.redirects = HttpRedirectPolicy::none;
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
    _kept.removeIf([&key](const auto &entry) { return entry.first == key; });
    _kept.append({key, image});
    while (_kept.size() > keptImages) {
        _kept.removeFirst();
    }
}

QCoro::Task<QImage> ChatImageLoader::load(QString key, QString url, QSize bound)
{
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
    std::weak_ptr<Received> weak = received;
    request.onReceiveProgress = [weak](qint64 count, qint64 total) {
        auto alive = weak.lock();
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
    QBuffer buffer(&received->bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && bound.isValid() && (size.width() > bound.width() || size.height() > bound.height())) {
        reader.setScaledSize(size.scaled(bound, Qt::KeepAspectRatioByExpanding).boundedTo(size));
    }
    const QImage image = reader.read();
    if (!image.isNull()) {
        keep(key, image);
    }
    co_return image;
}
