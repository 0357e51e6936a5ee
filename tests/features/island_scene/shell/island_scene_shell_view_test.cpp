/*
 * Drives the island scene shell as a real Qt widget and checks what it draws, when it takes and
 * gives up the render surface, and how it answers input. Two kinds of time run side by side:
 * scheduler work moves when a test calls clock.advance(), while window exposure, painting and
 * input need the Qt event loop, which the wait helpers spin. Two tests build the shell directly
 * from a config and dependencies, and two go through the factory with a provider container. In
 * each, the model and callbacks go in first, then the window is shown and exposed, and the mounted
 * game is examined after that. PNG grabs are saved along the way for inspection by eye.
 */
#include "../game/scene_game_fixture.h"

#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "design/design_providers.h"
#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_dialog.h"
#include "design/motion/vantrel_motion.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_scene_model/game/surface/island_render_surface_coordinator.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene/presentation/shell/island_scene_shell_factory.h"
#include "features/island_scene_model/game/systems/scene_object_geometry.h"
#include "features/island_scene/interaction/scene_normal_interaction_session.h"
#include "features/island_scene/shell/island_scene_frame_scheduler.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace std::chrono_literals;

// The shell on the offscreen platform: shown, it leases the surface, draws the island and tells
// that the scene loaded; hidden, it gives the surface back and its game is disposed.
TEST(IslandSceneShellView, ShowsTheIslandOnceShownAndDisposesItWhenHidden)
{
    // The dependencies keep a raw pointer to this clock, so it is declared ahead of the page that
    // owns the shell and is destroyed after it.
    async::VirtualScheduler clock;
    // The test keeps its own share of the coordinator so it can still ask about the lease after
    // the shell is deleted.
    auto coordinator = std::make_shared<IslandRenderSurfaceCoordinator>();
    int loaded = 0;
    IslandSceneShellConfig config;
    config.viewModel = share(sampleIsland());
    config.onInitialSceneLoaded = [&] { ++loaded; };
    IslandSceneShellSession::Dependencies deps;
    deps.scheduler = &clock;
    deps.coordinator = coordinator;
    deps.animationsDisabled = true;

    QWidget page;
    page.resize(640, 400);
    auto *shell = new IslandSceneShell(config, deps, &page);
    shell->resize(640, 400);
    EXPECT_FALSE(shell->session().isGameMounted()) << "not shown yet";
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ASSERT_TRUE(shell->session().isGameMounted());
    // The timeout is real time spent running the event loop; the virtual clock stands still
    // meanwhile. A second report arriving before the check would leave loaded at 2 and fail the
    // wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded == 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell->session().frameScheduler()->isStarted(); }, 5000));
    EXPECT_EQ(coordinator->attachedGame(), shell->session().game());

    const QImage shot = shell->grab().toImage();
    shot.save(vantrel::test::outputDir(QStringLiteral("scene_shell_view")) + QStringLiteral("/island.png"));
    // The game is held here because the test reads it after the shell has been hidden:
    // isDisposed() and visualPalette() are both asked through this handle.
    const VantrelIslandGamePtr game = shell->session().game();
    // What the shell shows is the game's own frame: the island on its sea.
    QImage expected(shot.size(), QImage::Format_ARGB32_Premultiplied);
    {
        // A new QImage holds uninitialised pixels, so the comparison relies on renderFrame
        // painting the points that are sampled. The braces end the painter before the image is
        // read.
        QPainter painter(&expected);
        game->renderFrame(painter);
    }
    // The centre comes in game coordinates and is used directly as an image pixel, so the check
    // presumes a grab with one pixel per widget unit.
    const QPoint centre = game->coordinateMapper()->metrics().center.toPoint();
    EXPECT_EQ(shot.pixelColor(centre).rgb(), expected.pixelColor(centre).rgb());
    EXPECT_EQ(shot.pixelColor(5, 5).rgb(), expected.pixelColor(5, 5).rgb());
    // Two blank images of one flat colour would pass both comparisons above; requiring the centre
    // to differ from the corner rules that out.
    EXPECT_NE(shot.pixelColor(centre).rgb(), shot.pixelColor(5, 5).rgb());

    // Minimised, the window is in the background: the game is parked and comes back restored.
    page.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator->parkedGame() == game; }, 5000));
    EXPECT_FALSE(shell->session().isGameMounted());
    page.showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell->session().isGameMounted(); }, 5000));
    EXPECT_EQ(shell->session().game(), game);
    // Waiting for the frames to run again means the hide below starts from a fully restored scene,
    // not from one halfway through its return.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell->session().frameScheduler()->isStarted(); }, 5000));

    shell->hide();
    // Work placed on the scheduler cannot run until the virtual clock moves, and qWaitFor alone
    // handles just Qt events, so both are needed before disposal is checked.
    clock.advance(10ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return game->isDisposed(); }, 5000));
    EXPECT_FALSE(coordinator->hasLease());
    const QImage released = shell->grab().toImage();
    // With no game mounted the shell still paints, in the palette's deep water colour. The colour
    // is rebuilt channel by channel, and rgb() reports full opacity, so alpha plays no part in the
    // comparison.
    const SceneColor deep = game->visualPalette().deepWater;
    EXPECT_EQ(released.pixelColor(10, 10).rgb(), QColor(deep.red(), deep.green(), deep.blue()).rgb());

    shell->show();
    ASSERT_TRUE(shell->session().isGameMounted()) << "shown again, it mounts a new game";
    EXPECT_NE(shell->session().game(), game);
    EXPECT_EQ(loaded, 1) << "the first load is reported once";
    // Deleting a child widget takes it off its parent, so the page will not delete it again. This
    // happens with a game mounted, to show that destruction gives the lease back just as hiding
    // does.
    delete shell;
    clock.advance(100ms);
    EXPECT_FALSE(coordinator->hasLease());
}

