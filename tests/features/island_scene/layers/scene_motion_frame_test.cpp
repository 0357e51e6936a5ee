// A frame of water motion alone is drawn only once it would move something by a whole pixel:
// stepped frame by frame through several seconds of drift and sway, the frames the game draws
// keep the motion going, once per tick of the ambient clock at most, and the drifting layers
// move on the same frames rather than each on frames of its own. Where nothing drifts (motion
// off), every frame left out is exactly the frame last drawn.

#include "scene_layers_fixture.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace {

QImage drawnNow(VantrelIslandGame &game, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    game.renderFrame(painter);
    return image;
}

TEST(SceneMotionFrame, DriftingLayersMoveTogetherAPixelAtATime)
{
    SceneLayersHarness harness;
    std::set<IslandSceneLayerKind> kinds = allPaintedKinds();
    kinds.insert(IslandSceneLayerKind::interaction);
    auto game = harness.makeGame(share(smallIsland()), kinds);
    const QImage first = harness.show(*game);
    ASSERT_FALSE(first.isNull());
    ASSERT_TRUE(game->motionPolicy().allowsAnimation());

    constexpr int steps = 20 * 60; // 20 s at 60 frames a second
    int drawn = 0, changedFrames = 0;
    QImage shown = first;
    for (int i = 0; i < steps; ++i) {
        const int paintedBefore = harness.surface.paintedFrames();
        const bool drew = game->stepMotionFrame(1.0 / 60);
        EXPECT_EQ(drew, harness.surface.paintedFrames() > paintedBefore);
        if (drew) {
            ++drawn;
            changedFrames += harness.surface.lastFrame() != shown;
            shown = harness.surface.lastFrame();
        }
    }
    EXPECT_GT(drawn, 8) << "the water still moves";
    EXPECT_LE(drawn, int(20 / VantrelIslandGame::ambientTick)) << "at most one drawn frame per ambient tick";
    // The sea's two meshes and the waves each move about a pixel a second: drawn whenever one of
    // them flipped its rounding, they took 33 of the 40 ticks of these 20 s.
    EXPECT_LE(drawn, 26) << "drifting layers move on the same frames";
    EXPECT_GE(changedFrames, drawn - 1) << "a drawn motion frame shows something new";
}

// The sea's opaque base covers the canvas, so a frame fills no background below it: drawn over a
// canvas of any colour, the frame is the one drawn over the background. Panned, or shrinking on
// the way to the map, the sea no longer covers the canvas and the background is filled around it.
TEST(SceneMotionFrame, TheSeaCoversTheCanvasUnlessPannedOrZoomedAway)
{
    SceneLayersHarness harness;
    auto game = harness.makeGame(share(smallIsland()), allPaintedKinds());
    ASSERT_FALSE(harness.show(*game).isNull());
    const QSize size(1280, 800);
    const auto drawnOver = [&](QColor under) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(under);
        QPainter painter(&image);
        game->renderFrame(painter);
        return image;
    };
    const struct {
        const char *name;
        ScenePresentationTransform presentation;
        bool covers;
    } cases[] = {
        {"as it is", {}, true},
        {"shrinking towards the map", {.offset = {}, .scale = 1.0, .transitionScale = 0.8}, false},
        {"panned", {.offset = {60, -40}, .scale = 1.0, .transitionScale = 1.0}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        game->updatePresentation(c.presentation);
        EXPECT_EQ(game->coversCanvasOpaquely(), c.covers);
        drawnOver(Qt::black); // a new scale is replayed until it holds for a second frame
        drawnOver(Qt::black);
        const QImage overMagenta = drawnOver(Qt::magenta);
        EXPECT_EQ(overMagenta, drawnOver(game->backgroundColor()));
        EXPECT_EQ(overMagenta.pixelColor(2, 2).alpha(), 255);
        EXPECT_NE(overMagenta.pixelColor(2, 2), QColor(Qt::magenta));
    }
}

