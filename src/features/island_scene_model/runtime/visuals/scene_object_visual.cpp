/*
 * Scales a spec's base size within its limits, then places a rectangle so that its anchor falls on
 * the origin.
 */
#include "features/island_scene_model/runtime/visuals/scene_object_visual.h"

#include <algorithm>
#include <cmath>

namespace {

double clampedAxis(double base, double factor, double minimum, double maximum)
{
    // NaN would pass through std::clamp, so it is replaced first.
    const double f = std::isnan(factor) ? 1.0 : factor;
    return std::clamp(base * f, minimum, maximum);
}

double usableLength(double length) { return std::isfinite(length) && length > 0 ? length : 0.0; }

} // namespace

QSizeF SceneObjectVisualSpec::resolveSize(double widthFactor, double heightFactor) const
{
    return QSizeF(clampedAxis(baseSize.width(), widthFactor, minSize.width(), maxSize.width()),
                  clampedAxis(baseSize.height(), heightFactor, minSize.height(), maxSize.height()));
}

QRectF SceneObjectVisualSpec::localBounds(const QSizeF &size) const
{
    const double w = usableLength(size.width());
    const double h = usableLength(size.height());
    // Size 100 x 50 with anchor (0.5, 0.72) starts at (-50, -36).
    return QRectF(-anchor.x() * w, -anchor.y() * h, w, h);
}