// The path the island scene widget takes: its onInitialSceneLoaded goes through the factory to
// the live shell, and is called once, after the scene loaded and before nothing was drawn; not
// again on later frames, a model update of the same island, or a minimise and restore.
TEST(IslandSceneShellView, TheFactorysShellReportsItsFirstLoadedSceneExactlyOnce)
{
    async::VirtualScheduler clock;
    // The container is given the same clock as an override, so whatever the factory reads as its
    // scheduler is moved by clock.advance() in this test.
    providers::ProviderContainer container(clock, {async::overrideScheduler(clock)});
    int loaded = 0;
    // Tells three outcomes apart: -1 if the report never came or came before the factory returned
    // the shell, 0 if it came before any frame was painted, and 1 or more if frames preceded it.
    int paintedWhenLoaded = -1;
    IslandSceneShell *shell = nullptr;
    IslandSceneShellCallbacks callbacks;
    callbacks.animationsDisabled = true;
    // Both locals are captured by reference, so the callback sees the shell pointer assigned
    // further down, not the null it holds now.
    callbacks.onInitialSceneLoaded = [&] {
        ++loaded;
        paintedWhenLoaded = shell ? shell->paintedFrames() : -1;
    };
    const IslandSceneWidget::ShellFactory factory = islandSceneShellFactory(container, callbacks);
    IslandSceneShellInputs inputs;
    inputs.viewModel = share(sampleIsland());
    QWidget page;
    page.resize(640, 400);
    shell = qobject_cast<IslandSceneShell *>(factory(inputs, &page));
    ASSERT_NE(shell, nullptr);
    shell->resize(640, 400);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Waiting for a painted frame as well as the report makes sure the steps below happen after
    // the first frame, where a repeated report would show.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded == 1 && shell->paintedFrames() > 0; }, 5000));
    EXPECT_EQ(paintedWhenLoaded, 0) << "reported when the scene loaded, ahead of its first frame";

    // A separately built model of the same island, so the shell gets a new object and still has to
    // treat it as an update.
    IslandSceneShellInputs same;
    same.viewModel = share(sampleIsland());
    ASSERT_TRUE(updateIslandSceneShell(shell, same));
    // update() merely queues a repaint. Advancing the clock runs whatever is due within two
    // seconds, and processEvents() then delivers the pending paint.
    shell->update();
    clock.advance(2000ms);
    QCoreApplication::processEvents();
    page.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shell->session().isGameMounted(); }, 5000));
    page.showNormal();
    // The condition is first polled while no game is mounted, when there may be no frame
    // scheduler, hence the null check before isStarted().
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell->session().frameScheduler() &&
                                             shell->session().frameScheduler()->isStarted(); }, 5000));
    EXPECT_EQ(loaded, 1);
}

