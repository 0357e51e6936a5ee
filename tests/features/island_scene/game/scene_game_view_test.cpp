/*
 * Puts a real game into a widget and checks the path both ways: mouse input reaches the game's tap
 * handler, and the game's picture reaches the widget's pixels. The game is owned by the test and
 * only lent to the view, so both ways of parting are covered, detaching a live game and destroying
 * one that is still set.
 */
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene/presentation/game/scene_game_view.h"

#include "support/test_paths.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

std::unique_ptr<VantrelIslandGame> islandGame()
{
    IslandSceneViewModel model;
    model.islandId = QStringLiteral("isl-view");
    VantrelIslandGame::Options options;
    options.viewModel = std::make_shared<const IslandSceneViewModel>(model);
    options.localTime = [] { return QTime(12, 0); };
    // Plain sea and ground, so that the island's centre shows exactly the grass colour.
    options.layers = IslandSceneLayerFactory::basic();
    return std::make_unique<VantrelIslandGame>(std::move(options));
}

TEST(SceneGameView, ShowsTheGameAndTurnsClicksIntoTaps)
{
    auto game = islandGame();
    QList<SceneTapEvent> taps;
    game->setTapHandler([&](const SceneTapEvent &tap) { taps.append(tap); });
    SceneGameView view;
    view.resize(640, 400);
    view.setGame(game.get());
    view.show();
    // Attachment, canvas size and composition are checked right after this, so the window has to
    // be exposed first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(game->hasRenderSurfaceAttachment());
    EXPECT_EQ(game->sceneCanvasSize(), QSizeF(640, 400));
    EXPECT_TRUE(game->compositionFinished());

    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(120, 80));
    ASSERT_EQ(taps.size(), 1);
    EXPECT_EQ(taps[0].canvasPosition, QPointF(120, 80));
    EXPECT_EQ(taps[0].device, ScenePointerDeviceKind::mouse);

    // Press and release lie 190 pixels apart on both axes, so the count must stay at the one tap
    // from the click before.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(200, 200));
    EXPECT_EQ(taps.size(), 1) << "a drag is no tap";
    QTest::mouseClick(&view, Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_EQ(taps.size(), 1);

    const QImage shot = view.grab().toImage();
    shot.save(vantrel::test::outputDir(QStringLiteral("scene_game_view")) + QStringLiteral("/island.png"));
    const SceneColor grass = game->visualPalette().grass;
    const QPoint centre = game->coordinateMapper()->metrics().center.toPoint();
    EXPECT_EQ(shot.pixelColor(centre).rgb(), QColor(grass.red(), grass.green(), grass.blue()).rgb());

    view.setGame(nullptr);
    // The game is still alive here; only its link to the view is gone.
    EXPECT_FALSE(game->hasRenderSurfaceAttachment());
    EXPECT_TRUE(game->isQuiesced()) << "leaving the view quiesces the game";
}

TEST(SceneGameView, ForgetsAGameDestroyedWhileShown)
{
    auto game = islandGame();
    SceneGameView view;
    view.setGame(game.get());
    // The view must drop its pointer when the game dies, or the resize below would reach freed
    // memory.
    game.reset();
    EXPECT_EQ(view.game(), nullptr);
    view.resize(100, 100); // no access to the destroyed game
}

} // namespace
