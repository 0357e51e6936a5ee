#pragma once

// BuildingRoadLayer (priority 15): the footpaths joining the island's buildings, above the
// terrain and below the objects. The road planner decides which buildings are joined; each road
// becomes a gently S-bent polyline, and all roads are recorded into one picture kept until the
// layout, a drag of a building, the canvas size, the palette or the render profile changes. The
// game invalidates the roads whenever a building's drag preview is set or cleared.

#include "features/island_scene_model/game/layers/scene_layer.h"
#include "features/island_scene_model/game/layers/scene_layer_raster.h"
#include "features/island_scene_model/game/systems/scene_picture_cache.h"
#include "features/island_scene_model/runtime/visuals/scene_building_road_planner.h"

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>

class SceneCoordinateMapper;

class BuildingRoadLayer final : public IslandSceneLayer {
public:
    [[nodiscard]] bool drawsAlikeAt(double) const override { return true; }
    explicit BuildingRoadLayer(VantrelIslandGame &game);
    [[nodiscard]] bool drawsThroughRasters() const override { return true; }
    [[nodiscard]] bool laysOnlyRasters() const override { return true; }

    // Marks the roads for replanning on the next frame and drops the picture.
    void invalidate();
    void invalidateLayout() override { invalidate(); }

    [[nodiscard]] const QList<QList<QPointF>> &roads() const { return _roads; }
    [[nodiscard]] int geometryRevision() const { return _revision; }
    // The polyline of one connection on the canvas.
    [[nodiscard]] static QList<QPointF> pointsFor(const SceneBuildingRoadConnection &connection,
                                                  const SceneCoordinateMapper &mapper);

protected:
    void render(QPainter &canvas) override;
    void onRemove() override;
    void onGameResize(const QSizeF &size) override;

private:
    void ensureGeometry();
    void recordRoads(QPainter &canvas) const;

    SceneBuildingRoadCandidateCache _candidates;
    bool _dirty = true;
    std::optional<std::pair<QString, qint64>> _plannedFor;
    QList<QList<QPointF>> _roads;
    ScenePictureCache _cache;
    SceneLayerRaster _raster;
    int _revision = 0;
    std::optional<QSizeF> _lastGameSize;
};
