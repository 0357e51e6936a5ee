/*
 * Plays out touch editing in build mode from real input events: touches and mouse presses go to a
 * shown shell widget, and the results are read from its build session, the game's drag preview,
 * the lock callback and the dismissal notifier. The fixture mounts one shell per test over a fully
 * walkable projection, and lift() takes a finger through the press and hold that most steps start
 * from. Time is split in two: the hold runs on the virtual clock and moves when a test advances
 * it, while window exposure, previews and the dismissal are polled for with a timeout.
 */
#include "../game/scene_game_fixture.h"

#include "base/async/virtual_scheduler.h"
#include "features/island_scene/build/island_scene_build_session.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/game/surface/island_render_surface_coordinator.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene/shell/scene_authoring_entry_publisher.h"
#include "support/async_wait.h"

#include <QApplication>
#include <QPointingDevice>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The device is made on the first call, once the application exists, and shared after that.
// Fingers pressed on two different widgets therefore belong to one touch screen and can be counted
// together.
QPointingDevice *touchScreen()
{
    static QPointingDevice *device = QTest::createTouchDevice();
    return device;
}

// Every cell walkable: an island whose objects build mode may move.
SceneWorldProjectionPtr editableProjection()
{
    SceneWorldProjection::Fields fields;
    fields.projectionVersion = 3;
    fields.planRevision = 3;
    fields.contentHash = QStringLiteral("hash-3");
    // Appends exactly cellCount cells, so that no position of the grid is left without a status.
    for (int i = 0; i < SceneWorldProjection::cellCount; ++i) {
        fields.cells.append(SceneWorldCell(1, SceneWorldCell::Status::walkable));
    }
    return std::make_shared<const SceneWorldProjection>(std::move(fields));
}

// Build mode on the game, with touches sent through the window system and the lift in virtual
// time: the shell's own observer, routing and session.
class BuildTouch : public testing::Test {
protected:
    // The game has to be mounted before the build session, the game and the campfire position are
    // read, as the position comes from the bounds the mounted game reports. A failed ASSERT here
    // makes gtest skip the test body, while TearDown still runs.
    void SetUp() override
    {
        IslandSceneViewModel model = sampleIsland();
        model.sceneChangePipelineV2 = true;
        model.sceneWorld = editableProjection();
        model.buildings[0].editCapabilities.transform = true;
        IslandSceneShellConfig config;
        config.viewModel = share(std::move(model));
        config.buildMode = true;
        config.currentUserId = QStringLiteral("u-1");
        // Records each call in order, so a test can compare the whole sequence and notice a
        // repeated true as well as a missing false.
        config.onLockConstructionInput = [this](bool held) { locks.append(held); };
        config.touchDismissalNotifier = dismissal;
        IslandSceneShellSession::Dependencies deps;
        // The hold before a lift is measured on this clock, so the time spent waiting for windows
        // or previews does not lift a finger.
        deps.scheduler = &clock;
        deps.coordinator = std::make_shared<IslandRenderSurfaceCoordinator>();
        deps.animationsDisabled = true;
        shell = std::make_unique<IslandSceneShell>(config, deps);
        shell->resize(800, 500);
        shell->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
        ASSERT_TRUE(shell->session().isGameMounted());
        build = shell->buildSession();
        ASSERT_TRUE(build->constructionInputActive());
        game = shell->session().game();
        // The centre of b1 serves as a position in the shell widget. It was measured under the
        // presentation at mount, so a pan or zoom has to be undone before it is pressed again.
        campfire = game->boundsForTarget(SceneHitTarget{SceneObjectKind::building, QStringLiteral("b1")})->center().toPoint();
    }
    // The shell keeps a callback that captures this fixture and a pointer to its clock, so it goes
    // while both are still whole. The build pointer is not to be used after this.
    void TearDown() override { shell.reset(); }

    // Expects no other finger to be down, and leaves this one down and lifted: the caller releases
    // it, cancels the edit or ends the shell. A failed ASSERT returns from lift() alone, so the
    // calling test goes on with the failure recorded.
    void lift(int finger)
    {
        QTest::touchEvent(shell.get(), touchScreen()).press(finger, campfire);
        ASSERT_TRUE(build->touchActive());
        clock.advance(IslandSceneBuildSession::touchLift);
        ASSERT_TRUE(build->touchLifted());
    }
    // Replaces the whole presentation, so pan({}) puts back both the offset and the scale. Events
    // are processed before returning, so that a preview compared right afterwards includes what
    // the update had queued.
    void pan(ScenePresentationTransform presentation)
    {
        IslandSceneShellConfig config = shell->session().config();
        config.presentation = presentation;
        shell->updateConfig(std::move(config));
        QCoreApplication::processEvents();
    }

