/*
 * Tests points against the island ellipse and rebuilds the shared mapper only when the canvas size
 * changes.
 */
#include "features/island_scene_model/game/systems/scene_coordinate_mapper.h"

#include <cmath>

bool SceneCoordinateMapper::isInsideIsland(const QPointF &point) const
{
    const double dx = (point.x() - _metrics.center.x()) / (_metrics.width / 2);
    const double dy = (point.y() - _metrics.center.y()) / (_metrics.height / 2);
    const double sum = dx * dx + dy * dy;
    // Exactly 1 is the rim: with centre x 100 and width 200, x 200 at centre height is still
    // inside.
    return !std::isnan(sum) && sum <= 1;
}

SceneCoordinateMapperPtr SceneCoordinateMapperCache::forSize(const QSizeF &size)
{
    // Compared by exact value, since the == of QSizeF is fuzzy.
    if (_mapper && _size && _size->width() == size.width() && _size->height() == size.height()) {
        return _mapper;
    }
    _size = size;
    _mapper = std::make_shared<const SceneCoordinateMapper>(islandSceneMetricsForSize(size));
    return _mapper;
}

void SceneCoordinateMapperCache::clear()
{
    _size.reset();
    _mapper.reset();
}
