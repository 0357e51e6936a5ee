/*
 * Paints one furniture object into its rect, using a painter function picked from the object's
 * type and asset key. Each painter leaves early on an unpaintable rect, then places its shapes as
 * fractions of that rect through Frame. It works back to front, with the shadow first, the wooden
 * bodies next and the thin details last. Later shapes cover earlier ones, so the order of the
 * calls decides what stays visible.
 */
#include "features/island_scene_model/runtime/visuals/scene_furniture_visuals.h"

#include "features/island_scene_model/runtime/visuals/scene_low_poly_primitives.h"
#include "features/island_scene_model/runtime/visuals/scene_object_paint_context.h"
#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"

#include <QString>

using namespace scene_paint;

namespace {

constexpr double kShadowGeneric = 0.16;
constexpr double kShadowBench = 0.12;
constexpr double kShadowTable = 0.18;
constexpr double kShadowChair = 0.12;
constexpr double kLegWidth = 0.08; // of the width

// A wooden prism: front wood, side and top faceted from it.
void woodPrism(QPainter &canvas, const Frame &area, const SceneVisualPalette &p, double depth)
{
    drawPrism(canvas, area.rect(), p.wood, p.facet(p.wood, -0.16), p.facet(p.wood, 0.14), depth);
}

// The values first and second are the left edges of the two legs as fractions of the width, while
// top and bottom are fractions of the height. With first at 0.2, that leg covers 0.2 to 0.28.
void legs(QPainter &canvas, const Frame &f, const SceneVisualPalette &p, double first, double second, double top,
          double bottom)
{
    for (const double left : {first, second}) {
        fillRect(canvas, f.sub(left, left + kLegWidth, top, bottom).rect(), p.stoneShade);
    }
}

void genericFurniture(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const SceneVisualPalette &p = context.palette;
    const Frame f(rect);
    drawSoftPolygonShadow(canvas, rect, p.shade, kShadowGeneric);
    drawFoundationSlab(canvas, rect, p.stoneShade, p.facet(p.stone, 0.18), 0.035, 0.1, 0.76);
    drawPrism(canvas, f.sub(0.14, 0.76, 0.24, 0.7).rect(), p.wood, p.stoneShade, p.facet(p.wood, 0.14), 0.12 * f.W);
    // This translucent quad starts above the prism's front (0.17 against 0.24 of the height) and
    // reaches down to 0.42, so it has to follow the prism.
    fillPolygon(canvas, {f.at(0.22, 0.32), {f.cx, f.T + 0.17 * f.H}, {f.R - 0.18 * f.W, f.T + 0.29 * f.H}, {f.cx, f.T + 0.42 * f.H}},
                withAlpha(p.facet(p.wood, 0.18), 0.62));
}

void furnitureBench(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const SceneVisualPalette &p = context.palette;
    const Frame f(rect);
    drawSoftPolygonShadow(canvas, rect, p.shade, kShadowBench);
    woodPrism(canvas, f.sub(0.05, 0.83, 0.35, 0.55), p, 0.1 * f.W);
    legs(canvas, f, p, 0.2, 0.7, 0.56, 0.84);
    // Both ends lie inside the legs, which cover 0.2 to 0.28 and 0.7 to 0.78, so the bar meets
    // them without a gap.
    strokeLine(canvas, f.at(0.23, 0.66), f.at(0.72, 0.66), pen(p.wood, 1.4));
}

void table(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const SceneVisualPalette &p = context.palette;
    const Frame f(rect);
    drawSoftPolygonShadow(canvas, rect, p.shade, kShadowTable);
    woodPrism(canvas, f.sub(0.08, 0.8, 0.18, 0.46), p, 0.1 * f.W);
    legs(canvas, f, p, 0.2, 0.7, 0.47, 0.86);
    strokeLine(canvas, f.at(0.23, 0.64), f.at(0.72, 0.64), pen(p.wood, 0.055 * f.H));
    const QPen seam = pen(withAlpha(lerp(p.wood, p.shade, 0.12), 0.5), 0.8);
    for (int k = 1; k <= 3; ++k) {
        // The front is 0.72 wide from 0.08, and three seams cut it into four equal planks at 0.26,
        // 0.44 and 0.62 of the width.
        const double x = f.L + 0.08 * f.W + k * 0.72 * f.W / 4;
        strokeLine(canvas, QPointF(x, f.T + 0.18 * f.H - 0.05 * f.W), QPointF(x, f.T + 0.46 * f.H), seam);
    }
}

void chair(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const SceneVisualPalette &p = context.palette;
    const Frame f(rect);
    drawSoftPolygonShadow(canvas, rect, p.shade, kShadowChair);
    woodPrism(canvas, f.sub(0.2, 0.72, 0.12, 0.4), p, 0.06 * f.W);
    woodPrism(canvas, f.sub(0.14, 0.72, 0.47, 0.67), p, 0.1 * f.W);
    // The legs begin at 0.65 while the seat ends at 0.67, so they overlap its lower edge.
    legs(canvas, f, p, 0.22, 0.64, 0.65, 0.9);
    strokeLine(canvas, f.at(0.27, 0.25), f.at(0.64, 0.25), pen(withAlpha(p.facet(p.wood, 0.2), 0.62), 1.0));
}

} // namespace

SceneObjectPainter furniturePainterFor(QStringView furnitureType, QStringView assetKey)
{
    const QString key = furnitureType.toString().toLower() + QLatin1Char(':') + assetKey.toString().toLower();
    if (key.contains(u"chair") || key.contains(u"stool")) {
        return chair;
    }
    // The order of the tests settles mixed keys: "bench:long_table" becomes a table, because this
    // test runs before the one for benches.
    if (key.contains(u"table") || key.contains(u"desk")) {
        return table;
    }
    if (key.contains(u"bench")) {
        return furnitureBench;
    }
    return genericFurniture;
}
