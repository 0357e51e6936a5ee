#pragma once

// The drawing routines of the archipelago map, stateless and deterministic: the faceted sea, one
// island's miniature (terrain, roads, objects, markers, notes), the lines between islands, the
// background vector pass, the travel sea and the capture of a miniature into a bitmap. All
// randomness is a pure hash of coordinates, so the same map always paints the same pixels.

#include "features/island_map/domain/island_map.h"
#include "features/island_map/layout/island_map_layout.h"
#include "shared/scene/scene_visual_palette.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QTransform>

#include <array>
#include <functional>
#include <utility>

class QPainter;

// What the painters read of the landmark thumbnails: their dimensions and decoded bitmaps.
struct IslandMapThumbnails final {
    IslandMapThumbnailDimensionsLookup dimensions;
    std::function<QImage(const QString &)> bitmap; // a null image when there is none
    quint64 revision = 0;                          // raised whenever a bitmap arrives or all go
};

[[nodiscard]] QColor islandMapColor(SceneColor colour, double alpha = 1.0);
[[nodiscard]] std::pair<double, double> islandMapSeaRandom(double x, double y);

// One sea face: a triangle in canvas coordinates and its colour.
using IslandMapSeaFace = std::function<void(const std::array<QPointF, 3> &, const QColor &)>;
void forIslandMapSeaFace(QSizeF canvasSize, const SceneVisualPalette &palette, const QRectF &visible,
                         const IslandMapSeaFace &face);
void paintIslandMapSea(QPainter &painter, QSizeF canvasSize, const SceneVisualPalette &palette, const QRectF &visible);

[[nodiscard]] SceneVisualPalette islandMapMiniaturePalette(const IslandMapVisual *visual);
[[nodiscard]] SceneColor islandMapMaterialColor(int material, const IslandMapVisual &visual,
                                                const SceneVisualPalette &palette);
void paintIslandMapTerrain(QPainter &painter, const IslandMapMiniatureSpace &space, const IslandMapVisual &visual,
                           const SceneVisualPalette &palette, bool glow, int fogBasisPoints, int lightBasisPoints);
void paintIslandMapObjects(QPainter &painter, const IslandMapMiniatureSpace &space, const IslandMapVisual &visual,
                           const SceneVisualPalette &palette, const IslandMapThumbnails &thumbnails);
void paintIslandMapObjectMarker(QPainter &painter, QPointF anchor, const IslandMapObject &object,
                                const SceneVisualPalette &palette, const std::optional<IslandMapAppearance> &appearance,
                                double size);
void paintIslandMiniature(QPainter &painter, QSizeF area, const IslandMapNode &node, const SceneVisualPalette &mapPalette,
                          const IslandMapThumbnails &thumbnails, bool live, bool notes);
void drawIslandMapDashedLine(QPainter &painter, QPointF from, QPointF to);

// The inputs of the map background: sea, lines and every island not painted live by its button.
struct IslandMapBackgroundInputs final {
    SceneVisualPalette palette;
    const QList<IslandMapNode> *nodes = nullptr;
    const QList<IslandMapEdge> *edges = nullptr;
    const IslandMapLayout *layout = nullptr;
    QSet<QString> liveIslandIds;
    bool notes = true;
    IslandMapThumbnails thumbnails;
};
void paintIslandMapVectors(QPainter &painter, const IslandMapBackgroundInputs &inputs, QSizeF canvasSize,
                           const QRectF &visible);

// Paints the sea of the final travel zoom behind the captured picture: (painter, size, opacity).
[[nodiscard]] std::function<void(QPainter &, const QSizeF &, double)>
islandMapTravelSeaPainter(QSizeF viewportSize, QSizeF canvasSize, const QTransform &transform,
                          const SceneVisualPalette &palette);

// The node's miniature rasterized at 768 x 468; a null image for a node without a ready visual.
[[nodiscard]] QImage captureIslandMapTravelVisual(const IslandMapNode &node, const SceneVisualPalette &mapPalette,
                                                  const IslandMapThumbnails &thumbnails);

class IslandTravelVisual;
// The captured destination over the travel sea, scaled from the visual's viewport to `size`.
void paintIslandTravelVisual(QPainter &painter, const IslandTravelVisual &visual, QSizeF size, double opacity);
