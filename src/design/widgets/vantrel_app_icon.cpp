/*
 * Draws the application mark from vector shapes and offers it as a QImage, a QIcon and the bytes
 * of an ICO file. paint() is the single source of the picture: image() calls it on a transparent
 * square, the icon engine calls it directly or caches pixmaps made from image(), and icoFile()
 * stores image() results as PNG. A change to the drawing therefore reaches all of them.
 */
#include "design/widgets/vantrel_app_icon.h"

#include <QBuffer>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <algorithm>

namespace {

// Colours of the mark, in one place.
constexpr QRgb kSeaTop = 0xFF8ECDE8;
constexpr QRgb kSeaBottom = 0xFF2C72B1;
constexpr QRgb kSand = 0xFFF3E2B8;
constexpr QRgb kHill = 0xFF5FAF7A;
constexpr QRgb kHillShade = 0xFF3F8F60;
constexpr QRgb kTrunk = 0xFF7A5A3A;
constexpr QRgb kWave = 0xE6FFFFFF;
constexpr double kCornerRadius = 0.22; // of the side

// Paints the mark at a size when the platform first asks for it, not all sizes up front: the
// window gets its icon at start-up, and most platforms ask for one or two sizes, if any.
class AppIconEngine final : public QIconEngine {
public:
    AppIconEngine() = default;
    // The clone takes over the pixmaps made so far; Qt shares their data, so this copies no
    // pixels.
    AppIconEngine(const AppIconEngine &other) : QIconEngine(other), _made(other._made) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        VantrelAppIcon::paint(*painter, QRectF(rect));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // The mark is square, so the shorter side decides and serves as cache key: requests for
        // 32x48 and 32x32 share one pixmap. The lower bound of 1 avoids a null image for an empty
        // size.
        const int side = std::max(1, std::min(size.width(), size.height()));
        auto found = _made.constFind(side);
        if (found == _made.constEnd()) {
            found = _made.insert(side, QPixmap::fromImage(VantrelAppIcon::image(side)));
        }
        return *found;
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        // These are only the sizes announced; pixmap() draws any other side on request too.
        for (const int side : VantrelAppIcon::standardSizes()) {
            sizes.append(QSize(side, side));
        }
        return sizes;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // Reports the square that pixmap() really delivers, so 32x48 answers 32x32.
        const int side = std::min(size.width(), size.height());
        return QSize(side, side);
    }

    QIconEngine *clone() const override { return new AppIconEngine(*this); }
    QString key() const override { return QStringLiteral("vantrel-app-icon"); }

private:
    QHash<int, QPixmap> _made;
};

void appendLittleEndian16(QByteArray &out, quint16 value)
{
    // The value is put in little-endian order before its bytes are copied, so the file is the same
    // on any host: 1 is written as 01 00.
    const quint16 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), sizeof le);
}

void appendLittleEndian32(QByteArray &out, quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), sizeof le);
}

} // namespace