    async::VirtualScheduler clock;
    std::shared_ptr<SceneEntryNotifier> dismissal = std::make_shared<SceneEntryNotifier>();
    QList<bool> locks;
    std::unique_ptr<IslandSceneShell> shell;
    IslandSceneBuildSession *build = nullptr;
    VantrelIslandGamePtr game;
    QPoint campfire;
};

// One session goes through three situations that build on each other: a hold broken by a second
// finger, fresh touches once all fingers are up, and a hide that swallows a release. The finger of
// lift(5) is left down on purpose, because the hide needs one to forget.
TEST_F(BuildTouch, ASecondFingerCancelsTheHoldAndNoTouchStartsUntilEveryFingerIsUp)
{
    QTest::touchEvent(shell.get(), touchScreen()).press(1, campfire);
    ASSERT_TRUE(build->touchActive());
    EXPECT_EQ(build->lastInputDevice(), SceneWorldPointerKind::touch);
    // The second finger lands off the scene: the application's observer still sees it.
    QWidget elsewhere;
    elsewhere.resize(200, 200);
    elsewhere.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere));
    QTest::touchEvent(&elsewhere, touchScreen()).press(2, QPoint(50, 50));
    EXPECT_EQ(build->activeTouches(), 2);
    EXPECT_TRUE(build->multiTouch());
    EXPECT_FALSE(build->touchActive()) << "the hold is cancelled";
    clock.advance(1000ms);
    EXPECT_FALSE(build->touchLifted()) << "nothing lifts after the cancelled hold";

    // A third finger on the scene while the two are down starts nothing.
    QTest::touchEvent(shell.get(), touchScreen()).stationary(1).press(3, campfire + QPoint(4, 0));
    // Finger 1 was sent as stationary, so this press joined a finger already on the scene and
    // could not pass for the first of a new touch.
    EXPECT_FALSE(build->touchActive());
    QTest::touchEvent(shell.get(), touchScreen()).release(1, campfire).release(3, campfire + QPoint(4, 0));
    // Only finger 2 is left here, so the flag is a latch that clears at zero fingers, not a test
    // for a count above one.
    EXPECT_TRUE(build->multiTouch()) << "a finger is still down";
    QTest::touchEvent(&elsewhere, touchScreen()).release(2, QPoint(50, 50));
    EXPECT_EQ(build->activeTouches(), 0);
    EXPECT_FALSE(build->multiTouch());
    EXPECT_TRUE(locks.isEmpty()) << "nothing ever held construction input";

    // Every finger up: one finger works again; released before the lift it frees its pointer,
    // so the next finger begins a touch of its own.
    QTest::touchEvent(shell.get(), touchScreen()).press(4, campfire);
    clock.advance(100ms);
    QTest::touchEvent(shell.get(), touchScreen()).release(4, campfire);
    EXPECT_FALSE(build->touchActive());
    lift(5);
    // One entry in all: neither the cancelled hold nor the finger released after 100 ms reported
    // anything.
    EXPECT_EQ(locks, QList<bool>{true});

    // Hidden while the finger is down, its release never comes: the finger is forgotten, so
    // after the scene is back a single finger lifts again.
    shell->hide();
    EXPECT_FALSE(build->touchEditPending());
    EXPECT_EQ(build->activeTouches(), 0);
    shell->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return build->constructionInputActive(); }, 5000));
    // The game may have been replaced while the shell was hidden, so it and the campfire position
    // are fetched again, after construction input is active.
    game = shell->session().game();
    campfire = game->boundsForTarget(SceneHitTarget{SceneObjectKind::building, QStringLiteral("b1")})->center().toPoint();
    lift(6);
}

// Three ways for a lifted touch to end other than its own release: a press from another device,
// the offered dismissal, and the end of the shell. Each begins with a new lift and waits for the
// dismissal to appear before going on.
TEST_F(BuildTouch, AMousePressCancelsALiftedTouchAndTheDismissalIsOfferedWhileItIsPending)
{
    lift(1);
    EXPECT_EQ(locks, QList<bool>{true}) << "the lift holds construction input";
    EXPECT_FALSE(dismissal->value()) << "offered only after a frame";
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return dismissal->value() != nullptr; }, 3000));

    QTest::mousePress(shell.get(), Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(build->lastInputDevice(), SceneWorldPointerKind::mouse);
    EXPECT_FALSE(build->touchEditPending()) << "a press of another device ends the touch edit";
    EXPECT_FALSE(build->touchActive());
    QTest::mouseRelease(shell.get(), Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(locks, (QList<bool>{true, false}));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return dismissal->value() == nullptr; }, 3000))
        << "the dismissal goes with the edit";
    // Finger 1 stayed down through the whole mouse press. Without this release the next lift would
    // land as a second finger and be cancelled.
    QTest::touchEvent(shell.get(), touchScreen()).release(1, campfire);

    // The offered dismissal is the island home's back action: it cancels a lifted touch.
    lift(2);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return dismissal->value() != nullptr; }, 3000));
    // Held in a local while it runs, because running it ends the edit and the notifier then gives
    // up its value.
    const SceneEntryAction dismiss = dismissal->value();
    (*dismiss)();
    EXPECT_FALSE(build->touchEditPending());
    // The dismissal ends the touch edit and leaves build mode itself on.
    EXPECT_TRUE(shell->session().config().buildMode);
    QTest::touchEvent(shell.get(), touchScreen()).release(2, campfire);
    // Gone with the shell, it is taken back at once.
    lift(3);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return dismissal->value() != nullptr; }, 3000));
    // Finger 3 is still down and the edit still pending. Unlike after the mouse press there is no
    // polling here: the notifier must be empty by the time reset() returns.
    shell.reset();
    EXPECT_FALSE(dismissal->value());
    EXPECT_EQ(locks.constLast(), false) << "the hold is given back with the shell";
}

