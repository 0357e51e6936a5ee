/*
 * Turns the game's calls on its scene layers into entries in one shared log, and supplies the
 * harness and sample island that tests build on. A test sets up the harness's factory first and
 * then makes the game; layers created from it share the log. Renders, syncs and road invalidations
 * land there, while the game's callbacks raise counters in the harness.
 */
#include "scene_game_fixture.h"

#include <QPainter>

namespace {

class RecordingLayer final : public IslandSceneLayer {
public:
    RecordingLayer(VantrelIslandGame &game, IslandSceneLayerKind kind, std::shared_ptr<SceneLayerLog> log,
                   std::optional<async::SharedFuture<void>> pending, std::int64_t pictureBytes)
        : IslandSceneLayer(game, kind)
        , _log(std::move(log))
        , _pending(std::move(pending))
    {
        // A size above zero is reported for whatever picture the registry measures, so a test can
        // steer the byte total without large drawings. Zero leaves measure and cache unset, and
        // render then only logs.
        if (pictureBytes > 0) {
            game.pictureRegistry().setPictureMeasure([pictureBytes](const QPicture &) { return pictureBytes; });
            _cache = std::make_unique<ScenePictureCache>(game.pictureRegistry());
        }
    }

    void syncFromViewModel() override { ++_log->objectSyncs; }
    void invalidateLayout() override { ++_log->roadInvalidations; }

protected:
    QCoro::Task<void> onLoad() override
    {
        // The load suspends here until the test settles the promise; without one the coroutine
        // runs straight to its end.
        if (_pending) {
            co_await *_pending;
        }
    }

    void render(QPainter &canvas) override
    {
        _log->rendered.append(QString::fromLatin1(islandSceneLayerName(kind())));
        _log->transforms[kind()] = canvas.worldTransform();
        if (_cache) {
            // The key stays 1, so the first render records the point and later ones replay it.
            _cache->paint(canvas, 1, [](QPainter &p) { p.drawPoint(1, 1); });
        }
    }

private:
    std::shared_ptr<SceneLayerLog> _log;
    std::optional<async::SharedFuture<void>> _pending;
    std::unique_ptr<ScenePictureCache> _cache;
};

} // namespace

std::unique_ptr<IslandSceneLayer> TestLayerFactory::createLayer(IslandSceneLayerKind kind, VantrelIslandGame &game,
                                                                const IslandSceneLayerInputs &inputs)
{
    log->created.append(QString::fromLatin1(islandSceneLayerName(kind)));
    // Only this kind's inputs are kept, so layers of other kinds cannot overwrite them.
    if (kind == IslandSceneLayerKind::manualObject) {
        log->inputs = inputs;
    }
    std::optional<async::SharedFuture<void>> pending;
    // Uses find because indexing the map would insert a promise that nobody settles. The lookup
    // happens at creation, so entries must be in place before the game makes its layers.
    if (const auto it = pendingLoads.find(kind); it != pendingLoads.end()) {
        pending = it->second.future();
    }
    return std::make_unique<RecordingLayer>(game, kind, log, pending, pictureBytes);
}

VantrelIslandGameCallbacks SceneGameHarness::callbacks()
{
    VantrelIslandGameCallbacks c;
    // The lambdas hold a bare pointer to the harness, which must therefore stay at its address and
    // outlive the game.
    c.onFollowUpFrameRequested = [this] { ++followUps; };
    c.onFrameRequested = [this] { ++frameRequests; };
    c.onLoaded = [this] { ++loaded; };
    c.onRuntimeActivity = [this] { ++activity; };
    c.onPictureBudgetExceeded = [this](const ScenePictureRegistry &) { ++budgetReports; };
    return c;
}

std::unique_ptr<VantrelIslandGame> SceneGameHarness::makeGame(IslandSceneViewModelPtr model,
                                                              QList<IslandSceneCharacter> characters)
{
    VantrelIslandGame::Options options;
    options.viewModel = std::move(model);
    options.scheduler = &scheduler;
    options.characters = std::move(characters);
    options.callbacks = callbacks();
    options.layers = layers;
    // A fixed noon keeps results from varying with the wall clock.
    options.localTime = [] { return QTime(12, 0); };
    return std::make_unique<VantrelIslandGame>(std::move(options));
}

IslandSceneViewModel sampleIsland(const QString &islandId)
{
    IslandSceneViewModel m;
    m.islandId = islandId;
    m.performanceMode = QStringLiteral("balanced");
    IslandSceneBuilding b;
    b.id = QStringLiteral("b1");
    b.type = QStringLiteral("CAMPFIRE");
    b.x = 0.3;
    b.y = 0.4;
    b.interaction = SceneInteraction{true, SceneInteractionAction::showInfo, QStringLiteral("篝火"), std::nullopt};
    m.buildings = {b};
    IslandSceneDecoration d;
    d.id = QStringLiteral("d1");
    d.type = QStringLiteral("LAMP");
    d.x = 0.6;
    d.y = 0.6;
    d.interaction = SceneInteraction{true, SceneInteractionAction::openPanel, QStringLiteral("留言"),
                                     SceneInteractionPanel::voiceBubbles};
    m.decorations = {d};
    IslandSceneVoiceRoom r;
    r.id = QStringLiteral("room-7");
    r.x = 0.7;
    r.y = 0.3;
    r.interaction = SceneInteraction{true, SceneInteractionAction::voiceRoom, QStringLiteral("进入语音房"), std::nullopt};
    m.voiceRooms = {r};
    return m;
}

IslandSceneViewModelPtr share(IslandSceneViewModel model)
{
    return std::make_shared<const IslandSceneViewModel>(std::move(model));
}
