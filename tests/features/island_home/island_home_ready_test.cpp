/*
 * Drives the ready home screen, its sliding HUD panel and the build panel's gate through real
 * widgets, with time supplied by a virtual scheduler that the tests step by hand. A Home fixture
 * assembles the widget over stubbed scene and panel factories and keeps the scene's callbacks, so
 * a test can play the scene's part. Preferences go to a temporary folder on a real thread, so
 * settle() has to run before a test relies on what was loaded or saved. The scheduler and the
 * folder are declared before the Home that uses them and therefore outlive it. Restarts are
 * imitated by a second Home over the same folder.
 */
#include "base/async/virtual_scheduler.h"
#include "core/preferences/preferences_local_ui_preferences.h"
#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_theme.h"
#include "features/island_home/controllers/build_mode_controller.h"
#include "features/island_home/controllers/island_home_ready_controller.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/island_scene/shell/scene_authoring_entry_publisher.h"
#include "features/island_home/presentation/island_hud_panel_motion.h"
#include "features/island_home/presentation/island_build_panel_gate.h"
#include "features/island_home/presentation/island_hud_resize_handle.h"
#include "features/island_home/presentation/island_scene_panel_kind.h"
#include "features/island_scene_model/domain/scene_bundle.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "platform/json_file_preferences_store.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QAbstractButton>

using namespace std::chrono_literals;

namespace {

const QString kIsland = QStringLiteral("isl_home");
const QString kUser = QStringLiteral("usr_1");

// The empty deleter turns a stack-allocated scheduler into the shared_ptr the widgets ask for. It
// extends no lifetime: the scheduler has to be declared before whatever receives this pointer, or
// the pointer dangles during teardown.
std::shared_ptr<async::Scheduler> unowned(async::Scheduler &scheduler)
{
    return std::shared_ptr<async::Scheduler>(&scheduler, [](async::Scheduler *) {});
}

// A bare root widget with the theme and the motion setting already attached. Both are installed in
// the constructor, before a test can add children, so widgets built under the root find them from
// the start. The fixed source makes reduced motion a choice of the test rather than of the
// machine.
struct Window {
    Window(QSize size, bool reducedMotion)
    {
        VantrelTheme::install(&root, std::make_shared<const VantrelTheme>(VantrelTheme::light()));
        VantrelMotion::attachSource(&root, std::make_shared<FixedReducedMotionSource>(reducedMotion));
        root.resize(size);
    }
    QWidget root;
};

// Renders the widget offscreen through grab() and writes a PNG named after the test's subject. The
// result of save() is not checked, so a failed write does not fail the test.
void shoot(QWidget &root, const QString &name)
{
    root.grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Sets only the status and the island; the other fields keep their defaults.
IslandHomeState readyState()
{
    IslandHomeState state;
    state.status = IslandHomeStatus::ready;
    state.island = IslandSummary{.id = kIsland, .name = QStringLiteral("汀澜屿初见岛")};
    return state;
}

// A ready home over a virtual clock and a preferences store, its scene a stand-in whose
// callbacks the test holds.
struct Home {
    // Several callbacks capture this, so a Home must stay at its address; the QWidget inside
    // Window already makes it non-copyable. The initialisers and captures named scheduler and
    // preferences refer to the constructor's parameters, not to the members of the same name.
    Home(async::VirtualScheduler &scheduler, std::shared_ptr<LocalUiPreferences> preferences, QSize size = {1280, 800},
         bool reducedMotion = false)
        : window(size, reducedMotion), buildMode(std::make_shared<BuildModeController>(scheduler)), scheduler(scheduler),
          preferences(preferences)
    {
        home = new IslandHomeReady(
            {.state = readyState(),
             .userId = kUser,
             .role = QStringLiteral("OWNER"),
             .modes = {.buildMode = buildMode, .voicePriority = nullptr, .hold = nullptr},
             .onInitialSceneLoaded = [this] { ++sceneLoaded; },
             .onSceneUnavailable = {},
             .actions = {},
             .scene =
                 [this](const QString &, IslandHomeReady::SceneCallbacks callbacks, QWidget *parent) {
                     // Keeping the callbacks is what lets a test act as the scene: calling
                     // scene.onInitialSceneLoaded() or scene.onOpenPanel() stands for something
                     // happening inside it. The returned plain widget belongs to its parent.
                     scene = std::move(callbacks);
                     return new QWidget(parent);
                 },
             .panels =
                 [](IslandHudPanelKind kind, const QString &, IslandHomeReady &, QWidget *) -> QWidget * {
                     // A labelled stub replaces the content of panels that come from this factory,
                     // so those tests need no services behind them.
                     auto *label = new QLabel(QStringLiteral("面板内容：") + islandHudPanelKindInfo(kind).title);
                     label->setObjectName(QStringLiteral("test-panel-content"));
                     return label;
                 },
             .workspace = {.scheduler = unowned(scheduler),
                           .preferences = [preferences] { return preferences; },
                           .currentUserId = [] { return std::optional<QString>(kUser); },
                           .refreshGrowthIfStale = [this] { ++growthRefreshes; },
                           .sceneBundle = [this] { return bundle; },
                           .watchSceneBundle =
                               [this](std::function<void()> onChange) {
                                   // There is one slot for the watcher: a second watch would
                                   // overwrite the first, and ending either subscription would
                                   // clear whichever is stored. Clearing it on unsubscribe lets a
                                   // test see through bundleChanged whether the home is watching.
                                   bundleChanged = std::move(onChange);
                                   return async::Subscription([this] { bundleChanged = {}; });
                               }}},
            &window.root);
        // The size is set before the window is shown, so the first layout already has the test's
        // dimensions. Waiting for exposure matters because focus, mouse events and first-frame
        // work depend on a window that is really on screen.
        home->resize(size);
        window.root.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window.root));
    }
    // Whatever the home still has on its way to the store lands before the test's clock and folder go.
    ~Home();
    // Looked up on each call instead of being stored. It can be null, which is why some tests
    // assert it before use.
    IslandHudPanelMotion *motion() const { return home->hud()->panelMotion(); }

