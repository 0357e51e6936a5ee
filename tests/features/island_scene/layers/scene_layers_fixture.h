#pragma once

// A game over the painted layers on a headless 1280 x 800 surface. A layer set picks which kinds
// are painted (the others draw nothing), so that a test can count what one layer records, or
// compare a frame with and without a layer.

#include "base/async/virtual_scheduler.h"
#include "features/island_scene_model/game/engine/headless_scene_surface.h"
#include "features/island_scene_model/game/vantrel_island_game.h"

#include <QImage>
#include <QTime>

#include <memory>
#include <set>

class SelectedLayerFactory final : public IslandSceneLayerFactory {
public:
    explicit SelectedLayerFactory(std::set<IslandSceneLayerKind> painted) : _painted(std::move(painted)) {}
    std::unique_ptr<IslandSceneLayer> createLayer(IslandSceneLayerKind kind, VantrelIslandGame &game,
                                                  const IslandSceneLayerInputs &inputs) override;

private:
    std::set<IslandSceneLayerKind> _painted;
};

// Every kind but the interaction overlay.
[[nodiscard]] std::set<IslandSceneLayerKind> allPaintedKinds();
// Every kind, the interaction overlay too.
[[nodiscard]] std::set<IslandSceneLayerKind> allKinds();

struct SceneLayersHarness {
    async::VirtualScheduler scheduler;
    HeadlessSceneSurface surface{QSizeF(1280, 800)};
    std::shared_ptr<QTime> localTime = std::make_shared<QTime>(12, 0);
    int followUps = 0;

    std::unique_ptr<VantrelIslandGame> makeGame(IslandSceneViewModelPtr model, std::set<IslandSceneLayerKind> painted,
                                                QList<IslandSceneCharacter> characters = {},
                                                std::shared_ptr<SceneAvatarImageSource> avatars = {});
    // Attaches the game and paints one frame.
    const QImage &show(VantrelIslandGame &game);
    const QImage &frame(VantrelIslandGame &game, double dt = 1.0 / 60);
};

// The island the local service serves (tests/service/worlds/sample_scene_bundle.json) as a render model.
[[nodiscard]] IslandSceneViewModelPtr sampleServiceIsland();
// An island with a building, a decoration, a voice room and a second building, all interactive.
[[nodiscard]] IslandSceneViewModel smallIsland(const QString &islandId = QStringLiteral("isl-layers"));
// The small island with a campfire (drawn on the scene clock while hovered) for its first building.
[[nodiscard]] IslandSceneViewModel campfireIsland(const QString &weather = {});
[[nodiscard]] IslandSceneViewModelPtr share(IslandSceneViewModel model);
[[nodiscard]] IslandSceneCharacter member(const QString &userId, const QString &name, double x, double y);
