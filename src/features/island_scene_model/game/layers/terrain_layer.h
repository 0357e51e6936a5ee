#pragma once

// TerrainLayer (priority 10): the island itself, between the water and the roads: its shadow on
// the sea, the cliff faces of the front shore, the beach, the faceted grass plateau, terraces,
// trails, stones and tufts and the outlines, all in one recorded picture; and a ring of foam
// arcs along the shoreline in a second picture that sways sideways.

#include "features/island_scene_model/game/layers/scene_layer.h"
#include "features/island_scene_model/game/layers/scene_layer_raster.h"
#include "features/island_scene_model/game/systems/scene_picture_cache.h"
#include "features/island_scene_model/runtime/visuals/scene_terrain_geometry.h"

#include <QSizeF>

#include <cstdint>
#include <memory>
#include <optional>

class TerrainLayer final : public IslandSceneLayer {
public:
    explicit TerrainLayer(VantrelIslandGame &game);
    [[nodiscard]] bool drawsThroughRasters() const override { return true; }
    [[nodiscard]] bool laysOnlyRasters() const override { return true; }

    [[nodiscard]] static double foamSwayAt(double t, bool motionAllowed);
    // Bounded widths of the two trail strokes for an island width.
    [[nodiscard]] static std::pair<double, double> trailWidths(double islandWidth);
    // Whether the shore edge from p to q is on the front half (its mean y at or below the centre).
    [[nodiscard]] static bool hasCliffFace(QPointF p, QPointF q, QPointF center);
    [[nodiscard]] const SceneTerrainGeometry *geometry() const { return _terrain.get(); }
    [[nodiscard]] bool drawsAlikeAt(double sceneClock) const override;

protected:
    void render(QPainter &canvas) override;
    void onRemove() override;

private:
    void resolveGeometry();
    void recordStaticTerrain(QPainter &canvas) const;
    void drawCliffFaces(QPainter &canvas) const;
    void drawTerraces(QPainter &canvas) const;
    void drawTrails(QPainter &canvas) const;
    void drawGroundDetails(QPainter &canvas) const;
    void recordFoam(QPainter &canvas) const;

    ScenePictureCache _static;
    ScenePictureCache _foam;
    SceneLayerRaster _staticRaster;
    SceneLayerRaster _foamRaster;
    SceneRasterPlacement _foamPlacement;
    std::optional<QSizeF> _size;
    std::int64_t _seed = 0;
    std::unique_ptr<SceneTerrainGeometry> _terrain;
};
