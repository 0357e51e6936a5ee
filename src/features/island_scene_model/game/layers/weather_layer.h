#pragma once

// WeatherLayer (priority 40): falling rain when the island's weather says "rain", and a haze
// veil from its fog. Drawn directly every frame (26 lines at most); the veil is queued with the
// light's washes and laid with them in one fill.

#include "features/island_scene_model/game/layers/scene_layer.h"

class WeatherLayer final : public IslandSceneLayer {
public:
    explicit WeatherLayer(VantrelIslandGame &game) : IslandSceneLayer(game, IslandSceneLayerKind::weather) {}

    static constexpr int rainDrops = 26;

    [[nodiscard]] static bool hasRain(const QString &weather);
    // 0.18 for a foggy weather text plus up to 0.22 from the fog basis points, at most 0.28.
    [[nodiscard]] static double fogAlpha(const QString &weather, int fogBasisPoints);
    // The top end of rain drop i at scene time t.
    [[nodiscard]] static QPointF rainDrop(int i, const QSizeF &size, double t, bool motionAllowed);
    // Falling rain moves on every frame.
    [[nodiscard]] bool drawsAlikeAt(double sceneClock) const override;
    // Lays the queue before its rain; its haze only joins it.
    [[nodiscard]] bool flushesQueuedWashesItself() const override { return true; }

protected:
    void render(QPainter &canvas) override;
};
