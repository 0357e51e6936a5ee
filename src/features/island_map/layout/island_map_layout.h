#pragma once

// The geometry under the archipelago map: where each island's node box stands on the canvas,
// the projection of an island's 64 x 64 scene grid into its miniature, the box an object takes
// in that grid, and the frame the travel zooms into. Pure functions, except the one-entry cache.

#include "features/island_map/domain/island_map.h"
#include "features/island_map/layout/island_map_thumbnail_key.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <memory>
#include <optional>
#include <utility>

namespace islandMapNode {
// Every island's node: 148 x 116, centred on its layout centre; the miniature takes the upper 90.
inline constexpr double width = 148;
inline constexpr double height = 116;
inline constexpr double miniatureHeight = 90;
[[nodiscard]] inline QPointF topLeft(QPointF centre)
{
    return centre - QPointF(width / 2, height / 2);
}
} // namespace islandMapNode

struct IslandMapLayout final {
    QSizeF canvasSize;
    // Island id -> centre of its node box, in placement order.
    QList<std::pair<QString, QPointF>> centers;

    [[nodiscard]] std::optional<QPointF> centerOf(const QString &islandId) const;
};

[[nodiscard]] IslandMapLayout buildIslandMapLayout(const IslandMap &map, QSizeF viewportSize);
[[nodiscard]] QList<QString> islandMapBreadthFirstOrder(const IslandMap &map);
// A 31-bit FNV-1a of the id's UTF-16 code units, as a number in [0, 1] (a little over 1 for "").
[[nodiscard]] double islandMapStableUnit(const QString &islandId);
// Decides whether a cached layout still holds: the viewport, the centre island, node ids and
// default flags, and the edges; names and visuals do not count.
[[nodiscard]] QString islandMapGeometryKey(const IslandMap &map, QSizeF viewportSize);

// Keeps the last layout and its geometry key; owned by the map page.
class IslandMapLayoutCache final {
public:
    [[nodiscard]] std::shared_ptr<const IslandMapLayout> resolve(const IslandMap &map, QSizeF viewportSize);
    void clear();

private:
    QString _key;
    std::shared_ptr<const IslandMapLayout> _layout;
};

// The uniform scale of a view transform.
[[nodiscard]] double islandMapMatrixScale(const QTransform &matrix);

// The projection of one island's grid into one miniature area, seen from 28 degrees above with the
// grid turned 45 degrees.
class IslandMapMiniatureSpace final {
public:
    static constexpr double gridDiagonal = 90.50966799187809; // 64 * sqrt(2)

    IslandMapMiniatureSpace(QSizeF area, const IslandMapVisual *visual, const IslandMapThumbnailDimensionsLookup &lookup);

    [[nodiscard]] static double sine();
    [[nodiscard]] static double cosine();
    [[nodiscard]] double unit() const { return _unit; }
    [[nodiscard]] QPointF origin() const { return _origin; }
    [[nodiscard]] QSizeF area() const { return _area; }
    [[nodiscard]] QPointF point(double x, double z, double elevation = 0) const;

private:
    QSizeF _area;
    double _unit = 0;
    QPointF _origin;
};

struct IslandMapObjectBox final {
    bool authored = false;
    double width = 0, depth = 0;
    double drawnWidth = 0, drawnDepth = 0;
    double height = 0;
};

// 64 for "NORMALIZED" visuals (positions in 0..1), 1 otherwise.
[[nodiscard]] double islandMapGridFactor(const IslandMapVisual &visual);
[[nodiscard]] IslandMapObjectBox islandMapObjectBox(const IslandMapObject &object, const IslandMapVisual &visual,
                                                   const std::optional<IslandMapThumbnailDimensions> &dimensions);
// Terrain elevation (height value / 2) of the cell under a grid point, clamped into the grid.
[[nodiscard]] double islandMapTerrainElevation(const IslandMapTerrain &terrain, double x, double z);
// The object's own elevation, else the terrain's under its centre, else 0.
[[nodiscard]] double islandMapObjectBaseElevation(const IslandMapObject &object, const IslandMapVisual &visual);

struct IslandMapTravelFrame final {
    QRectF frame; // inside the node's 148 x 90 miniature area
    double scale = 1;
};

// The rectangle of the island's content in its miniature and the scale at which it fills the
// viewport with a margin. The node must have a visual.
[[nodiscard]] IslandMapTravelFrame islandMapTravelFrame(const IslandMapNode &node, QSizeF viewportSize,
                                                        const IslandMapThumbnailDimensionsLookup &lookup);
