/*
 * Implements the painters' fills and strokes, mostly by building a QPainterPath and handing it to
 * fillPath or strokePath. Colours go through toQColor on their way to Qt, which keeps their
 * channels in range. Washes take another route: they are first combined into one premultiplied
 * colour, or one gradient, and then drawn by fillInBands. PainterScope brackets a painter's
 * changes to the canvas, while the other helpers draw with whatever transform and clip are
 * current.
 */
#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"

#include <QLinearGradient>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace scene_paint {

namespace {

constexpr double kHairline = 0.01;
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// NaN is tested first because std::clamp would hand it back: every comparison with NaN is false.
double channel(double value) { return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0); }

QBrush solid(SceneColor colour) { return QBrush(toQColor(colour)); }

} // namespace

QColor toQColor(SceneColor colour)
{
    return QColor::fromRgbF(float(channel(colour.r)), float(channel(colour.g)), float(channel(colour.b)),
                            float(channel(colour.a)));
}

bool isPaintable(const QRectF &rect)
{
    // Objects are at most a few hundred units across; a rectangle far beyond that comes from bad
    // data, and stroking it would stall the frame in the rasteriser.
    constexpr double kMaximumExtent = 100000;
    const auto inRange = [](double v) { return std::isfinite(v) && std::abs(v) <= kMaximumExtent; };
    // A negative width or height fails too, so such a rectangle is rejected here, whereas fillRect
    // flips it.
    return inRange(rect.x()) && inRange(rect.y()) && inRange(rect.width()) && inRange(rect.height())
           && rect.width() > 0 && rect.height() > 0;
}

// The canvas is held by reference and must outlive the scope. Qt keeps saved states on a stack, so
// scopes on one canvas have to end in reverse order.
PainterScope::PainterScope(QPainter &canvas)
    : _canvas(canvas)
{
    _canvas.save();
    _canvas.setRenderHint(QPainter::Antialiasing, true);
}

PainterScope::~PainterScope() { _canvas.restore(); }

// Non-finite points are skipped and their neighbours joined: A, NaN, B, C gives the triangle A B
// C. The flag, rather than the index, decides which point opens the path, so a bad first point
// does no harm; with no finite point the path stays empty.
QPainterPath polygon(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool started = false;
    for (const QPointF &p : points) {
        if (!isFinite(p)) {
            continue;
        }
        if (!started) {
            path.moveTo(p);
            started = true;
        } else {
            path.lineTo(p);
        }
    }
    if (started) {
        path.closeSubpath();
    }
    return path;
}

void fillPath(QPainter &canvas, const QPainterPath &path, SceneColor colour)
{
    canvas.fillPath(path, solid(colour));
}

void fillPolygon(QPainter &canvas, std::initializer_list<QPointF> points, SceneColor colour)
{
    fillPath(canvas, polygon(points), colour);
}

void fillRect(QPainter &canvas, const QRectF &rect, SceneColor colour)
{
    QPainterPath path;
    path.addRect(rect.normalized());
    fillPath(canvas, path, colour);
}

namespace {

// Source-over of uniform colours is one uniform colour: accumulated premultiplied, none when the
// washes lay nothing.
struct PremultipliedWash {
    // The colour sums already carry their opacity, which is why colour() divides by a to get the
    // plain channels back.
    double a = 0, r = 0, g = 0, b = 0;

    // Half-opaque red and then half-opaque blue give r 0.25, b 0.5 and a 0.75, which colour()
    // reads back as one third red and two thirds blue at opacity 0.75. Swapping the two changes
    // the result, so washes must be laid from the bottom up.
    void lay(const SceneColor &wash)
    {
        const double wa = std::clamp(isFinite(wash.a) ? wash.a : 0.0, 0.0, 1.0);
        const QColor c = toQColor(wash);
        r = c.redF() * wa + (1 - wa) * r;
        g = c.greenF() * wa + (1 - wa) * g;
        b = c.blueF() * wa + (1 - wa) * b;
        a = wa + (1 - wa) * a;
    }
    [[nodiscard]] SceneColor colour() const
    {
        // Testing a first avoids a division by zero when nothing visible was laid.
        return a <= 0 ? SceneColor() : SceneColor::fromChannels(a, r / a, g / a, b / a);
    }
    [[nodiscard]] static PremultipliedWash of(std::span<const SceneColor> washes)
    {
        PremultipliedWash combined;
        for (const SceneColor &wash : washes) {
            combined.lay(wash);
        }
        return combined;
    }
};

// Fills `rect` with `brush`. A rect on whole device pixels is filled in bands of rows: Qt's raster
// engine spreads a fill of more than about a hundred rows over its thread pool, and waking the
// pool for a wash costs more than the wash.
void fillInBands(QPainter &canvas, const QRectF &rect, const QBrush &brush)
{
    const QTransform device = canvas.deviceTransform();
    const QRectF mapped = device.mapRect(rect);
    const auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
    // Bands need device rows that run straight down the rectangle. Rotation, shear, a vertical
    // flip or an edge between pixels therefore takes the plain path fill, which follows the
    // canvas's own anti-aliasing setting.
    if (device.type() > QTransform::TxScale || !whole(mapped.top()) || !whole(mapped.bottom()) ||
        !whole(mapped.left()) || !whole(mapped.right()) || device.m22() <= 0) {
        QPainterPath path;
        path.addRect(rect.normalized());
        canvas.fillPath(path, brush);
        return;
    }
    constexpr int bandRows = 64;
    canvas.save();
    // The edges lie on whole pixels, so smoothing has nothing to add, and without it adjoining
    // bands meet with no blended seam.
    canvas.setRenderHint(QPainter::Antialiasing, false);
    const int top = int(std::round(mapped.top()));
    const int bottom = int(std::round(mapped.bottom()));
    // Rows 10 to 150 are filled as 10 to 74, 74 to 138 and 138 to 150.
    for (int row = top; row < bottom; row += bandRows) {
        // Undoes the vertical part of the device transform: with a scale of 2 and an offset of 10,
        // device row 74 is y = 32. A gradient brush is placed in these same logical coordinates,
        // so it runs on across bands instead of restarting in each.
        const double y0 = (row - device.dy()) / device.m22();
        const double y1 = (std::min(row + bandRows, bottom) - device.dy()) / device.m22();
        canvas.fillRect(QRectF(rect.left(), y0, rect.width(), y1 - y0), brush);
    }
    canvas.restore();
}

} // namespace