    // The island's scene as the home reads it, and how a change of it is told (before the window:
    // the home, going with it, ends its watch).
    std::shared_ptr<const SceneBundle> bundle;
    std::function<void()> bundleChanged;
    Window window;
    std::shared_ptr<BuildModeController> buildMode;
    // A reference to the test's own scheduler, which therefore has to be declared before the Home.
    async::VirtualScheduler &scheduler;
    std::shared_ptr<LocalUiPreferences> preferences;
    // Owned by window.root through Qt's parent-child rule, so it must not be deleted here.
    IslandHomeReady *home = nullptr;
    IslandHomeReady::SceneCallbacks scene;
    int sceneLoaded = 0;
    int growthRefreshes = 0;
};

// Each call builds a fresh store object over the given directory. Two calls with one directory
// share nothing in memory, so what a second home knows about the first must have come through the
// file.
std::shared_ptr<LocalUiPreferences> filePreferences(const QString &directory, async::Scheduler &scheduler)
{
    return std::make_shared<PreferencesLocalUiPreferences>(std::make_shared<JsonFilePreferencesStore>(directory),
                                                           scheduler);
}

// Runs the clock and the event loop until the home's reads and writes of its preferences are done:
// the file store finishes its operations on a thread of its own, in call order, so a read queued
// last completes after them.
void settle(async::VirtualScheduler &scheduler, Home &home)
{
    // One pass may not be enough: a finished read can start timers or writes that the next pass
    // has to carry through. The idle future is fetched anew in each pass, so it also covers writes
    // begun since the previous one.
    for (int i = 0; i < 5; ++i) {
        scheduler.runAll(1s);
        const auto idle = home.home->controller().workspaceWritesIdle();
        // The wait is in real time because the file thread does not follow the virtual clock,
        // hence a generous limit of 15 seconds.
        vantrel::test::waitUntil([&] { return idle.isReady(); }, 15000);
        (void)vantrel::test::awaitResult(home.preferences->readContentRoomPanelSize());
    }
}

Home::~Home()
{
    // Runs in the destructor's body, while the members are still alive. Once the body ends, the
    // window and with it the home are destroyed, and the preferences could no longer be waited
    // for.
    settle(scheduler, *this);
}

} // namespace

