// The rescue centre, the cafe, the library, the radio tower, the workshop and the campfire.

#include "features/island_scene_model/runtime/visuals/scene_building_scheme.h"
#include "features/island_scene_model/runtime/visuals/scene_low_poly_primitives.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace scene_paint;
using namespace scene_building;

namespace {

// Radio tower
constexpr double kBeaconAlpha = 0.92;
// The beacon's alpha moves between 0.80 and 0.96, and one cycle takes 2π / 2.2, about 2.9 units of
// animation time. The swing has to stay small enough that the sum doesn't pass 1.
constexpr double kBeaconBase = 0.88;
constexpr double kBeaconSwing = 0.08;
constexpr double kBeaconRate = 2.2;
// Heights of the cross braces as fractions of the full height, measured down from the top. The
// same values also set how wide each brace is.
constexpr double kBraceHeights[] = {0.42, 0.61, 0.78};
// Campfire
constexpr double kFlicker = 0.025; // of the height
// One flicker cycle takes 2π / 4.2, about 1.5 units of animation time.
constexpr double kFlickerRate = 4.2;

} // namespace

namespace scene_building_painters {

// Paints the backdrop from the silhouette, then walls, roof and details, and finally the edge
// along the same silhouette. The other walled buildings here keep this order too, since each step
// covers part of the one before.
void rescueCenter(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const Frame f(rect);
    const BuildingColors c(context);
    const Frame m = f.sub(0.07, 0.87, 0.34, 0.81);
    const double W = f.W, T = f.T, H = f.H;
    prepareGround(canvas, f, c, 0.95);
    const QPainterPath silhouette = polygon({{m.L - 3, m.B + 2},
                                             {m.L - 0.05 * W, m.T + 0.03 * H},
                                             {m.L + 0.27 * m.W, T + 0.12 * H},
                                             {m.R + 0.08 * W, m.T + 0.01 * H},
                                             {m.R + 0.08 * W, m.B - 0.07 * W},
                                             {m.R + 2, m.B + 2}});
    drawMassBackdrop(canvas, silhouette, f, c);
    drawWalls(canvas, m, f, c.p.wall, c.wallSide, c.wallTop);
    // The second to fourth silhouette points return here as the roof's upper edge, so a change to
    // one list is needed in the other. The last two points close the shape along the eaves, 0.13
    // of the full height below the wall's top.
    fillPolygon(canvas,
                {{m.L - 0.05 * W, m.T + 0.03 * H},
                 {m.L + 0.27 * m.W, T + 0.12 * H},
                 {m.R + 0.08 * W, m.T + 0.01 * H},
                 {m.R + 0.02 * W, m.T + 0.13 * H},
                 {m.L, m.T + 0.13 * H}},
                c.roof);
    // The band ends about 0.085 of the full height below the wall's top, still above the eaves at
    // 0.13. It therefore lies over the roof and would disappear if it were painted first.
    fillRect(canvas, m.sub(0, 1, 0.04, 0.18).rect(), c.p.accent);
    const QPointF cross(m.L + 0.27 * m.W, m.T + 0.51 * m.H);
    // Two rects with the same centre and swapped sizes form the cross. Both sizes are taken from
    // W, so the arms stay equally long even when the building's rect isn't square.
    fillRect(canvas, ellipseRect(cross, 0.042 * W, 0.12 * W), c.p.accent);
    fillRect(canvas, ellipseRect(cross, 0.12 * W, 0.042 * W), c.p.accent);
    drawDoorWithStep(canvas, m.sub(0.75, 0.91, 0.3, 1.0).rect(), c.p.accent, c.p.stoneShade, c.p.wall, c.glass(0.5));
    drawWindowFrame(canvas, m.sub(0.45, 0.64, 0.34, 0.62).rect(), c.roof, c.glass(0.46), false);
    drawMassEdge(canvas, silhouette, f, c);
}

// The roof peak sits left of centre and the right corner rises above the wall's top. An awning
// over the shop window is the main detail, and the window has to be finished before it.
void cafe(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const Frame f(rect);
    const BuildingColors c(context);
    const Frame m = f.sub(0.11, 0.81, 0.35, 0.81);
    const double W = f.W, T = f.T, H = f.H;
    prepareGround(canvas, f, c, 0.93);
    const QPainterPath silhouette = polygon({{m.L - 3, m.B + 2},
                                             {m.L - 0.08 * W, m.T + 0.03 * H},
                                             {m.L + 0.31 * m.W, T + 0.08 * H},
                                             {m.R + 0.12 * W, m.T - 0.02 * H},
                                             {m.R + 0.08 * W, m.B - 0.07 * W},
                                             {m.R + 2, m.B + 2}});
    drawMassBackdrop(canvas, silhouette, f, c);
    drawWalls(canvas, m, f, c.p.wall, c.wallSide, c.wallTop);
    fillPolygon(canvas,
                {{m.L - 0.08 * W, m.T + 0.03 * H},
                 {m.L + 0.31 * m.W, T + 0.08 * H},
                 {m.R + 0.12 * W, m.T - 0.02 * H},
                 {m.R + 0.04 * W, m.T + 0.13 * H},
                 {m.L, m.T + 0.14 * H}},
                c.roof);
    const Frame s = m.sub(0.08, 0.66, 0.28, 0.68);
    drawWindowFrame(canvas, s.rect(), c.p.wood, c.glass(0.54), false);
    // The awning reaches 0.045 of the width past the window at the top and 0.015 at the bottom. It
    // is 0.14 of the full height, against about 0.184 for the window, so only the lowest quarter
    // or so of the glass stays visible.
    fillPolygon(canvas,
                {{s.L - 0.045 * W, s.T}, {s.R + 0.045 * W, s.T}, {s.R + 0.015 * W, s.T + 0.14 * H},
                 {s.L - 0.015 * W, s.T + 0.14 * H}},
                c.p.accent);
    // The right half is painted again in a different facet of the accent colour, so the awning
    // appears folded along the window's centre.
    fillPolygon(canvas,
                {{s.cx, s.T}, {s.R + 0.045 * W, s.T}, {s.R + 0.015 * W, s.T + 0.14 * H}, {s.cx, s.T + 0.14 * H}},
                c.p.facet(c.p.accent, 0.12));
    drawDoorWithStep(canvas, m.sub(0.8, 0.93, 0.34, 1.0).rect(), c.roof, c.p.stoneShade, c.p.wall);
    drawMassEdge(canvas, silhouette, f, c);
}

// Gives the roof two upper points at 0.24 and 0.54 of the full width. Those are measured from the
// whole rect and not from the walls, so they stay put when only the wall frame is changed.
void library(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const Frame f(rect);
    const BuildingColors c(context);
    const Frame m = f.sub(0.09, 0.87, 0.31, 0.81);
    const double W = f.W, L = f.L, T = f.T, H = f.H;
    prepareGround(canvas, f, c, 0.94);
    const QPainterPath silhouette = polygon({{m.L - 3, m.B + 2},
                                             {m.L - 3, m.T + 0.04 * H},
                                             {L + 0.24 * W, T + 0.11 * H},
                                             {L + 0.54 * W, T + 0.04 * H},
                                             {m.R + 0.1 * W, m.T + 0.02 * H},
                                             {m.R + 0.08 * W, m.B - 0.07 * W},
                                             {m.R + 2, m.B + 2}});
    drawMassBackdrop(canvas, silhouette, f, c);
    drawWalls(canvas, m, f, c.p.wall, c.wallSide, c.wallTop);
    fillPolygon(canvas,
                {{m.L - 0.05 * W, m.T + 0.04 * H},
                 {L + 0.24 * W, T + 0.11 * H},
                 {L + 0.54 * W, T + 0.04 * H},
                 {m.R + 0.1 * W, m.T + 0.02 * H},
                 {m.R + 0.03 * W, m.T + 0.13 * H},
                 {m.L, m.T + 0.13 * H}},
                c.roof);
    // The lighter part begins at the second roof point, 0.54 of the width, but meets the eaves at
    // the walls' centre, 0.48, so the fold between the two colours slants.
    fillPolygon(canvas,
                {{L + 0.54 * W, T + 0.04 * H}, {m.R + 0.1 * W, m.T + 0.02 * H}, {m.R + 0.03 * W, m.T + 0.13 * H},
                 {m.cx, m.T + 0.13 * H}},
                c.roofLight);
    drawWindowGroup(canvas, m.sub(0.08, 0.66, 0.23, 0.65), c, c.p.wood);
    drawDoorWithStep(canvas, m.sub(0.78, 0.92, 0.3, 1.0).rect(), c.roof, c.p.stoneShade, c.p.wall, c.glass(0.44));
    const double sillTop = m.B - 0.17 * m.H;
    // This strip uses the same horizontal span as the window group, 0.08 to 0.66 of the walls, and
    // lies below it. Keep the two spans equal if the windows move.
    fillRect(canvas, QRectF(QPointF(m.L + 0.08 * m.W, sillTop), QPointF(m.L + 0.66 * m.W, sillTop + 0.075 * m.H)),
             withAlpha(c.p.accent, 0.78));
    drawMassEdge(canvas, silhouette, f, c);
}

// Has no wall frame, so every position comes straight from the full rect. A faintly filled
// silhouette goes down first, then the lattice, the dish and the beacon, so the thin strokes
// aren't dulled by the fill.
void radioTower(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const Frame f(rect);
    const BuildingColors c(context);
    const double W = f.W, L = f.L, T = f.T, R = f.R, B = f.B, H = f.H, cx = f.cx;
    prepareGround(canvas, f, c, 0.76);
    const QPointF apex(cx, T + 0.12 * H);
    const QPointF foot1(L + 0.17 * W, B - 0.15 * H);
    const QPointF foot2(R - 0.14 * W, B - 0.15 * H);
    const QPainterPath silhouette =
        polygon({{L + 0.13 * W, B - 0.12 * H}, {cx - 0.09 * W, T + 0.12 * H}, {cx + 0.12 * W, T + 0.12 * H},
                 {R - 0.09 * W, B - 0.12 * H}});
    drawMassBackdrop(canvas, silhouette, f, c);
    fillPath(canvas, silhouette, withAlpha(c.roof, 0.16));

    // The lower limit of 3 keeps the beams solid on small towers; above a width of about 58 they
    // scale with it.
    const QPen lattice = pen(c.roof, std::max(0.052 * W, 3.0), Qt::SquareCap, Qt::BevelJoin);
    strokeLine(canvas, apex, foot1, lattice);
    strokeLine(canvas, apex, foot2, lattice);
    strokeLine(canvas, foot1, foot2, lattice);
    for (const double k : kBraceHeights) {
        const double y = T + k * H;
        // Braces widen towards the ground with the tower's legs. At k = 0.42 the half width is
        // 0.144 of W, and at k = 0.78 it is 0.216. L + W / 2 centres them.
        const double half = (0.06 + 0.2 * k) * W;
        strokeLine(canvas, QPointF(L + W / 2 - half, y), QPointF(L + W / 2 + half, y), lattice);
    }
    const QRectF dish = ellipseRect(QPointF(cx, T + 0.22 * H), 0.68 * W, 0.16 * H);
    strokeEllipse(canvas, dish.center(), dish.width(), dish.height(), pen(c.roofDark, std::max(0.045 * W, 2.4)));
    // Shrinking the dish's rect by the same distance on each side places the accent arc inside the
    // ring. The arc spans π, half of the ellipse.
    const double shrink = 0.06 * W;
    strokeArc(canvas, dish.adjusted(shrink, shrink, -shrink, -shrink), 0, std::numbers::pi,
              pen(c.p.accent, std::max(0.03 * W, 1.8)));
    const std::optional<double> t = context.animationTime();
    const double beaconAlpha = t ? kBeaconBase + kBeaconSwing * std::sin(kBeaconRate * *t) : kBeaconAlpha;
    // The beacon sits where the two legs meet and is painted after them, so it covers the joint.
    fillCircle(canvas, apex, 0.085 * W, withAlpha(c.p.warmLight, beaconAlpha));
    drawMassEdge(canvas, silhouette, f, c);
}

// Draws a roof with two peaks, at 0.28 and 0.66 of the width, and a valley between them at 0.47.
// The large opening on the right and the small window on the left occupy separate spans of the
// wall, 0.38 to 0.86 and 0.08 to 0.28.
void workshop(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const Frame f(rect);
    const BuildingColors c(context);
    const Frame m = f.sub(0.08, 0.88, 0.40, 0.81);
    const double W = f.W, L = f.L, T = f.T, H = f.H;
    prepareGround(canvas, f, c, 0.94);
    const QPainterPath silhouette = polygon({{m.L - 3, m.B + 2},
                                             {m.L - 3, m.T + 0.04 * H},
                                             {L + 0.28 * W, T + 0.1 * H},
                                             {L + 0.47 * W, m.T + 0.02 * H},
                                             {L + 0.66 * W, T + 0.18 * H},
                                             {m.R + 0.08 * W, m.T - 2},
                                             {m.R + 0.08 * W, m.B - 0.07 * W},
                                             {m.R + 2, m.B + 2}});
    drawMassBackdrop(canvas, silhouette, f, c);
    drawWalls(canvas, m, f, c.p.wall, c.wallSide, c.wallTop);
    fillPolygon(canvas,
                {{m.L - 0.05 * W, m.T + 0.04 * H},
                 {L + 0.28 * W, T + 0.1 * H},
                 {L + 0.47 * W, m.T + 0.02 * H},
                 {L + 0.66 * W, T + 0.18 * H},
                 {m.R + 0.1 * W, m.T - 0.01 * H},
                 {m.R + 0.03 * W, m.T + 0.13 * H},
                 {m.L, m.T + 0.13 * H}},
                c.roof);
    // The lighter colour starts at the valley and takes in the whole right peak. Its last point
    // lies on the eaves at 0.55 of the width, so the dividing line leans to the right.
    fillPolygon(canvas,
                {{L + 0.47 * W, m.T + 0.02 * H},
                 {L + 0.66 * W, T + 0.18 * H},
                 {m.R + 0.1 * W, m.T - 0.01 * H},
                 {m.R + 0.03 * W, m.T + 0.13 * H},
                 {L + 0.55 * W, m.T + 0.13 * H}},
                c.roofLight);
    const Frame g = m.sub(0.38, 0.86, 0.18, 0.90);
    const double grow = 0.018 * W;
    // The darker rect is larger by the same margin on every side and is covered by the next fill,
    // which leaves only an even border showing.
    fillRect(canvas, g.rect().adjusted(-grow, -grow, grow, grow), c.roofDark);
    fillRect(canvas, g.rect(), c.p.facet(c.roof, -0.06));
    // The plank's front covers 0.75 to 0.89 of the opening's height. It is painted after the
    // opening's fill, which would otherwise hide it.
    drawPrism(canvas, QRectF(g.L + 0.08 * g.W, g.B - 0.25 * g.H, 0.84 * g.W, 0.14 * g.H), c.p.wood,
              c.p.facet(c.p.wood, -0.14), c.p.facet(c.p.wood, 0.16), 0.025 * W);
    strokeLine(canvas, QPointF(g.L + 0.22 * g.W, g.T + 0.22 * g.H), QPointF(g.cx, g.cy),
               pen(c.p.accent, std::max(0.025 * W, 2.0), Qt::SquareCap));
    drawWindowFrame(canvas, m.sub(0.08, 0.28, 0.27, 0.58).rect(), c.p.wood, c.glass(0.46), false);
    drawMassEdge(canvas, silhouette, f, c);
}

// Takes the clearing's outline as the silhouette for both backdrop and edge, as there are no
// walls. The shelter, the stone ring and the flames are stacked on it in that order, so the fire
// stands in front of the rest.
void campfire(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const Frame f(rect);
    const BuildingColors c(context);
    const double W = f.W, T = f.T, H = f.H, cx = f.cx;
    // The fire's centre line, at 0.72 of the height from the top. Most shapes hang from it, while
    // the shelter's upper points are measured from T, so moving y0 alone stretches the shelter.
    const double y0 = f.B - 0.28 * H;
    prepareGround(canvas, f, c, 0.96);
    const QPainterPath clearing =
        polygon({{cx - 0.44 * W, y0 + 0.08 * H}, {cx - 0.34 * W, y0 - 0.15 * H}, {cx - 0.08 * W, y0 - 0.23 * H},
                 {cx + 0.3 * W, y0 - 0.14 * H}, {cx + 0.43 * W, y0 + 0.05 * H}, {cx + 0.24 * W, y0 + 0.2 * H},
                 {cx - 0.28 * W, y0 + 0.2 * H}});
    drawMassBackdrop(canvas, clearing, f, c);
    fillPath(canvas, clearing, c.p.facet(c.p.sand, -0.035));
    fillPolygon(canvas,
                {{cx - 0.32 * W, y0 - 0.04 * H}, {cx - 0.25 * W, T + 0.13 * H}, {cx - 0.05 * W, T + 0.06 * H},
                 {cx + 0.25 * W, T + 0.15 * H}, {cx + 0.33 * W, y0 - 0.03 * H}, {cx + 0.2 * W, y0 + 0.02 * H},
                 {cx - 0.2 * W, y0 + 0.02 * H}},
                c.roof);
    fillPolygon(canvas,
                {{cx - 0.05 * W, T + 0.06 * H}, {cx + 0.25 * W, T + 0.15 * H}, {cx + 0.33 * W, y0 - 0.03 * H},
                 {cx, y0 - 0.01 * H}},
                c.roofLight);
    strokeEllipse(canvas, QPointF(cx, y0), 0.38 * W, 0.19 * H, pen(c.p.stone, 0.065 * W, Qt::SquareCap));
    const std::optional<double> t = context.animationTime();
    // Without an animation time the offset is zero and the flames rest at their middle height.
    // Otherwise it moves by up to 0.025 of the height in either direction.
    const double k = t ? kFlicker * H * std::sin(kFlickerRate * *t) : 0.0;
    fillPolygon(canvas,
                {{cx - 0.11 * W, y0 + 0.05 * H}, {cx - 0.03 * W, y0 - 0.32 * H - k}, {cx + 0.04 * W, y0 - 0.13 * H},
                 {cx + 0.12 * W, y0 + 0.05 * H}, {cx, y0 - 0.01 * H}},
                c.p.accent);
    // Since y grows downwards, a positive k raises the outer tip and lowers this one, so the two
    // flames move against each other. Their tips are 0.11 of the height apart at rest and between
    // 0.06 and 0.16 in motion, so the inner tip stays below the outer one.
    fillPolygon(canvas, {{cx - 0.045 * W, y0 + 0.03 * H}, {cx + 0.01 * W, y0 - 0.21 * H + k}, {cx + 0.06 * W, y0 + 0.03 * H}},
                c.p.warmLight);
    drawMassEdge(canvas, clearing, f, c);
}

} // namespace scene_building_painters