// While lifted, a pan or zoom of the view previews the same finger position again, over what is
// under it now; before the lift or after the release nothing is previewed again.
TEST_F(BuildTouch, APanOrZoomPreviewsTheLiftedTouchAgainUnderTheSameFinger)
{
    // The released flag counts only together with lifted. In the third case both are false, so the
    // finger stays on the campfire and no preview is ever begun.
    struct Case {
        const char *name;
        ScenePresentationTransform presentation;
        bool lifted;
        bool released;
        bool previewsAgain;
    };
    ScenePresentationTransform panned;
    panned.offset = QPointF(60, 30);
    ScenePresentationTransform zoomed;
    zoomed.scale = 1.4;
    const Case cases[] = {
        {"pan while lifted", panned, true, false, true},
        {"zoom while lifted", zoomed, true, false, true},
        {"pan before the lift", panned, false, false, false},
        {"pan after the release", panned, true, true, false},
    };
    // Open ground below the objects, the finger 64 px under it.
    const QPoint finger = game->coordinateMapper()->sceneToWorld(0.45, 0.72).toPoint() + QPoint(0, 64);
    // Each case gets an id of its own, 11 to 14, so no touch point is carried over from the case
    // before.
    int fingerId = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both campfire and finger were worked out under the default presentation, so it is
        // restored before the press.
        pan({});
        const int id = ++fingerId;
        QTest::touchEvent(shell.get(), touchScreen()).press(id, campfire);
        if (c.lifted) {
            clock.advance(IslandSceneBuildSession::touchLift);
            ASSERT_TRUE(build->touchLifted());
            // Moves in quarters of the way and ends exactly on the finger position: for a distance
            // of (40, 80) the offsets are (10, 20), (20, 40), (30, 60) and (40, 80).
            for (int i = 1; i <= 4; ++i) {
                QTest::touchEvent(shell.get(), touchScreen()).move(id, campfire + (finger - campfire) * i / 4);
                QCoreApplication::processEvents();
            }
            // The preview does not have to be there when the moves have been sent, so it is
            // awaited before it is taken as the state to compare with.
            ASSERT_TRUE(vantrel::test::waitUntil([&] { return game->dragPreview().has_value(); }, 3000));
            if (c.released) {
                QTest::touchEvent(shell.get(), touchScreen()).release(id, finger);
                QCoreApplication::processEvents();
            }
        }
        const std::optional<SceneObjectDragPreview> before = game->dragPreview();
        pan(c.presentation);
        const std::optional<SceneObjectDragPreview> after = game->dragPreview();
        if (c.previewsAgain) {
            ASSERT_TRUE(before && after);
            EXPECT_TRUE(after->x != before->x || after->y != before->y) << "previewed over what is under the finger now";
            // The preview sits 64 px above the finger, and the finger was placed 64 px below the
            // chosen ground. A finger at y 400 gives a preview position at y 336, whatever the
            // view has done since.
            EXPECT_EQ(build->touchPreviewPosition(), std::optional<QPointF>(QPointF(finger) - QPointF(0, 64)))
                << "still 64 px above the same finger";
        } else {
            EXPECT_EQ(after.has_value(), before.has_value());
            // Without a new preview, both sides may be empty; positions are compared only when
            // both exist.
            if (before && after) {
                EXPECT_EQ(after->x, before->x);
                EXPECT_EQ(after->y, before->y);
            }
        }
        // Cancelled before the finger goes up, so the release finds no edit to finish and the next
        // case starts from nothing.
        build->cancelUncommittedConstructionInput();
        if (!c.released) {
            QTest::touchEvent(shell.get(), touchScreen()).release(id, c.lifted ? finger : campfire);
        }
        QCoreApplication::processEvents();
    }
}

} // namespace