// The panel arrives over 200 ms, swaps its content inside the same frame (the old content stays
// for one frame, the new fades in from 70 % over 280 ms), leaves over 160 ms and reports the end
// once, after the frame; reopening during the exit cancels that report.
TEST(IslandHudPanelMotionTest, EntersSwapsAndLeavesInVirtualTime)
{
    // Declared before the window, so the motion widget, a child of the window's root, is destroyed
    // while its unowned scheduler still exists.
    async::VirtualScheduler scheduler;
    Window window(QSize(400, 600), false);
    auto *motion = new IslandHudPanelMotion(unowned(scheduler), &window.root);
    motion->setGeometry(0, 0, 360, 500);
    window.root.show();
    int dismissed = 0;
    // Builds one complete set of inputs, as an owner would pass on each rebuild. The kind is the
    // identity that tells a content swap from a mere update, and a null child stands for no new
    // content.
    const auto inputs = [&](bool isDismissed, QWidget *child, IslandHudPanelKind kind) {
        return IslandHudPanelMotion::Inputs{
            .dismissed = isDismissed, .onDismissed = [&] { ++dismissed; }, .child = child, .identity = {kind, {}}};
    };
    auto *status = new QLabel(QStringLiteral("状态"));
    motion->setInputs(inputs(false, status, IslandHudPanelKind::status));
    EXPECT_EQ(motion->shellValue(), 0);
    // 96 of 200 ms is 48 % of the way, so a linear curve would give 0.48 and fail the next check;
    // an ease-out curve is already past one half.
    scheduler.advance(96ms);
    EXPECT_GT(motion->shellValue(), 0.5) << "ease-out: most of the way after half the time";
    EXPECT_LT(motion->shellValue(), 1);
    EXPECT_GT(motion->lightProgress(), 0);
    EXPECT_LT(motion->lightProgress(), 1) << "the light sweeps while the panel arrives";
    // 96 + 120 = 216 ms, one 16 ms frame beyond the 200 ms arrival, so the value has to be exactly
    // 1.
    scheduler.advance(120ms);
    EXPECT_EQ(motion->shellValue(), 1);
    EXPECT_EQ(motion->lightProgress(), 1);

    // A QPointer becomes null if the label is deleted, so the checks below cannot read a dead
    // widget if the motion drops it.
    QPointer<QLabel> members = new QLabel(QStringLiteral("成员"));
    motion->setInputs(inputs(false, members, IslandHudPanelKind::members));
    EXPECT_EQ(motion->shown(), status) << "the old content stays for the frame";
    EXPECT_TRUE(motion->replacementPending());
    // Advancing by zero runs what is already due without moving time. The swap takes place while
    // the new content's animation is still at its very start, which makes the exact values below
    // testable.
    scheduler.advance(0ms);
    EXPECT_EQ(motion->shown(), members.data());
    EXPECT_EQ(motion->contentValue(), 0);
    const auto *fade = qobject_cast<QGraphicsOpacityEffect *>(members->graphicsEffect());
    ASSERT_NE(fade, nullptr) << "faded while it arrives";
    EXPECT_DOUBLE_EQ(fade->opacity(), 0.7);
    EXPECT_EQ(members->y(), 8) << "8 px lower at the start of the swap";
    // 300 ms is past the 280 ms fade, so opacity and offset must both have come to rest.
    scheduler.advance(300ms);
    EXPECT_EQ(motion->contentValue(), 1);
    EXPECT_EQ(members->graphicsEffect(), nullptr) << "no effect at rest";
    EXPECT_EQ(members->y(), 0);

    // The closing starts with no child. After 80 of 160 ms the panel is still partly visible,
    // which leaves an exit to be reversed.
    motion->setInputs(inputs(true, nullptr, IslandHudPanelKind::members));
    scheduler.advance(80ms);
    EXPECT_GT(motion->shellValue(), 0);
    motion->setInputs(inputs(false, nullptr, IslandHudPanelKind::members)); // reopened during the exit
    // 400 ms exceeds both the 160 ms exit and a full 200 ms arrival. A report left over from the
    // cancelled exit would have arrived by now and raised dismissed.
    scheduler.advance(400ms);
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(motion->shellValue(), 1);

    motion->setInputs(inputs(true, nullptr, IslandHudPanelKind::members));
    // The value reaches 0 exactly at 160 ms, but the report waits for the following frame, so the
    // count is checked after 16 ms more.
    scheduler.advance(160ms);
    EXPECT_EQ(motion->shellValue(), 0);
    scheduler.advance(16ms);
    EXPECT_EQ(dismissed, 1);
    scheduler.advance(1s);
    EXPECT_EQ(dismissed, 1) << "reported once";
}

