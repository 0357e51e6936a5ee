#pragma once

// LightingOverlayLayer (priority 50): the faint washes of the island's growth signature (in
// normal interaction only) and a darkening when the island's light is low, queued on the game's
// washes (laid with the weather's haze in one fill).

#include "features/island_scene_model/game/layers/scene_layer.h"

class LightingOverlayLayer final : public IslandSceneLayer {
public:
    [[nodiscard]] bool drawsAlikeAt(double) const override { return true; }
    [[nodiscard]] bool flushesQueuedWashesItself() const override { return true; }
    explicit LightingOverlayLayer(VantrelIslandGame &game)
        : IslandSceneLayer(game, IslandSceneLayerKind::lightingOverlay)
    {
    }

    // Up to 0.14 as the light basis points fall from 10000 to 0.
    [[nodiscard]] static double darknessAlpha(int lightBasisPoints);

protected:
    void render(QPainter &canvas) override;
};