// What moves on the scene clock besides the water is drawn on every frame: a hovered object that
// animates (a campfire), falling rain.
TEST(SceneMotionFrame, HoverAndRainAreDrawnOnEveryFrame)
{
    struct Case {
        const char *name;
        bool hover;
        QString weather;
    };
    for (const Case &c : {Case{"hovered object", true, QString()}, Case{"rain", false, QStringLiteral("rain")}}) {
        SCOPED_TRACE(c.name);
        SceneLayersHarness harness;
        auto game = harness.makeGame(share(campfireIsland(c.weather)), allKinds());
        harness.show(*game);
        if (c.hover) {
            game->setHoveredTarget(SceneHitTarget{SceneObjectKind::building, QStringLiteral("b1")});
        }
        int drawn = 0;
        for (int i = 0; i < 30; ++i) {
            drawn += game->stepMotionFrame(1.0 / 60);
        }
        EXPECT_EQ(drawn, 30);
        if (c.hover) {
            game->setHoveredTarget(std::nullopt);
            drawn = 0;
            for (int i = 0; i < 30; ++i) {
                drawn += game->stepMotionFrame(1.0 / 60);
            }
            EXPECT_LT(drawn, 30) << "once nothing is hovered, still frames are left out again";
        }
    }
}

// A hovered object that does not animate is drawn still: a pointer resting on a house, or on a
// campfire with motion off, costs no frames of its own; with motion off, the frames left out are
// exactly the frame drawn.
TEST(SceneMotionFrame, AHoveredStillObjectLeavesStillFramesOut)
{
    struct Case {
        const char *name;
        QString type;
        bool motionOff;
    };
    for (const Case &c : {Case{"house", QStringLiteral("HOUSE"), false}, Case{"campfire, motion off", QStringLiteral("CAMPFIRE"), true}}) {
        SCOPED_TRACE(c.name);
        SceneLayersHarness harness;
        std::set<IslandSceneLayerKind> kinds = allPaintedKinds();
        kinds.insert(IslandSceneLayerKind::interaction);
        IslandSceneViewModel model = smallIsland();
        model.buildings[0].type = c.type;
        auto game = harness.makeGame(share(std::move(model)), kinds);
        game->updateRuntimePreferences(c.motionOff, /*runtimeDegraded=*/false);
        const QImage first = harness.show(*game);
        game->setHoveredTarget(SceneHitTarget{SceneObjectKind::building, QStringLiteral("b1")});
        const QImage hovered = harness.frame(*game, 1.0 / 60); // as the hover tracker asks for one
        ASSERT_NE(hovered, first);
        int drawn = 0;
        for (int i = 0; i < 90; ++i) {
            const bool drew = game->stepMotionFrame(1.0 / 60);
            drawn += drew;
            if (c.motionOff && !drew && i % 15 == 0) {
                EXPECT_TRUE(drawnNow(*game, first.size()) == harness.surface.lastFrame()) << "frame " << i;
            }
        }
        EXPECT_LT(drawn, 90 / 4) << "only the water's ticks, if any, are drawn";
        if (c.motionOff) {
            EXPECT_EQ(drawn, 0);
            EXPECT_TRUE(drawnNow(*game, first.size()) == hovered);
        }
    }
}

// As the day turns, the light is resampled every 30 s and faded over 1.6 s, though such a step
// moves each colour by about a level: the fade is drawn only on the frames where its colours
// change, and the frames left out are exactly those drawn. Motion is off, so the water is still.
TEST(SceneMotionFrame, ALightFadeIsDrawnOnlyAsItsColoursChange)
{
    SceneLayersHarness harness;
    *harness.localTime = QTime(17, 30);
    std::set<IslandSceneLayerKind> kinds = allPaintedKinds();
    kinds.insert(IslandSceneLayerKind::interaction);
    auto game = harness.makeGame(share(smallIsland()), kinds);
    game->updateRuntimePreferences(/*animationsDisabled=*/true, /*runtimeDegraded=*/false);
    const QImage first = harness.show(*game);
    ASSERT_FALSE(first.isNull());
    *harness.localTime = QTime(17, 30, 30);
    int drawn = 0;
    for (int i = 0; i < 59; ++i) {
        drawn += game->stepMotionFrame(0.5);
    }
    EXPECT_EQ(drawn, 0) << "nothing moves before the resample";
    int fadeFrames = 0, changedFrames = 0, steppedAtOnce = 0;
    QImage shown = harness.surface.lastFrame();
    for (int i = 0; i < 150; ++i) { // the resample at 30 s, the fade, and past its end
        const bool drew = game->stepMotionFrame(1.0 / 60);
        if (drew) {
            ++fadeFrames;
            changedFrames += harness.surface.lastFrame() != shown;
            shown = harness.surface.lastFrame();
        } else if (i % 10 == 0) {
            EXPECT_TRUE(drawnNow(*game, first.size()) == shown) << "undrawn frame " << i << " would have differed";
        }
        steppedAtOnce += game->secondsToNextIdleStep() == 0.0;
    }
    // Stepped on every frame while it fades, though hardly any are drawn.
    EXPECT_NEAR(steppedAtOnce, 1.6 * 60, 3);
    EXPECT_GT(game->secondsToNextIdleStep(), 0.0);
    EXPECT_GE(changedFrames, 1) << "the settled light is drawn";
    EXPECT_LE(fadeFrames, 6) << "not every frame of the fade";
    EXPECT_EQ(game->visualPaletteRevision(), 1);
    EXPECT_TRUE(drawnNow(*game, first.size()) == harness.surface.lastFrame());
}

