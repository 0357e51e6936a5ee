#pragma once

// A game over test layers on a headless surface: the layers record what the game does to them
// (creation order, renders with their transform, view-model syncs, road invalidations), may hold
// a picture cache, and may keep their load pending until the test releases it.

#include "base/async/shared_future.h"
#include "base/async/virtual_scheduler.h"
#include "features/island_scene_model/game/engine/headless_scene_surface.h"
#include "features/island_scene_model/game/vantrel_island_game.h"

#include <QStringList>
#include <QTransform>

#include <map>
#include <memory>

struct SceneLayerLog {
    QStringList created;
    QStringList rendered;
    std::map<IslandSceneLayerKind, QTransform> transforms;
    int objectSyncs = 0;
    int roadInvalidations = 0;
    IslandSceneLayerInputs inputs;
};

class TestLayerFactory final : public IslandSceneLayerFactory {
public:
    explicit TestLayerFactory(std::shared_ptr<SceneLayerLog> log) : log(std::move(log)) {}

    std::unique_ptr<IslandSceneLayer> createLayer(IslandSceneLayerKind kind, VantrelIslandGame &game,
                                                  const IslandSceneLayerInputs &inputs) override;

    std::shared_ptr<SceneLayerLog> log;
    // Layers of these kinds keep their load pending until the promise settles.
    std::map<IslandSceneLayerKind, async::SharedPromise<void>> pendingLoads;
    // Every created layer records one picture of this many bytes per frame key (none when 0).
    std::int64_t pictureBytes = 0;
};

struct SceneGameHarness {
    async::VirtualScheduler scheduler;
    std::shared_ptr<SceneLayerLog> log = std::make_shared<SceneLayerLog>();
    std::shared_ptr<TestLayerFactory> layers = std::make_shared<TestLayerFactory>(log);
    HeadlessSceneSurface surface{QSizeF(1280, 800)};
    int followUps = 0, frameRequests = 0, loaded = 0, activity = 0, budgetReports = 0;

    VantrelIslandGameCallbacks callbacks();
    std::unique_ptr<VantrelIslandGame> makeGame(IslandSceneViewModelPtr model, QList<IslandSceneCharacter> characters = {});
};

// One island with a building, a decoration and a voice room; each object interactive.
[[nodiscard]] IslandSceneViewModel sampleIsland(const QString &islandId = QStringLiteral("isl-1"));
[[nodiscard]] IslandSceneViewModelPtr share(IslandSceneViewModel model);
