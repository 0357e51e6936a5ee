/*
 * Draws the island's decorations from flat polygons, prisms and strokes, and picks the painter for
 * a decoration type. The painters share one course: reject an unpaintable rect, open a painter
 * scope, then draw from back to front at fractions of the rect's frame, starting with a ground
 * shadow except for the puddle. Movement depends on animationTime(): without a value the puddle,
 * lamp and tree take a fixed pose. The stable variant sets the number of flowers and the shape and
 * pace of a tree.
 */
#include "features/island_scene_model/runtime/visuals/scene_decoration_visuals.h"

#include "features/island_scene_model/runtime/visuals/scene_low_poly_primitives.h"
#include "features/island_scene_model/runtime/visuals/scene_object_paint_context.h"
#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"

#include <QString>

#include <cmath>
#include <numbers>

using namespace scene_paint;

namespace {

constexpr double kPi = std::numbers::pi;

constexpr double kShadowGeneric = 0.12;
constexpr double kShadowBooks = 0.12;
constexpr double kShadowCatBed = 0.12;
// The flower patch has the faintest shadow of the set and the tree, at 0.16, the strongest.
constexpr double kShadowFlowers = 0.08;
constexpr double kShadowSign = 0.12;
constexpr double kShadowBench = 0.14;
constexpr double kShadowLamp = 0.12;
constexpr double kShadowTree = 0.16;

// Puddle ripple scale: fixed, and its breathing when animated.
constexpr double kRippleFixed = 0.96;
// The animated scale runs from 0.89 to 0.99, one breath taking 2 * pi / 1.8, about 3.5 seconds;
// the fixed 0.96 lies within that range.
constexpr double kRippleBase = 0.94;
constexpr double kRippleSwing = 0.05;
constexpr double kRippleRate = 1.8;
// Lamp flicker.
constexpr double kFlickerFixed = 0.94;
// The flicker swings around the fixed value, between 0.90 and 0.98, so switching animation off
// leaves the lamp at its mean brightness.
constexpr double kFlickerSwing = 0.04;
constexpr double kFlickerRate = 1.4;
// Multiplied by the flicker, so the halo pulses together with the pane; its alpha peaks at 0.11 *
// 0.98, about 0.108.
constexpr double kHaloAlpha = 0.11;
// Tree sway: amplitude pi/150 (1.2 degrees) at 1.05 + 0.08 v radians per second.
constexpr double kSwayAmplitude = kPi / 150;
constexpr double kSwayRate = 1.05;
// The variant v is 0 to 2, giving 1.05, 1.13 or 1.21 radians per second, so trees of different
// variants drift out of step.
constexpr double kSwayRateStep = 0.08;

void groundShadow(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context, double opacity)
{
    drawSoftPolygonShadow(canvas, rect, context.palette.shade, opacity);
}

void genericDecoration(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    // The check comes before any painter state is touched, so a rect that cannot be painted leaves
    // the canvas as it was. The other painters begin the same way.
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const SceneVisualPalette &p = context.palette;
    const Frame f(rect);
    const double w = f.W, h = f.H;
    groundShadow(canvas, rect, context, kShadowGeneric);
    fillPolygon(canvas,
                {{f.cx, f.T + 0.08 * h}, {f.R - 0.06 * w, f.cy}, {f.cx + 0.22 * w, f.B - 0.08 * h},
                 {f.L + 0.08 * w, f.B - 0.2 * h}, {f.L + 0.15 * w, f.T + 0.28 * h}},
                p.stone);
    // Reuses the top, right and left corners of the stone and adds its centre, so the shading
    // follows the outline exactly and leaves the lower part plain.
    fillPolygon(canvas, {{f.cx, f.T + 0.08 * h}, {f.R - 0.06 * w, f.cy}, {f.cx, f.cy}, {f.L + 0.15 * w, f.T + 0.28 * h}},
                withAlpha(p.stoneShade, 0.65));
    fillRect(canvas, ellipseRect(QPointF(f.cx, f.B - 0.18 * h), 0.55 * w, 0.12 * h), p.wood);
}

void rainPuddle(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const SceneVisualPalette &p = context.palette;
    const Frame f(rect);
    const double w = f.W, h = f.H;
    const std::optional<double> t = context.animationTime();
    // Both axes of the ripple take the same factor, so the ring grows and shrinks without changing
    // shape: at w = 100 the value 0.36 * w * s moves between 32.04 and 35.64.
    const double s = t ? kRippleBase + kRippleSwing * std::sin(kRippleRate * *t) : kRippleFixed;
    fillPolygon(canvas,
                {{f.L + 0.08 * w, f.cy}, {f.L + 0.28 * w, f.T + 0.18 * h}, {f.R - 0.16 * w, f.T + 0.3 * h},
                 {f.R - 0.04 * w, f.cy}, {f.R - 0.3 * w, f.B - 0.14 * h}, {f.L + 0.2 * w, f.B - 0.18 * h}},
                withAlpha(p.shallows, 0.58));
    strokeEllipse(canvas, QPointF(f.cx, f.cy), 0.36 * w * s, 0.2 * h * s, pen(withAlpha(p.highlight, 0.55), 1.2));
    // A faint inner outline that does not use s, so it stays still while the ripple breathes.
    strokePath(canvas,
               polygon({{f.L + 0.18 * w, f.cy}, {f.L + 0.42 * w, f.T + 0.25 * h}, {f.R - 0.12 * w, f.cy},
                        {f.R - 0.28 * w, f.B - 0.2 * h}}),
               pen(withAlpha(p.highlight, 0.18), 0.8));
}

void bookStack(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const SceneVisualPalette &p = context.palette;
    const Frame f(rect);
    const double w = f.W, h = f.H;
    groundShadow(canvas, rect, context, kShadowBooks);
    const SceneColor covers[] = {p.ink, p.accent, p.sand};
    // The stack is built from the bottom up, so each book is painted over the one beneath it. The
    // centres lie 0.16, 0.34, 0.52 and 0.70 of the height above the bottom edge.
    for (int i = 0; i < 4; ++i) {
        // Three covers serve four books, so the top one repeats the colour of the lowest.
        const SceneColor c = covers[i % 3];
        const bool odd = i % 2 == 1;
        // Odd books are wider, 0.70 against 0.52 of the width, and sit 3 units right of centre
        // where even ones sit 2 left, which makes the stack look uneven. These offsets are fixed
        // units and do not scale with the rect.
        const QRectF book = ellipseRect(QPointF(odd ? f.cx + 3 : f.cx - 2, f.B - (0.16 + 0.18 * i) * h),
                                        (0.52 + (odd ? 0.18 : 0.0)) * w, 0.14 * h);
        drawPrism(canvas, book, c, lerp(c, p.shade, 0.14), lerp(c, white, 0.12), 0.06 * w);
        const double y = book.center().y();
        strokeLine(canvas, QPointF(book.left() + 0.14 * book.width(), y), QPointF(book.right() - 0.08 * book.width(), y),
                   pen(withAlpha(p.wall, 0.48), 0.7));
    }
}

void catBed(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const SceneVisualPalette &p = context.palette;
    const Frame f(rect);
    const double w = f.W, h = f.H;
    groundShadow(canvas, rect, context, kShadowCatBed);
    const Frame q(ellipseRect(QPointF(f.cx, f.cy + 0.12 * h), 0.78 * w, 0.5 * h));
    // These three points are shared by the bed's outline and the darker facet on its left, so that
    // the two edges coincide.
    const QPointF midLeft(q.L, q.cy);
    const QPointF backLeft(q.L + 0.18 * q.W, q.T);
    const QPointF frontLeft(q.L + 0.14 * q.W, q.B);
    fillPolygon(canvas,
                {midLeft, backLeft, {q.R - 0.16 * q.W, q.T + 0.04 * q.H}, {q.R, q.cy}, {q.R - 0.2 * q.W, q.B}, frontLeft},
                p.accent);
    fillPolygon(canvas, {midLeft, backLeft, {q.cx, q.cy}, frontLeft}, withAlpha(p.facet(p.accent, -0.12), 0.58));
    // The inset is a fraction of the width on all four sides, so a low, wide rect can use up the
    // height: at 100 x 40 the bed is 20 high and the insets take 24. The check below then leaves
    // the cushion out.
    const QRectF cushion = q.rect().adjusted(0.12 * w, 0.12 * w, -0.12 * w, -0.12 * w);
    if (cushion.width() > 0 && cushion.height() > 0) {
        fillEllipse(canvas, cushion.center(), cushion.width(), cushion.height(), withAlpha(p.wall, 0.9));
    }
    // This triangle reaches 0.12 of the height above the bed's top edge, so it breaks the outline
    // at the right.
    fillPolygon(canvas, {{q.R - 0.2 * w, q.T + 0.05 * h}, {q.R - 0.08 * w, q.T - 0.12 * h}, {q.R, q.T + 0.08 * h}},
                p.warmLight);
    strokeLine(canvas, QPointF(q.L + 0.18 * q.W, q.B - 1), QPointF(q.R - 0.18 * q.W, q.B - 1),
               pen(withAlpha(p.wall, 0.58), 1.0, Qt::RoundCap));
}

void flowerPatch(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const SceneVisualPalette &p = context.palette;
    const Frame f(rect);
    const double w = f.W, h = f.H;
    groundShadow(canvas, rect, context, kShadowFlowers);
    // The variant gives 3, 4 or 5 flowers. No random number is drawn while painting, so the count
    // depends on the context alone.
    const int n = 3 + int(context.stableVariant() % 3);
    const SceneColor heads[] = {p.accent, p.warmLight, p.wall};
    for (int i = 0; i < n; ++i) {
        // 0.68 * i is a double before the division, so nothing is truncated. Dividing by n + 1
        // keeps the last flower away from the right edge: three flowers stand at 0.18, 0.35 and
        // 0.52 of the width, and the last of five at about 0.63.
        const double x = f.L + (0.18 + 0.68 * i / (n + 1)) * w;
        // Heights alternate between 0.42 and 0.57 of the rect, measured from the top, so
        // neighbouring heads do not form a row.
        const double y = f.T + (0.42 + 0.15 * (i % 2)) * h;
        // The stem comes before its head, which then hides the stem's upper end.
        strokeLine(canvas, QPointF(x, y), QPointF(x, f.B - 0.12 * h), pen(p.grassShade, 1.5));
        QList<QPointF> head;
        // Five corners on an ellipse of radii 5 and 4. These are fixed units, so a larger rect
        // spreads the flowers out but does not enlarge the heads.
        for (int j = 0; j < 5; ++j) {
            head.append(QPointF(x + 5 * std::cos(2 * kPi * j / 5), y + 4 * std::sin(2 * kPi * j / 5)));
        }
        fillPath(canvas, polygonPath(head), heads[i % 3]);
        fillCircle(canvas, QPointF(x, y), 1.2, withAlpha(p.wood, 0.8));
    }
    // The blades come last and therefore stand in front of the stems, at 0.22, 0.47 and 0.72 of
    // the width.
    for (int k = 0; k < 3; ++k) {
        const double x = f.L + (0.22 + 0.25 * k) * w;
        fillPolygon(canvas, {{x, f.B - 0.08 * h}, {x + 0.09 * w, f.B - 0.22 * h}, {x + 0.02 * w, f.B - 0.25 * h}},
                    p.grassShade);
    }
}

void signBoard(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const SceneVisualPalette &p = context.palette;
    const Frame f(rect);
    const double w = f.W, h = f.H;
    groundShadow(canvas, rect, context, kShadowSign);
    // The post is drawn first and its top, at 0.42 of the height, ends behind the board, whose
    // lower edge there lies at about 0.43. Raising that edge or lowering the post would open a
    // gap.
    fillRect(canvas, QRectF(QPointF(f.cx - 0.05 * w, f.T + 0.42 * h), QPointF(f.cx + 0.05 * w, f.T + 0.88 * h)), p.wood);
    fillPolygon(canvas,
                {{f.L + 0.08 * w, f.T + 0.16 * h}, {f.R - 0.12 * w, f.T + 0.08 * h}, {f.R - 0.03 * w, f.T + 0.4 * h},
                 {f.L + 0.15 * w, f.T + 0.46 * h}},
                p.sand);
    // A translucent lighter panel set inside the board's four corners, so that a rim of the plain
    // board colour stays visible around it.
    fillPolygon(canvas,
                {{f.L + 0.12 * w, f.T + 0.19 * h}, {f.R - 0.14 * w, f.T + 0.11 * h}, {f.R - 0.08 * w, f.T + 0.36 * h},
                 {f.L + 0.16 * w, f.T + 0.42 * h}},
                withAlpha(p.facet(p.sand, 0.11), 0.42));
    strokeLine(canvas, QPointF(f.L + 0.25 * w, f.T + 0.27 * h), QPointF(f.R - 0.22 * w, f.T + 0.24 * h), pen(p.ink, 2.0));
}

void signFlag(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const SceneVisualPalette &p = context.palette;
    const Frame f(rect);
    const double w = f.W, h = f.H;
    groundShadow(canvas, rect, context, kShadowSign);
    fillRect(canvas, QRectF(QPointF(f.L + 0.27 * w, f.T + 0.08 * h), QPointF(f.L + 0.35 * w, f.T + 0.88 * h)), p.wood);
    // The flag starts at 0.34 of the width, just inside the pole's right edge at 0.35, so no seam
    // shows between them.
    fillPolygon(canvas, {{f.L + 0.34 * w, f.T + 0.12 * h}, {f.R - 0.04 * w, f.T + 0.22 * h}, {f.L + 0.34 * w, f.T + 0.46 * h}},
                p.accent);
}

void bench(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const SceneVisualPalette &p = context.palette;
    const Frame f(rect);
    const double w = f.W, h = f.H;
    groundShadow(canvas, rect, context, kShadowBench);
    // The side and top shades are computed once and shared by the backrest and the seat, so both
    // appear lit from the same direction.
    const SceneColor side = p.facet(p.wood, -0.15);
    const SceneColor top = p.facet(p.wood, 0.12);
    drawPrism(canvas, f.sub(0.1, 0.82, 0.28, 0.46).rect(), p.wood, side, top, 0.08 * w);
    drawPrism(canvas, f.sub(0.06, 0.84, 0.57, 0.73).rect(), p.wood, side, top, 0.08 * w);
    // The legs start at 0.68 of the height, above the seat's lower edge at 0.73, and are painted
    // over it, so they stay joined to the seat.
    for (const double left : {0.22, 0.72}) {
        fillRect(canvas, f.sub(left, left + 0.08, 0.68, 0.9).rect(), p.stoneShade);
    }
    const QPen slat = pen(withAlpha(lerp(p.wood, white, 0.2), 0.66), 0.9);
    // The strokes begin at 0.28, 0.46 and 0.64 of the width and rise from 0.29 to 0.21 of the
    // height, crossing the backrest's upper edge at 0.28.
    for (int k = 1; k <= 3; ++k) {
        const double x = f.L + (0.1 + 0.18 * k) * w;
        strokeLine(canvas, QPointF(x, f.T + 0.29 * h), QPointF(x + 0.08 * w, f.T + 0.21 * h), slat);
    }
    // The dots use the same fractions as the legs' left edges, so the two lists must be changed
    // together.
    for (const double x : {0.22, 0.72}) {
        fillCircle(canvas, f.at(x, 0.64), 1.25, withAlpha(p.warmLight, 0.72));
    }
}

void lamp(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const SceneVisualPalette &p = context.palette;
    const Frame f(rect);
    const double w = f.W, h = f.H, cx = f.cx, T = f.T, B = f.B;
    const std::optional<double> t = context.animationTime();
    // Without an animation time the flicker is the constant 0.94. The value is used below as an
    // alpha for the pane and as a factor for the halo, so it has to stay between 0 and 1.
    const double flicker = t ? kFlickerFixed + kFlickerSwing * std::sin(kFlickerRate * *t) : kFlickerFixed;
    groundShadow(canvas, rect, context, kShadowLamp);
    fillPolygon(canvas,
                {{cx - 0.07 * w, B - 0.05 * h}, {cx - 0.035 * w, T + 0.25 * h}, {cx + 0.04 * w, T + 0.25 * h},
                 {cx + 0.08 * w, B - 0.05 * h}},
                p.ink);
    strokeLine(canvas, QPointF(cx, T + 0.28 * h), QPointF(cx + 0.025 * w, B - 0.08 * h), pen(p.facet(p.ink, 0.2), 1.2));
    // The halo is drawn only in a dark scene, and before the lamp head, so that the head and its
    // pane stay crisp on top of it.
    if (context.isDark()) {
        fillCircle(canvas, QPointF(cx, T + 0.2 * h), 0.55 * w, withAlpha(p.warmLight, kHaloAlpha * flicker));
    }
    fillPolygon(canvas,
                {{cx, T + 0.04 * h}, {cx + 0.26 * w, T + 0.18 * h}, {cx + 0.14 * w, T + 0.35 * h},
                 {cx - 0.15 * w, T + 0.35 * h}, {cx - 0.26 * w, T + 0.18 * h}},
                p.ink);
    // The pane repeats the head's five-cornered shape at a smaller size, which leaves the ink
    // colour as a frame around the light.
    fillPolygon(canvas,
                {{cx, T + 0.095 * h}, {cx + 0.16 * w, T + 0.19 * h}, {cx + 0.09 * w, T + 0.29 * h},
                 {cx - 0.1 * w, T + 0.29 * h}, {cx - 0.16 * w, T + 0.19 * h}},
                withAlpha(p.warmLight, flicker));
    // The base comes last so that it covers the foot of the post, which ends 0.05 of the height
    // above the bottom edge.
    drawPrism(canvas, ellipseRect(QPointF(cx, B - 0.055 * h), 0.48 * w, 0.07 * h), p.stoneShade,
              p.facet(p.stoneShade, -0.12), p.stone, 0.06 * w);
}

// One crown of n points around centre, sized by the tree rectangle q and the scale.
void crown(QPainter &canvas, QPointF centre, const QRectF &q, const SceneVisualPalette &p, double scale, int n = 7)
{
    const double rx = 0.38 * q.width() * scale;
    const double ry = 0.24 * q.height() * scale;
    QList<QPointF> points;
    for (int j = 0; j < n; ++j) {
        // Starting at -pi / 2 puts points[0] at the top, and since y grows downwards the points
        // continue clockwise. The index picks below depend on this order.
        const double a = 2 * kPi * j / n - kPi / 2;
        points.append(centre + QPointF(rx * std::cos(a), ry * std::sin(a)));
    }
    fillPath(canvas, polygonPath(points), p.grass);
    // The shaded facet lies on the right, reaching from the top by way of the centre. Integer
    // division picks the corners: 0, 2 and 4 for n = 7 or 6, and 0, 1 and 3 for n = 5.
    fillPath(canvas, polygonPath({points[0], points[n / 3], centre, points[2 * n / 3]}), withAlpha(p.grassShade, 0.65));
    // The lighter facet lies on the left: corners 0, 5 and 4 for n = 7, 0, 4 and 3 for n = 6 or 5.
    // Both quotients stay below n, so the indexes remain in range for a positive n.
    fillPath(canvas, polygonPath({points[0], centre, points[4 * n / 5], points[3 * n / 5]}),
             withAlpha(p.facet(p.grass, 0.11), 0.48));
}

void tree(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const SceneVisualPalette &p = context.palette;
    const Frame f(rect);
    const double w = f.W, h = f.H;
    const int v = int(context.stableVariant() % 3);
    const std::optional<double> t = context.animationTime();
    // The sway is an angle in radians, at most pi / 150 to either side, and 0 without an animation
    // time, which leaves the tree upright.
    const double sway = t ? std::sin(*t * (kSwayRate + kSwayRateStep * v)) * kSwayAmplitude : 0.0;
    groundShadow(canvas, rect, context, kShadowTree);
    {
        // The inner scope confines the translation and rotation to the trunk, branches and crowns;
        // the grass after it relies on the rect's own coordinates again.
        PainterScope swayed(canvas);
        // Moving the origin to the foot of the trunk makes the rotation pivot there, so the crown
        // swings while the foot hardly moves.
        canvas.translate(f.cx, f.B - 0.08 * h);
        // QPainter::rotate takes degrees: the largest sway, pi / 150, becomes 1.2.
        canvas.rotate(sway * 180 / kPi);
        // The tree's rect relative to the pivot: y runs from -0.96 * h to 0.04 * h. The trunk
        // therefore ends slightly below the pivot, at 0.04 * h above the rect's bottom edge.
        const QRectF q(-w / 2, -0.96 * h, w, h);
        const double top = q.top(), bottom = q.bottom();
        fillPolygon(canvas,
                    {{-0.07 * w, bottom}, {-0.045 * w, top + 0.42 * h}, {0.06 * w, top + 0.38 * h}, {0.09 * w, bottom}},
                    p.wood);
        fillPolygon(canvas,
                    {{-0.045 * w, bottom}, {0.015 * w, top + 0.39 * h}, {0.06 * w, top + 0.38 * h}, {0.09 * w, bottom}},
                    p.facet(p.wood, 0.15));
        // The two branches are drawn before the crowns, so foliage that reaches them covers them.
        strokeLine(canvas, QPointF(0, top + 0.51 * h), QPointF(-0.17 * w, top + 0.4 * h), pen(p.wood, 2.2));
        strokeLine(canvas, QPointF(0.02 * w, top + 0.54 * h), QPointF(0.2 * w, top + 0.43 * h), pen(p.wood, 2.0));
        // The same variant that sets the sway rate chooses the shape: two seven-cornered crowns,
        // one large six-cornered crown, or two smaller five-cornered ones. In a pair the second,
        // smaller crown overlaps the first.
        switch (v) {
        case 0:
            crown(canvas, QPointF(0, top + 0.34 * h), q, p, 1.0);
            crown(canvas, QPointF(-0.14 * w, top + 0.5 * h), q, p, 0.78);
            break;
        case 1: crown(canvas, QPointF(0.08 * w, top + 0.42 * h), q, p, 1.08, 6); break;
        default:
            crown(canvas, QPointF(-0.08 * w, top + 0.32 * h), q, p, 0.9, 5);
            crown(canvas, QPointF(0.15 * w, top + 0.52 * h), q, p, 0.75, 5);
            break;
        }
    }
    // Drawn outside the swaying scope, so the grass stands still and hides the end of the trunk as
    // it moves.
    fillPolygon(canvas,
                {{f.cx - 0.22 * w, f.B - 0.04 * h}, {f.cx - 0.1 * w, f.B - 0.15 * h}, {f.cx + 0.18 * w, f.B - 0.12 * h},
                 {f.cx + 0.26 * w, f.B - 0.02 * h}},
                withAlpha(p.grassShade, 0.6));
}

} // namespace

SceneObjectPainter decorationPainterFor(QStringView decorationType, QStringView assetKey)
{
    // Only the type is trimmed and upper-cased here, so " tree " finds the tree painter.
    const QString type = decorationType.trimmed().toString().toUpper();
    if (type == u"TREE") {
        return tree;
    }
    if (type == u"LAMP") {
        return lamp;
    }
    if (type == u"BENCH") {
        return bench;
    }
    if (type == u"SIGN") {
        // The asset key matters for signs alone: a key containing "cs2" in either case gets the
        // flag, another key the board.
        return assetKey.toString().toLower().contains(u"cs2") ? signFlag : signBoard;
    }
    if (type == u"FLOWER_PATCH") {
        return flowerPatch;
    }
    if (type == u"CAT_BED") {
        return catBed;
    }
    if (type == u"BOOK_STACK") {
        return bookStack;
    }
    if (type == u"RAIN_PUDDLE") {
        return rainPuddle;
    }
    // An unknown or empty type still gets a painter, so the caller need not handle a missing one.
    return genericDecoration;
}
