#pragma once

// Colour helpers on 0xAARRGGBB values: opacity replacement and real-valued interpolation.

#include <QColor>
#include <QRgb>

#include <algorithm>
#include <cmath>

// Shared text tones of the light surfaces: the ink of headings and body text, and its muted form.
inline constexpr QRgb kVantrelInk = 0xFF29445F;
inline constexpr QRgb kVantrelMutedInk = 0xFF526B82;
// The hairline border of HUD sheets.
inline constexpr QRgb kVantrelSheetBorder = 0xC4C5DDEF;

// The colour with its alpha replaced by `opacity` (0..1).
[[nodiscard]] inline QRgb withOpacity(QRgb color, double opacity)
{
    return qRgba(qRed(color), qGreen(color), qBlue(color), int(std::lround(std::clamp(opacity, 0.0, 1.0) * 255)));
}

// Interpolates the four channels as reals (t clamped to 0..1); QColor keeps them at 16 bits.
[[nodiscard]] inline QColor lerpColor(const QColor &from, const QColor &to, double t)
{
    const double k = std::clamp(t, 0.0, 1.0);
    const auto mix = [k](float a, float b) { return a + (b - a) * float(k); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                            mix(from.blueF(), to.blueF()), mix(from.alphaF(), to.alphaF()));
}

[[nodiscard]] inline QColor argb(QRgb color)
{
    return QColor::fromRgba(color);
}