// Under reduced motion nothing animates and the end of a closing is reported after the next frame.
TEST(IslandHudPanelMotionTest, ReducedMotionSnaps)
{
    async::VirtualScheduler scheduler;
    Window window(QSize(400, 600), true);
    auto *motion = new IslandHudPanelMotion(unowned(scheduler), &window.root);
    int dismissed = 0;
    // The first inputs under reduced motion take the panel straight to 1 inside setInputs(), with
    // no step of the clock.
    motion->setInputs({.dismissed = false, .onDismissed = [&] { ++dismissed; }, .child = new QLabel, .identity = {}});
    EXPECT_EQ(motion->shellValue(), 1);
    QPointer<QLabel> next = new QLabel;
    motion->setInputs({.dismissed = false,
                       .onDismissed = [&] { ++dismissed; },
                       .child = next,
                       .identity = {IslandHudPanelKind::members, {}}});
    // There is no pending replacement here: the one-frame hold of the old content belongs to the
    // animated path.
    EXPECT_EQ(motion->shown(), next.data()) << "swapped at once";
    motion->setInputs({.dismissed = true,
                       .onDismissed = [&] { ++dismissed; },
                       .child = nullptr,
                       .identity = {IslandHudPanelKind::members, {}}});
    EXPECT_EQ(motion->shellValue(), 0);
    // The value snaps at once but the callback stays deferred, so the caller is not re-entered
    // from within its own setInputs() call. A zero advance is enough to deliver it.
    EXPECT_EQ(dismissed, 0);
    scheduler.advance(0ms);
    EXPECT_EQ(dismissed, 1);
}

// The startup cover gives way on the scene's first loaded frame, not when the home is shown;
// a scene object's panel request opens that panel for that object.
TEST(IslandHomeReadyTest, TheSceneDrivesTheCoverAndOpensPanels)
{
    async::VirtualScheduler scheduler;
    QTemporaryDir directory;
    Home home(scheduler, filePreferences(directory.path(), scheduler));
    settle(scheduler, home);
    // settle() has run the clock and the event loop five times by now, so a cover tied to showing
    // or to a timer would already have been lifted.
    EXPECT_EQ(home.sceneLoaded, 0) << "shown, but the scene has not loaded";
    EXPECT_EQ(home.growthRefreshes, 1) << "the growth is checked after the first frame";
    // Checked first because calling an empty std::function throws std::bad_function_call.
    ASSERT_TRUE(home.scene.onInitialSceneLoaded);
    home.scene.onInitialSceneLoaded();
    EXPECT_EQ(home.sceneLoaded, 1);

    // Scene interaction panels name HUD panels; activities opens the activity panel.
    for (const auto &[scenePanel, kind] : {std::pair{SceneInteractionPanel::voiceBubbles, IslandHudPanelKind::voiceBubbles},
                                           std::pair{SceneInteractionPanel::activities, IslandHudPanelKind::activity},
                                           std::pair{SceneInteractionPanel::members, IslandHudPanelKind::members},
                                           std::pair{SceneInteractionPanel::textChat, IslandHudPanelKind::textChat},
                                           std::pair{SceneInteractionPanel::musicRoom, IslandHudPanelKind::musicRoom}}) {
        EXPECT_EQ(islandHudPanelKindOf(scenePanel), kind) << debugString(scenePanel);
    }
    ASSERT_TRUE(home.scene.onOpenPanel);
    // The object id travels with the request: the controller keeps bld_3 as the target beside the
    // selected kind.
    home.scene.onOpenPanel(IslandHudPanelKind::musicRoom, QStringLiteral("bld_3"));
    EXPECT_EQ(home.home->selectedKind(), IslandHudPanelKind::musicRoom);
    EXPECT_EQ(home.home->controller().state().targetObjectId, QStringLiteral("bld_3"));
    // Opening a content room without an id must not reuse bld_3 from the music room. The target is
    // then missing, and the panel shows its notice instead of a chat.
    home.home->openPanel(IslandHudPanelKind::textChat);
    scheduler.advance(400ms);
    const QWidget *frame = home.motion()->shown();
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(frame->findChild<QWidget *>(QStringLiteral("island-hud-content-room-missing-target")), nullptr)
        << "a text chat without its building says so";
    // The notice's text may sit in a nested label, so the labels below the panel's content are
    // searched rather than one fixed child.
    bool saysSo = false;
    for (const QLabel *label : frame->findChildren<QLabel *>()) {
        saysSo = saysSo || label->text() == QStringLiteral("暂时找不到这座建筑");
    }
    EXPECT_TRUE(saysSo);
}

