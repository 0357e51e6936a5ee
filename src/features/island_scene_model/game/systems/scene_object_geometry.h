#pragma once

// The screen rectangle an object occupies: its drawing rectangle (anchored at (0.5, 0.72) of its
// size on its scene position) rotated about the anchor, as an axis-aligned box. Hit testing,
// walkability, the selection outline and the layers all rest on these rectangles.

#include "features/island_scene_model/game/systems/scene_coordinate_mapper.h"
#include "features/island_scene_model/game/systems/scene_hit_target.h"
#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QRectF>
#include <QSizeF>

#include <optional>

[[nodiscard]] QRectF sceneAnchoredObjectBounds(const SceneCoordinateMapper &mapper, const QSizeF &objectSize,
                                               double rotationDegrees, double x, double y);

class SceneTargetBoundsResolver final {
public:
    SceneTargetBoundsResolver(const IslandSceneViewModel &model, const SceneCoordinateMapper &mapper)
        : _model(model)
        , _mapper(mapper)
    {
    }

    // The bounds of the first item of the target's kind with its id; none when there is none.
    [[nodiscard]] std::optional<QRectF> resolve(const std::optional<SceneHitTarget> &target) const;
    // Scene position of that item.
    [[nodiscard]] std::optional<IslandSceneGridPoint> positionOf(const SceneHitTarget &target) const;

    [[nodiscard]] QRectF boundsForBuilding(const IslandSceneBuilding &item) const;
    [[nodiscard]] QRectF boundsForDecoration(const IslandSceneDecoration &item) const;
    [[nodiscard]] QRectF boundsForFurniture(const IslandSceneFurniture &item) const;
    [[nodiscard]] QRectF boundsForVoiceRoom(const IslandSceneVoiceRoom &item) const;

private:
    const IslandSceneViewModel &_model;
    const SceneCoordinateMapper &_mapper;
};