// The platform's reduced motion reaches the scene the factory makes: its water and objects stand
// still, as the interface's animations do; a page's own still source (the start-up cover's) does
// not still the scene for good.
TEST(IslandSceneShellView, TheFactorysShellFollowsThePagesReducedMotion)
{
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced" : "full motion");
        async::VirtualScheduler clock;
        // The platform's motion setting is replaced by a fixed one for this pass. The lambda
        // copies the loop variable, so it does not depend on when the container calls it.
        providers::ProviderContainer container(
            clock, {async::overrideScheduler(clock),
                    reducedMotionSourceProvider.overrideWith([reduced](providers::Ref &) -> std::shared_ptr<const ReducedMotionSource> {
                        return std::make_shared<FixedReducedMotionSource>(reduced);
                    })});
        // The callbacks stay at their defaults: setting animationsDisabled, as the other tests do,
        // would mix a second switch into what is measured here.
        const IslandSceneWidget::ShellFactory factory = islandSceneShellFactory(container, IslandSceneShellCallbacks{});
        QWidget page;
        // The page's source asks for stillness in both passes. With reduced false the two sources
        // therefore disagree, and allowsAnimation() must come out true, which shows that the scene
        // follows the container's setting and not the page's.
        VantrelMotion::attachSource(&page, std::make_shared<FixedReducedMotionSource>(true));
        page.resize(640, 400);
        IslandSceneShellInputs inputs;
        inputs.viewModel = share(sampleIsland());
        auto *shell = qobject_cast<IslandSceneShell *>(factory(inputs, &page));
        ASSERT_NE(shell, nullptr);
        shell->resize(640, 400);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shell->session().game() != nullptr; }, 5000));
        EXPECT_EQ(shell->session().game()->motionPolicy().allowsAnimation(), !reduced);
    }
}

// updateIslandSceneShell answers whether the existing widget could take the new inputs. True means
// the mounted game was kept and changed in place; false, for another island or for a widget that
// is no island shell, tells the caller to build a new one.
TEST(IslandSceneShellView, ANewModelOfTheSameIslandUpdatesTheShownShell)
{
    async::VirtualScheduler clock;
    IslandSceneShellConfig config;
    config.viewModel = share(sampleIsland());
    IslandSceneShellSession::Dependencies deps;
    deps.scheduler = &clock;
    deps.coordinator = std::make_shared<IslandRenderSurfaceCoordinator>();
    deps.animationsDisabled = true;
    IslandSceneShell shell(config, deps);
    shell.resize(320, 200);
    shell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
    const VantrelIslandGamePtr game = shell.session().game();

    IslandSceneShellInputs same;
    same.viewModel = share(sampleIsland());
    // The mode travels with the model, so a single call has to deliver both: the new view model
    // and the switch to build interaction.
    same.buildMode = true;
    EXPECT_TRUE(updateIslandSceneShell(&shell, same));
    EXPECT_EQ(shell.session().game(), game) << "the live scene stays";
    EXPECT_EQ(game->viewModel(), same.viewModel);
    EXPECT_EQ(game->interactionMode(), SceneInteractionMode::build);

    IslandSceneShellInputs other;
    other.viewModel = share(sampleIsland(QStringLiteral("isl-2")));
    EXPECT_FALSE(updateIslandSceneShell(&shell, other)) << "another island gets a shell of its own";
    QWidget plain;
    EXPECT_FALSE(updateIslandSceneShell(&plain, same));
}