// A second press plays the exit and then closes; Escape dismisses, twice changes nothing more;
// a focused text field keeps its Escape; a dialog on top takes it; the mouse's back button
// closes at once.
TEST(IslandHomeReadyTest, ExitMotionEscapeAndBack)
{
    async::VirtualScheduler scheduler;
    QTemporaryDir directory;
    Home home(scheduler, filePreferences(directory.path(), scheduler));
    settle(scheduler, home);
    IslandHomeReady *ready = home.home;
    auto *voice = ready->hud()->findChild<QAbstractButton *>(QStringLiteral("island-hud-button-voiceRooms"));
    ASSERT_NE(voice, nullptr);
    QTest::mouseClick(voice, Qt::LeftButton);
    // 300 ms lets the 200 ms arrival finish, so the second press meets a panel at rest.
    scheduler.advance(300ms);
    QTest::mouseClick(voice, Qt::LeftButton);
    EXPECT_TRUE(ready->controller().state().panelDismissing);
    EXPECT_TRUE(ready->hud()->panelMotion()->isDismissed());
    // The button is released when the exit begins, not when the panel is finally closed.
    EXPECT_FALSE(voice->isChecked());
    // The exit needs 160 ms plus a 16 ms frame for its report, 176 ms together, so 200 ms covers
    // both. The report is what clears the selected kind.
    scheduler.advance(200ms);
    EXPECT_EQ(ready->selectedKind(), std::nullopt) << "closed when the exit ended";

    ready->openPanel(IslandHudPanelKind::status);
    scheduler.advance(300ms);
    // Focus is put on the home itself, so that no text field can claim the key.
    ready->setFocus();
    QTest::keyClick(ready, Qt::Key_Escape);
    EXPECT_TRUE(ready->controller().state().panelDismissing);
    QTest::keyClick(ready, Qt::Key_Escape);
    EXPECT_TRUE(ready->controller().state().panelDismissing) << "consumed, nothing changes";
    scheduler.advance(200ms);
    EXPECT_EQ(ready->selectedKind(), std::nullopt);

    ready->openPanel(IslandHudPanelKind::status);
    scheduler.advance(300ms);
    // Parented to the shown content, so the field lies inside the open panel and is deleted along
    // with it.
    auto *field = new QLineEdit(ready->hud()->panelMotion()->shown());
    field->show();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(ready->controller().state().panelDismissing) << "the text field keeps its Escape";

    {
        // The inner block destroys the dialog before the mouse press that follows; a modal dialog
        // still open would keep that press from the home.
        QDialog dialog(&home.window.root);
        dialog.setModal(true);
        dialog.show();
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return QApplication::activeModalWidget() == &dialog; }, 3000));
        // The key is sent to the home directly, past the dialog, so the home itself has to notice
        // the active modal widget and decline.
        QTest::keyClick(ready, Qt::Key_Escape);
        EXPECT_FALSE(ready->controller().state().panelDismissing) << "a dialog on top takes its Escape";
    }

    // The status panel has stayed open through both declined Escapes. No clock step follows the
    // press, which shows that back skips the exit animation and leaves no dismissing state behind.
    QTest::mouseClick(ready->hud(), Qt::BackButton, {}, QPoint(10, 300));
    EXPECT_EQ(ready->selectedKind(), std::nullopt) << "back closes at once";
    EXPECT_FALSE(ready->controller().state().panelDismissing);

    // No panel is open any more, so the next press of back falls through to build mode.
    ASSERT_TRUE(home.buildMode->setEnabled(true));
    scheduler.runAll(1s);
    QTest::mouseClick(ready->hud(), Qt::BackButton, {}, QPoint(10, 300));
    EXPECT_FALSE(home.buildMode->state().enabled) << "back without a panel finishes build mode";
}

