/*
 * Draws small line icons with QPainter from coordinates given as fractions of a square, so one
 * description serves for every size. paintChatIcon() centres that square in the caller's box, sets
 * up a round-capped pen scaled to it and runs the strokes of the requested icon. chatIcon() calls
 * it on transparent pixmaps at two pixel ratios and packs them into a QIcon. Neither function
 * keeps state between calls, and the painter passed in gets its own settings back.
 */
#include "features/content_rooms/presentation/chat_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// For a 24 unit box this gives a line of 2.04 units; below about 12 units the floor of 1.0 in
// paintChatIcon() takes over.
constexpr double kStroke = 0.085; // of the box size

} // namespace

void paintChatIcon(QPainter &painter, ChatIcon icon, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height());
    // The largest square that fits, centred, so icons keep their proportions: a 40 by 20 box draws
    // in the middle 20 by 20 and leaves 10 free on either side.
    const QRectF b(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    painter.setPen(QPen(color, std::max(1.0, kStroke * s), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // Maps a fraction of the square to painter coordinates, with y growing downwards: in a 24 unit
    // box at the origin, at(0.5, 0.25) is (12, 6).
    const auto at = [&b](double x, double y) { return QPointF(b.left() + x * b.width(), b.top() + y * b.height()); };
    const auto rect = [&at](double x0, double y0, double x1, double y1) { return QRectF(at(x0, y0), at(x1, y1)); };
    switch (icon) {
    case ChatIcon::lock:
        painter.drawRoundedRect(rect(0.22, 0.45, 0.78, 0.86), 0.06 * s, 0.06 * s);
        // Qt counts arc angles in sixteenths of a degree, so this is the upper half of the
        // ellipse. Its ends lie at the rectangle's middle height, (0.16 + 0.58) / 2 = 0.37, where
        // the two straight lines below pick up.
        painter.drawArc(rect(0.32, 0.16, 0.68, 0.58), 0, 180 * 16);
        painter.drawLine(at(0.32, 0.37), at(0.32, 0.45));
        painter.drawLine(at(0.68, 0.37), at(0.68, 0.45));
        break;
    case ChatIcon::image:
    case ChatIcon::hiddenPicture:
        painter.drawRoundedRect(rect(0.14, 0.18, 0.86, 0.82), 0.08 * s, 0.08 * s);
        painter.drawPolyline(QPolygonF{at(0.2, 0.74), at(0.42, 0.5), at(0.58, 0.64), at(0.68, 0.56), at(0.82, 0.72)});
        painter.drawEllipse(rect(0.62, 0.28, 0.74, 0.4));
        // Both picture icons share the strokes above; only the diagonal bar sets this one apart.
        if (icon == ChatIcon::hiddenPicture) {
            painter.drawLine(at(0.1, 0.1), at(0.9, 0.9));
        }
        break;
    case ChatIcon::video:
        painter.drawRoundedRect(rect(0.12, 0.26, 0.66, 0.74), 0.06 * s, 0.06 * s);
        painter.drawPolygon(QPolygonF{at(0.66, 0.44), at(0.88, 0.3), at(0.88, 0.7), at(0.66, 0.56)});
        break;
    case ChatIcon::link:
        painter.drawRoundedRect(rect(0.1, 0.36, 0.52, 0.64), 0.14 * s, 0.14 * s);
        painter.drawRoundedRect(rect(0.48, 0.36, 0.9, 0.64), 0.14 * s, 0.14 * s);
        break;
    case ChatIcon::plus:
        painter.drawLine(at(0.5, 0.2), at(0.5, 0.8));
        painter.drawLine(at(0.2, 0.5), at(0.8, 0.5));
        break;
    case ChatIcon::send:
        painter.drawPolygon(QPolygonF{at(0.14, 0.2), at(0.88, 0.5), at(0.14, 0.8), at(0.24, 0.5)});
        painter.drawLine(at(0.24, 0.5), at(0.56, 0.5));
        break;
    case ChatIcon::upload:
    case ChatIcon::download: {
        // Shaft and tray are common to both directions. Only the arrow head moves, to the top end
        // of the shaft at 0.16 or to the bottom end at 0.66.
        const bool up = icon == ChatIcon::upload;
        painter.drawLine(at(0.5, 0.16), at(0.5, 0.66));
        painter.drawPolyline(up ? QPolygonF{at(0.3, 0.36), at(0.5, 0.16), at(0.7, 0.36)}
                                : QPolygonF{at(0.3, 0.46), at(0.5, 0.66), at(0.7, 0.46)});
        painter.drawPolyline(QPolygonF{at(0.18, 0.66), at(0.18, 0.84), at(0.82, 0.84), at(0.82, 0.66)});
        break;
    }
    case ChatIcon::close:
        painter.drawLine(at(0.24, 0.24), at(0.76, 0.76));
        painter.drawLine(at(0.76, 0.24), at(0.24, 0.76));
        break;
    case ChatIcon::flag:
        painter.drawLine(at(0.26, 0.14), at(0.26, 0.88));
        painter.drawPolygon(QPolygonF{at(0.26, 0.16), at(0.78, 0.16), at(0.66, 0.34), at(0.78, 0.52), at(0.26, 0.52)});
        break;
    case ChatIcon::remove:
        painter.drawLine(at(0.18, 0.26), at(0.82, 0.26));
        painter.drawLine(at(0.4, 0.14), at(0.6, 0.14));
        painter.drawPolyline(QPolygonF{at(0.26, 0.26), at(0.32, 0.86), at(0.68, 0.86), at(0.74, 0.26)});
        painter.drawLine(at(0.44, 0.4), at(0.44, 0.72));
        painter.drawLine(at(0.56, 0.4), at(0.56, 0.72));
        break;
    case ChatIcon::history:
        // Starts 60 degrees below the right-hand side and runs 300 degrees counterclockwise, which
        // leaves a 60 degree gap at the bottom.
        painter.drawArc(rect(0.16, 0.16, 0.84, 0.84), -60 * 16, 300 * 16);
        painter.drawPolyline(QPolygonF{at(0.5, 0.32), at(0.5, 0.52), at(0.64, 0.6)});
        painter.drawPolyline(QPolygonF{at(0.12, 0.34), at(0.2, 0.46), at(0.32, 0.4)});
        break;
    case ChatIcon::eye:
        painter.drawEllipse(rect(0.1, 0.28, 0.9, 0.72));
        painter.drawEllipse(rect(0.38, 0.38, 0.62, 0.62));
        break;
    case ChatIcon::play:
        // The one filled icon; the brush set here is undone by restore() at the end.
        painter.setBrush(color);
        painter.drawPolygon(QPolygonF{at(0.3, 0.18), at(0.82, 0.5), at(0.3, 0.82)});
        break;
    case ChatIcon::landscape:
        painter.drawPolyline(QPolygonF{at(0.08, 0.8), at(0.38, 0.34), at(0.56, 0.6), at(0.68, 0.46), at(0.92, 0.8)});
        painter.drawLine(at(0.08, 0.8), at(0.92, 0.8));
        painter.drawEllipse(rect(0.66, 0.18, 0.8, 0.32));
        break;
    case ChatIcon::arrowOutward:
        painter.drawLine(at(0.26, 0.74), at(0.74, 0.26));
        painter.drawPolyline(QPolygonF{at(0.36, 0.26), at(0.74, 0.26), at(0.74, 0.64)});
        break;
    case ChatIcon::arrowForward:
        painter.drawLine(at(0.2, 0.5), at(0.8, 0.5));
        painter.drawPolyline(QPolygonF{at(0.52, 0.22), at(0.8, 0.5), at(0.52, 0.78)});
        break;
    }
    painter.restore();
}

QIcon chatIcon(ChatIcon icon, const QColor &color, int size)
{
    QIcon result;
    for (const double ratio : {1.0, 2.0}) {
        QPixmap pixmap(int(size * ratio), int(size * ratio));
        // With the ratio set before the painter is opened, drawing stays in logical units: at size
        // 24 the second pixmap has 48 by 48 pixels, yet the same 24 by 24 box fills it.
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintChatIcon(painter, icon, QRectF(0, 0, size, size), color);
        // Painting ends before the pixmap is handed to the icon, so no painter is still active on
        // it.
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}
