/*
 * Builds stylised solids, openings, shadows and glows from a few flat fills and strokes whose
 * corners are mostly fixed fractions of the caller's rectangle. The drawing functions reject
 * unusable geometry before touching the canvas, then work inside a PainterScope and fill from back
 * to front, so later faces cover the edges of earlier ones. The hover glow alone takes a detour:
 * fillBlurred renders a shape into a temporary image, blurs it there and draws the result back at
 * the shape's place.
 */
#include "features/island_scene_model/runtime/visuals/scene_low_poly_primitives.h"

#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"
#include "features/island_scene_model/runtime/visuals/scene_soft_blur.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace scene_paint;

namespace {

// Gabled roof
constexpr double kGableDip = 7;
constexpr double kEaveStroke = 2.2;
constexpr double kRidgeStroke = 1.4;
constexpr double kRidgeAlpha = 0.72;

// Wall volume
constexpr double kWallEdgeAlpha = 0.5;
constexpr double kWallEdgeStroke = 1.0;

// Soft shadow
constexpr double kShadowPolygonAlpha = 0.58;
constexpr double kShadowOvalAlpha = 0.34;

// Door and window
constexpr double kDoorFrameMin = 1.2;
constexpr double kDoorFrameMax = 3.0;
constexpr double kKnobMin = 0.8;
constexpr double kKnobMax = 1.6;
constexpr double kWindowFrameMin = 1.2;
constexpr double kWindowFrameMax = 3.0;
constexpr double kCrossAlpha = 0.82;

// Lock
constexpr double kLockStroke = 1.8;
constexpr double kShackleAngle = 3.14; // deliberately 3.14, not pi

// Hover glow
constexpr double kGlowOvalAlpha = 0.13;
constexpr double kGlowOvalSigma = 28;
constexpr double kGlowSoftAlpha = 0.24;
constexpr double kGlowSoftSigma = 11;
constexpr double kGlowCoreAlpha = 0.18;
// Limit for the longer side of a blur layer, not for its total pixel count.
constexpr int kGlowLayerMaxPixels = 2048;

bool finiteAll(std::initializer_list<double> values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

double deviceScale(const QPainter &canvas)
{
    const QTransform &t = canvas.worldTransform();
    // The root of the absolute determinant is the mean linear scale, unchanged by rotation or
    // mirroring: scaling by 2 and 8 gives sqrt(16) = 4.
    const double s = std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
    // A collapsed or non-finite transform counts as 1. The upper bound limits layer resolution, so
    // at 6x zoom the layer is rendered at 4x and stretched when drawn.
    return std::isfinite(s) && s > 0 ? std::clamp(s, 0.1, 4.0) : 1.0;
}

// Draws `path` filled with `colour`, blurred by sigma, into the local area `bounds`.
void fillBlurred(QPainter &canvas, const QPainterPath &path, SceneColor colour, double sigma, const QRectF &bounds)
{
    // Three sigmas on each side leave room for the blur to fade out instead of being cut at the
    // image edge; sigma 28 adds 168 to both width and height.
    const QRectF area = bounds.adjusted(-3 * sigma, -3 * sigma, 3 * sigma, 3 * sigma);
    double scale = deviceScale(canvas);
    // Large areas trade sharpness for memory: a side of 1024 at scale 4 would need 4096 pixels, so
    // the scale drops to 2.
    scale = std::min(scale, kGlowLayerMaxPixels / std::max(area.width(), area.height()));
    const QSize pixels(std::max(1, int(std::ceil(area.width() * scale))), std::max(1, int(std::ceil(area.height() * scale))));
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    // QImage is null when its allocation fails; the blurred part is then simply left out.
    if (layer.isNull()) {
        return;
    }
    // A new QImage has uninitialised pixels, which would otherwise show through around the shape.
    layer.fill(Qt::transparent);
    {
        // The enclosing block ends this painter before the blur changes the image's pixels.
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing, true);
        // Scaling comes before translating so that the offset is in local units: a point v lands
        // at pixel (v - topLeft) * scale.
        p.scale(scale, scale);
        p.translate(-area.topLeft());
        fillPath(p, path, colour);
    }
    // Sigma is given in local units, so it is converted to layer pixels to keep the same softness
    // at any scale.
    softBlurImage(layer, sigma * scale);
    // The target size comes from the rounded-up pixel count, not from the area, so the layer isn't
    // squeezed: 10.3 units at scale 1 become 11 pixels drawn 11 wide.
    canvas.drawImage(QRectF(area.topLeft(), QSizeF(pixels.width() / scale, pixels.height() / scale)), layer);
}

} // namespace

