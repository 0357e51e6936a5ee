/*
 * Paints the layers that massed buildings have in common, so that they differ only in their
 * features. BuildingColors derives the shades once from the palette and is then passed to each
 * step. Strokes, overhang and wall depth scale with the whole object's frame f, while the mass
 * frame places the walls and roof. In drawGabledMass one silhouette path is used twice: filled
 * behind the volume, then stroked over it.
 */
#include "features/island_scene_model/runtime/visuals/scene_building_scheme.h"

#include "features/island_scene_model/runtime/visuals/scene_low_poly_primitives.h"

#include <algorithm>

using namespace scene_paint;

namespace scene_building {

namespace {

constexpr double kGroundShadowOpacity = 0.27;
constexpr double kGroundShadowOffset = 0.04; // of the height
constexpr double kSlabSideAlpha = 0.64;
constexpr double kSlabTopAlpha = 0.86;
constexpr double kSlabThickness = 0.035;
constexpr double kSlabDepth = 0.12;
constexpr double kBackdropAlpha = 0.88;
constexpr double kBackdropOutlineAlpha = 0.18;
constexpr double kBackdropOutlineWidth = 0.018;
// The floor wins on small objects: 0.018 * W drops below 1.2 once W is under about 67, and the
// outline then stops getting thinner.
constexpr double kBackdropOutlineFloor = 1.2;
constexpr double kEdgeAlpha = 0.5;
constexpr double kEdgeWidth = 0.014;
constexpr double kEdgeFloor = 1.1;
constexpr double kNightGlassAlpha = 0.94;
constexpr double kWindowGroupDayAlpha = 0.48;
constexpr double kWindowGroupGap = 0.055;
constexpr double kGableOverhang = 0.055;

} // namespace

// p must be initialised first, because the other colours are read through it. It is a reference,
// so the palette has to outlive this object.
BuildingColors::BuildingColors(const SceneObjectPaintContext &context)
    : p(context.palette)
    , roof(p.ink)
    , roofDark(p.facet(p.ink, -0.15))
    , roofLight(p.facet(p.ink, 0.12))
    , massEdge(p.facet(p.ink, -0.2))
    , wallTop(p.facet(p.wall, 0.075))
    , wallSide(p.facet(p.wall, -0.11))
    , dark(context.isDark())
{
}

SceneColor BuildingColors::glass(double dayAlpha) const
{
    // The dark scene ignores dayAlpha, so windows that differ by day glow equally at night.
    return withAlpha(p.warmLight, dark ? kNightGlassAlpha : dayAlpha);
}

void prepareGround(QPainter &canvas, const Frame &f, const BuildingColors &c, double widthFactor)
{
    // The shadow goes down before the slab, which then covers the part beneath it.
    drawSoftPolygonShadow(canvas, f.rect(), c.p.shade, kGroundShadowOpacity, kGroundShadowOffset * f.H);
    drawFoundationSlab(canvas, f.rect(), withAlpha(c.p.stoneShade, kSlabSideAlpha),
                       withAlpha(c.p.facet(c.p.sand, -0.02), kSlabTopAlpha), kSlabThickness, kSlabDepth, widthFactor);
}

void drawMassBackdrop(QPainter &canvas, const QPainterPath &silhouette, const Frame &f, const BuildingColors &c)
{
    fillPath(canvas, silhouette, withAlpha(c.massEdge, kBackdropAlpha));
    strokePath(canvas, silhouette,
               pen(withAlpha(c.p.shade, kBackdropOutlineAlpha), std::max(kBackdropOutlineWidth * f.W, kBackdropOutlineFloor),
                   Qt::FlatCap, Qt::RoundJoin));
}

void drawMassEdge(QPainter &canvas, const QPainterPath &silhouette, const Frame &f, const BuildingColors &c)
{
    strokePath(canvas, silhouette,
               pen(withAlpha(c.massEdge, kEdgeAlpha), std::max(kEdgeWidth * f.W, kEdgeFloor), Qt::FlatCap, Qt::RoundJoin));
}

// The outline runs clockwise from the bottom left, about 2 units outside the walls and roof so
// that the backdrop shows as a rim. With f.W = 100, e is 5.5 and d is 7.5: the left edge lies at
// m.L - 7.5, the right eave at m.R + 10.525.
QPainterPath gableSilhouette(const Frame &m, const Frame &f, double ridgeY, double ridgeShift)
{
    const double e = kGableOverhang * f.W;
    const double d = kWallDepth * f.W;
    // ridgeShift is a fraction of the mass width: 0.1 on a mass 80 wide moves the ridge 8 units
    // right of centre.
    const double ridgeX = m.cx + m.W * ridgeShift;
    return polygon({{m.L - e - 2, m.B + 2},
                    {m.L - e - 2, m.T + 0.45 * e},
                    {ridgeX, ridgeY - 2},
                    {ridgeX + e, ridgeY - 0.55 * e - 2},
                    {m.R + 1.55 * e + 2, m.T - 0.1 * e - 2},
                    {m.R + d + 2, m.B - d + 2},
                    {m.R + 2, m.B + 2}});
}

void drawWalls(QPainter &canvas, const Frame &mass, const Frame &f, SceneColor front, SceneColor side, SceneColor top)
{
    // The depth comes from the object's width and not the mass's, so a narrow and a wide mass of
    // one building look equally deep.
    drawWallVolume(canvas, mass.rect(), front, side, top, kWallDepth * f.W);
}

void drawGabledMass(QPainter &canvas, const Frame &mass, const Frame &f, const BuildingColors &c, double ridgeY,
                    double ridgeShift)
{
    const QPainterPath silhouette = gableSilhouette(mass, f, ridgeY, ridgeShift);
    drawMassBackdrop(canvas, silhouette, f, c);
    drawWalls(canvas, mass, f, c.p.wall, c.wallSide, c.wallTop);
    drawGabledRoof(canvas, c.roofDark, c.roof, c.roofLight, mass.rect(), kGableOverhang * f.W, ridgeY, ridgeShift);
    drawMassEdge(canvas, silhouette, f, c);
}

void drawWindowGroup(QPainter &canvas, const Frame &area, const BuildingColors &c, SceneColor frame)
{
    // Four windows and three gaps fill the area exactly: a width of 100 gives gaps of 5.5 and
    // windows of 20.875, and the last one ends at 3 * 26.375 + 20.875 = 100.
    const double gap = kWindowGroupGap * area.W;
    const double width = (area.W - 3 * gap) / 4;
    const SceneColor glass = c.glass(kWindowGroupDayAlpha);
    for (int i = 0; i < 4; ++i) {
        drawWindowFrame(canvas, QRectF(area.L + i * (width + gap), area.T, width, area.H), frame, glass, false);
    }
}

} // namespace scene_building
