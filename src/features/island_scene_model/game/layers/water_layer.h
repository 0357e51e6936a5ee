#pragma once

// The sea around the island, below everything else, in three layers:
//   WaterLayer (0): deep water with two broad tonal bands, and two drifting meshes of
//     translucent triangles;
//   ShoreWaterLayer (5): the shallow rings that hug the shoreline;
//   WaterWaveLayer (6): short wave strokes swaying sideways (optional detail).
// Everything is recorded once per canvas size, island and palette and replayed; motion only
// translates the canvas before a replay.

#include "features/island_scene_model/game/layers/scene_layer.h"
#include "features/island_scene_model/game/layers/scene_layer_raster.h"
#include "features/island_scene_model/game/systems/scene_picture_cache.h"
#include "features/island_scene_model/runtime/visuals/scene_terrain_geometry.h"

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QSizeF>

#include <array>

#include <cstdint>
#include <memory>
#include <optional>

class WaterLayer final : public IslandSceneLayer {
public:
    explicit WaterLayer(VantrelIslandGame &game);
    [[nodiscard]] bool drawsThroughRasters() const override { return true; }
    [[nodiscard]] bool laysOnlyRasters() const override { return true; }

    // The drift of mesh pass 0 or 1 at scene time t; zero without motion.
    [[nodiscard]] static QPointF drift(int pass, double t, bool motionAllowed);
    // 8 x 12 cells below 600 px of width, 10 x 16 from 600 px.
    [[nodiscard]] static std::pair<int, int> meshGrid(double width);
    [[nodiscard]] int meshTriangleCount() const { return int(_triangles.size()); }
    [[nodiscard]] const QList<QPainterPath> meshPaths() const;
    [[nodiscard]] bool drawsAlikeAt(double sceneClock) const override;
    // The sea's base is drawn first over the whole canvas, opaque: over the background in the
    // colour it was recorded with when rasterised, in its own deep water when replayed. It
    // covers the canvas unless it is panned or zoomed away from it, or its water is translucent.
    [[nodiscard]] bool coversCanvasOpaquely() const override;

protected:
    void render(QPainter &canvas) override;
    void onRemove() override;

private:
    struct Triangle {
        int colorIndex = 0;
        QPainterPath path;
    };

    void ensureMesh(const QSizeF &size);
    void recordMesh(QPainter &canvas, int pass) const;
    void drawTonalBands(QPainter &canvas, const QSizeF &size) const;

    ScenePictureCache _base;
    ScenePictureCache _meshPass0;
    ScenePictureCache _meshPass1;
    SceneLayerRaster _baseRaster;
    QColor _baseBackdrop; // the background when the sea's picture was recorded
    SceneLayerRaster _meshRaster0;
    SceneLayerRaster _meshRaster1;
    std::array<SceneRasterPlacement, 2> _meshPlacements;
    std::optional<QSizeF> _meshSize;
    std::int64_t _meshSeed = 0;
    QList<Triangle> _triangles;
};

class ShoreWaterLayer final : public IslandSceneLayer {
public:
    [[nodiscard]] bool drawsAlikeAt(double) const override { return true; }
    explicit ShoreWaterLayer(VantrelIslandGame &game);
    [[nodiscard]] bool drawsThroughRasters() const override { return true; }
    [[nodiscard]] bool laysOnlyRasters() const override { return true; }

protected:
    void render(QPainter &canvas) override;
    void onRemove() override;

private:
    ScenePictureCache _cache;
    SceneLayerRaster _raster;
    std::optional<QSizeF> _size;
    std::int64_t _seed = 0;
    std::unique_ptr<SceneTerrainGeometry> _terrain;
};

class WaterWaveLayer final : public IslandSceneLayer {
public:
    struct Wave {
        QPainterPath path;
        double alpha = 0;
        double width = 0;
    };

    explicit WaterWaveLayer(VantrelIslandGame &game);
    [[nodiscard]] bool drawsThroughRasters() const override { return true; }
    [[nodiscard]] bool laysOnlyRasters() const override { return true; }

    // 10 waves below 600 px of width, 18 from 600 px.
    [[nodiscard]] static int waveCount(double width);
    [[nodiscard]] static double swayAt(double t, bool motionAllowed);
    [[nodiscard]] const QList<Wave> &waves() const { return _waves; }
    [[nodiscard]] bool drawsAlikeAt(double sceneClock) const override;

protected:
    void render(QPainter &canvas) override;
    void onRemove() override;

private:
    void ensureWaves(const QSizeF &size);
    [[nodiscard]] Wave waterWave(int i, int count, const QSizeF &size) const;

    ScenePictureCache _cache;
    SceneLayerRaster _raster;
    SceneRasterPlacement _placement;
    bool _drawn = false;
    std::optional<QSizeF> _size;
    std::int64_t _seed = 0;
    QList<Wave> _waves;
};
