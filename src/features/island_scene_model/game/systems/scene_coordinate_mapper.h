#pragma once

// SceneCoordinateMapper: normalised scene points to canvas pixels and back for one canvas size,
// and the island ellipse test. SceneCoordinateMapperCache keeps the mapper of the last size, so
// that the many callers of one frame share one object.

#include "features/island_scene_model/render/island_scene_geometry.h"

#include <memory>
#include <optional>

class SceneCoordinateMapper final {
public:
    explicit SceneCoordinateMapper(IslandSceneMetrics metrics) : _metrics(metrics) {}

    [[nodiscard]] const IslandSceneMetrics &metrics() const { return _metrics; }
    // Clamped to the grid square, as islandSceneOffset.
    [[nodiscard]] QPointF sceneToWorld(double x, double y) const { return islandSceneOffset(_metrics, x, y); }
    [[nodiscard]] IslandSceneGridPoint worldToScene(const QPointF &point) const
    {
        return islandSceneGridPointFromLocal(_metrics, point);
    }
    // Inside or on the island ellipse of the full metrics (wider than the placement square).
    [[nodiscard]] bool isInsideIsland(const QPointF &point) const;

private:
    IslandSceneMetrics _metrics;
};

using SceneCoordinateMapperPtr = std::shared_ptr<const SceneCoordinateMapper>;

class SceneCoordinateMapperCache final {
public:
    [[nodiscard]] SceneCoordinateMapperPtr forSize(const QSizeF &size);
    void clear();

private:
    std::optional<QSizeF> _size;
    SceneCoordinateMapperPtr _mapper;
};
