#pragma once

// Decoding of avatar pictures with a pixel guard: the dimensions the file declares are read
// first, and a picture larger than maxAvatarDecodePixels is refused before anything is decoded (a
// 1 MB PNG may declare 20000 x 20000, 1.6 GB once decoded). Safe on any thread.
//
//   const AvatarDecodeResult decoded = decodeAvatarImage(bytes, 512);
//   if (decoded.status == AvatarDecodeStatus::decoded) show(decoded.image);

#include <QByteArray>
#include <QImage>
#include <QtGlobal>

inline constexpr qint64 maxAvatarDecodePixels = 4096LL * 4096;

enum class AvatarDecodeStatus { decoded, refused, undecodable };

struct AvatarDecodeResult {
    AvatarDecodeStatus status = AvatarDecodeStatus::undecodable;
    QImage image; // only when decoded
};

// The first frame, scaled down while decoding so that its longer side is at most `maxEdge`.
[[nodiscard]] AvatarDecodeResult decodeAvatarImage(const QByteArray &bytes, int maxEdge);