// A restart, a new home over the same preferences file, opens the panel that was open, and the
// content-room panel comes back at the size it was dragged to; its handles are screenshotted.
TEST(IslandHomeReadyTest, ARestartRestoresThePanelAndItsSize)
{
    async::VirtualScheduler scheduler;
    QTemporaryDir directory;
    {
        // The inner block ends the first home before the second one opens. The height of 1000
        // leaves room for the default 680 px panel and for its growth to 710.
        Home first(scheduler, filePreferences(directory.path(), scheduler), QSize(1280, 1000));
        settle(scheduler, first);
        first.home->openPanel(IslandHudPanelKind::textChat, QStringLiteral("bld_9"));
        scheduler.advance(300ms);
        auto *corner = first.home->hud()->findChild<IslandHudResizeHandle *>(QStringLiteral("island-hud-panel-resize-corner"));
        ASSERT_NE(corner, nullptr);
        ASSERT_TRUE(corner->isVisible()) << "a content room can be resized";
        const QRect before = first.home->hud()->panelFrame()->geometry();
        EXPECT_EQ(before.size(), QSize(520, 680));
        const QPoint start = corner->rect().center();
        QTest::mousePress(corner, Qt::LeftButton, {}, start);
        // Built by hand so that the event carries the held left button together with matching
        // local and global positions. The offset of -40, +30 widens the panel by 40 and heightens
        // it by 30: 520 + 40 = 560 and 680 + 30 = 710.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(-40, 30)), corner->mapToGlobal(QPointF(start + QPoint(-40, 30))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(corner, &move);
        EXPECT_TRUE(first.home->controller().state().contentRoomPanelResizing);
        QTest::mouseRelease(corner, Qt::LeftButton, {}, start + QPoint(-40, 30));
        EXPECT_FALSE(first.home->controller().state().contentRoomPanelResizing);
        const QRect after = first.home->hud()->panelFrame()->geometry();
        EXPECT_EQ(after.size(), QSize(560, 710)) << "the corner dragged 40 left and 30 down";
        // The panel is anchored on its right, so the extra width has to appear on the left; a
        // resize that moved the right edge would give the same size and still be wrong.
        EXPECT_EQ(after.right(), before.right()) << "the right edge stays";
        shoot(first.window.root, QStringLiteral("island_home_content_room_panel"));
        settle(scheduler, first);
    }
    // Five virtual minutes separate the two homes; the open panel has to be restored after that
    // gap as well.
    scheduler.advance(5min);
    Home second(scheduler, filePreferences(directory.path(), scheduler), QSize(1280, 1000));
    settle(scheduler, second);
    EXPECT_EQ(second.home->selectedKind(), IslandHudPanelKind::textChat);
    EXPECT_EQ(second.home->controller().state().targetObjectId, QStringLiteral("bld_9"));
    // The restored panel plays its arrival like any other, so its size is read after that has
    // ended.
    scheduler.advance(300ms);
    EXPECT_EQ(second.home->hud()->panelFrame()->geometry().size(), QSize(560, 710));
}

// The members panel open on a desktop window, after its arrival: kept under the build directory.
TEST(IslandHomeReadyTest, ScreenshotOfAnOpenSidePanel)
{
    async::VirtualScheduler scheduler;
    QTemporaryDir directory;
    Home home(scheduler, filePreferences(directory.path(), scheduler));
    settle(scheduler, home);
    home.home->openPanel(IslandHudPanelKind::members);
    // 100 of 200 ms catches the panel halfway in; another 200 ms brings it to 300 and to rest for
    // the second picture.
    scheduler.advance(100ms);
    shoot(home.window.root, QStringLiteral("island_home_side_panel_arriving"));
    scheduler.advance(200ms);
    ASSERT_NE(home.motion(), nullptr);
    EXPECT_EQ(home.motion()->shellValue(), 1);
    const QRect panel = home.home->hud()->panelFrame()->geometry();
    EXPECT_TRUE(home.home->rect().contains(panel));
    // The panel's geometry is used below as pixel coordinates in this image. That holds while the
    // home and its HUD start at the root's origin and the grab has a device pixel ratio of 1.
    const QImage shot = home.window.root.grab().toImage();
    shot.save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/island_home_side_panel.png"));
    // The panel's glass is drawn: its centre is not the bare scene stand-in.
    const QColor centre = shot.pixelColor(panel.center());
    const QColor outside = shot.pixelColor(QPoint(panel.left() - 80, panel.center().y()));
    EXPECT_NE(centre, outside);
}

// A shown panel changes size smoothly (200 ms, top right corner fixed) when another kind takes
// another size; a new panel takes its size at once.
TEST(IslandHomeReadyTest, APanelGrowsToTheSizeOfTheNextKind)
{
    async::VirtualScheduler scheduler;
    QTemporaryDir directory;
    Home home(scheduler, filePreferences(directory.path(), scheduler), QSize(1280, 1000));
    settle(scheduler, home);
    // The same frame widget is held across both kinds: it is resized, not replaced, so the pointer
    // stays usable.
    QWidget *panel = home.home->hud()->panelFrame();
    home.home->openPanel(IslandHudPanelKind::status);
    // Read before the clock moves, so an animated first placement would not yet have reached 360.
    const QRect first = panel->geometry();
    EXPECT_EQ(first.width(), 360) << "a new panel is placed at once";
    scheduler.advance(300ms);
    home.home->openPanel(IslandHudPanelKind::textChat, QStringLiteral("bld_1"));
    // 96 of 200 ms falls inside the growth from 360 to 520, so the width must lie strictly between
    // the two. The unchanged right and top edges show that the panel grows to the left and
    // downwards.
    scheduler.advance(96ms);
    const QRect midway = panel->geometry();
    EXPECT_GT(midway.width(), 360);
    EXPECT_LT(midway.width(), 520);
    EXPECT_EQ(midway.right(), first.right());
    EXPECT_EQ(midway.top(), first.top());
    scheduler.advance(200ms);
    EXPECT_EQ(panel->geometry().size(), QSize(520, 680));
    EXPECT_EQ(panel->geometry().right(), first.right());
}

