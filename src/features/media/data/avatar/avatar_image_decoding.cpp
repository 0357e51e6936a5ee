#include "features/media/data/avatar/avatar_image_decoding.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>

AvatarDecodeResult decodeAvatarImage(const QByteArray &bytes, int maxEdge)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return {};
    }
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.isEmpty()) {
        return {};
    }
    if (qint64(declared.width()) * declared.height() > maxAvatarDecodePixels) {
        return {AvatarDecodeStatus::refused, {}};
    }
    const int longer = std::max(declared.width(), declared.height());
    if (maxEdge > 0 && longer > maxEdge) {
        const double scale = double(maxEdge) / longer;
        reader.setScaledSize(QSize(std::max(1, int(std::lround(declared.width() * scale))),
                                   std::max(1, int(std::lround(declared.height() * scale)))));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    return {AvatarDecodeStatus::decoded, std::move(image)};
}
