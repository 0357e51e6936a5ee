#pragma once

// Decoding of pictures from outside behind a pixel guard: the dimensions the file declares are
// read first, and a picture of more than `maxPixels` is refused before anything is decoded (a
// 10 KB PNG may declare 9000 x 9000, hundreds of megabytes once decoded and scaled). Pictures are
// scaled while they are decoded. Safe on any thread.
//
//   const GuardedImage decoded = decodeGuardedImage(bytes, {.maxPixels = 40'000'000, .scaledSize = fit});
//   if (decoded.status == GuardedImageStatus::decoded) show(decoded.image);

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>

#include <functional>

// The most pixels a picture from outside may declare, and the decoders' process-wide allocation
// limit at which every format decodes that many: WebP decodes the whole picture before it is
// scaled (160 MB at 4 bytes a pixel), where PNG and JPEG scale while they decode. Under Qt's own
// limit of 128 MB a WebP picture of 33.5 to 40 Mpx failed where a PNG of the same size showed.
inline constexpr qint64 maxPicturePixels = 40'000'000;
inline constexpr int decoderAllocationLimitMb = 192;
static_assert(maxPicturePixels * 4 <= qint64(decoderAllocationLimitMb) * 1024 * 1024);

// Sets that limit: once at start, before anything decodes, as it holds for the whole process.
void applyDecoderAllocationLimit();

enum class GuardedImageStatus { decoded, refused, undecodable };

struct GuardedImage {
    GuardedImageStatus status = GuardedImageStatus::undecodable;
    QImage image; // only when decoded
};

struct GuardedImageDecode {
    qint64 maxPixels = 0;
    // The size to decode to, from the declared one; none (or an invalid size): as declared.
    std::function<QSize(QSize declared)> scaledSize;
    // The part of the scaled picture that is kept, from the scaled size; none (or an invalid
    // rectangle): all of it.
    std::function<QRect(QSize scaled)> scaledClip;
    // Applies the orientation the file records; false: the format's default.
    bool autoTransform = false;
};

// The first frame.
[[nodiscard]] GuardedImage decodeGuardedImage(const QByteArray &bytes, const GuardedImageDecode &decode);