// The mounted game answers the mouse through the shell: hover marks usable objects, a first
// click selects, a second within the window acts, Escape clears, a click on open ground walks;
// the interaction goes with the game.
TEST(IslandSceneShellView, TheMountedGameAnswersTheMouseAndEscape)
{
    async::VirtualScheduler clock;
    QStringList panels;
    QList<IslandSceneGridPoint> walks;
    IslandSceneShellConfig config;
    config.viewModel = share(sampleIsland());
    // The callbacks record what they are given, so the lists show both that an action fired and
    // how many times.
    config.onOpenPanel = [&](SceneInteractionPanel, const QString &objectId) { panels << objectId; };
    config.onGroundMove = [&](IslandSceneGridPoint point, IslandSceneMovementCause) { walks << point; };
    IslandSceneShellSession::Dependencies deps;
    deps.scheduler = &clock;
    deps.coordinator = std::make_shared<IslandRenderSurfaceCoordinator>();
    deps.animationsDisabled = true;
    IslandSceneShell shell(config, deps);
    shell.resize(800, 500);
    shell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
    ASSERT_TRUE(shell.session().isGameMounted());
    const VantrelIslandGamePtr game = shell.session().game();
    // This pointer is good while the game is mounted. After the hide at the end the test asks the
    // shell again instead of using it.
    SceneNormalInteractionSession *normal = shell.normalInteraction();
    ASSERT_NE(normal, nullptr);

    const auto mapper = game->coordinateMapper();
    // Click positions are computed from the game's own model and mapper, so they follow the layout
    // at this window size. The results are dereferenced unchecked, so the sample island must
    // contain d1, room-7 and b1.
    const SceneTargetBoundsResolver bounds(*game->viewModel(), *mapper);
    const SceneHitTarget board{SceneObjectKind::decoration, QStringLiteral("d1")};
    const SceneHitTarget room{SceneObjectKind::voiceRoom, QStringLiteral("room-7")};
    const QPoint boardAt = bounds.resolve(board)->center().toPoint();
    const QPoint roomAt = bounds.resolve(room)->center().toPoint();

    // On a real X server the pointer moves through the server, so its events arrive later.
    QTest::mouseMove(&shell, roomAt);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return game->hoveredTarget() == room; }, 3000));
    EXPECT_EQ(shell.cursor().shape(), Qt::PointingHandCursor);
    shell.grab().save(vantrel::test::outputDir(QStringLiteral("scene_shell_view")) + QStringLiteral("/hover.png"));

    QTest::mouseClick(&shell, Qt::LeftButton, {}, boardAt);
    ASSERT_TRUE(normal->selectedIntent());
    EXPECT_EQ(normal->selectedIntent()->target, board);
    // Click spacing is measured on the virtual clock: at 299 ms the second click still pairs with
    // the first, even two pixels to the side. The 50 passed to mouseClick is a real delay before
    // the press and does not move that clock.
    clock.advance(299ms);
    QTest::mouseClick(&shell, Qt::LeftButton, {}, boardAt + QPoint(2, 0), 50);
    EXPECT_EQ(panels, QStringList{QStringLiteral("d1")}) << "the second click within the window acts";
    EXPECT_FALSE(normal->selectedIntent()) << "the action ends the selection";

    // A show-info object: the design system's dialog over the shell, the label its title and the
    // kind its content; the selection ends once it is closed.
    const SceneHitTarget fire{SceneObjectKind::building, QStringLiteral("b1")};
    const QPoint fireAt = bounds.resolve(fire)->center().toPoint();
    // The larger gap keeps this click apart from the pair before it, so it counts as a first click
    // and selects.
    clock.advance(400ms);
    QTest::mouseClick(&shell, Qt::LeftButton, {}, fireAt, 50);
    ASSERT_TRUE(normal->selectedIntent());
    EXPECT_EQ(normal->selectedIntent()->target, fire);
    clock.advance(200ms);
    QTest::mouseClick(&shell, Qt::LeftButton, {}, fireAt, 50);
    // QPointer turns null when the dialog is destroyed, which is what the last wait of this block
    // looks for; a plain pointer would dangle.
    QPointer<VantrelDialog> info = shell.findChild<VantrelDialog *>(QStringLiteral("scene-interaction-info"));
    ASSERT_TRUE(info);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(info));
    EXPECT_EQ(info->windowTitle(), "篝火");
    EXPECT_EQ(info->findChild<VantrelText *>(QStringLiteral("dialog-message"))->text(), "建筑");
    EXPECT_EQ(info->findChild<VantrelButton *>()->text(), "关闭");
    EXPECT_TRUE(normal->selectedIntent()) << "selected while the dialog is open";
    // Clicked by call, not by position. findChild without a name returns the first button it
    // finds, so the label check above also confirms that this is the closing one.
    info->findChild<VantrelButton *>()->click();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !normal->selectedIntent(); })) << "closing it ends the selection";
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !info; }));

    clock.advance(400ms);
    QTest::mouseClick(&shell, Qt::LeftButton, {}, roomAt, 50);
    ASSERT_TRUE(normal->selectedTarget()) << "a voice room keeps its outline while selected";
    EXPECT_EQ(*normal->selectedTarget(), room);
    EXPECT_EQ(game->selectedTarget(), room);
    {
        const QImage outlined = shell.grab().toImage();
        outlined.save(vantrel::test::outputDir(QStringLiteral("scene_shell_view")) + QStringLiteral("/selected.png"));
        // The outline is looked for six units outside the object's bounds. For bounds at (100, 80)
        // sized 60 by 40, the ring starts at (94, 74) and the sampled point is the middle of its
        // top edge, (130, 74).
        const QRectF ring = game->boundsForTarget(room)->adjusted(-6, -6, 6, 6);
        const SceneColor roof = game->visualPalette().accent;
        const QColor top = outlined.pixelColor(QPointF(ring.center().x(), ring.top()).toPoint());
        // The channel differences are summed, leaving a little room for blending: 2, 2 and 2 pass
        // with 6, while 3, 3 and 1 fail with 7.
        EXPECT_LE(std::abs(top.red() - roof.red()) + std::abs(top.green() - roof.green())
                      + std::abs(top.blue() - roof.blue()),
                  6)
            << "the outline over the selected room";
    }
    // The key goes where a person's would: to the active window.
    shell.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shell));
    QTest::keyClick(&shell, Qt::Key_Escape);
    EXPECT_FALSE(normal->selectedIntent()) << "Escape clears the selection";
    EXPECT_FALSE(game->selectedTarget());

    // Open ground away from every object: a miss that walks the avatar there.
    clock.advance(400ms);
    // The point is given as fractions of the scene and turned into a pixel. Rounding to whole
    // pixels loses some precision on the way back, so the walk target is compared within 0.1,
    // which accepts x from 0.35 to 0.55.
    const QPoint ground = mapper->sceneToWorld(0.45, 0.7).toPoint();
    QTest::mouseClick(&shell, Qt::LeftButton, {}, ground, 50);
    ASSERT_EQ(walks.size(), 1);
    EXPECT_NEAR(walks[0].x, 0.45, 0.1);
    EXPECT_NEAR(walks[0].y, 0.7, 0.1);

    // Hiding ends the game as in the first test, with the clock moved and then the event loop run,
    // before the interaction is expected to be gone.
    shell.hide();
    clock.advance(10ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return game->isDisposed(); }, 5000));
    EXPECT_EQ(shell.normalInteraction(), nullptr) << "the interaction goes with the game";
}

} // namespace
