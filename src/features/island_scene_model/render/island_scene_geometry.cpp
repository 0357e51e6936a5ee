/*
 * Converts between the island's grid, with coordinates from 0 to 1, and view pixels in two stages.
 * The metrics size and place the island for a view, and the grid functions work against them.
 * ScenePresentationTransform then zooms about the view's centre and shifts the result. Picking
 * goes back through the clamped transform, so drawing has to use the same one for a click to hit
 * what is shown.
 */
#include "features/island_scene_model/render/island_scene_geometry.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>

namespace {

constexpr double narrowBelow = 600;
constexpr double wideFrom = 960;
constexpr double maximumIslandWidth = 1120;
constexpr double gridWidthShare = 0.42;  // half of 84 %
constexpr double gridHeightShare = 0.34; // half of 68 %

double clampUnit(double value) { return std::clamp(value, 0.0, 1.0); }

} // namespace

IslandSceneMetrics islandSceneMetricsForSize(const QSizeF &size)
{
    // A floor of 1 keeps h / w below finite for an empty view.
    const double w = std::max(size.width(), 1.0);
    const double h = std::max(size.height(), 1.0);
    const bool narrow = w < narrowBelow;
    const bool wide = w >= wideFrom;
    // Blends the narrow layout from 0 at a height-to-width ratio of 1.25 to 1 at 2.0. A 400 x 800
    // view gives t = 1, a width of min(528, 624) = 528 and a centre at (200, 428).
    const double t = narrow ? std::clamp((h / w - 1.25) / 0.75, 0.0, 1.0) : 0.0;

    double candidate = 0;
    double lowerBound = 0;
    if (narrow) {
        candidate = std::min(w * (1.08 + 0.24 * t), h * (1.32 - 0.54 * t));
        lowerBound = std::min(w * 1.02, h * 1.1);
    } else {
        candidate = wide ? std::min(w * 0.7, h * 1.08) : std::min(w * 0.92, h * 0.98);
        lowerBound = std::min(w * 0.76, 320.0);
    }
    // The lower bound stays under 612, so the clamp's range is valid. It can outweigh the height:
    // 700 x 200 has a candidate of 196 but gets 320.
    const double width = std::clamp(candidate, lowerBound, maximumIslandWidth);
    const double centerX = wide ? w * 0.46 : w * 0.5;
    const double centerY = narrow ? h * (0.56 - (0.56 - 0.535) * t) : h * 0.54;
    const double height = width * (narrow ? 0.56 + (0.72 - 0.56) * t : 0.52);
    return IslandSceneMetrics{QPointF(centerX, centerY), width, height};
}

// With a width of 1000, x = 0.75 lies 0.25 * 2 * 1000 * 0.42 = 210 to the right of the centre.
// Values outside 0 to 1 land on the grid's edge.
QPointF islandSceneOffset(const IslandSceneMetrics &metrics, double x, double y)
{
    return metrics.center
           + QPointF((clampUnit(x) - 0.5) * 2 * metrics.width * gridWidthShare,
                     (clampUnit(y) - 0.5) * 2 * metrics.height * gridHeightShare);
}

// Inverse of islandSceneOffset inside the grid: 210 to the right at width 1000 gives 0.75 again.
// Positions beyond the grid snap to its edge.
IslandSceneGridPoint islandSceneGridPointFromLocal(const IslandSceneMetrics &metrics, const QPointF &position)
{
    const double x = (position.x() - metrics.center.x()) / (metrics.width * gridWidthShare) / 2 + 0.5;
    const double y = (position.y() - metrics.center.y()) / (metrics.height * gridHeightShare) / 2 + 0.5;
    return IslandSceneGridPoint{clampUnit(x), clampUnit(y)};
}

QPointF ScenePresentationTransform::project(const QPointF &point, const QSizeF &size) const
{
    const QPointF c(size.width() / 2, size.height() / 2);
    return c + offset + (point - c) * zoom();
}

// Undoes project() in reverse order, offset first, and needs a zoom other than zero.
QPointF ScenePresentationTransform::unproject(const QPointF &point, const QSizeF &size) const
{
    const QPointF c(size.width() / 2, size.height() / 2);
    return c + (point - c - offset) / zoom();
}

// Two corners are enough because the transform does not rotate.
QRectF ScenePresentationTransform::projectBounds(const QRectF &rect, const QSizeF &size) const
{
    return QRectF(project(rect.topLeft(), size), project(rect.bottomRight(), size)).normalized();
}

ScenePresentationTransform ScenePresentationTransform::clampedForDrawing() const
{
    // std::clamp keeps a NaN, which unprojectForPicking then refuses.
    return ScenePresentationTransform{offset, std::clamp(scale, 1.0, 1.35), std::clamp(transitionScale, 0.26, 1.0)};
}

// Clamps first, so a scale of 2 is picked as 1.35. Non-finite input or an unusable zoom gives no
// point instead of a NaN position.
std::optional<QPointF> ScenePresentationTransform::unprojectForPicking(const QPointF &point, const QSizeF &size) const
{
    const ScenePresentationTransform drawn = clampedForDrawing();
    const double k = drawn.zoom();
    const bool finite = std::isfinite(point.x()) && std::isfinite(point.y()) && std::isfinite(offset.x())
                        && std::isfinite(offset.y()) && std::isfinite(size.width()) && std::isfinite(size.height());
    if (!finite || !std::isfinite(k) || k <= 0) {
        return std::nullopt;
    }
    return drawn.unproject(point, size);
}

// Hashes the raw values, so scales 1.35 and 2 count as different although both clamp to 1.35.
size_t qHash(const ScenePresentationTransform &transform, size_t seed)
{
    return qHashMulti(seed, transform.offset.x(), transform.offset.y(), transform.scale, transform.transitionScale);
}
