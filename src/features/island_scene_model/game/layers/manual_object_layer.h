#pragma once

// ManualObjectLayer (priority 20): the placed objects of the island (buildings, decorations,
// furniture, voice rooms) in depth order. Everything that stands still is one recorded picture;
// the dragged object and the hovered object are drawn live over it on every frame, so dragging
// and the scene clock never re-record the picture.

#include "features/island_scene_model/game/layers/manual_object_visual_painter.h"
#include "features/island_scene_model/game/layers/scene_layer_factory.h"
#include "features/island_scene_model/game/layers/scene_layer_raster.h"
#include "features/island_scene_model/game/systems/scene_picture_cache.h"

#include <QString>

#include <optional>

class ManualObjectLayer final : public IslandSceneLayer {
public:
    ManualObjectLayer(VantrelIslandGame &game, const IslandSceneLayerInputs &inputs);
    [[nodiscard]] bool drawsThroughRasters() const override { return true; }
    // The dragged and the hovered object are drawn over the raster, straight onto the canvas.
    [[nodiscard]] bool laysOnlyRasters() const override;

    // A scene change: asks the game for one more frame (nothing once removed).
    void syncFromViewModel() override;
    // The object the preview shows is drawn live at its preview point; none ends that.
    void applyDragPreview(const std::optional<SceneObjectDragPreview> &preview) override;
    [[nodiscard]] const std::optional<QString> &dragKey() const { return _dragKey; }

    [[nodiscard]] const ManualObjectVisualPainter &painter() const { return _painter; }
    [[nodiscard]] bool isRemoved() const { return _removed; }
    // A hovered object is drawn animated, on the scene clock.
    [[nodiscard]] bool drawsAlikeAt(double sceneClock) const override;

protected:
    void render(QPainter &canvas) override;
    void onRemove() override;

private:
    std::function<ManualSceneRenderDataPtr()> _renderData;
    std::function<std::size_t()> _objectStateKey;
    std::function<void()> _requestFollowUpFrame;
    ManualObjectVisualPainter _painter;
    ScenePictureCache _cache;
    SceneLayerRaster _raster;
    std::optional<QString> _dragKey;
    bool _removed = false;
};
