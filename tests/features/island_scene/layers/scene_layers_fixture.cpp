/*
 * Builds small island scenes and runs them in a game without a window, with virtual scheduling and
 * a settable time of day. A test shares a model, has the harness make a game with a chosen set of
 * painted kinds, shows it once and then steps frames by hand. The layer factory passes the chosen
 * kinds on to the real painted factory and gives the others an empty base layer. The game keeps
 * pointers into the harness, so the harness has to outlive it.
 */
#include "scene_layers_fixture.h"

#include "features/island_scene_model/data/scene_bundle_data_decoder.h"
#include "features/island_scene_model/render/island_scene_render_mapper.h"
#include "features/island_scene_model/data/scene_bundle_dto.h"
#include "shared/json/json_parse.h"

#include "support/test_paths.h"

#include <QFile>

std::unique_ptr<IslandSceneLayer> SelectedLayerFactory::createLayer(IslandSceneLayerKind kind, VantrelIslandGame &game,
                                                                    const IslandSceneLayerInputs &inputs)
{
    // Kinds outside the set still get a layer, a plain base one that knows its kind, so the game
    // is composed of the same kinds in each test and only the painting differs.
    if (_painted.contains(kind)) {
        return IslandSceneLayerFactory::painted()->createLayer(kind, game, inputs);
    }
    return std::make_unique<IslandSceneLayer>(game, kind);
}

std::set<IslandSceneLayerKind> allPaintedKinds()
{
    using K = IslandSceneLayerKind;
    return {K::water,       K::shoreWater, K::waterWave, K::terrain, K::buildingRoad,   K::manualObject,
            K::character,   K::aiScenery,  K::weather,   K::lightingOverlay};
}

std::set<IslandSceneLayerKind> allKinds()
{
    std::set<IslandSceneLayerKind> kinds = allPaintedKinds();
    kinds.insert(IslandSceneLayerKind::interaction);
    return kinds;
}

IslandSceneViewModel campfireIsland(const QString &weather)
{
    IslandSceneViewModel model = smallIsland();
    model.weather = weather;
    // Changes the type only: b1 keeps its id and place, so tests can hover it as on the small
    // island.
    model.buildings[0].type = QStringLiteral("CAMPFIRE");
    return model;
}

std::unique_ptr<VantrelIslandGame> SceneLayersHarness::makeGame(IslandSceneViewModelPtr model,
                                                                std::set<IslandSceneLayerKind> painted,
                                                                QList<IslandSceneCharacter> characters,
                                                                std::shared_ptr<SceneAvatarImageSource> avatars)
{
    VantrelIslandGame::Options options;
    options.viewModel = std::move(model);
    // Passed by address, and the callback below captures this; moving or destroying the harness
    // while the game lives would break both.
    options.scheduler = &scheduler;
    options.avatarImages = std::move(avatars);
    options.characters = std::move(characters);
    options.layers = std::make_shared<SelectedLayerFactory>(std::move(painted));
    options.callbacks.onFollowUpFrameRequested = [this] { ++followUps; };
    // Captures the shared pointer and reads the time at each call. A test changes the time by
    // assigning through *localTime; pointing localTime at another object would leave the game on
    // the old one.
    options.localTime = [time = localTime] { return *time; };
    return std::make_unique<VantrelIslandGame>(std::move(options));
}

const QImage &SceneLayersHarness::show(VantrelIslandGame &game)
{
    // The surface comes first, then the work queued by attaching, and only then a frame of zero
    // length, which paints without moving the clock on.
    surface.attach(game);
    scheduler.runMicrotasks();
    return frame(game, 0);
}

const QImage &SceneLayersHarness::frame(VantrelIslandGame &game, double dt)
{
    game.stepScheduledFrame(dt);
    return surface.lastFrame();
}

IslandSceneViewModelPtr sampleServiceIsland()
{
    QFile file(vantrel::test::sourcePath(QStringLiteral("tests/service/worlds/sample_scene_bundle.json")));
    if (!file.open(QIODevice::ReadOnly)) {
        // An unreadable file gives null and no test failure here, so callers have to assert on the
        // result.
        return nullptr;
    }
    const SceneBundle bundle = decodeSceneBundleData(parseJson(file.readAll().toStdString())).toDomain();
    return mapSceneBundleToViewModel(bundle, nullptr, nullptr, nullptr);
}

IslandSceneViewModel smallIsland(const QString &islandId)
{
    IslandSceneViewModel m;
    m.islandId = islandId;
    m.sceneVersion = 3;
    m.performanceMode = QStringLiteral("balanced");
    const auto info = [](const char *label) {
        return SceneInteraction{true, SceneInteractionAction::showInfo, QString::fromUtf8(label), std::nullopt};
    };
    IslandSceneBuilding b1;
    b1.id = QStringLiteral("b1");
    b1.type = QStringLiteral("CAFE");
    b1.x = 0.25;
    b1.y = 0.35;
    b1.interaction = info("咖啡馆");
    // Copied from b1, so b2 also carries its interaction and label; only id, type and position are
    // set anew.
    IslandSceneBuilding b2 = b1;
    b2.id = QStringLiteral("b2");
    b2.type = QStringLiteral("HOUSE");
    b2.x = 0.75;
    b2.y = 0.4;
    m.buildings = {b1, b2};
    IslandSceneDecoration d;
    d.id = QStringLiteral("d1");
    d.type = QStringLiteral("TREE");
    d.x = 0.5;
    d.y = 0.6;
    d.interaction = info("树");
    m.decorations = {d};
    IslandSceneVoiceRoom r;
    r.id = QStringLiteral("room-1");
    r.assetKey = QStringLiteral("cozy");
    r.x = 0.55;
    r.y = 0.25;
    r.interaction = SceneInteraction{true, SceneInteractionAction::voiceRoom, QStringLiteral("进入"), std::nullopt};
    m.voiceRooms = {r};
    return m;
}

IslandSceneViewModelPtr share(IslandSceneViewModel model)
{
    // The shared model is const: to change a running scene, a test edits a copy, shares that and
    // passes it to updateScene.
    return std::make_shared<const IslandSceneViewModel>(std::move(model));
}

IslandSceneCharacter member(const QString &userId, const QString &name, double x, double y)
{
    IslandSceneCharacter c;
    c.userId = userId;
    c.displayName = name;
    c.position = IslandSceneGridPoint{x, y};
    return c;
}
