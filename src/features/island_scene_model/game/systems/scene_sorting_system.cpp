/*
 * Orders scene objects for drawing through one three-way comparison, which sort turns into the
 * less-than that std::stable_sort needs.
 */
#include "features/island_scene_model/game/systems/scene_sorting_system.h"

#include <algorithm>
#include <cmath>

namespace {

int compareDepth(double a, double b)
{
    // A NaN is neither less nor greater under <, which would break the consistent order sorting
    // relies on; two NaNs tie here and fall through to the id.
    const bool aNan = std::isnan(a);
    const bool bNan = std::isnan(b);
    if (aNan || bNan) {
        return aNan == bNan ? 0 : (aNan ? 1 : -1);
    }
    if (a != b) {
        return a < b ? -1 : 1;
    }
    // Equal values differ in sign only as -0.0 and 0.0.
    const bool aNegative = std::signbit(a);
    const bool bNegative = std::signbit(b);
    return aNegative == bNegative ? 0 : (aNegative ? -1 : 1);
}

} // namespace

int SceneSortingSystem::compare(const SceneSortableObject &a, const SceneSortableObject &b)
{
    if (a.priority != b.priority) {
        return a.priority < b.priority ? -1 : 1;
    }
    if (const int depth = compareDepth(a.depth, b.depth)) {
        return depth;
    }
    return a.id.compare(b.id); // UTF-16 code units
}

QList<SceneSortableObject> SceneSortingSystem::sort(QList<SceneSortableObject> objects)
{
    // Objects equal in priority, depth and id keep their incoming order.
    std::stable_sort(objects.begin(), objects.end(),
                     [](const SceneSortableObject &a, const SceneSortableObject &b) { return compare(a, b) < 0; });
    return objects;
}
