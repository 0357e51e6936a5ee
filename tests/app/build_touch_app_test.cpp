// Build mode's touch edits in the whole client, driven by real touch events: the test registers a
// touch screen with the window system and its touches go the way a finger's would (the window
// system, the window, the widget under the finger), on the native scene world against the local
// service. The owner holds a finger on the café until it lifts, moves it, lets go and sees the
// confirmation row; nothing is written until "确认" is tapped, and then once, fenced. A second
// finger landing during the hold cancels it and nothing is written; with every finger up, one
// finger works again, and the mouse's back button dismisses what it lifted. Run under a private
// Xvfb display; the screenshots go to the build's screens folder.

#include "core/routing/app_routes.h"
#include "core/routing/vantrel_router.h"
#include "features/island_home/presentation/island_map_departure_overlay.h"
#include "features/island_scene/build/island_scene_build_session.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene/presentation/shell/island_scene_world_feedback.h"
#include "features/island_scene/presentation/shell/island_scene_world_interaction.h"
#include "features/island_scene/presentation/shell/island_scene_world_views.h"
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "build_mode_app_fixture.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr const char *kIsland = kSceneWorldIsland;

// The touch screen the window system knows, registered once for the process.
QPointingDevice *touchScreen()
{
    static QPointingDevice *device = QTest::createTouchDevice();
    return device;
}

class BuildTouchAppTest : public BuildModeAppFixture {
protected:
    void SetUp() override
    {
        BuildModeAppFixture::SetUp();
    }

    IslandSceneShell *startOnSceneWorld() { return startOn(vantrel::test::LocalService::sampleToken, island(), true); }

    // Where a finger touches the object of `key`.
    std::optional<QPoint> touchPointOf(IslandSceneShell *view, const QString &key)
    {
        const std::optional<QPointF> at = anchorOf(view, key);
        return at ? std::optional<QPoint>(at->toPoint()) : std::nullopt;
    }

    IslandMapDepartureOverlay *departureOverlay()
    {
        return window->findChild<IslandMapDepartureOverlay *>();
    }

    // A finger's tap on a control: Qt makes its click of the touch.
    static void tap(QWidget *target)
    {
        const QPoint at = target->rect().center();
        QTest::touchEvent(target, touchScreen()).press(7, at);
        QTest::touchEvent(target, touchScreen()).release(7, at);
    }
};

TEST_F(BuildTouchAppTest, AHeldFingerLiftsTheCafeAndWritesOnceOnlyAfterTheConfirmation)
{
    IslandSceneShell *view = startOnSceneWorld();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(enterBuildMode(view));
    IslandSceneBuildSession *build = view->buildSession();
    IslandMapDepartureOverlay *overlay = departureOverlay();
    ASSERT_NE(overlay, nullptr);
    const QString path = QStringLiteral("/islands/%1/buildings/bld_cafe").arg(QLatin1String(kIsland));
    const std::optional<QPoint> anchor = touchPointOf(view, QStringLiteral("BUILDING/bld_cafe"));
    ASSERT_TRUE(anchor);

    // The page may not answer a finger's pick in time on a loaded machine (a release with no
    // ready preview stages nothing): the user lets go of that one and tries another spot.
    bool staged = false;
    bool previewedAbove = false;
    const QList<QPoint> drops = {QPoint(60, 120), QPoint(-60, 120), QPoint(0, 150), QPoint(90, 40), QPoint(-90, 40),
                                 QPoint(110, 0), QPoint(-110, 0), QPoint(0, -90)};
    for (int attempt = 0; attempt < drops.size() && !staged; ++attempt) {
        SCOPED_TRACE(attempt);
        const QPoint press = *anchor;
        QTest::touchEvent(view, touchScreen()).press(1, press);
        ASSERT_TRUE(build->touchActive()) << "the finger reaches build mode";
        EXPECT_EQ(build->lastInputDevice(), SceneWorldPointerKind::touch);
        EXPECT_EQ(build->activeTouches(), 1);
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return build->touchLifted(); }, 5000)) << "the hold lifts the café";
        EXPECT_TRUE(overlay->constructionInputOwned()) << "the lift holds construction input";
        const QPoint finger = press + drops[attempt] + QPoint(0, 64);
        for (int i = 1; i <= 6; ++i) {
            QTest::touchEvent(view, touchScreen()).move(1, press + (finger - press) * i / 6);
            settle(40);
        }
        // The finger rests there, trembling by a pixel as a finger does, until the page previews
        // the café there as free.
        QPoint at = finger;
        int tremble = 0;
        vantrel::test::waitUntil([&] {
            at = finger + QPoint(0, ++tremble % 2);
            QTest::touchEvent(view, touchScreen()).move(1, at);
            return vantrel::test::waitUntil([&] {
                return build->touchPreviewPosition() == std::optional<QPointF>(QPointF(at) - QPointF(0, 64))
                       && build->previewState() == SceneWorldBusinessPreviewState::ready;
            }, 400);
        }, 2400);
        previewedAbove = build->touchPreviewPosition() == std::optional<QPointF>(QPointF(at) - QPointF(0, 64));
        QTest::touchEvent(view, touchScreen()).release(1, at);
        EXPECT_EQ(build->activeTouches(), 0);
        staged = vantrel::test::waitUntil([&] { return build->touchConfirmationReady(); }, 5000);
        if (!staged) {
            QWidget *back = nullptr;
            ASSERT_TRUE(vantrel::test::waitUntil([&] { return (back = button(QStringLiteral("scene-touch-back"))); }, 3000));
            tap(back);
            ASSERT_TRUE(vantrel::test::waitUntil([&] { return !build->touchEditPending(); }, 3000));
        }
    }
    ASSERT_TRUE(staged) << "the release stages the move";
    EXPECT_TRUE(previewedAbove) << "the staged move was previewed 64 px above the finger";
    QWidget *confirm = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return (confirm = button(QStringLiteral("scene-touch-confirm"))); }, 3000));
    settle(300);
    shot(QStringLiteral("build_touch_real_events.png"));
    EXPECT_TRUE(writes("PATCH", path).empty()) << "nothing is written before the confirmation";
    EXPECT_TRUE(overlay->constructionInputOwned()) << "the staged edit still holds construction input";

    const int applied = appliedWrites();
    const std::int64_t version = view->session().sceneModel()->sceneVersion;
    const std::int64_t plan = view->session().sceneModel()->sceneWorld->planRevision();
    tap(confirm);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return appliedWrites() == applied + 1; }, 15000))
        << "written: " << writes("PATCH", path).size();
    settle(500);
    ASSERT_EQ(writes("PATCH", path).size(), 1u);
    const nlohmann::json moved = writes("PATCH", path)[0];
    EXPECT_EQ(moved["body"]["expectedSceneVersion"], version);
    EXPECT_EQ(moved["body"]["expectedPlanRevision"], plan);
    EXPECT_EQ(appliedWrites(), applied + 1) << "applied once";
    EXPECT_FALSE(build->touchEditPending());
    EXPECT_FALSE(overlay->constructionInputOwned()) << "the write gives construction input back";
}

