// The house (also every unrecognised type), the music room, the text chat room, the game room and
// the dorm.

#include "features/island_scene_model/runtime/visuals/scene_building_scheme.h"
#include "features/island_scene_model/runtime/visuals/scene_low_poly_primitives.h"

#include <algorithm>
#include <cmath>

using namespace scene_paint;
using namespace scene_building;

namespace {

// Music room
constexpr double kMusicStripAlpha = 0.88;
// The strip's alpha swings between 0.76 and 0.92, which keeps it inside the valid 0 to 1. One full
// swing takes 2π / 1.6, about 3.9 units of animation time.
constexpr double kMusicStripBase = 0.84;
constexpr double kMusicStripSwing = 0.08;
constexpr double kMusicStripRate = 1.6;
// Game room
constexpr double kGameBarAlpha = 0.82;
constexpr double kGameBarBase = 0.76;
constexpr double kGameBarSwing = 0.14;
constexpr double kGameBarRate = 1.4;

} // namespace

namespace scene_building_painters {

// Leaves the walls and roof to drawGabledMass, where the other four painters here build their own
// silhouette polygon. The wall frame m is passed along with the full frame f, and the window and
// door are then placed in fractions of m, so they move with the walls.
void house(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const Frame f(rect);
    const BuildingColors c(context);
    const Frame m = f.sub(0.14, 0.82, 0.38, 0.81);
    prepareGround(canvas, f, c, 0.9);
    drawGabledMass(canvas, m, f, c, f.T + 0.1 * f.H, -0.13);
    // The chimney is placed in fractions of the whole rect, not of the walls, and is painted after
    // the gabled mass so that the roof doesn't cover it.
    drawPrism(canvas, f.sub(0.62, 0.72, 0.13, 0.36).rect(), c.p.accent, c.p.facet(c.p.accent, -0.14),
              c.p.facet(c.p.accent, 0.15), 0.025 * f.W);
    drawWindowFrame(canvas, m.sub(0.10, 0.38, 0.27, 0.59).rect(), c.roof, c.glass(0.56), true, c.p.wood);
    drawDoorWithStep(canvas, m.sub(0.71, 0.89, 0.28, 1.0).rect(), c.p.accent, c.p.stoneShade, c.p.wall, c.glass(0.48));
}

// Builds one silhouette path and uses it twice, for the backdrop before the walls and for the edge
// at the very end. Walls, roof and details go in between, so the edge stays on top of them.
void musicRoom(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const Frame f(rect);
    const BuildingColors c(context);
    const Frame m = f.sub(0.08, 0.88, 0.27, 0.81);
    const double W = f.W, T = f.T, H = f.H;
    prepareGround(canvas, f, c, 0.97);
    // Two scales are mixed here: offsets in W are fractions of the whole rect, and those in m.W or
    // m.H are fractions of the walls. With walls 0.8 wide, 0.08 * m.W is only 0.064 * W. The 2 is
    // a fixed distance in canvas units.
    const QPainterPath silhouette = polygon({{m.L - 0.04 * W, m.B + 2},
                                             {m.L - 0.08 * W, m.T + 0.24 * m.H},
                                             {m.L + 0.08 * m.W, T + 0.15 * H},
                                             {m.cx, T + 0.06 * H},
                                             {m.R + 0.08 * W, m.T + 0.2 * m.H},
                                             {m.R + 0.07 * W, m.B - 0.07 * W},
                                             {m.R + 2, m.B + 2}});
    drawMassBackdrop(canvas, silhouette, f, c);
    drawWalls(canvas, m, f, c.roof, c.roofDark, c.roofLight);
    // The first four points repeat the silhouette's upper points, so roof and outline share one
    // edge. Move a point in both places, and in the lighter half below if it uses it. The last
    // three points run back along the lower edge.
    fillPolygon(canvas,
                {{m.L - 0.08 * W, m.T + 0.24 * m.H},
                 {m.L + 0.08 * m.W, T + 0.15 * H},
                 {m.cx, T + 0.06 * H},
                 {m.R + 0.08 * W, m.T + 0.2 * m.H},
                 {m.R + 0.02 * W, m.T + 0.38 * m.H},
                 {m.cx, m.T + 0.25 * m.H},
                 {m.L, m.T + 0.42 * m.H}},
                c.roofDark);
    // Covers the part of the roof to the right of the ridge, so it has to be painted after the
    // full dark shape.
    fillPolygon(canvas,
                {{m.cx, T + 0.06 * H}, {m.R + 0.08 * W, m.T + 0.2 * m.H}, {m.R + 0.02 * W, m.T + 0.38 * m.H},
                 {m.cx, m.T + 0.25 * m.H}},
                c.roofLight);

    const QPointF disc(m.L + 0.36 * m.W, m.T + 0.57 * m.H);
    const double k = 0.17 * W;
    // The circles share one centre and are painted from largest to smallest, at about 0.194, 0.17,
    // 0.075 and 0.02 of the width. In any other order a larger one would hide a smaller one.
    fillCircle(canvas, disc, 1.14 * k, withAlpha(c.p.stoneShade, 0.72));
    fillCircle(canvas, disc, k, c.p.facet(c.roof, -0.08));
    fillCircle(canvas, disc, 0.44 * k, c.p.accent);
    fillCircle(canvas, disc, 0.12 * k, c.p.warmLight);

    // The lower limit keeps the bars visible on small buildings; the scaled width takes over once
    // W passes about 72.
    const QPen bars = pen(c.glass(0.58), std::max(0.018 * W, 1.3), Qt::RoundCap);
    for (int i = 0; i < 3; ++i) {
        const double x = m.L + 0.62 * m.W + 0.055 * W * i;
        // The bars grow from left to right, to 0.2, 0.29 and 0.38 of the wall height. Halving the
        // length and measuring from the disc's centre keeps all three level with the disc.
        const double half = (0.2 + 0.09 * i) * m.H / 2;
        strokeLine(canvas, QPointF(x, disc.y() - half), QPointF(x, disc.y() + half), bars);
    }

    const std::optional<double> t = context.animationTime();
    // Without an animation time the strip gets the constant alpha of 0.88, so a still picture
    // doesn't depend on a clock.
    const double stripAlpha = t ? kMusicStripBase + kMusicStripSwing * std::sin(kMusicStripRate * *t) : kMusicStripAlpha;
    const double stripTop = m.B - 0.09 * m.H;
    fillRect(canvas, QRectF(QPointF(m.L + 0.11 * m.W, stripTop), QPointF(m.L + 0.88 * m.W, stripTop + 0.055 * m.H)),
             withAlpha(c.p.warmLight, stripAlpha));
    drawMassEdge(canvas, silhouette, f, c);
}

// Follows the same sequence as the music room, with a panel as the main detail: three lines on it
// and a small tail below make it a speech bubble.
void textChatRoom(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const Frame f(rect);
    const BuildingColors c(context);
    const Frame m = f.sub(0.10, 0.86, 0.31, 0.81);
    const double W = f.W, T = f.T, H = f.H;
    prepareGround(canvas, f, c, 0.95);
    const QPainterPath silhouette = polygon({{m.L - 0.045 * W, m.B + 2},
                                             {m.L - 0.055 * W, m.T + 0.15 * m.H},
                                             {m.L + 0.13 * m.W, T + 0.17 * H},
                                             {m.cx, T + 0.08 * H},
                                             {m.R + 0.08 * W, m.T + 0.08 * m.H},
                                             {m.R + 0.09 * W, m.B - 0.07 * W},
                                             {m.R + 2, m.B + 2}});
    drawMassBackdrop(canvas, silhouette, f, c);
    drawWalls(canvas, m, f, c.p.wall, c.wallSide, c.wallTop);
    // The upper four points are again those of the silhouette, while the last three form the
    // eaves. The lighter polygon that follows reuses the ridge, the right corner and two eave
    // points, so all three shapes have to change together.
    fillPolygon(canvas,
                {{m.L - 0.055 * W, m.T + 0.15 * m.H},
                 {m.L + 0.13 * m.W, T + 0.17 * H},
                 {m.cx, T + 0.08 * H},
                 {m.R + 0.08 * W, m.T + 0.08 * m.H},
                 {m.R + 0.025 * W, m.T + 0.22 * m.H},
                 {m.cx, m.T + 0.19 * m.H},
                 {m.L, m.T + 0.28 * m.H}},
                c.roof);
    fillPolygon(canvas,
                {{m.cx, T + 0.08 * H}, {m.R + 0.08 * W, m.T + 0.08 * m.H}, {m.R + 0.025 * W, m.T + 0.22 * m.H},
                 {m.cx, m.T + 0.19 * m.H}},
                c.roofLight);

    // From here on k is a frame inside the walls, and the lines and the tail are measured from it.
    // Its right edge at 0.61 of the wall width leaves room for the door, which begins at 0.80.
    const Frame k = m.sub(0.09, 0.61, 0.28, 0.66);
    drawWindowFrame(canvas, k.rect(), c.roof, c.glass(0.5), false);
    const QPen text = pen(withAlpha(c.roof, 0.68), std::max(0.018 * W, 1.2), Qt::RoundCap);
    constexpr double kLineHeights[] = {0.30, 0.52, 0.74};
    for (int i = 0; i < 3; ++i) {
        // Heights are fractions of the panel. The middle line stops at 0.72 of its width and the
        // other two at 0.86, which gives the look of uneven text.
        const double y = k.T + kLineHeights[i] * k.H;
        strokeLine(canvas, QPointF(k.L + 0.15 * k.W, y), QPointF(k.L + (i == 1 ? 0.72 : 0.86) * k.W, y), text);
    }
    // The tail's upper side lies on the panel's bottom edge and its tip hangs 0.08 of the full
    // height lower, in the panel's frame colour so that the two join.
    fillPolygon(canvas, {{k.L + 0.18 * k.W, k.B}, {k.L + 0.29 * k.W, k.B}, {k.L + 0.19 * k.W, k.B + 0.08 * H}}, c.roof);
    // Top 0.3 and height 0.7 add up to 1, which puts the door's foot on the wall's base. Change
    // one and the other has to follow.
    drawDoorWithStep(canvas, QRectF(m.R - 0.2 * m.W, m.T + 0.3 * m.H, 0.13 * m.W, 0.7 * m.H), c.p.accent, c.p.stoneShade,
                     c.p.wall, c.glass(0.45));
    drawMassEdge(canvas, silhouette, f, c);
}

// Has a roof in a single colour with its peak left of centre, and a screen whose bar pulses when
// an animation time is available.
void gameRoom(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const Frame f(rect);
    const BuildingColors c(context);
    const Frame m = f.sub(0.08, 0.88, 0.34, 0.82);
    const double W = f.W, T = f.T, H = f.H;
    prepareGround(canvas, f, c, 0.94);
    const QPainterPath silhouette = polygon({{m.L - 3, m.B + 2},
                                             {m.L - 0.06 * W, m.T + 0.03 * H},
                                             {m.L + 0.26 * m.W, T + 0.08 * H},
                                             {m.R + 0.1 * W, m.T - 0.03 * H},
                                             {m.R + 0.08 * W, m.B - 0.07 * W},
                                             {m.R + 2, m.B + 2}});
    drawMassBackdrop(canvas, silhouette, f, c);
    drawWalls(canvas, m, f, c.roof, c.roofDark, c.roofLight);
    fillPolygon(canvas,
                {{m.L - 0.06 * W, m.T + 0.03 * H},
                 {m.L + 0.26 * m.W, T + 0.08 * H},
                 {m.R + 0.1 * W, m.T - 0.03 * H},
                 {m.R + 0.03 * W, m.T + 0.14 * H},
                 {m.L, m.T + 0.14 * H}},
                c.roofDark);

    const Frame s = m.sub(0.08, 0.66, 0.25, 0.59);
    const double grow = 0.018 * W;
    // The border is a larger rect painted behind the screen. It grows by the same distance on all
    // four sides, so it looks equally thick whatever the screen's proportions are.
    fillRect(canvas, s.rect().adjusted(-grow, -grow, grow, grow), c.p.stoneShade);
    fillRect(canvas, s.rect(), c.p.facet(c.roof, 0.1));
    const std::optional<double> t = context.animationTime();
    const double barAlpha = t ? kGameBarBase + kGameBarSwing * std::sin(kGameBarRate * *t) : kGameBarAlpha;
    // The bar starts 0.22 of the screen's height above its bottom and is 0.12 high, which leaves
    // 0.10 free below it.
    fillRect(canvas, QRectF(s.L + 0.08 * s.W, s.B - 0.22 * s.H, 0.84 * s.W, 0.12 * s.H), withAlpha(c.p.accent, barAlpha));
    constexpr double kButtons[] = {0.19, 0.5, 0.81};
    for (int i = 0; i < 3; ++i) {
        fillCircle(canvas, QPointF(s.L + kButtons[i] * s.W, s.T + 0.34 * s.H), 0.022 * W,
                   i == 1 ? c.p.warmLight : c.p.accent);
    }
    drawDoorWithStep(canvas, QRectF(m.R - 0.2 * m.W, m.T + 0.31 * m.H, 0.12 * m.W, 0.69 * m.H), c.p.accent,
                     c.p.stoneShade, c.roof, c.glass(0.42));
    drawMassEdge(canvas, silhouette, f, c);
}

void dorm(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const Frame f(rect);
    const BuildingColors c(context);
    const Frame m = f.sub(0.07, 0.87, 0.39, 0.82);
    const double W = f.W, T = f.T, H = f.H;
    // The two roof peaks are named because the silhouette, the roof and, for p2, the lighter half
    // all use them. They stand at 0.27 and 0.622 of the full width, the right one slightly lower.
    const QPointF p1(m.L + 0.25 * m.W, T + 0.1 * H);
    const QPointF p2(m.L + 0.69 * m.W, T + 0.16 * H);
    prepareGround(canvas, f, c, 0.97);
    const QPainterPath silhouette = polygon({{m.L - 3, m.B + 2},
                                             {m.L - 0.04 * W, m.T + 0.03 * H},
                                             p1,
                                             {m.cx, m.T + 0.04 * H},
                                             p2,
                                             {m.R + 0.09 * W, m.T + 0.03 * H},
                                             {m.R + 0.08 * W, m.B - 0.07 * W},
                                             {m.R + 2, m.B + 2}});
    drawMassBackdrop(canvas, silhouette, f, c);
    drawWalls(canvas, m, f, c.p.wall, c.wallSide, c.wallTop);
    fillPolygon(canvas,
                {{m.L - 0.04 * W, m.T + 0.03 * H},
                 p1,
                 {m.cx, m.T + 0.04 * H},
                 p2,
                 {m.R + 0.09 * W, m.T + 0.03 * H},
                 {m.R + 0.03 * W, m.T + 0.14 * H},
                 {m.cx, m.T + 0.14 * H},
                 {m.L, m.T + 0.14 * H}},
                c.roof);
    fillPolygon(canvas,
                {{m.cx, m.T + 0.04 * H},
                 p2,
                 {m.R + 0.09 * W, m.T + 0.03 * H},
                 {m.R + 0.03 * W, m.T + 0.14 * H},
                 {m.cx, m.T + 0.14 * H}},
                c.roofLight);
    const SceneColor unitGlass = c.glass(0.48);
    // Each pass paints one unit, a window and the door to its right. For u = 0.08 the window
    // covers 0.08 to 0.26 of the wall and the door 0.30 to 0.41; for u = 0.55 they cover 0.55 to
    // 0.73 and 0.77 to 0.88.
    for (const double u : {0.08, 0.55}) {
        drawWindowFrame(canvas, m.sub(u, u + 0.18, 0.26, 0.54).rect(), c.roof, unitGlass, false);
        drawDoorWithStep(canvas, m.sub(u + 0.22, u + 0.33, 0.34, 1.0).rect(), c.p.accent, c.p.stoneShade, c.p.wall);
    }
    const double ledgeTop = m.B - 0.13 * m.H;
    // The board comes after the doors, so it runs across their lower part, from 0.87 to 0.95 of
    // the wall height.
    fillRect(canvas, QRectF(QPointF(m.L + 0.05 * m.W, ledgeTop), QPointF(m.L + 0.95 * m.W, ledgeTop + 0.08 * m.H)),
             c.p.wood);
    drawMassEdge(canvas, silhouette, f, c);
}

} // namespace scene_building_painters
