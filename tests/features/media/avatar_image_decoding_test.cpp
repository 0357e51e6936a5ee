// The avatar decoder's pixel guard on real encoded files: a picture is scaled down while it is
// decoded, and one that declares more pixels than an avatar may have is refused before decoding.

#include "declared_png.h"
#include "features/media/data/avatar/avatar_image_decoding.h"

#include <gtest/gtest.h>

namespace {

using media_test::pngOf;

TEST(AvatarImageDecoding, ScalesDownAndRefusesOversizedPicturesBeforeDecoding)
{
    const struct {
        const char *name;
        QByteArray bytes;
        AvatarDecodeStatus status;
        QSize size;
    } cases[] = {
        {"small, kept as it is", pngOf({40, 30}), AvatarDecodeStatus::decoded, {40, 30}},
        {"wide, longer side to 512", pngOf({1200, 600}), AvatarDecodeStatus::decoded, {512, 256}},
        {"declares 20000 x 20000", media_test::pngDeclaring(20000, 20000), AvatarDecodeStatus::refused, {}},
        {"declares one column over the guard", media_test::pngDeclaring(4097, 4096), AvatarDecodeStatus::refused, {}},
        {"not a picture", QByteArray("GIF89a") + QByteArray(40, '\0'), AvatarDecodeStatus::undecodable, {}},
    };
    for (const auto &c : cases) {
        const AvatarDecodeResult result = decodeAvatarImage(c.bytes, 512);
        EXPECT_EQ(result.status, c.status) << c.name;
        if (c.status == AvatarDecodeStatus::decoded) {
            EXPECT_EQ(result.image.size(), c.size) << c.name;
        } else {
            EXPECT_TRUE(result.image.isNull()) << c.name;
        }
    }
}

} // namespace
