#include "features/media/data/guarded_image_decoding.h"

#include <QBuffer>
#include <QImageReader>

GuardedImage decodeGuardedImage(const QByteArray &bytes, const GuardedImageDecode &decode)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return {};
    }
    QImageReader reader(&buffer);
    if (decode.autoTransform) {
        reader.setAutoTransform(true);
    }
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.isEmpty()) {
        return {};
    }
    if (qint64(declared.width()) * declared.height() > decode.maxPixels) {
        return {GuardedImageStatus::refused, {}};
    }
    if (decode.scaledSize) {
        const QSize scaled = decode.scaledSize(declared);
        if (scaled.isValid() && !scaled.isEmpty() && scaled != declared) {
            reader.setScaledSize(scaled);
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    return {GuardedImageStatus::decoded, std::move(image)};
}