// The build panel edits only a scene-world projection of version 3 on the second scene change
// pipeline; otherwise it says why.
TEST(IslandBuildPanelGateTest, ProjectionAndPipelineVersionsTable)
{
    // projectionVersion is used only when hasProjection is true. The row without a projection
    // still passes 3, which shows that a missing projection is what decides there.
    const auto bundleWith = [](std::optional<int> projectionVersion, bool hasProjection, int pipeline) {
        auto bundle = std::make_shared<SceneBundle>();
        bundle->sceneChangePipelineVersion = pipeline;
        if (hasProjection) {
            SceneWorldProjection::Fields fields;
            fields.projectionVersion = projectionVersion;
            bundle->sceneWorld = std::make_shared<const SceneWorldProjection>(std::move(fields));
        }
        return bundle;
    };
    // A null key means that no explanatory view is expected, as for an editable scene.
    struct Case {
        const char *name;
        std::shared_ptr<SceneBundle> bundle;
        IslandBuildPanelGate expected;
        const char *key;
    };
    // The projection is judged apart from the pipeline: on pipeline 2 a missing projection or
    // version still asks for an upgrade, while version 3 on pipeline 1 gets the other message.
    const Case cases[] = {
        {"no scene yet", nullptr, IslandBuildPanelGate::upgradeRequired, "island-build-transform-upgrade-required"},
        {"no projection", bundleWith(3, false, 2), IslandBuildPanelGate::upgradeRequired,
         "island-build-transform-upgrade-required"},
        {"projection without version", bundleWith(std::nullopt, true, 2), IslandBuildPanelGate::upgradeRequired,
         "island-build-transform-upgrade-required"},
        {"version 3 on pipeline 1", bundleWith(3, true, 1), IslandBuildPanelGate::editingUnavailable,
         "island-build-editing-unavailable"},
        {"version 3 on pipeline 2", bundleWith(3, true, 2), IslandBuildPanelGate::editable, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const IslandBuildPanelGate gate = islandBuildPanelGate(c.bundle.get());
        EXPECT_EQ(gate, c.expected);
        // The view is created without a parent, so the unique_ptr has to delete it. For an
        // editable scene the function returns null.
        std::unique_ptr<QWidget> view(islandBuildPanelGateView(gate));
        if (c.key) {
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->objectName(), QString::fromLatin1(c.key));
        } else {
            EXPECT_EQ(view, nullptr);
        }
    }
    // The table calls the gate directly; from here a real home is asked. Its bundle was left null,
    // the same case as the first row.
    async::VirtualScheduler scheduler;
    QTemporaryDir directory;
    Home home(scheduler, filePreferences(directory.path(), scheduler));
    settle(scheduler, home);
    home.home->openPanel(IslandHudPanelKind::build);
    scheduler.advance(300ms);
    ASSERT_NE(home.motion(), nullptr);
    EXPECT_NE(home.motion()->shown()->findChild<QWidget *>(QStringLiteral("island-build-transform-upgrade-required")),
              nullptr)
        << "a home that cannot see its scene yet keeps the build panel read-only";
}

// The left edge reports its drag as growth to the left; a drag cut short (the panel closes
// under it) still ends the resize, and the size is kept.
TEST(IslandHomeReadyTest, ACancelledDragStillEndsTheResize)
{
    async::VirtualScheduler scheduler;
    QTemporaryDir directory;
    Home home(scheduler, filePreferences(directory.path(), scheduler), QSize(1280, 1000));
    settle(scheduler, home);
    home.home->openPanel(IslandHudPanelKind::musicRoom, QStringLiteral("bld_2"));
    scheduler.advance(300ms);
    auto *left = home.home->hud()->findChild<IslandHudResizeHandle *>(QStringLiteral("island-hud-panel-resize-width"));
    ASSERT_NE(left, nullptr);
    ASSERT_TRUE(left->isVisible());
    // Dragging left counts as positive width, so -40 becomes 40, and the vertical 7 is discarded
    // because this edge changes only the width.
    EXPECT_EQ(left->deltaFor(QPoint(-40, 7)), QSizeF(40, 0));
    const QPoint start = left->rect().center();
    QTest::mousePress(left, Qt::LeftButton, {}, start);
    // The 5 px of vertical movement must not reach the size: 520 + 40 = 560 while the height stays
    // 680.
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(-40, 5)), left->mapToGlobal(QPointF(start + QPoint(-40, 5))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(left, &move);
    EXPECT_EQ(home.home->controller().state().contentRoomPanelSize, (ContentRoomPanelSizePreference{560, 680}));
    // The button is still down, and no release event will follow. Closing has to end the resize
    // itself, or the controller would stay in its resizing state.
    home.home->closePanel();
    EXPECT_FALSE(home.home->controller().state().contentRoomPanelResizing) << "the cut-short drag ended";
    // The size has to be on disk before the next home reads it, because the two homes have
    // separate stores and the first is still alive.
    settle(scheduler, home);
    Home again(scheduler, filePreferences(directory.path(), scheduler), QSize(1280, 1000));
    settle(scheduler, again);
    EXPECT_EQ(again.home->controller().state().contentRoomPanelSize, (ContentRoomPanelSizePreference{560, 680}));
}