QPainterPath polygonPath(const QList<QPointF> &points)
{
    QPainterPath path;
    // Tracks the first finite point rather than the first index, so a leading NaN point still
    // leaves a moveTo for the next one.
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

void drawPrism(QPainter &canvas, const QRectF &rect, SceneColor front, SceneColor side, SceneColor top, double depth)
{
    if (!isPaintable(rect) || !std::isfinite(depth)) {
        return;
    }
    PainterScope scope(canvas);
    const double L = rect.left(), T = rect.top(), R = rect.right(), B = rect.bottom(), d = depth;
    // For the rectangle (10, 40, 30, 20) and depth 4 the top face is (10,40) (14,36) (44,36)
    // (40,40). The front is filled last, over the edges it shares with both faces.
    fillPolygon(canvas, {{L, T}, {L + d, T - d}, {R + d, T - d}, {R, T}}, top);
    fillPolygon(canvas, {{R, T}, {R + d, T - d}, {R + d, B - d}, {R, B}}, side);
    fillRect(canvas, rect, front);
}

void drawWallVolume(QPainter &canvas, const QRectF &rect, SceneColor front, SceneColor side, SceneColor top,
                    double depth)
{
    // Checked here as well because an early return inside drawPrism would not stop the edge stroke
    // below.
    if (!isPaintable(rect) || !std::isfinite(depth)) {
        return;
    }
    drawPrism(canvas, rect, front, side, top, depth);
    PainterScope scope(canvas);
    strokeLine(canvas, rect.topLeft(), rect.topRight(), pen(withAlpha(top, kWallEdgeAlpha), kWallEdgeStroke));
}

void drawGabledRoof(QPainter &canvas, SceneColor eave, SceneColor frontSlope, SceneColor sideSlope, const QRectF &mass,
                    double overhang, double ridgeY, double ridgeShift)
{
    if (!isPaintable(mass) || !finiteAll({overhang, ridgeY, ridgeShift})) {
        return;
    }
    PainterScope scope(canvas);
    const double L = mass.left(), T = mass.top(), R = mass.right(), a = overhang;
    // With mass left 0, top 50, width 100, overhang 10, ridgeY 20 and ridgeShift -0.1: el (-10,
    // 54.5), er (110, 54.5), p (40, 20), q (49, 14.5), e (115.5, 49).
    const QPointF el(L - a, T + 0.45 * a);
    const QPointF er(R + a, T + 0.45 * a);
    const QPointF p(mass.center().x() + mass.width() * ridgeShift, ridgeY);
    const QPointF q(p.x() + 0.9 * a, ridgeY - 0.55 * a);
    const QPointF e(R + 1.55 * a, T - 0.1 * a);
    fillPolygon(canvas, {p, q, e, er}, sideSlope);
    // The dip is measured from the mass top, not from the eave, so the lower edge sags below the
    // eave line only while 0.45 * overhang is under 7; at overhang 10 it hangs 2.5 lower.
    fillPolygon(canvas, {el, p, er, {mass.center().x(), T + kGableDip}}, frontSlope);
    // The square cap extends the eave by half its stroke width at both ends, while the ridge's
    // flat cap stops exactly at p and q.
    strokeLine(canvas, el, er, pen(eave, kEaveStroke, Qt::SquareCap));
    strokeLine(canvas, p, q, pen(withAlpha(eave, kRidgeAlpha), kRidgeStroke, Qt::FlatCap));
}

void drawFoundationSlab(QPainter &canvas, const QRectF &rect, SceneColor side, SceneColor top,
                        double thicknessFraction, double depthFraction, double widthFraction)
{
    if (!isPaintable(rect) || !finiteAll({thicknessFraction, depthFraction, widthFraction})) {
        return;
    }
    PainterScope scope(canvas);
    const double cx = rect.center().x();
    const double ws = widthFraction * rect.width();
    const double y0 = rect.bottom() - 0.09 * rect.height();
    const double hs = depthFraction * rect.height();
    const double ts = thicknessFraction * rect.height();
    // These two corners belong to both the top and the front band, so the faces meet without a
    // gap. With bottom and height 100, depth 0.2 and thickness 0.1, they lie at y 100.2 and 98.2
    // and the band ends 10 lower, past the rectangle.
    const QPointF fifth(cx + 0.28 * ws, y0 + 0.46 * hs);
    const QPointF sixth(cx - 0.4 * ws, y0 + 0.36 * hs);
    fillPolygon(canvas,
                {{cx - 0.5 * ws, y0}, {cx - 0.34 * ws, y0 - 0.5 * hs}, {cx + 0.46 * ws, y0 - 0.42 * hs},
                 {cx + 0.5 * ws, y0 + 0.08 * hs}, fifth, sixth},
                top);
    fillPolygon(canvas, {sixth, fifth, fifth + QPointF(0, ts), sixth + QPointF(0, ts)}, side);
}

void drawSoftPolygonShadow(QPainter &canvas, const QRectF &rect, SceneColor colour, double opacity,
                           double verticalOffset)
{
    if (!isPaintable(rect) || !finiteAll({opacity, verticalOffset})) {
        return;
    }
    PainterScope scope(canvas);
    const double W = rect.width(), H = rect.height();
    const double x0 = rect.center().x() + 0.08 * W;
    const double y0 = rect.bottom() - 0.06 * H + verticalOffset;
    // Opacity scales both fixed alphas: 0.5 gives 0.29 for the polygon and 0.17 for the oval, and
    // the shadow is densest where they overlap.
    fillPolygon(canvas,
                {{x0 - 0.42 * W, y0}, {x0 - 0.24 * W, y0 - 0.09 * H}, {x0 + 0.3 * W, y0 - 0.05 * H},
                 {x0 + 0.47 * W, y0 + 0.03 * H}, {x0 + 0.2 * W, y0 + 0.09 * H}, {x0 - 0.28 * W, y0 + 0.07 * H}},
                withAlpha(colour, kShadowPolygonAlpha * opacity));
    fillEllipse(canvas, QPointF(x0, y0), 0.62 * W, 0.12 * H, withAlpha(colour, kShadowOvalAlpha * opacity));
}

void drawDoorWithStep(QPainter &canvas, const QRectF &rect, SceneColor door, SceneColor step, SceneColor frame,
                      std::optional<SceneColor> windowColor)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const double L = rect.left(), T = rect.top(), R = rect.right(), B = rect.bottom();
    const double W = rect.width(), H = rect.height();
    // A width of 20 gives a frame of 2.4; a width of 40 would give 4.8 and is held at 3.
    const double f = std::clamp(0.12 * W, kDoorFrameMin, kDoorFrameMax);
    // The frame lies outside the rectangle and is filled whole, so the door must follow to leave
    // only a border of f.
    fillRect(canvas, rect.adjusted(-f, -f, f, f), frame);
    fillRect(canvas, rect, door);
    if (windowColor) {
        fillRect(canvas, QRectF(L + 0.2 * W, T + 0.15 * H, 0.6 * W, 0.24 * H), *windowColor);
    }
    fillCircle(canvas, QPointF(R - 0.2 * W, rect.center().y() + 0.12 * H), std::clamp(0.055 * W, kKnobMin, kKnobMax),
               frame);
    // Drawn last and wider than the frame, the step hides the frame's strip below the door.
    fillPolygon(canvas, {{L - 1.6 * f, B}, {R + 1.6 * f, B}, {R + 2.4 * f, B + 1.6 * f}, {L - 2.4 * f, B + 1.6 * f}},
                step);
}

