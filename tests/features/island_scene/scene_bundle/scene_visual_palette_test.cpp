/*
 * Pins palette colours and the facet blend: 0 returns the colour itself, positive factors move
 * toward white, negative ones toward the palette's shade, and factors past 1 or -1 act like the
 * limit.
 */
#include "shared/scene/scene_visual_palette.h"

#include <gtest/gtest.h>

namespace {

TEST(SceneVisualPalette, FacetBlendsTowardWhiteOrShadeWithAClampedFactor)
{
    constexpr auto day = SceneVisualPalette::day();
    EXPECT_EQ(day.sky, SceneColor{0xFFD9EEEB});
    EXPECT_EQ(SceneVisualPalette::night().highlight, SceneColor{0xFFC6DEDA});
    EXPECT_EQ(day.facet(day.ink, 0), day.ink);
    EXPECT_EQ(day.facet(day.ink, 1), SceneColor{0xFFFFFFFF});
    EXPECT_EQ(day.facet(day.ink, 3), SceneColor{0xFFFFFFFF});
    EXPECT_EQ(day.facet(day.wall, -1), day.shade);
    EXPECT_EQ(day.facet(day.wall, -7), day.shade);
    // Half-way from 0xFF000000 toward white is 0.5 per channel, not rounded to 8 bits.
    EXPECT_DOUBLE_EQ(day.facet(SceneColor{0xFF000000}, 0.5).r, 0.5);
    // Checked while compiling, so morning() must stay usable in constant expressions.
    static_assert(SceneVisualPalette::morning().shade == SceneColor{0xFF365E5E});
}

} // namespace
