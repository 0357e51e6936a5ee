/*
 * Drives a VantrelIslandGame through composition, frame stepping, presentation changes, the
 * picture budget, and the end of its runtime, then checks what it built, painted and reported.
 * Attaching the game to a surface starts the layer loads, and stepScheduledFrame advances it by
 * hand, so frame counts and clock values are exact. The log records which layers were created and
 * rendered, while counters such as loaded, followUps and budgetReports show which callbacks
 * reached the owner. A game moves to a new owner in a fixed order: detach, reactivate with new
 * callbacks, attach to the next surface. Disposal also needs the game to be detached first, and it
 * cannot be undone.
 */
#include "scene_game_fixture.h"

#include "shared/errors/state_error.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

namespace {

using Kind = IslandSceneLayerKind;

// Bottom to top: what comes later paints over what comes earlier. The list is compared whole, so a
// missing, extra or misplaced layer fails the test.
const QStringList paintOrder{QStringLiteral("WaterLayer"),     QStringLiteral("ShoreWaterLayer"),
                             QStringLiteral("WaterWaveLayer"), QStringLiteral("TerrainLayer"),
                             QStringLiteral("BuildingRoadLayer"), QStringLiteral("ManualObjectLayer"),
                             QStringLiteral("CharacterLayer"), QStringLiteral("AISceneryLayer"),
                             QStringLiteral("WeatherLayer"),   QStringLiteral("LightingOverlayLayer"),
                             QStringLiteral("InteractionLayer")};

class SceneGame : public testing::Test, protected SceneGameHarness {};

TEST_F(SceneGame, ComposesItsLayersAndPaintsThemInPriorityOrder)
{
    auto game = makeGame(share(sampleIsland()));
    surface.attach(*game);
    EXPECT_TRUE(game->compositionFinished());
    EXPECT_EQ(loaded, 1);
    // Creation order is not paint order. BuildingRoadLayer is created first but painted fifth, and
    // InteractionLayer is created fourth but painted last, so painting cannot simply follow the
    // order in which the layers were made.
    EXPECT_EQ(log->created.mid(0, 4), (QStringList{QStringLiteral("BuildingRoadLayer"), QStringLiteral("ManualObjectLayer"),
                                                   QStringLiteral("CharacterLayer"), QStringLiteral("InteractionLayer")}));
    // An explicit step still runs while the engine is paused. It is then the single frame behind
    // the exact values below: one painted frame and a scene clock of 1/60 s.
    game->pauseEngine();
    game->stepScheduledFrame(1.0 / 60);
    EXPECT_EQ(log->rendered, paintOrder);
    EXPECT_EQ(surface.paintedFrames(), 1);
    EXPECT_NEAR(game->sceneClock(), 1.0 / 60, 1e-12);
    EXPECT_EQ(activity, 2) << "one update and one render";
}

TEST_F(SceneGame, BasicLayersPaintTheIslandOnItsSea)
{
    VantrelIslandGame::Options options;
    options.viewModel = share(sampleIsland());
    // A fixed noon keeps the picture independent of the hour at which the test runs.
    options.localTime = [] { return QTime(12, 0); };
    VantrelIslandGame game(std::move(options));
    surface.attach(game);
    game.stepScheduledFrame(0.016);
    const QImage frame = surface.lastFrame();
    frame.save(vantrel::test::outputDir(QStringLiteral("scene_game_frames")) + QStringLiteral("/basic_island.png"));
    const SceneVisualPalette &palette = game.visualPalette();
    // The expected colour is rebuilt from red, green and blue alone, so an alpha value in the
    // palette plays no part in the comparison.
    EXPECT_EQ(frame.pixelColor(5, 5).rgb(), QColor(palette.sea.red(), palette.sea.green(), palette.sea.blue()).rgb());
    const QPoint centre = game.coordinateMapper()->metrics().center.toPoint();
    EXPECT_EQ(frame.pixelColor(centre).rgb(), QColor(palette.grass.red(), palette.grass.green(), palette.grass.blue()).rgb());
    EXPECT_EQ(game.pictureRegistry().pictureCount(), 2);
}

TEST_F(SceneGame, NeedsAViewModel)
{
    EXPECT_THROW(VantrelIslandGame(VantrelIslandGame::Options{}), StateError);
}

TEST_F(SceneGame, QuiescedBeforeItsLoadAddsNothing)
{
    auto game = makeGame(share(sampleIsland()));
    game->quiesceRuntime();
    // The load begins on attach, not in the constructor. A game quiesced before that point must
    // therefore create no layer and report no load.
    surface.attach(*game);
    EXPECT_TRUE(log->created.isEmpty());
    EXPECT_TRUE(game->children().empty());
    EXPECT_EQ(loaded, 0);
}

TEST_F(SceneGame, QuiescedWhileMainLayersLoadKeepsThemButGetsNoEffects)
{
    // An unresolved entry holds the terrain load open until resolve() is called. It has to be in
    // place before attach, which starts the loads.
    layers->pendingLoads[Kind::terrain] = {};
    auto game = makeGame(share(sampleIsland()));
    surface.attach(*game);
    EXPECT_TRUE(game->children().empty()) << "added together once all loads finish";
    game->quiesceRuntime();
    layers->pendingLoads[Kind::terrain].resolve();
    // Loads already under way are honoured: 8 of the 11 layers of a full composition arrive. The
    // weather layer is among those left out, so composition stays unfinished and the owner hears
    // of no load.
    EXPECT_EQ(game->children().size(), 8u);
    EXPECT_FALSE(game->layer(Kind::weather));
    EXPECT_FALSE(game->compositionFinished());
    EXPECT_EQ(loaded, 0);
}

TEST_F(SceneGame, DestroyedWhileALayerLoadsDropsTheLayersSafely)
{
    layers->pendingLoads[Kind::terrain] = {};
    layers->pictureBytes = 1;
    auto game = makeGame(share(sampleIsland()));
    surface.attach(*game);
    // The game goes while the terrain load is still suspended. Resolving it afterwards resumes
    // work whose game no longer exists, so that work must end without reaching back into it.
    game.reset();
    layers->pendingLoads[Kind::terrain].resolve(); // the layers go with the load, after their game
    EXPECT_EQ(loaded, 0);
}

TEST_F(SceneGame, PresentationScaleChoosesTheProfileAndTransformsFollowingLayers)
{
    auto game = makeGame(share(sampleIsland()));
    surface.attach(*game);
    // The local scale is the requested one held between 1.0 and 1.35: 1.4 becomes 1.35, 1.2 passes
    // unchanged and 0.5 becomes 1.0. A larger scale also moves the profile from standard through
    // detail to fine and raises the fine detail opacity from 0 through 0.62 to 1.
    struct Case {
        double scale;
        double local;
        IslandSceneRenderProfile profile;
        double opacity;
    };
    for (const Case &c : {Case{1.4, 1.35, IslandSceneRenderProfile::fine, 1.0},
                          Case{1.2, 1.2, IslandSceneRenderProfile::detail, 0.62},
                          Case{1.0, 1.0, IslandSceneRenderProfile::standard, 0.0},
                          Case{0.5, 1.0, IslandSceneRenderProfile::standard, 0.0}}) {
        game->updatePresentation({{}, c.scale, 1.0});
        EXPECT_EQ(game->localPresentationScale(), c.local);
        EXPECT_EQ(game->renderProfile(), c.profile) << c.scale;
        EXPECT_EQ(game->sceneFineDetailOpacity(), c.opacity);
    }

    game->updatePresentation({{}, 1.0, 1.0});
    // Layers receive their transform when a frame runs, so each presentation change needs a step
    // before the log is read.
    game->stepScheduledFrame(0.016);
    EXPECT_TRUE(log->transforms[Kind::terrain].isIdentity());

    game->updatePresentation({{}, 1.0, 0.5});
    game->stepScheduledFrame(0.016);
    // Scaling by 0.5 about (640, 400) maps a point p to c + 0.5 * (p - c): the origin lands on
    // (320, 200) and the centre stays put.
    const QTransform t = log->transforms[Kind::terrain];
    EXPECT_EQ(t.m11(), 0.5);
    EXPECT_EQ(t.m22(), 0.5);
    EXPECT_EQ(t.map(QPointF(640, 400)), QPointF(640, 400)) << "scaled about the canvas centre";
    // The transition scale has a floor: a requested 0.1 is stored as 0.26.
    game->updatePresentation({{}, 1.0, 0.1});
    EXPECT_EQ(game->presentation().transitionScale, 0.26);
}

TEST_F(SceneGame, ReportsThePictureBudgetOnceAndDropsOptionalDetail)
{
    layers->pictureBytes = 1024;
    auto game = makeGame(share(sampleIsland()));
    surface.attach(*game);
    // Two more pictures over the eleven layers' ones: 13 > 12.
    ScenePictureCache extraA(game->pictureRegistry());
    ScenePictureCache extraB(game->pictureRegistry(), /*optional=*/true);
    (void)extraA.resolve(1, [](QPainter &) {});
    (void)extraB.resolve(1, [](QPainter &) {});
    // The budget is enforced while a frame is stepped. Dropping the one optional picture brings 13
    // down to the limit of 12, and a follow-up frame is requested.
    game->stepScheduledFrame(0.016);
    EXPECT_EQ(game->pictureRegistry().pictureCount(), 12) << "the optional picture went";
    EXPECT_EQ(budgetReports, 1);
    EXPECT_EQ(followUps, 1);
    EXPECT_FALSE(game->pictureRegistry().optionalDetailsEnabled());
    (void)extraB.resolve(2, [](QPainter &) {});
    game->stepScheduledFrame(0.016);
    EXPECT_EQ(budgetReports, 1) << "once per game";
}

TEST_F(SceneGame, InteractiveTargetsAndGrowthTint)
{
    IslandSceneViewModel m = sampleIsland();
    // There are two ways to lose interactivity outside build mode: an open-panel action that has
    // no panel, and an interaction whose enabled flag is off. The untouched voice room serves as
    // the control.
    m.buildings[0].interaction = SceneInteraction{true, SceneInteractionAction::openPanel, QStringLiteral("x"), std::nullopt};
    m.decorations[0].interaction->enabled = false;
    auto game = makeGame(share(m));
    EXPECT_FALSE(game->isTargetInteractive(SceneObjectKind::building, QStringLiteral("b1"))) << "open-panel without panel";
    EXPECT_FALSE(game->isTargetInteractive(SceneObjectKind::decoration, QStringLiteral("d1")));
    EXPECT_TRUE(game->isTargetInteractive(SceneObjectKind::voiceRoom, QStringLiteral("room-7")));
    EXPECT_TRUE(game->growthSignatureTintVisible());
    (void)game->updateRuntimePreferences(true, false);
    EXPECT_TRUE(game->growthSignatureTintVisible()) << "animations do not matter";
    (void)game->updateRuntimePreferences(false, true);
    EXPECT_FALSE(game->growthSignatureTintVisible());
    (void)game->updateRuntimePreferences(false, false);
    // Both preferences were switched off just before, so build mode is the only thing left that
    // can hide the tint.
    game->updateScene(SceneInteractionMode::build, std::nullopt, game->viewModel(), false);
    EXPECT_FALSE(game->isTargetInteractive(SceneObjectKind::voiceRoom, QStringLiteral("room-7")));
    EXPECT_FALSE(game->growthSignatureTintVisible());
}

TEST_F(SceneGame, QuiescedGameIgnoresFramesUntilReactivated)
{
    auto game = makeGame(share(sampleIsland()));
    surface.attach(*game);
    game->quiesceRuntime();
    // Quiescing twice must have the same effect as quiescing once.
    game->quiesceRuntime();
    game->stepScheduledFrame(0.016);
    EXPECT_EQ(surface.paintedFrames(), 0);
    EXPECT_FALSE(game->reactivateTransferredRuntime(callbacks())) << "still attached";
    EXPECT_TRUE(game->isQuiesced());

    surface.detach();
    HeadlessSceneSurface next(QSizeF(1280, 800));
    ASSERT_TRUE(game->reactivateTransferredRuntime(callbacks()));
    EXPECT_TRUE(game->isEnginePaused());
    next.attach(*game);
    // The reactivated game comes back paused, yet a scheduled step still paints on the new
    // surface.
    game->stepScheduledFrame(0.016);
    EXPECT_EQ(next.paintedFrames(), 1);
    EXPECT_EQ(log->created.size(), 11) << "no new composition";
}

TEST_F(SceneGame, ObjectLayerAsksTheCurrentOwnerForFrames)
{
    auto game = makeGame(share(sampleIsland()));
    surface.attach(*game);
    // Copied before the detach because the layer keeps this same function for life. It must look
    // up the owner's callbacks at each call; holding on to the first owner's would break the
    // handover.
    const auto requestFrame = log->inputs.requestFollowUpFrame;
    surface.detach(); // quiesces
    requestFrame();
    EXPECT_EQ(followUps, 0) << "no owner while quiesced";
    int newOwnerFrames = 0;
    VantrelIslandGameCallbacks next;
    next.onFollowUpFrameRequested = [&] { ++newOwnerFrames; };
    ASSERT_TRUE(game->reactivateTransferredRuntime(next));
    requestFrame();
    EXPECT_EQ(newOwnerFrames, 1);
    EXPECT_EQ(followUps, 0) << "never the first shell's callback";
}

TEST_F(SceneGame, DisposesOnlyWhenDetachedAndLeavesNothing)
{
    layers->pictureBytes = 512;
    auto game = makeGame(share(sampleIsland()));
    surface.attach(*game);
    game->stepScheduledFrame(0.016);
    EXPECT_GT(game->pictureRegistry().pictureCount(), 0);
    // A refused disposal must have no side effect at all, not even quiescing the game.
    EXPECT_FALSE(game->disposeRuntime());
    EXPECT_FALSE(game->isQuiesced()) << "an attached game keeps running";

    surface.detach();
    EXPECT_TRUE(game->disposeRuntime());
    EXPECT_TRUE(game->isDisposed());
    EXPECT_TRUE(game->pictureRegistry().isEmpty());
    EXPECT_FALSE(game->layer(Kind::manualObject));
    EXPECT_TRUE(game->voiceWarmthLevels().isEmpty());
    EXPECT_FALSE(game->reactivateTransferredRuntime(callbacks()));
    EXPECT_TRUE(game->disposeRuntime()) << "again, without disposing anything";
    bool asyncResult = false;
    // The lambda captures nothing and takes references as parameters, because the closure is gone
    // at the end of this statement while a coroutine could outlive it. The task starts at once and
    // the awaited future is already complete, so the result is there on the next line without an
    // event loop.
    [](VantrelIslandGame &g, bool &out) -> QCoro::Task<void> { out = co_await g.disposeRuntimeAsync(); }(*game, asyncResult);
    EXPECT_TRUE(asyncResult) << "a completed future";
}

} // namespace
