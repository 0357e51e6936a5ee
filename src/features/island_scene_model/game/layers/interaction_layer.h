#pragma once

// InteractionLayer (priority 60, above every other layer): what the game shows back of the
// user's interaction. Once loaded it holds the selection outline as its one child; it follows the
// presentation transform like the objects it outlines.

#include "features/island_scene_model/game/layers/scene_layer.h"

class SelectionOutlineComponent;

class InteractionLayer final : public IslandSceneLayer {
public:
    [[nodiscard]] bool drawsAlikeAt(double) const override { return true; }
    // Without an outline to draw the layer draws nothing, and the washes below it stay queued
    // for the view's wash above it.
    [[nodiscard]] bool flushesQueuedWashesItself() const override;
    explicit InteractionLayer(VantrelIslandGame &game);

    // Present once the layer has loaded.
    [[nodiscard]] SelectionOutlineComponent *selectionOutline() const { return _outline; }

protected:
    QCoro::Task<void> onLoad() override;

private:
    SelectionOutlineComponent *_outline = nullptr;
};
