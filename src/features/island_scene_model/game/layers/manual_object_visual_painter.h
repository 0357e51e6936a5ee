#pragma once

// ManualObjectVisualPainter: draws one placed object of the island with its procedural painter:
// placed on the canvas (at the drag preview's point when it is the live dragged object), rotated,
// and lifted with a glow and animated when it is emphasised (hovered). Holds no state.

#include "features/island_scene_model/game/systems/scene_sorting_system.h"
#include "features/island_scene_model/runtime/visuals/scene_object_paint_context.h"

#include <QPointF>
#include <QRectF>

class ManualSceneRenderData;
class QPainter;
class VantrelIslandGame;

class ManualObjectVisualPainter final {
public:
    explicit ManualObjectVisualPainter(VantrelIslandGame &game) : _game(game) {}

    void paint(QPainter &canvas, const SceneSortableObject &object, const ManualSceneRenderData &data, bool live,
               bool interactionEmphasis = false) const;

    // Where the object stands on the canvas, and what its painter is told.
    [[nodiscard]] QPointF objectCenter(const SceneSortableObject &object, double x, double y, bool live) const;
    [[nodiscard]] SceneObjectPaintContext paintContext(const SceneSortableObject &object, bool emphasised,
                                                       std::int64_t participants, bool hasPassword) const;

private:
    VantrelIslandGame &_game;
};