void drawWindowFrame(QPainter &canvas, const QRectF &rect, SceneColor frame, SceneColor glass, bool crossPane,
                     std::optional<SceneColor> sillColor)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    // Serves as both frame thickness and corner radius; a 10 x 16 window gives 1.8.
    const double f = std::clamp(0.18 * std::min(rect.width(), rect.height()), kWindowFrameMin, kWindowFrameMax);
    QPainterPath framePath;
    framePath.addRoundedRect(rect, f, f);
    fillPath(canvas, framePath, frame);
    const QRectF glassRect = rect.adjusted(f, f, -f, -f);
    // The minimum thickness can use up a tiny window: at width 2 the inset is 2 - 2 * 1.2 = -0.4,
    // so no glass is filled.
    if (glassRect.width() > 0 && glassRect.height() > 0) {
        fillRect(canvas, glassRect, glass);
    }
    if (crossPane) {
        // Flat caps end the bars at the glass edge instead of running their translucent colour
        // over the frame.
        const QPen cross = pen(withAlpha(frame, kCrossAlpha), std::clamp(0.55 * f, 0.8, 1.4), Qt::FlatCap);
        const QPointF c = glassRect.center();
        strokeLine(canvas, QPointF(c.x(), glassRect.top()), QPointF(c.x(), glassRect.bottom()), cross);
        strokeLine(canvas, QPointF(glassRect.left(), c.y()), QPointF(glassRect.right(), c.y()), cross);
    }
    fillRect(canvas, QRectF(rect.left() - 0.25 * f, rect.bottom(), rect.width() + 0.5 * f, 0.7 * f),
             sillColor.value_or(frame));
}