// The creation panel and the build panel's gate follow the scene while they are open: the terrain
// and imagining entries are enabled as soon as the scene publishes their launchers, and the build panel offers the
// palette as soon as the scene becomes editable, without reopening either.
TEST(IslandHomeReadyTest, TheCreationAndBuildPanelsFollowTheSceneWhileOpen)
{
    async::VirtualScheduler scheduler;
    QTemporaryDir directory;
    Home home(scheduler, filePreferences(directory.path(), scheduler));
    settle(scheduler, home);
    ASSERT_TRUE(home.scene.worldEditingEntry);
    home.home->openPanel(IslandHudPanelKind::creation);
    scheduler.advance(300ms);
    // The row is searched for anew on each call, because the open panel may rebuild its content
    // when an entry is published; a stored pointer could then be dangling.
    const auto terrainRow = [&home] {
        return home.motion()->shown()->findChild<QWidget *>(QStringLiteral("island-creation-terrain"));
    };
    ASSERT_NE(terrainRow(), nullptr);
    EXPECT_FALSE(terrainRow()->isEnabled());
    int launched = 0;
    // Publishing the launcher is the whole signal: the panel is neither reopened nor told in
    // another way. The lambda counts its runs for the click further down.
    home.scene.worldEditingEntry->setValue(std::make_shared<const std::function<void()>>([&launched] { ++launched; }));
    scheduler.advance(300ms);
    ASSERT_NE(terrainRow(), nullptr);
    EXPECT_TRUE(terrainRow()->isEnabled()) << "the launcher enables 编辑地形 in the open panel";
    const auto imagineRow = [&home] {
        return home.motion()->shown()->findChild<QWidget *>(QStringLiteral("island-creation-imagine"));
    };
    ASSERT_NE(imagineRow(), nullptr);
    EXPECT_FALSE(imagineRow()->isEnabled());
    ASSERT_TRUE(home.scene.authoringEntry);
    // An empty launcher will do, since this row is only checked for being enabled and is not
    // clicked.
    home.scene.authoringEntry->setValue(std::make_shared<const std::function<void()>>([] {}));
    scheduler.advance(300ms);
    ASSERT_NE(imagineRow(), nullptr);
    EXPECT_TRUE(imagineRow()->isEnabled()) << "and its launcher AI 构想";
    EXPECT_EQ(home.home->selectedKind(), IslandHudPanelKind::creation);
    // One click both runs the launcher and closes the panel, without a step of the clock in
    // between.
    QTest::mouseClick(terrainRow(), Qt::LeftButton);
    EXPECT_EQ(launched, 1);
    EXPECT_EQ(home.home->selectedKind(), std::nullopt) << "terrain editing takes the scene";

    home.home->openPanel(IslandHudPanelKind::build);
    scheduler.advance(300ms);
    const auto readOnly = [&home] {
        return home.motion()->shown()->findChild<QWidget *>(QStringLiteral("island-build-transform-upgrade-required"));
    };
    // The home's bundle is still null, so the gate asks for an upgrade and the panel is read-only.
    EXPECT_NE(readOnly(), nullptr);
    auto editable = std::make_shared<SceneBundle>();
    editable->sceneChangePipelineVersion = 2;
    SceneWorldProjection::Fields fields;
    fields.projectionVersion = 3;
    editable->sceneWorld = std::make_shared<const SceneWorldProjection>(std::move(fields));
    // The bundle is replaced before the change is told. The callback carries no value, so the home
    // reads the scene again through sceneBundle(), and the reverse order would hand it the old
    // null.
    home.bundle = editable;
    ASSERT_TRUE(home.bundleChanged);
    home.bundleChanged();
    scheduler.advance(300ms);
    EXPECT_EQ(readOnly(), nullptr) << "场景暂为只读 goes once the scene is editable";
    EXPECT_EQ(home.home->selectedKind(), IslandHudPanelKind::build);
}
