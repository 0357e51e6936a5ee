/*
 * Draws a face for a user from two strings: the seed settles the colours and the label gives the
 * text. paintLowPolyDefaultAvatar hashes the seed once and takes both the palette blend and the
 * colour order from that one number, then puts the initials over the triangles. Nothing is random
 * or stored, so equal inputs give an equal face.
 */
#include "features/media/presentation/low_poly_default_avatar.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace {

// Per-channel ends of the three palette colours (t = seed / 255).
constexpr QRgb kPaletteFrom[3] = {0xFF2D648F, 0xFF3E74A2, 0xFF305F88};
constexpr QRgb kPaletteTo[3] = {0xFF3E7099, 0xFF596590, 0xFF79607D};
constexpr double kApexX = 0.48;
constexpr double kApexY = 0.42;

int lerp(int from, int to, double t)
{
    // Rounds to the nearest step instead of cutting off: red from 45 to 62 at seed 51 (t = 0.2) is
    // 48.4, so 48.
    return static_cast<int>(std::lround(from + (to - from) * t));
}

} // namespace

int stableAvatarSeed(const QString &seed)
{
    quint32 hash = 0x811C9DC5u;
    for (const QChar unit : seed) {
        hash ^= unit.unicode();
        hash *= 0x01000193u;
    }
    return static_cast<int>(hash & 0xFFu);
}

std::array<QColor, 3> lowPolyAvatarPalette(int seedValue)
{
    const double t = seedValue / 255.0;
    std::array<QColor, 3> palette;
    for (int i = 0; i < 3; ++i) {
        const QColor from = QColor::fromRgba(kPaletteFrom[i]);
        const QColor to = QColor::fromRgba(kPaletteTo[i]);
        palette[i] = QColor(lerp(from.red(), to.red(), t), lerp(from.green(), to.green(), t), lerp(from.blue(), to.blue(), t),
                            lerp(from.alpha(), to.alpha(), t));
    }
    return palette;
}

QString defaultAvatarInitials(const QString &label, double radius)
{
    const QString trimmed = label.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("岛");
    }
    const int wanted = radius > 14 ? 1 : 2;
    // Cutting at grapheme boundaries keeps a surrogate pair or a letter with combining marks
    // whole. Past the end the finder returns -1, and `end` stays at the last boundary, so a
    // one-character label is returned complete even when two are wanted.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    int end = 0;
    for (int count = 0; count < wanted; ++count) {
        const qsizetype next = graphemes.toNextBoundary();
        if (next < 0) {
            break;
        }
        end = static_cast<int>(next);
    }
    return trimmed.left(end);
}

double defaultAvatarFontSize(double radius)
{
    return std::clamp(radius * 0.62, 9.0, 28.0);
}

void paintLowPolyDefaultAvatar(QPainter &painter, const QRectF &area, const QString &seed, const QString &label,
                               double radius, QFont font)
{
    const int s = stableAvatarSeed(seed);
    const auto palette = lowPolyAvatarPalette(s);
    const double w = area.width();
    const double h = area.height();
    const QPointF origin = area.topLeft();
    const QPointF p[5] = {origin, origin + QPointF(w, 0), origin + QPointF(w, h), origin + QPointF(0, h),
                          origin + QPointF(kApexX * w, kApexY * h)};
    painter.save();
    painter.setPen(Qt::NoPen);
    // Each triangle joins one side of the area to the shared apex p[4]; `% 4` leads the last side
    // back to the top left corner. Seed value 1 gives the colours 1, 2, 0, 1.
    for (int i = 0; i < 4; ++i) {
        QPainterPath triangle;
        triangle.moveTo(p[i]);
        triangle.lineTo(p[(i + 1) % 4]);
        triangle.lineTo(p[4]);
        triangle.closeSubpath();
        painter.fillPath(triangle, palette[lowPolyTriangleColour(s, i)]);
    }
    // Radius 20 gives 12.4 and so 12 pixels; radius 10 gives 6.2, which the clamp lifts to 9.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(defaultAvatarFontSize(radius)))));
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, defaultAvatarInitials(label, radius));
    painter.restore();
}
