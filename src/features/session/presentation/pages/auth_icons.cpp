/*
 * Draws each glyph with QPainter onto a transparent pixmap and wraps it in an icon. Coordinates
 * and stroke widths are fractions of the requested size, so a glyph keeps its proportions at any
 * size. The canvas holds twice the pixels in each direction while painting stays in logical units.
 */
#include "features/session/presentation/pages/auth_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace AuthIcons {
namespace {

constexpr int kPixelRatio = 2;

// A size of 20 gives 40 by 40 device pixels addressed as 0 to 20. The ratio must be set before a
// painter opens on the pixmap, or the glyph would fill only the top left quarter. The fill is
// needed because a new pixmap's content is undefined.
QPixmap canvas(int size)
{
    QPixmap pixmap(size * kPixelRatio, size * kPixelRatio);
    pixmap.setDevicePixelRatio(kPixelRatio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QIcon visibility(bool struck, const QColor &color, int size)
{
    QPixmap pixmap = canvas(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    painter.setPen(QPen(color, s / 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath eye;
    eye.moveTo(s * 0.08, s * 0.5);
    // The control point is not on the curve, which peaks halfway to it: at size 20 the control
    // lies at y 2 and the lid's top at y 6.
    eye.quadTo(s * 0.5, s * 0.1, s * 0.92, s * 0.5);
    eye.quadTo(s * 0.5, s * 0.9, s * 0.08, s * 0.5);
    painter.drawPath(eye);
    painter.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.13, s * 0.13);
    if (struck) {
        painter.drawLine(QPointF(s * 0.15, s * 0.15), QPointF(s * 0.85, s * 0.85));
    }
    // Painting ends before the pixmap is shared with the icon.
    painter.end();
    return QIcon(pixmap);
}

QIcon unreadMail(const QColor &color, const QColor &dot, int size)
{
    QPixmap pixmap = canvas(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    painter.setPen(QPen(color, s / 16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QRectF envelope(s * 0.1, s * 0.25, s * 0.72, s * 0.55);
    painter.drawRoundedRect(envelope, s * 0.05, s * 0.05);
    QPainterPath flap;
    flap.moveTo(envelope.topLeft());
    flap.lineTo(envelope.center().x(), envelope.top() + envelope.height() * 0.55);
    flap.lineTo(envelope.topRight());
    painter.drawPath(flap);
    // From here shapes are filled without an outline; the envelope above had no brush and stays
    // hollow. The dot comes last, centred on the envelope's top right corner, so it covers the
    // lines there.
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot);
    painter.drawEllipse(QPointF(s * 0.82, s * 0.25), s * 0.12, s * 0.12);
    painter.end();
    return QIcon(pixmap);
}

QIcon mail(const QColor &color, int size)
{
    QPixmap pixmap = canvas(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    painter.setPen(QPen(color, s / 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QRectF envelope(s * 0.12, s * 0.22, s * 0.76, s * 0.56);
    painter.drawRoundedRect(envelope, s * 0.06, s * 0.06);
    QPainterPath flap;
    // The flap's ends are pulled inwards to meet the rounded corners.
    flap.moveTo(envelope.topLeft() + QPointF(s * 0.04, s * 0.04));
    flap.lineTo(envelope.center().x(), envelope.top() + envelope.height() * 0.55);
    flap.lineTo(envelope.topRight() + QPointF(-s * 0.04, s * 0.04));
    painter.drawPath(flap);
    painter.end();
    return QIcon(pixmap);
}

QIcon developer(const QColor &color, int size)
{
    QPixmap pixmap = canvas(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    painter.setPen(QPen(color, s / 11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF{QPointF(s * 0.3, s * 0.25), QPointF(s * 0.08, s * 0.5), QPointF(s * 0.3, s * 0.75)});
    painter.drawPolyline(QPolygonF{QPointF(s * 0.7, s * 0.25), QPointF(s * 0.92, s * 0.5), QPointF(s * 0.7, s * 0.75)});
    painter.drawLine(QPointF(s * 0.58, s * 0.18), QPointF(s * 0.42, s * 0.82));
    painter.end();
    return QIcon(pixmap);
}

} // namespace AuthIcons
