#pragma once

#include "features/media/data/guarded_image_decoding.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QSslConfiguration>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class HttpTransport;
namespace async {
class Scheduler;
}

// The pictures of chat image messages: fetched only from https URLs (no redirects, status 200,
// at most 10 MiB), decoded off the UI thread no larger than asked and only when the picture
// declares at most 40,000,000 pixels, and kept for the last 32 keys (message ids) within 64 MiB,
// so that a tile scrolled back into view shows its picture at once.
class ChatImageLoader final : public std::enable_shared_from_this<ChatImageLoader> {
public:
    static constexpr qint64 maxBytes = 10'485'760;
    static constexpr qint64 maxPixels = maxPicturePixels;
    static constexpr int keptImages = 32;
    static constexpr qint64 keptBytes = 64 * 1024 * 1024;

    // The picture of `bytes` scaled down to cover `bound` when larger and cut to its middle
    // `bound`, decoded on a worker of the global pool and settled on the UI thread; a null image
    // when it is refused or unreadable.
    [[nodiscard]] static QCoro::Task<QImage> decode(QByteArray bytes, QSize bound);

    ChatImageLoader(std::shared_ptr<async::Scheduler> scheduler, std::optional<QSslConfiguration> tls);
    ~ChatImageLoader();

    [[nodiscard]] std::optional<QImage> cached(const QString &key) const;
    // The picture, scaled down to fit `bound` when larger; a null image when it cannot be read.
    [[nodiscard]] QCoro::Task<QImage> load(QString key, QString url, QSize bound);
    void close();

private:
    void keep(const QString &key, const QImage &image);

    std::shared_ptr<HttpTransport> _http;
    QList<std::pair<QString, QImage>> _kept; // least recently used first
};
