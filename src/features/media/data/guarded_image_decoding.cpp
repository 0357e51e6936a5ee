/*
 * One QImageReader over an in-memory buffer first reports the declared size, which must pass the
 * pixel guard, then receives the scale and clip, and only then decodes. Those settings have to
 * precede read(), because they shape the decoding itself.
 */
#include "features/media/data/guarded_image_decoding.h"

#include <QBuffer>
#include <QImageReader>

void applyDecoderAllocationLimit()
{
    QImageReader::setAllocationLimit(decoderAllocationLimitMb);
}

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
    // Widened before multiplying: 50,000 x 50,000 is 2,500,000,000, which overflows a 32-bit int
    // and could slip under the limit.
    if (qint64(declared.width()) * declared.height() > decode.maxPixels) {
        return {GuardedImageStatus::refused, {}};
    }
    QSize scaled = declared;
    if (decode.scaledSize) {
        const QSize asked = decode.scaledSize(declared);
        if (asked.isValid() && !asked.isEmpty() && asked != declared) {
            reader.setScaledSize(asked);
            scaled = asked;
        }
    }
    if (decode.scaledClip) {
        // Clipped to the scaled picture: with 200 x 100, a rectangle at x 150 of width 100 shrinks
        // to width 50.
        const QRect clip = decode.scaledClip(scaled).intersected(QRect(QPoint(0, 0), scaled));
        if (clip.isValid() && clip.size() != scaled) {
            reader.setScaledClipRect(clip);
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    return {GuardedImageStatus::decoded, std::move(image)};
}
