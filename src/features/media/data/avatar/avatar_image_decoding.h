#pragma once

// Decoding of avatar pictures behind the pixel guard of decodeGuardedImage: a picture larger
// than maxAvatarDecodePixels is refused before anything is decoded. Safe on any thread.
//
//   const AvatarDecodeResult decoded = decodeAvatarImage(bytes, 512);
//   if (decoded.status == AvatarDecodeStatus::decoded) show(decoded.image);

#include "features/media/data/guarded_image_decoding.h"

inline constexpr qint64 maxAvatarDecodePixels = 4096LL * 4096;

using AvatarDecodeStatus = GuardedImageStatus;
using AvatarDecodeResult = GuardedImage;

// The first frame, scaled down while decoding so that its longer side is at most `maxEdge`.
[[nodiscard]] AvatarDecodeResult decodeAvatarImage(const QByteArray &bytes, int maxEdge);
