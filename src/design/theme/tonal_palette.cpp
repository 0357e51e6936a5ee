/*
 * Converts between sRGB and lightness, chroma and hue, and makes colours of a wanted lightness
 * from a hue and a chroma. fromRgb goes through linear light, XYZ and Lab to polar form;
 * linearFromLch goes back and may leave the 0..1 range, which inGamut detects. tone combines the
 * two to lower the chroma until the colour fits. fromSeed uses only the seed's hue, so seeds of
 * equal hue give equal palettes.
 */
#include "design/theme/tonal_palette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

// Chroma of each palette of the tonal-spot variant, in C*ab units.
constexpr double kPrimaryChroma = 48;
constexpr double kSecondaryChroma = 20;
constexpr double kTertiaryChroma = 32;
constexpr double kTertiaryHueShift = 60;
constexpr double kNeutralChroma = 6;
constexpr double kNeutralVariantChroma = 10;
// The error palette has a fixed hue, so it is the same for every seed.
constexpr double kErrorHue = 30;
constexpr double kErrorChroma = 72;

// D65 white point.
constexpr double kWhiteX = 0.95047;
constexpr double kWhiteY = 1.0;
constexpr double kWhiteZ = 1.08883;
// Below this ratio the Lab curve is a straight line. kKappa * kEpsilon is 216 / 27 = 8, the
// lightness at which the two parts meet.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

struct Linear {
    double r, g, b;
};

double toLinear(int channel)
{
    const double c = channel / 255.0;
    // The sRGB curve is linear near black: channel 10 is 0.0392 and is divided by 12.92, while
    // channel 11 is 0.0431 and takes the power branch.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

int fromLinear(double linear)
{
    const double c = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    // Linear 0.5 encodes to about 0.7354, times 255 is 187.5 and rounds to 188. The clamp keeps
    // values slightly outside 0..1 within a byte.
    return std::clamp(int(std::lround(c * 255.0)), 0, 255);
}

double labF(double t)
{
    return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16) / 116;
}

double labFInverse(double f)
{
    // Testing the cube against kEpsilon picks the same branch that labF took for this value.
    const double cube = f * f * f;
    return cube > kEpsilon ? cube : (116 * f - 16) / kKappa;
}

Linear linearFromLch(double lightness, double chroma, double hue)
{
    const double radians = hue * std::numbers::pi / 180;
    const double a = chroma * std::cos(radians);
    const double b = chroma * std::sin(radians);
    // Lightness alone fixes fy, and a and b only shift fx and fz from it, so changing the chroma
    // leaves y as it is. For lightness 50, fy is 66 / 116 = 0.569 and y about 0.184.
    const double fy = (lightness + 16) / 116;
    const double fx = fy + a / 500;
    const double fz = fy - b / 200;
    const double x = labFInverse(fx) * kWhiteX;
    const double y = (lightness > kKappa * kEpsilon ? fy * fy * fy : lightness / kKappa) * kWhiteY;
    const double z = labFInverse(fz) * kWhiteZ;
    return {3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
}

bool inGamut(const Linear &c)
{
    // Rounding in the matrices can push a colour on the border just past 0 or 1; without slack it
    // would be rejected.
    constexpr double slack = 1e-9;
    return c.r >= -slack && c.r <= 1 + slack && c.g >= -slack && c.g <= 1 + slack && c.b >= -slack
           && c.b <= 1 + slack;
}

double normalisedHue(double hue)
{
    // fmod keeps the sign of its argument, so -30 needs the added turn to become 330; 420 becomes
    // 60 directly.
    const double h = std::fmod(hue, 360.0);
    return h < 0 ? h + 360 : h;
}

} // namespace

LchColor LchColor::fromRgb(QRgb rgb)
{
    const double r = toLinear(qRed(rgb));
    const double g = toLinear(qGreen(rgb));
    const double b = toLinear(qBlue(rgb));
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / kWhiteX;
    const double y = (0.2126729 * r + 0.7151522 * g + 0.0721750 * b) / kWhiteY;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / kWhiteZ;
    const double fx = labF(x);
    const double fy = labF(y);
    const double fz = labF(z);
    const double labA = 500 * (fx - fy);
    const double labB = 200 * (fy - fz);
    return {116 * fy - 16, std::hypot(labA, labB), normalisedHue(std::atan2(labB, labA) * 180 / std::numbers::pi)};
}

// Hues outside one turn are wrapped and a negative chroma becomes 0: (390, -5) is stored as hue
// 30, chroma 0.
TonalPalette::TonalPalette(double hue, double chroma)
    : _hue(normalisedHue(hue))
    , _chroma(std::max(0.0, chroma))
{
}

TonalPalette TonalPalette::fromColor(QRgb rgb)
{
    const LchColor lch = LchColor::fromRgb(rgb);
    return {lch.hue, lch.chroma};
}

QRgb TonalPalette::tone(double tone) const
{
    const double lightness = std::clamp(tone, 0.0, 100.0);
    // Both ends are answered directly, since black and white leave no room for chroma.
    if (lightness <= 0) {
        return qRgb(0, 0, 0);
    }
    if (lightness >= 100) {
        return qRgb(255, 255, 255);
    }
    // The largest chroma the display can show at this lightness and hue, by bisection: the
    // gamut slice of one hue is convex along chroma, so in-gamut chromas form one interval.
    double low = 0;
    double high = _chroma;
    // The requested chroma is tried first, and the search runs only if it does not fit.
    if (!inGamut(linearFromLch(lightness, high, _hue))) {
        // low stays at a chroma that fits and high at one that does not. Forty halvings shrink a
        // span of 72 to less than 1e-10, far finer than one channel step.
        for (int i = 0; i < 40; ++i) {
            const double middle = (low + high) / 2;
            (inGamut(linearFromLch(lightness, middle, _hue)) ? low : high) = middle;
        }
        // Taking low rather than high ends on the side that was found to fit.
        high = low;
    }
    const Linear c = linearFromLch(lightness, high, _hue);
    return qRgb(fromLinear(c.r), fromLinear(c.g), fromLinear(c.b));
}

TonalSpotPalettes TonalSpotPalettes::fromSeed(QRgb seed)
{
    // The seed's own chroma and lightness are dropped here. The shifted tertiary hue may pass 360,
    // which the constructor wraps: 330 + 60 becomes 30.
    const double hue = LchColor::fromRgb(seed).hue;
    return {
        TonalPalette(hue, kPrimaryChroma),
        TonalPalette(hue, kSecondaryChroma),
        TonalPalette(hue + kTertiaryHueShift, kTertiaryChroma),
        TonalPalette(hue, kNeutralChroma),
        TonalPalette(hue, kNeutralVariantChroma),
        TonalPalette(kErrorHue, kErrorChroma),
    };
}