void drawLockOutline(QPainter &canvas, QPointF centre, SceneColor colour, double unit)
{
    if (!isFinite(centre) || !std::isfinite(unit) || unit <= 0) {
        return;
    }
    PainterScope scope(canvas);
    const double s = unit;
    const QPen stroke = pen(colour, kLockStroke * s, Qt::RoundCap);
    QPainterPath body;
    // The body is centred 2 units below the point and the shackle's oval 2 units above it, which
    // puts the oval's middle on the body's top edge, where the half-arc ends.
    body.addRoundedRect(ellipseRect(centre + QPointF(0, 2 * s), 9 * s, 8 * s), 1.8 * s, 1.8 * s);
    strokePath(canvas, body, stroke);
    strokeArc(canvas, ellipseRect(centre - QPointF(0, 2 * s), 7 * s, 8 * s), kShackleAngle, kShackleAngle, stroke);
}

void drawInteractiveHoverGlow(QPainter &canvas, const QRectF &rect, SceneColor glow)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const double x0 = rect.center().x();
    const double y0 = rect.bottom() - 0.06 * rect.height();
    const double w = 1.16 * rect.width();
    const double h = 0.33 * rect.height();
    const QPainterPath shape = polygon({{x0 - 0.5 * w, y0},
                                        {x0 - 0.34 * w, y0 - 0.42 * h},
                                        {x0, y0 - 0.56 * h},
                                        {x0 + 0.4 * w, y0 - 0.34 * h},
                                        {x0 + 0.52 * w, y0 + 0.04 * h},
                                        {x0 + 0.27 * w, y0 + 0.46 * h},
                                        {x0 - 0.31 * w, y0 + 0.4 * h}});
    // A 100 x 100 rectangle gives w 116 and h 33, hence an oval of about 141.5 x 47.9, wider than
    // the polygon.
    const QRectF ovalRect = ellipseRect(QPointF(x0, y0), 1.22 * w, 1.45 * h);
    QPainterPath oval;
    oval.addEllipse(ovalRect);
    // Widest blur first, then the softened white polygon, then the same polygon unblurred, so its
    // facets stay visible on top.
    fillBlurred(canvas, oval, withAlpha(glow, kGlowOvalAlpha), kGlowOvalSigma, ovalRect);
    fillBlurred(canvas, shape, withAlpha(white, kGlowSoftAlpha), kGlowSoftSigma, shape.boundingRect());
    fillPath(canvas, shape, withAlpha(white, kGlowCoreAlpha));
}