TEST_F(BuildTouchAppTest, ASecondFingerDuringTheHoldCancelsItAndWritesNothing)
{
    IslandSceneShell *view = startOnSceneWorld();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(enterBuildMode(view));
    IslandSceneBuildSession *build = view->buildSession();
    const QString path = QStringLiteral("/islands/%1/buildings/bld_cafe").arg(QLatin1String(kIsland));
    const std::optional<QPoint> anchor = touchPointOf(view, QStringLiteral("BUILDING/bld_cafe"));
    ASSERT_TRUE(anchor);
    const int applied = appliedWrites();

    QTest::touchEvent(view, touchScreen()).press(1, *anchor);
    ASSERT_TRUE(build->touchActive()) << "the first finger holds the café";
    const QPoint second = *anchor + QPoint(160, 40);
    QTest::touchEvent(view, touchScreen()).stationary(1).press(2, second);
    EXPECT_EQ(build->activeTouches(), 2);
    EXPECT_TRUE(build->multiTouch()) << "two fingers are a pinch or a pan";
    EXPECT_FALSE(build->touchActive()) << "the hold is cancelled";
    settle(900); // well past the hold's 380 ms
    EXPECT_FALSE(build->touchLifted()) << "nothing lifts after a cancelled hold";
    EXPECT_FALSE(build->touchEditPending());
    // The fingers move as a pinch would; no new touch starts while any is down.
    QTest::touchEvent(view, touchScreen()).move(1, *anchor + QPoint(-20, 0)).move(2, second + QPoint(20, 0));
    EXPECT_FALSE(build->touchActive());
    QTest::touchEvent(view, touchScreen()).release(1, *anchor + QPoint(-20, 0)).release(2, second + QPoint(20, 0));
    EXPECT_EQ(build->activeTouches(), 0);
    EXPECT_FALSE(build->multiTouch()) << "every finger is up";
    settle(500);
    EXPECT_TRUE(writes("PATCH", path).empty()) << "nothing is written";
    EXPECT_EQ(appliedWrites(), applied);

    // With every finger up one finger works again; the mouse's back button dismisses what it
    // lifted and leaves build mode on.
    QTest::touchEvent(view, touchScreen()).press(3, *anchor);
    ASSERT_TRUE(build->touchActive());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return build->touchLifted(); }, 5000)) << "a single finger lifts again";
    settle(200); // the dismissal is offered after a frame
    shot(QStringLiteral("build_touch_second_finger_relifted.png"));
    QWidget *scene = view->window();
    QMouseEvent backPress(QEvent::MouseButtonPress, QPointF(10, 10), scene->mapToGlobal(QPointF(10, 10)), Qt::BackButton,
                          Qt::BackButton, Qt::NoModifier);
    QApplication::sendEvent(scene, &backPress);
    EXPECT_FALSE(build->touchEditPending()) << "the back action dismisses the lifted café";
    EXPECT_TRUE(view->session().config().buildMode) << "and leaves build mode on";
    QTest::touchEvent(view, touchScreen()).release(3, *anchor);
    settle(500);
    EXPECT_TRUE(writes("PATCH", path).empty());
    EXPECT_EQ(appliedWrites(), applied);
}

} // namespace

int main(int argc, char **argv)
{
    return runSceneWorldAppTests(argc, argv);
}
