#pragma once

// SceneTerrainGeometry: the vector shapes of the low-poly island for one canvas placement and
// terrain seed: the shore outline, the grass plateau and the inner plateau (rings of as many
// points as the seed's shoreline), 24 shaded grass facets, 8 beach facets, two raised terraces,
// two footpaths and five detail stones. Pure geometry, no colours; built once per (canvas size,
// seed) and never changed, so layers cache it and paint it with the palette of the moment.
//
//   const SceneTerrainGeometry terrain(metrics.center, metrics.islandWidth, metrics.islandHeight, seed);
//   canvas.fillPath(terrain.shorePath(), sand);
//   for (const SceneTerrainFacet &facet : terrain.facets()) { ... polygonPath(facet.points) ... }
//   canvas.strokePath(terrain.expandedShallowPath(1.2), shallowsPen);

#include "features/island_scene_model/runtime/visuals/scene_terrain_seed.h"

#include <QList>
#include <QPainterPath>
#include <QPointF>

struct SceneTerrainFacet final {
    QList<QPointF> points; // 3 or 4 points of a closed polygon
    int index = 0;         // the terrain layer derives the facet's light or shade from it
};

struct SceneTerrainStone final {
    QPointF position;
    double radius = 0; // 2.4 + 0.6 k for k = 0..3
    int variant = 0;   // 0, 1 or 2
};

class SceneTerrainGeometry final {
public:
    // center and the island's width and height in canvas pixels (the island metrics of a canvas
    // size).
    SceneTerrainGeometry(QPointF center, double islandWidth, double islandHeight, const SceneTerrainSeed &seed);

    [[nodiscard]] QPointF center() const { return _center; }
    [[nodiscard]] double width() const { return _width; }
    [[nodiscard]] const QList<QPointF> &shoreRing() const { return _shoreRing; }
    [[nodiscard]] const QList<QPointF> &grassRing() const { return _grassRing; }
    [[nodiscard]] const QList<QPointF> &innerRing() const { return _innerRing; }
    [[nodiscard]] const QPainterPath &shorePath() const { return _shorePath; }
    [[nodiscard]] const QPainterPath &grassPath() const { return _grassPath; }
    [[nodiscard]] const QPainterPath &innerPath() const { return _innerPath; }
    // Ordered 0, 8, 16, 1, 9, 17, ... 7, 15, 23.
    [[nodiscard]] const QList<SceneTerrainFacet> &facets() const { return _facets; }
    [[nodiscard]] const QList<SceneTerrainFacet> &beachFacets() const { return _beachFacets; }
    [[nodiscard]] const QList<QPainterPath> &terracePaths() const { return _terracePaths; }
    [[nodiscard]] const QList<QPainterPath> &trailPaths() const { return _trailPaths; }
    [[nodiscard]] const QList<SceneTerrainStone> &detailStones() const { return _detailStones; }

    // The shore ring scaled about the centre by factor, closed; factor 1 gives shorePath.
    [[nodiscard]] QPainterPath expandedShallowPath(double factor) const;

private:
    QPointF _center;
    double _width;
    QList<QPointF> _shoreRing;
    QList<QPointF> _grassRing;
    QList<QPointF> _innerRing;
    QPainterPath _shorePath;
    QPainterPath _grassPath;
    QPainterPath _innerPath;
    QList<SceneTerrainFacet> _facets;
    QList<SceneTerrainFacet> _beachFacets;
    QList<QPainterPath> _terracePaths;
    QList<QPainterPath> _trailPaths;
    QList<SceneTerrainStone> _detailStones;
};
