/*
 * Draws the console's glyphs as vector strokes from coordinates given as fractions of a square, so
 * one description serves different sizes. paintOpsIcon fits the square into the caller's box, sets
 * one pen for the whole glyph and picks the strokes by name; opsIcon runs it on a transparent
 * double-density pixmap and wraps the result as a QIcon. Nothing is kept between calls, and the
 * caller's painter gets its state back.
 */
#include "features/ops/presentation/views/ops_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace {

// A 20 pixel box gives a 1.7 pixel stroke; below about 12 pixels the pen is held at 1.
constexpr double kStroke = 0.085; // of the box size

} // namespace

// Angles below are in sixteenths of a degree, as QPainter takes them: 0 is three o'clock and
// positive spans run counterclockwise, so `0, 180 * 16` is the upper half of an ellipse. A name
// without a case draws nothing and still reaches the restore.
void paintOpsIcon(QPainter &painter, OpsIconName icon, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height());
    // The largest centred square, so a glyph isn't stretched: a box 40 wide and 20 high gives a 20
    // square starting 10 from the left.
    const QRectF b(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    // Round caps also turn each drawPoint below into a dot as wide as the stroke, which the dots
    // of info, warning and error rely on.
    painter.setPen(QPen(color, std::max(1.0, kStroke * s), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const auto at = [&b](double x, double y) { return QPointF(b.left() + x * b.width(), b.top() + y * b.height()); };
    const auto rect = [&](double x0, double y0, double x1, double y1) { return QRectF(at(x0, y0), at(x1, y1)); };
    const auto line = [&](double x0, double y0, double x1, double y1) { painter.drawLine(at(x0, y0), at(x1, y1)); };
    // drawPolyline leaves the shape open, so an outline meant to be closed repeats its first point
    // at the end.
    const auto poly = [&](std::initializer_list<std::pair<double, double>> points) {
        QPolygonF polygon;
        for (const auto &[x, y] : points)
            polygon << at(x, y);
        painter.drawPolyline(polygon);
    };
    const auto circle = [&] { painter.drawEllipse(rect(0.12, 0.12, 0.88, 0.88)); };
    // A round head and, below it, the upper half of an ellipse as shoulders. `scale` sizes both
    // but their tops stay at 0.2 and 0.5: with 0.9 the head ends at 0.398 and the shoulders at
    // 0.725.
    const auto person = [&](double cx, double scale) {
        painter.drawEllipse(QRectF(at(cx - 0.11 * scale, 0.2), at(cx + 0.11 * scale, 0.2 + 0.22 * scale)));
        painter.drawArc(QRectF(at(cx - 0.24 * scale, 0.5), at(cx + 0.24 * scale, 0.5 + 0.5 * scale)), 0, 180 * 16);
    };
    switch (icon) {
    case OpsIconName::dashboard:
        painter.drawRoundedRect(rect(0.15, 0.15, 0.45, 0.55), 0.04 * s, 0.04 * s);
        painter.drawRoundedRect(rect(0.55, 0.15, 0.85, 0.4), 0.04 * s, 0.04 * s);
        painter.drawRoundedRect(rect(0.15, 0.65, 0.45, 0.85), 0.04 * s, 0.04 * s);
        painter.drawRoundedRect(rect(0.55, 0.5, 0.85, 0.85), 0.04 * s, 0.04 * s);
        break;
    case OpsIconName::hub:
        painter.drawEllipse(rect(0.38, 0.38, 0.62, 0.62));
        // Each outer node has radius 0.08; the spokes below end near its rim, the lower one
        // exactly at 0.88 - 0.08 = 0.8.
        for (const auto &[x, y] : {std::pair{0.18, 0.18}, {0.82, 0.18}, {0.5, 0.88}}) {
            painter.drawEllipse(QRectF(at(x - 0.08, y - 0.08), at(x + 0.08, y + 0.08)));
        }
        line(0.41, 0.41, 0.24, 0.24);
        line(0.59, 0.41, 0.76, 0.24);
        line(0.5, 0.62, 0.5, 0.8);
        break;
    case OpsIconName::healthAndSafety:
        poly({{0.5, 0.12}, {0.82, 0.24}, {0.8, 0.55}, {0.5, 0.88}, {0.2, 0.55}, {0.18, 0.24}, {0.5, 0.12}});
        line(0.5, 0.36, 0.5, 0.64);
        line(0.36, 0.5, 0.64, 0.5);
        break;
    case OpsIconName::layers:
        poly({{0.5, 0.16}, {0.86, 0.36}, {0.5, 0.56}, {0.14, 0.36}, {0.5, 0.16}});
        poly({{0.14, 0.52}, {0.5, 0.72}, {0.86, 0.52}});
        poly({{0.14, 0.66}, {0.5, 0.86}, {0.86, 0.66}});
        break;
    case OpsIconName::insights:
        poly({{0.14, 0.78}, {0.36, 0.5}, {0.56, 0.64}, {0.86, 0.26}});
        painter.drawPoint(at(0.7, 0.16));
        break;
    case OpsIconName::key:
        painter.drawEllipse(rect(0.12, 0.36, 0.42, 0.66));
        line(0.42, 0.51, 0.88, 0.51);
        line(0.76, 0.51, 0.76, 0.66);
        line(0.64, 0.51, 0.64, 0.62);
        break;
    case OpsIconName::people:
        person(0.36, 0.9);
        person(0.68, 0.75);
        break;
    case OpsIconName::adminPanelSettings:
        poly({{0.42, 0.12}, {0.7, 0.22}, {0.7, 0.46}});
        poly({{0.42, 0.12}, {0.14, 0.22}, {0.14, 0.5}, {0.42, 0.84}});
        painter.drawEllipse(rect(0.52, 0.52, 0.82, 0.82));
        painter.drawPoint(at(0.67, 0.67));
        break;
    case OpsIconName::landscape:
        poly({{0.1, 0.8}, {0.38, 0.34}, {0.56, 0.62}, {0.68, 0.46}, {0.9, 0.8}, {0.1, 0.8}});
        break;
    case OpsIconName::permMedia:
        painter.drawRoundedRect(rect(0.22, 0.18, 0.88, 0.72), 0.05 * s, 0.05 * s);
        poly({{0.12, 0.3}, {0.12, 0.82}, {0.76, 0.82}});
        poly({{0.3, 0.62}, {0.46, 0.44}, {0.58, 0.56}, {0.66, 0.48}, {0.8, 0.62}});
        break;
    case OpsIconName::flag:
        line(0.24, 0.12, 0.24, 0.88);
        poly({{0.24, 0.16}, {0.78, 0.16}, {0.66, 0.34}, {0.78, 0.52}, {0.24, 0.52}});
        break;
    case OpsIconName::notifications:
        poly({{0.2, 0.72}, {0.28, 0.6}, {0.28, 0.42}});
        painter.drawArc(rect(0.28, 0.2, 0.72, 0.64), 0, 180 * 16);
        poly({{0.72, 0.42}, {0.72, 0.6}, {0.8, 0.72}, {0.2, 0.72}});
        line(0.44, 0.84, 0.56, 0.84);
        break;
    case OpsIconName::history:
        // Starts just below nine o'clock and runs 320 degrees clockwise, as the span is negative,
        // leaving a 40 degree gap at the lower left.
        painter.drawArc(rect(0.16, 0.16, 0.84, 0.84), 200 * 16, -320 * 16);
        poly({{0.12, 0.36}, {0.2, 0.5}, {0.32, 0.4}});
        poly({{0.5, 0.32}, {0.5, 0.52}, {0.64, 0.6}});
        break;
    case OpsIconName::supportAgent:
        painter.drawEllipse(rect(0.32, 0.26, 0.68, 0.62));
        painter.drawArc(rect(0.2, 0.14, 0.8, 0.74), 20 * 16, 140 * 16);
        line(0.2, 0.44, 0.2, 0.56);
        line(0.8, 0.44, 0.8, 0.56);
        painter.drawArc(rect(0.22, 0.66, 0.78, 1.1), 0, 180 * 16);
        break;
    case OpsIconName::checkCircle:
        circle();
        poly({{0.32, 0.52}, {0.45, 0.64}, {0.68, 0.38}});
        break;
    case OpsIconName::warning:
        painter.setBrush(Qt::NoBrush);
        poly({{0.5, 0.14}, {0.9, 0.84}, {0.1, 0.84}, {0.5, 0.14}});
        line(0.5, 0.4, 0.5, 0.6);
        painter.drawPoint(at(0.5, 0.72));
        break;
    case OpsIconName::error:
        circle();
        line(0.5, 0.3, 0.5, 0.56);
        painter.drawPoint(at(0.5, 0.7));
        break;
    case OpsIconName::info:
        circle();
        line(0.5, 0.46, 0.5, 0.7);
        painter.drawPoint(at(0.5, 0.32));
        break;
    case OpsIconName::expandMore:
        poly({{0.26, 0.4}, {0.5, 0.64}, {0.74, 0.4}});
        break;
    case OpsIconName::refresh:
        // Runs from 60 to 360 degrees, so the gap is the 60 degrees above three o'clock; the
        // arrowhead sits at the arc's start, near (0.65, 0.24).
        painter.drawArc(rect(0.2, 0.2, 0.8, 0.8), 60 * 16, 300 * 16);
        poly({{0.62, 0.14}, {0.66, 0.26}, {0.54, 0.32}});
        break;
    case OpsIconName::rateReview:
        poly({{0.16, 0.86}, {0.16, 0.18}, {0.84, 0.18}, {0.84, 0.66}, {0.32, 0.66}, {0.16, 0.86}});
        line(0.34, 0.4, 0.66, 0.4);
        break;
    case OpsIconName::cancel:
        circle();
        line(0.36, 0.36, 0.64, 0.64);
        line(0.64, 0.36, 0.36, 0.64);
        break;
    case OpsIconName::lockOpen:
        painter.drawRoundedRect(rect(0.22, 0.46, 0.78, 0.86), 0.05 * s, 0.05 * s);
        // Ends at y 0.37; a leg is drawn down to the body on the right only, so the left end hangs
        // free. The closed lock has both legs.
        painter.drawArc(rect(0.36, 0.14, 0.72, 0.6), 0, 180 * 16);
        line(0.72, 0.37, 0.72, 0.46);
        break;
    case OpsIconName::block:
        circle();
        line(0.26, 0.74, 0.74, 0.26);
        break;
    // Both names share the box and lid; just the arrow differs, pointing down for archive and up
    // for unarchive.
    case OpsIconName::archive:
    case OpsIconName::unarchive:
        painter.drawRect(rect(0.14, 0.2, 0.86, 0.36));
        poly({{0.2, 0.36}, {0.2, 0.84}, {0.8, 0.84}, {0.8, 0.36}});
        if (icon == OpsIconName::archive) {
            poly({{0.38, 0.56}, {0.5, 0.68}, {0.62, 0.56}});
            line(0.5, 0.44, 0.5, 0.68);
        } else {
            poly({{0.38, 0.58}, {0.5, 0.46}, {0.62, 0.58}});
            line(0.5, 0.46, 0.5, 0.72);
        }
        break;
    case OpsIconName::visibility:
        // The lids are 120 degree stretches of two ellipses set 0.2 apart in height, which stop
        // short of meeting at the corners.
        painter.drawArc(rect(0.08, 0.26, 0.92, 0.94), 30 * 16, 120 * 16);
        painter.drawArc(rect(0.08, 0.06, 0.92, 0.74), 210 * 16, 120 * 16);
        painter.drawEllipse(rect(0.38, 0.38, 0.62, 0.62));
        break;
    case OpsIconName::pauseCircle:
        circle();
        line(0.42, 0.36, 0.42, 0.64);
        line(0.58, 0.36, 0.58, 0.64);
        break;
    case OpsIconName::playCircle:
        circle();
        poly({{0.42, 0.34}, {0.66, 0.5}, {0.42, 0.66}, {0.42, 0.34}});
        break;
    case OpsIconName::personRemove:
        person(0.4, 0.9);
        line(0.7, 0.5, 0.9, 0.5);
        break;
    case OpsIconName::pendingActions:
        painter.drawRoundedRect(rect(0.2, 0.16, 0.72, 0.86), 0.05 * s, 0.05 * s);
        painter.drawEllipse(rect(0.54, 0.54, 0.9, 0.9));
        poly({{0.72, 0.62}, {0.72, 0.72}, {0.8, 0.76}});
        line(0.32, 0.34, 0.6, 0.34);
        line(0.32, 0.48, 0.5, 0.48);
        break;
    case OpsIconName::search:
        painter.drawEllipse(rect(0.16, 0.16, 0.62, 0.62));
        line(0.56, 0.56, 0.86, 0.86);
        break;
    case OpsIconName::chevronRight:
        poly({{0.4, 0.26}, {0.64, 0.5}, {0.4, 0.74}});
        break;
    case OpsIconName::forkRight:
        line(0.36, 0.88, 0.36, 0.5);
        poly({{0.36, 0.5}, {0.36, 0.14}});
        poly({{0.36, 0.56}, {0.72, 0.26}});
        poly({{0.52, 0.22}, {0.74, 0.22}, {0.74, 0.44}});
        break;
    case OpsIconName::verified:
        poly({{0.5, 0.1}, {0.62, 0.2}, {0.8, 0.2}, {0.8, 0.38}, {0.9, 0.5}, {0.8, 0.62}, {0.8, 0.8}, {0.62, 0.8},
              {0.5, 0.9}, {0.38, 0.8}, {0.2, 0.8}, {0.2, 0.62}, {0.1, 0.5}, {0.2, 0.38}, {0.2, 0.2}, {0.38, 0.2},
              {0.5, 0.1}});
        poly({{0.34, 0.5}, {0.46, 0.62}, {0.66, 0.4}});
        break;
    case OpsIconName::help:
        circle();
        // Goes 20 degrees past the half circle on the left; its right end at (0.62, 0.39) is where
        // the next stroke begins.
        painter.drawArc(rect(0.38, 0.28, 0.62, 0.5), 0, 200 * 16);
        line(0.62, 0.39, 0.5, 0.56);
        painter.drawPoint(at(0.5, 0.7));
        break;
    case OpsIconName::lock:
        painter.drawRoundedRect(rect(0.22, 0.46, 0.78, 0.86), 0.05 * s, 0.05 * s);
        painter.drawArc(rect(0.32, 0.14, 0.68, 0.6), 0, 180 * 16);
        line(0.32, 0.37, 0.32, 0.46);
        line(0.68, 0.37, 0.68, 0.46);
        break;
    case OpsIconName::wifiOff:
        // Quarter arcs around the top, 45 to 135 degrees; the first ellipse reaches 1.04, past the
        // square, in its undrawn part.
        painter.drawArc(rect(0.1, 0.24, 0.9, 1.04), 45 * 16, 90 * 16);
        painter.drawArc(rect(0.24, 0.4, 0.76, 0.92), 45 * 16, 90 * 16);
        painter.drawPoint(at(0.5, 0.76));
        line(0.16, 0.16, 0.84, 0.84);
        break;
    case OpsIconName::touchApp:
        poly({{0.42, 0.86}, {0.3, 0.62}, {0.36, 0.56}, {0.44, 0.64}, {0.44, 0.3}, {0.52, 0.3}, {0.52, 0.52},
              {0.74, 0.58}, {0.72, 0.86}});
        painter.drawArc(rect(0.3, 0.1, 0.66, 0.46), 0, 180 * 16);
        break;
    }
    painter.restore();
}

QIcon opsIcon(OpsIconName icon, const QColor &color, int size)
{
    // Twice the pixels at ratio 2 keep the strokes sharp on dense screens while painting stays in
    // logical units: size 20 makes a 40 by 40 pixmap addressed as 0 to 20.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    // A new pixmap's content is undefined, so it's cleared before the strokes go on.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintOpsIcon(painter, icon, QRectF(0, 0, size, size), color);
    // The painter has to let go of the pixmap before it's copied into the icon.
    painter.end();
    return QIcon(pixmap);
}
