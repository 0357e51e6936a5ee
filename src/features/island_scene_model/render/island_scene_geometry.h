#pragma once

// Where the island sits on a canvas, and the mapping between normalised scene points and canvas
// positions. The grid square spans 84 % of the island's width and 68 % of its height around the
// island centre; points outside 0..1 are pinned to its edge.
//
//   const IslandSceneMetrics metrics = islandSceneMetricsForSize({1280, 800}); // width 864
//   const QPointF p = islandSceneOffset(metrics, 0.5, 0.5);                    // the centre

#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

struct IslandSceneMetrics final {
    QPointF center;
    double width = 0;
    double height = 0;
};

[[nodiscard]] IslandSceneMetrics islandSceneMetricsForSize(const QSizeF &size);
[[nodiscard]] QPointF islandSceneOffset(const IslandSceneMetrics &metrics, double x, double y);
[[nodiscard]] IslandSceneGridPoint islandSceneGridPointFromLocal(const IslandSceneMetrics &metrics,
                                                                 const QPointF &position);

// Pan and zoom of the whole scene (local zoom and the departure towards the map).
struct ScenePresentationTransform final {
    QPointF offset;
    double scale = 1.0;
    double transitionScale = 1.0;

    [[nodiscard]] double zoom() const { return scale * transitionScale; }

    [[nodiscard]] QPointF project(const QPointF &point, const QSizeF &size) const;
    [[nodiscard]] QPointF unproject(const QPointF &point, const QSizeF &size) const;
    [[nodiscard]] QRectF projectBounds(const QRectF &rect, const QSizeF &size) const;

    // unproject for picking: the transform clamped as the game draws it (scale 1.0..1.35,
    // transition scale 0.26..1.0); none for a non-finite point or offset, or a zoom that is not
    // a positive finite number.
    [[nodiscard]] std::optional<QPointF> unprojectForPicking(const QPointF &point, const QSizeF &size) const;
    // Scale clamped to 1.0..1.35 and transition scale to 0.26..1.0, as the game draws.
    [[nodiscard]] ScenePresentationTransform clampedForDrawing() const;

    // By value; a NaN equals nothing.
    friend bool operator==(const ScenePresentationTransform &a, const ScenePresentationTransform &b)
    {
        return a.offset.x() == b.offset.x() && a.offset.y() == b.offset.y() && a.scale == b.scale
               && a.transitionScale == b.transitionScale;
    }
};

[[nodiscard]] size_t qHash(const ScenePresentationTransform &transform, size_t seed = 0);