void fillWashes(QPainter &canvas, const QRectF &rect, std::span<const SceneColor> washes)
{
    const PremultipliedWash combined = PremultipliedWash::of(washes);
    if (combined.a <= 0 || !isPaintable(rect)) {
        return;
    }
    fillInBands(canvas, rect, QBrush(toQColor(combined.colour())));
}

void fillVerticalWash(QPainter &canvas, const QRectF &rect, std::span<const SceneColor> beneath,
                      std::span<const SceneWashStop> stops)
{
    // A Qt gradient without stops runs from black to white, so this case must not reach the
    // gradient below.
    if (stops.empty()) {
        fillWashes(canvas, rect, beneath);
        return;
    }
    if (!isPaintable(rect)) {
        return;
    }
    const PremultipliedWash under = PremultipliedWash::of(beneath);
    // Each stop laid over the uniform colour beneath: source-over is linear in the colour laid,
    // and the gradient interpolates premultiplied colours, so the rows between match too.
    QLinearGradient gradient(QPointF(0, rect.top()), QPointF(0, rect.bottom()));
    for (const SceneWashStop &stop : stops) {
        // Each stop starts from a fresh copy of the colour beneath; otherwise the stops would pile
        // up on one another.
        PremultipliedWash laid = under;
        laid.lay(stop.colour);
        gradient.setColorAt(std::clamp(isFinite(stop.at) ? stop.at : 0.0, 0.0, 1.0), toQColor(laid.colour()));
    }
    fillInBands(canvas, rect, QBrush(gradient));
}

void fillEllipse(QPainter &canvas, QPointF centre, double width, double height, SceneColor colour)
{
    QPainterPath path;
    path.addEllipse(ellipseRect(centre, width, height));
    fillPath(canvas, path, colour);
}

void fillCircle(QPainter &canvas, QPointF centre, double radius, SceneColor colour)
{
    fillEllipse(canvas, centre, 2 * radius, 2 * radius, colour);
}

QPen pen(SceneColor colour, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join)
{
    // Infinite and negative widths end up at the hairline as well.
    QPen result(solid(colour), std::isfinite(width) ? std::max(width, kHairline) : kHairline, Qt::SolidLine, cap,
                join);
    return result;
}

void strokePath(QPainter &canvas, const QPainterPath &path, const QPen &pen) { canvas.strokePath(path, pen); }

void strokeLine(QPainter &canvas, QPointF from, QPointF to, const QPen &pen)
{
    // One bad end drops the whole line, unlike polygon(), which drops only the bad point.
    if (!isFinite(from) || !isFinite(to)) {
        return;
    }
    QPainterPath path(from);
    path.lineTo(to);
    strokePath(canvas, path, pen);
}

void strokeEllipse(QPainter &canvas, QPointF centre, double width, double height, const QPen &pen)
{
    QPainterPath path;
    path.addEllipse(ellipseRect(centre, width, height));
    strokePath(canvas, path, pen);
}

void strokeArc(QPainter &canvas, const QRectF &rect, double start, double sweep, const QPen &pen)
{
    // Qt counts angles counter-clockwise on screen; the painters count them clockwise.
    QPainterPath path;
    // Moving to the start of the arc first keeps arcTo from drawing a line to it from the path's
    // origin. A start of 0 and a sweep of pi/2 become 0 and -90 degrees: from the rightmost point
    // clockwise to the lowest.
    path.arcMoveTo(rect, -start * kDegreesPerRadian);
    path.arcTo(rect, -start * kDegreesPerRadian, -sweep * kDegreesPerRadian);
    strokePath(canvas, path, pen);
}

void fillArcSegment(QPainter &canvas, const QRectF &rect, double start, double sweep, SceneColor colour)
{
    // Starting at the centre makes arcTo draw the first straight side, and closing the path draws
    // the second. A start of 0 with a sweep of pi gives the lower half of the ellipse.
    QPainterPath path(rect.center());
    path.arcTo(rect, -start * kDegreesPerRadian, -sweep * kDegreesPerRadian);
    path.closeSubpath();
    fillPath(canvas, path, colour);
}

} // namespace scene_paint
