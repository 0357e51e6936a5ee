#include "design/widgets/vantrel_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

constexpr double kStroke = 0.09; // of the box size

QPainterPath cloud(const QRectF &b)
{
    QPainterPath path;
    const double w = b.width();
    const double h = b.height();
    path.addRoundedRect(QRectF(b.left() + 0.12 * w, b.top() + 0.45 * h, 0.76 * w, 0.33 * h), 0.16 * h, 0.16 * h);
    path.addEllipse(QRectF(b.left() + 0.32 * w, b.top() + 0.22 * h, 0.4 * w, 0.4 * h));
    return path.simplified();
}

} // namespace

void VantrelIcons::paint(QPainter &painter, VantrelIcon icon, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height());
    const QRectF b(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    QPen pen(color, std::max(1.0, kStroke * s), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const auto at = [&b](double x, double y) { return QPointF(b.left() + x * b.width(), b.top() + y * b.height()); };
    switch (icon) {
    case VantrelIcon::back:
        painter.drawLine(at(0.2, 0.5), at(0.8, 0.5));
        painter.drawPolyline(QPolygonF{at(0.48, 0.22), at(0.2, 0.5), at(0.48, 0.78)});
        break;
    case VantrelIcon::refresh:
        painter.drawArc(QRectF(at(0.2, 0.2), at(0.8, 0.8)), 60 * 16, 300 * 16);
        painter.drawPolyline(QPolygonF{at(0.62, 0.14), at(0.66, 0.26), at(0.54, 0.32)});
        break;
    case VantrelIcon::help:
        painter.drawEllipse(QRectF(at(0.12, 0.12), at(0.88, 0.88)));
        painter.drawArc(QRectF(at(0.38, 0.28), at(0.62, 0.5)), 0, 200 * 16);
        painter.drawLine(at(0.62, 0.39), at(0.5, 0.56));
        painter.drawPoint(at(0.5, 0.7));
        break;
    case VantrelIcon::cloudSync:
    case VantrelIcon::cloudDone:
    case VantrelIcon::cloudOff:
        painter.drawPath(cloud(b));
        if (icon == VantrelIcon::cloudDone) {
            painter.drawPolyline(QPolygonF{at(0.38, 0.6), at(0.47, 0.68), at(0.62, 0.52)});
        } else if (icon == VantrelIcon::cloudSync) {
            painter.drawArc(QRectF(at(0.4, 0.5), at(0.6, 0.7)), 90 * 16, 270 * 16);
        } else {
            painter.drawLine(at(0.15, 0.15), at(0.85, 0.85));
        }
        break;
    case VantrelIcon::errorOutline:
        painter.drawEllipse(QRectF(at(0.12, 0.12), at(0.88, 0.88)));
        painter.drawLine(at(0.5, 0.3), at(0.5, 0.56));
        painter.drawPoint(at(0.5, 0.7));
        break;
    case VantrelIcon::soundWave:
        for (int i = 0; i < 5; ++i) {
            const double x = 0.2 + i * 0.15;
            const double half = (i % 2 == 0 ? 0.14 : 0.28) + (i == 2 ? 0.1 : 0);
            painter.drawLine(at(x, 0.5 - half), at(x, 0.5 + half));
        }
        break;
    case VantrelIcon::sensors:
        painter.drawPoint(at(0.5, 0.5));
        painter.drawArc(QRectF(at(0.3, 0.3), at(0.7, 0.7)), -45 * 16, 90 * 16);
        painter.drawArc(QRectF(at(0.3, 0.3), at(0.7, 0.7)), 135 * 16, 90 * 16);
        painter.drawArc(QRectF(at(0.12, 0.12), at(0.88, 0.88)), -45 * 16, 90 * 16);
        painter.drawArc(QRectF(at(0.12, 0.12), at(0.88, 0.88)), 135 * 16, 90 * 16);
        break;
    case VantrelIcon::park:
        painter.drawPolygon(QPolygonF{at(0.5, 0.12), at(0.8, 0.62), at(0.2, 0.62)});
        painter.drawLine(at(0.5, 0.62), at(0.5, 0.88));
        break;
    case VantrelIcon::more:
        painter.setBrush(color);
        for (double y : {0.25, 0.5, 0.75}) {
            painter.drawEllipse(at(0.5, y), 0.04 * s, 0.04 * s);
        }
        break;
    case VantrelIcon::travel:
        painter.drawEllipse(QRectF(at(0.12, 0.12), at(0.88, 0.88)));
        painter.drawPolygon(QPolygonF{at(0.66, 0.34), at(0.56, 0.56), at(0.34, 0.66), at(0.44, 0.44)});
        break;
    }
    painter.restore();
}

QIcon VantrelIcons::icon(VantrelIcon icon, const QColor &color, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        paint(painter, icon, QRectF(0, 0, size * 2, size * 2), color);
    }
    pixmap.setDevicePixelRatio(2);
    return QIcon(pixmap);
}
