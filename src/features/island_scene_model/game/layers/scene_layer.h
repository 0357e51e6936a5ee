#pragma once

// IslandSceneLayer: one ordered layer of the island scene game. A layer that follows the
// presentation transform (pan and zoom about the canvas centre) is drawn with it when it hangs
// directly below the game; hit testing and picking undo the same transform.

#include "features/island_scene_model/game/engine/scene_component.h"
#include "features/island_scene_model/game/systems/scene_hit_target.h"

#include <optional>

class VantrelIslandGame;

enum class IslandSceneLayerKind {
    water,
    shoreWater,
    waterWave,
    terrain,
    buildingRoad,
    manualObject,
    character,
    aiScenery,
    weather,
    lightingOverlay,
    interaction,
};

// 0, 5, 6, 10, 15, 20, 25, 30, 40, 50, 60 in the order of the kinds.
[[nodiscard]] int islandSceneLayerPriority(IslandSceneLayerKind kind);
[[nodiscard]] const char *islandSceneLayerName(IslandSceneLayerKind kind);

class IslandSceneLayer : public SceneComponent {
public:
    IslandSceneLayer(VantrelIslandGame &game, IslandSceneLayerKind kind);

    [[nodiscard]] IslandSceneLayerKind kind() const { return _kind; }
    [[nodiscard]] VantrelIslandGame &game() const { return _game; }
    [[nodiscard]] virtual bool followsPresentationTransform() const { return true; }
    [[nodiscard]] bool appliesPresentationTransform() const;
    // It applies the presentation transform, and that transform pans or scales it now.
    [[nodiscard]] bool movedByPresentation() const;

    void renderTree(QPainter &canvas) override;

    // Draws its pictures through SceneLayerRaster: a probed frame (SceneRasterProbe) visits it.
    [[nodiscard]] virtual bool drawsThroughRasters() const { return false; }
    // This frame it draws nothing but its rasters (and washes): they are queued on the game's
    // blit queue with those of the layers around it and laid band by band (SceneBlitQueue).
    [[nodiscard]] virtual bool laysOnlyRasters() const { return false; }
    // Drawn again with nothing changed but the scene clock, now at `sceneClock`, the layer would
    // show the pixels of its last drawing, or its slow drift would still lie within a device
    // pixel of where it was drawn (SceneRasterPlacement): it needs no frame yet. Layers whose
    // drawing does not follow the clock say so without looking; a layer that does not know says
    // false.
    [[nodiscard]] virtual bool drawsAlikeAt(double sceneClock) const
    {
        (void)sceneClock;
        return false;
    }

    // Lays what the game's wash queue holds itself, before anything it draws other than washes
    // (a layer that only queues washes never does), so that consecutive washes merge into one
    // fill. Every other layer has the queue laid before it draws.
    [[nodiscard]] virtual bool flushesQueuedWashesItself() const { return false; }

    // Drawn first, it would cover the whole canvas with opaque pixels this frame: the game then
    // fills no background below it.
    [[nodiscard]] virtual bool coversCanvasOpaquely() const { return false; }

    // The manual object layer redraws from the current view model.
    virtual void syncFromViewModel() {}
    // The building road layer recomputes its roads.
    virtual void invalidateLayout() {}
    // The manual object layer draws the previewed object live, or no object once it is none.
    virtual void applyDragPreview(const std::optional<SceneObjectDragPreview> &) {}

private:
    // Renders the layer and its children in the presentation's pan and zoom when it follows them.
    void renderInPresentation(QPainter &canvas);

    VantrelIslandGame &_game;
    IslandSceneLayerKind _kind;
};
