/*
 * Decodes an avatar through the shared guarded decoder, passing it the pixel limit and a callback
 * that picks the output size.
 */
#include "features/media/data/avatar/avatar_image_decoding.h"

#include <algorithm>
#include <cmath>

AvatarDecodeResult decodeAvatarImage(const QByteArray &bytes, int maxEdge)
{
    GuardedImageDecode decode;
    decode.maxPixels = maxAvatarDecodePixels;
    decode.scaledSize = [maxEdge](QSize declared) {
        const int longer = std::max(declared.width(), declared.height());
        if (maxEdge <= 0 || longer <= maxEdge) {
            return declared;
        }
        // For 4000 x 3 and maxEdge 512 the scale is 0.128; the height 0.384 rounds to 0 and is
        // raised to 1.
        const double scale = double(maxEdge) / longer;
        return QSize(std::max(1, int(std::lround(declared.width() * scale))),
                     std::max(1, int(std::lround(declared.height() * scale))));
    };
    return decodeGuardedImage(bytes, decode);
}