namespace VantrelAppIcon {

QList<int> standardSizes()
{
    return {16, 24, 32, 48, 64, 128, 256};
}

void paint(QPainter &painter, const QRectF &box)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    // All coordinates below are fractions of this side, which lets the mark scale freely. In a box
    // that is not square it sits at the top left, not in the middle.
    const double s = std::min(box.width(), box.height());

    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, s, s), s * kCornerRadius, s * kCornerRadius);
    QLinearGradient sea(0, 0, 0, s);
    sea.setColorAt(0, QColor::fromRgba(kSeaTop));
    sea.setColorAt(1, QColor::fromRgba(kSeaBottom));
    painter.fillPath(tile, sea);
    // From here on nothing can paint outside the rounded tile, until restore() lifts the clip.
    painter.setClipPath(tile);

    // The shore, then the hill on it, then the tree on the hill.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kSand));
    painter.drawEllipse(QRectF(s * 0.14, s * 0.56, s * 0.72, s * 0.2));
    QPainterPath hill;
    hill.moveTo(s * 0.2, s * 0.64);
    hill.cubicTo(s * 0.3, s * 0.38, s * 0.62, s * 0.36, s * 0.8, s * 0.64);
    hill.closeSubpath();
    painter.setBrush(QColor::fromRgba(kHill));
    painter.drawPath(hill);
    // Painted over the hill and ending at the same right-hand foot (0.8, 0.64), so the two
    // outlines meet there.
    QPainterPath shade;
    shade.moveTo(s * 0.52, s * 0.45);
    shade.cubicTo(s * 0.64, s * 0.47, s * 0.74, s * 0.55, s * 0.8, s * 0.64);
    shade.lineTo(s * 0.56, s * 0.64);
    shade.closeSubpath();
    painter.setBrush(QColor::fromRgba(kHillShade));
    painter.drawPath(shade);
    painter.setBrush(QColor::fromRgba(kTrunk));
    painter.drawRect(QRectF(s * 0.385, s * 0.3, s * 0.03, s * 0.16));
    painter.setBrush(QColor::fromRgba(kHillShade));
    painter.drawEllipse(QRectF(s * 0.33, s * 0.2, s * 0.14, s * 0.14));

    // A wave in front of the shore.
    QPen wave(QColor::fromRgba(kWave), std::max(1.0, s * 0.045), Qt::SolidLine, Qt::RoundCap);
    // The pen is at least 1 wide so that the wave survives small icons: at side 16, 16 * 0.045 is
    // only 0.72.
    painter.setPen(wave);
    painter.setBrush(Qt::NoBrush);
    QPainterPath line;
    line.moveTo(s * 0.18, s * 0.84);
    line.cubicTo(s * 0.3, s * 0.78, s * 0.38, s * 0.9, s * 0.5, s * 0.84);
    line.cubicTo(s * 0.62, s * 0.78, s * 0.7, s * 0.9, s * 0.82, s * 0.84);
    painter.drawPath(line);
    // Gives the caller's painter back its own clip, origin, pen and brush.
    painter.restore();
}

QImage image(int size)
{
    QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the corners outside the tile are never painted, so
    // they must be cleared first.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    paint(painter, QRectF(0, 0, size, size));
    painter.end();
    return picture;
}

QIcon icon()
{
    // QIcon takes ownership of the engine and deletes it.
    return QIcon(new AppIconEngine);
}

QByteArray icoFile(const QList<int> &sizes)
{
    // The images are encoded first because the directory, which precedes them in the file, needs
    // their byte lengths.
    QList<QByteArray> pngs;
    for (const int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image(size).save(&buffer, "PNG");
        pngs.append(png);
    }
    // ICONDIR, then one ICONDIRENTRY per image, then the images; a width or height of 0 means 256.
    QByteArray out;
    appendLittleEndian16(out, 0);
    // Type 1 marks the file as an icon.
    appendLittleEndian16(out, 1);
    appendLittleEndian16(out, quint16(sizes.size()));
    // The first image follows the 6-byte header and 16 bytes per entry. With two images it starts
    // at 6 + 32 = 38; if it is 500 bytes long, the second starts at 538.
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        // Width and height are one byte each, so 256 cannot be written as itself.
        const char side = char(sizes[i] >= 256 ? 0 : sizes[i]);
        out.append(side);
        out.append(side);
        out.append(char(0)); // no palette
        out.append(char(0));
        appendLittleEndian16(out, 1);  // colour planes
        appendLittleEndian16(out, 32); // bits per pixel
        appendLittleEndian32(out, quint32(pngs[i].size()));
        appendLittleEndian32(out, offset);
        offset += quint32(pngs[i].size());
    }
    // Same order as the entries above, or the offsets would point at the wrong images.
    for (const QByteArray &png : pngs) {
        out.append(png);
    }
    return out;
}

} // namespace VantrelAppIcon
