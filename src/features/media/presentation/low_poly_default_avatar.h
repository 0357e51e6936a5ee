#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <array>

class QPainter;
class QRectF;

// The generated default avatar: four triangles around an off-centre apex in colours derived from
// a stable seed, with the person's initials over them.

// 32-bit FNV-1a over the UTF-16 code units of the seed, low 8 bits: 0..255.
[[nodiscard]] int stableAvatarSeed(const QString &seed);
// The three palette colours of a seed value.
[[nodiscard]] std::array<QColor, 3> lowPolyAvatarPalette(int seedValue);
// The palette index of triangle 0..3.
[[nodiscard]] inline int lowPolyTriangleColour(int seedValue, int triangle) { return (seedValue + triangle) % 3; }
// "岛" for a blank label; else its first user-perceived character, or its first two when the
// radius is 14 or less.
[[nodiscard]] QString defaultAvatarInitials(const QString &label, double radius);
// The radius times 0.62 clamped to 9..28.
[[nodiscard]] double defaultAvatarFontSize(double radius);

// Paints the triangles over `area` and the initials centred on it in white, bold, `font` at the
// initials' size.
void paintLowPolyDefaultAvatar(QPainter &painter, const QRectF &area, const QString &seed, const QString &label,
                               double radius, QFont font);
