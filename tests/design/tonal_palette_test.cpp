/*
 * Checks the palettes and the light colour scheme derived from a seed colour. Tones are generated
 * as 8-bit colours, turned back into lightness, chroma and hue through LchColor, and compared with
 * what was asked for. The scheme is then compared with tones of palettes built from the same seed,
 * so those roles must match exactly.
 */
#include "design/theme/tonal_palette.h"
#include "design/theme/vantrel_color_scheme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Takes the shorter way round the circle: 350 and 10 are 340 apart directly, so the result is 360
// - 340 = 20. Both hues must lie within 0 to 360, or the result can turn negative.
double hueDistance(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::min(d, 360 - d);
}

TEST(TonalPalette, TonesKeepTheirLightnessHueAndEnds)
{
    struct Palette {
        const char *name;
        // A pointer to member lets one loop visit the same palette in the set of each seed.
        TonalPalette TonalSpotPalettes::*member;
        // Degrees added to the seed's hue.
        double hueShift;
    };
    const Palette palettes[] = {
        {"primary", &TonalSpotPalettes::primary, 0},
        {"secondary", &TonalSpotPalettes::secondary, 0},
        {"tertiary", &TonalSpotPalettes::tertiary, 60},
        {"neutral", &TonalSpotPalettes::neutral, 0},
        {"neutral variant", &TonalSpotPalettes::neutralVariant, 0},
    };
    for (const QRgb seed : {QRgb(0xFF8ECDE8), QRgb(0xFFB3261E), QRgb(0xFF386A20), QRgb(0xFF6750A4)}) {
        const TonalSpotPalettes set = TonalSpotPalettes::fromSeed(seed);
        const double seedHue = LchColor::fromRgb(seed).hue;
        for (const Palette &p : palettes) {
            SCOPED_TRACE(testing::Message() << std::hex << seed << " " << p.name);
            const TonalPalette &palette = set.*(p.member);
            EXPECT_EQ(palette.tone(0), qRgb(0, 0, 0));
            EXPECT_EQ(palette.tone(100), qRgb(255, 255, 255));
            // Starts below 0 so that black, at tone 0, passes the strict comparison too.
            double previous = -1;
            for (int tone = 0; tone <= 100; tone += 10) {
                const QRgb color = palette.tone(tone);
                const LchColor lch = LchColor::fromRgb(color);
                EXPECT_EQ(qAlpha(color), 255);
                EXPECT_GT(lch.lightness, previous) << "tone " << tone;
                EXPECT_NEAR(lch.lightness, tone, 0.6) << "tone " << tone;
                // Rounding to 8 bits moves a, b by up to about one unit, which turns the hue of
                // a weak colour by up to asin(1 / chroma).
                if (lch.chroma >= 4) {
                    // The tolerance is in degrees: at chroma 4 it is asin(0.25), about 14.5, plus
                    // 0.5, while at chroma 40 it shrinks to about 1.9.
                    const double tolerance = std::asin(1.0 / lch.chroma) * 180 / 3.14159265358979 + 0.5;
                    // The shifted hue has to wrap before it is compared: 330 + 60 gives 390, which
                    // becomes 30.
                    EXPECT_LT(hueDistance(lch.hue, std::fmod(seedHue + p.hueShift, 360)), tolerance)
                        << "tone " << tone << " chroma " << lch.chroma;
                }
                previous = lch.lightness;
            }
        }
    }
}

TEST(TonalPalette, ChromaFollowsThePaletteAndTheGamut)
{
    const TonalSpotPalettes set = TonalSpotPalettes::fromSeed(0xFF8ECDE8);
    const double primary = LchColor::fromRgb(set.primary.tone(40)).chroma;
    const double neutral = LchColor::fromRgb(set.neutral.tone(40)).chroma;
    EXPECT_GT(primary, 20);
    EXPECT_LT(neutral, 8);
    // Chroma is compared at one tone, since the gamut allows different amounts at different
    // lightness.
    EXPECT_GT(primary, LchColor::fromRgb(set.secondary.tone(40)).chroma);
    // Grey asks for no chroma at all.
    const TonalPalette grey(123, 0);
    // With chroma 0 the hue of 123 must leave no tint, so the three channels come out equal.
    const QRgb mid = grey.tone(50);
    EXPECT_EQ(qRed(mid), qGreen(mid));
    EXPECT_EQ(qGreen(mid), qBlue(mid));
}

TEST(VantrelColorScheme, LightRolesUseTheExpectedTones)
{
    const QRgb seed = 0xFF8ECDE8;
    const TonalSpotPalettes p = TonalSpotPalettes::fromSeed(seed);
    const VantrelColorScheme s = VantrelColorScheme::lightFromSeed(seed);
    EXPECT_EQ(s.primary, p.primary.tone(40));
    EXPECT_EQ(s.primaryContainer, p.primary.tone(90));
    EXPECT_EQ(s.onSurface, p.neutral.tone(10));
    EXPECT_EQ(s.outlineVariant, p.neutralVariant.tone(80));
    EXPECT_EQ(s.surfaceContainerLowest, qRgb(255, 255, 255));
    EXPECT_GT(LchColor::fromRgb(*s.errorContainer).lightness, LchColor::fromRgb(s.error).lightness);
}

} // namespace