// A settled step of the light redraws every layer with the new colours, but one such step moves a
// few colours by a level and leaves the rest: a layer drawn with none of those keeps its raster.
// The settled frame is exactly the frame of a scene that started in that light.
TEST(SceneMotionFrame, TheSettledLightRemakesOnlyTheRastersWhoseColoursMoved)
{
    SceneLayersHarness harness;
    *harness.localTime = QTime(17, 30);
    const std::set<IslandSceneLayerKind> kinds = allPaintedKinds();
    auto game = harness.makeGame(share(smallIsland()), kinds);
    game->updateRuntimePreferences(/*animationsDisabled=*/true, /*runtimeDegraded=*/false);
    harness.show(*game);
    const int coldRasters = game->pictureRegistry().rasterMadeCount();
    ASSERT_GE(coldRasters, 6);
    *harness.localTime = QTime(17, 30, 30);
    for (int i = 0; i < 59; ++i) {
        game->stepMotionFrame(0.5);
    }
    for (int i = 0; i < 150; ++i) { // the resample at 30 s, its fade and the settle
        game->stepMotionFrame(1.0 / 60);
    }
    ASSERT_EQ(game->visualPaletteRevision(), 1);
    const int remade = game->pictureRegistry().rasterMadeCount() - coldRasters;
    EXPECT_GE(remade, 1) << "the colours that moved are drawn";
    EXPECT_LT(remade, coldRasters) << "not every layer again";
    EXPECT_EQ(game->pictureRegistry().keptCount(), coldRasters - remade);

    SceneLayersHarness settledHarness;
    *settledHarness.localTime = QTime(17, 30, 30);
    auto settled = settledHarness.makeGame(share(smallIsland()), kinds);
    settled->updateRuntimePreferences(true, false);
    ASSERT_TRUE(settled->visualPalette().hasSamePixelsAs(game->visualPalette()));
    EXPECT_TRUE(settledHarness.show(*settled) == drawnNow(*game, harness.surface.lastFrame().size()));
}

} // namespace

namespace {

// Rasters made ahead of the first frame (the shell starts them once it has its size) give that
// frame exactly the pixels a cold first frame draws.
TEST(SceneMotionFrame, RastersPreparedAheadDrawTheColdFirstFrame)
{
    const std::set<IslandSceneLayerKind> kinds = allPaintedKinds();
    SceneLayersHarness coldHarness;
    auto cold = coldHarness.makeGame(share(smallIsland()), kinds);
    const QImage coldFrame = coldHarness.show(*cold);
    ASSERT_FALSE(coldFrame.isNull());

    SceneLayersHarness preparedHarness;
    auto prepared = preparedHarness.makeGame(share(smallIsland()), kinds);
    preparedHarness.surface.attach(*prepared);
    preparedHarness.scheduler.runMicrotasks();
    prepared->prepareRasters(1.0);
    prepared->prepareRasters(1.0); // nothing new to start at the same size
    EXPECT_TRUE(preparedHarness.frame(*prepared, 0) == coldFrame);
}

} // namespace
