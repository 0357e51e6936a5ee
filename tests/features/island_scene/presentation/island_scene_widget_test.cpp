// The island scene view offscreen: what it shows for each controller state, its notices, its
// retry buttons, the scene-unavailable callback and the dual-read reports. Screenshots go to
// snapshots/ under the build directory.

#include "features/island_scene_model/catalogue/scene_placeable_assets.h"
#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "features/island_scene_model/domain/scene_assets_repository.h"
#include "features/island_scene/presentation/island_scene_shell_stand_in.h"
#include "features/island_scene/presentation/island_scene_widget.h"
#include "features/island_scene/presentation/island_scene_widget_dependencies.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene_model/providers/island_scene_data_providers.h"
#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/session/session_runtime_provider.h"
#include "../scene_data/held_scene_repository.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using namespace scene_test;

// Stands in for a catalogue whose listing fails. The co_return after the throw is never reached,
// but it makes the function a coroutine, so the exception is kept in the returned task and
// rethrown to whoever awaits it instead of escaping from the call itself.
class FailingCatalogue final : public SceneAssetsRepository {
public:
    QCoro::Task<SceneAssetsResult> listSceneAssets(QStringList) override
    {
        throw ApiFailure(ApiFailureKind::server, QStringLiteral("INTERNAL_ERROR"), QStringLiteral("失败"));
        co_return {};
    }
};

// Holds one widget with hand-built dependencies, so a test can drive the controller, repository
// and diagnostic directly. It can't be copied, because the lambdas given to the widget capture
// this. The destructor body calls abandon() before any member, the widget and controller included,
// is destroyed.
struct View {
    View(const View &) = delete;
    View &operator=(const View &) = delete;
    ~View() { repository->abandon(); }
    std::shared_ptr<HeldSceneRepository> repository = std::make_shared<HeldSceneRepository>();
    std::shared_ptr<IslandSceneController> controller;
    // Copied into the render model each time the widget asks for one, so a test changes it first
    // and then answers a refresh to make the change seen.
    SceneGraphDualReadDiagnostic diagnostic;
    QList<IslandSceneWidget::DualReadReport> reports;
    int unavailableCalls = 0;
    // The callback the widget registered through watchController. Calling it with another
    // controller plays the part of an account change.
    std::function<void(std::shared_ptr<IslandSceneController>)> swapController;
    // Declared last so that it is destroyed first, while the counters and lists that its callbacks
    // write to still exist.
    std::unique_ptr<IslandSceneWidget> widget;

    explicit View(SceneBundlePtr initial = nullptr, bool buildMode = false,
                  std::shared_ptr<ScenePlaceableAssets> catalogue = nullptr,
                  std::function<std::shared_ptr<ScenePlaceableAssets>()> openCatalogue = {})
    {
        controller = std::make_shared<IslandSceneController>(QStringLiteral("isl_1"), repository, std::move(initial));
        IslandSceneWidget::Dependencies d;
        d.controller = controller;
        d.catalogue = std::move(catalogue);
        d.openCatalogue = std::move(openCatalogue);
        d.watchController = [this](std::function<void(std::shared_ptr<IslandSceneController>)> onController) {
            swapController = std::move(onController);
            return async::Subscription();
        };
        // The bundle is ignored and the first field stays null, so these tests vary the diagnostic
        // alone and draw no real scene.
        d.renderModel = [this](const std::shared_ptr<const SceneBundle> &) {
            return IslandSceneRenderModel{nullptr, diagnostic};
        };
        d.shell = [](const IslandSceneShellInputs &inputs, QWidget *parent) {
            return new IslandSceneShellStandIn(inputs, parent);
        };
        d.reportDualRead = [this](const IslandSceneWidget::DualReadReport &report) { reports.append(report); };
        IslandSceneWidget::Inputs inputs{QStringLiteral("isl_1"), buildMode, [this] { ++unavailableCalls; }};
        widget = std::make_unique<IslandSceneWidget>(inputs, std::move(d));
        widget->resize(720, 480);
        // The widget has to be shown, since isVisible() on the notice column is false while a
        // parent is hidden, and notices() would then always be empty.
        widget->show();
        settle();
    }
    static void settle()
    {
        // Handling one event can post another, such as a state change that schedules an update, so
        // a single pass might stop half way. The fixed count also keeps the wait bounded.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    QString shown() const { return widget->content() ? widget->content()->objectName() : QString(); }
    QStringList notices() const
    {
        QStringList texts;
        // A hidden column may still contain labels. Returning early keeps their texts from
        // counting as notices on show.
        if (!widget->noticeColumn()->isVisible())
            return texts;
        for (QLabel *label : widget->noticeColumn()->findChildren<QLabel *>())
            texts.append(label->text());
        return texts;
    }
    void click(const char *name)
    {
        auto *button = widget->findChild<QPushButton *>(QString::fromLatin1(name));
        // A fatal assertion returns from click() alone. The test that called it is marked as
        // failed but carries on with its next line.
        ASSERT_TRUE(button) << name;
        button->click();
        settle();
    }
    void snapshot(const char *name) const
    {
        const QString dir = vantrel::test::outputDir(QStringLiteral("snapshots"));
        widget->grab().save(dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
    }
};

TEST(IslandSceneWidget, FirstLoadShowsTheLoadingCardAndACachedBundleShowsTheSceneAtOnce)
{
    // With no initial bundle and no answer yet, the controller has nothing to show, which is what
    // brings up the loading card.
    View first;
    EXPECT_EQ(first.shown(), "island-scene-loading");
    (void)first.controller->refresh();
    first.repository->answer(3);
    View::settle();
    EXPECT_EQ(first.shown(), "island-scene-shell-isl_1");
    first.snapshot("island_scene_ready");

    // The bundle goes in through the constructor, so the shell must appear without any refresh or
    // repository answer.
    View cached(bundleAt(3));
    EXPECT_EQ(cached.shown(), "island-scene-shell-isl_1");
    EXPECT_EQ(cached.widget->palette().size(), 5); // the built-in palette outside build mode
}

TEST(IslandSceneWidget, FollowsTheControllerOfANewAccount)
{
    View view(bundleAt(3));
    EXPECT_EQ(view.shown(), "island-scene-shell-isl_1");
    // Shares the repository but has no bundle of its own, so the view must drop the old account's
    // scene and go back to loading rather than keep showing it.
    auto rebuilt = std::make_shared<IslandSceneController>(QStringLiteral("isl_1"), view.repository);
    view.swapController(rebuilt);
    View::settle();
    EXPECT_EQ(view.shown(), "island-scene-loading");
    (void)rebuilt->refresh();
    view.repository->answer(4);
    View::settle();
    EXPECT_EQ(view.shown(), "island-scene-shell-isl_1");
    (void)view.controller->refresh(); // the old controller no longer drives the view
    // The same failure brings up the error panel in
    // FailureStatusShowsTheErrorPanelWhoseRetryJoinsTheRunningRefresh. Here it reaches only the
    // old controller, so the shell staying in place shows that the view no longer listens to it.
    view.repository->fail(ApiFailureKind::forbidden, "ISLAND_FORBIDDEN");
    View::settle();
    EXPECT_EQ(view.shown(), "island-scene-shell-isl_1");
}

TEST(IslandSceneWidget, SyncNoticeShowsForFailuresThatMatter)
{
    struct Case {
        const char *name;
        ApiFailureKind kind;
        const char *code;
        bool buildMode;
        bool notice;
    };
    // A time-out or server error stays quiet outside build mode while a scene is on show. The same
    // time-out is announced in build mode, and invalid bundle data is announced even outside it.
    const Case cases[] = {
        {"time-out, scene current", ApiFailureKind::offline, "API_TIMEOUT", false, false},
        {"server error, scene current", ApiFailureKind::server, "INTERNAL_ERROR", false, false},
        {"time-out in build mode", ApiFailureKind::offline, "API_TIMEOUT", true, true},
        {"invalid bundle data", ApiFailureKind::invalidResponse, "INVALID_SCENE_BUNDLE_DATA", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A built-in catalogue keeps the build-mode case from depending on an asset listing, so
        // the failed refresh is the only failure in play.
        auto catalogue = std::make_shared<ScenePlaceableAssets>(nullptr, /*builtIn=*/true);
        View view(bundleAt(3), c.buildMode, catalogue);
        (void)view.controller->refresh();
        view.repository->fail(c.kind, c.code);
        View::settle();
        // Whether or not there is a notice, the last good scene stays on screen. None of these
        // failures may replace it with the error panel.
        EXPECT_EQ(view.shown(), "island-scene-shell-isl_1");
        EXPECT_EQ(view.notices().contains(QStringLiteral("场景同步失败，当前显示上一次场景。")), c.notice);
    }
}

TEST(IslandSceneWidget, IncompleteRefreshShowsTheSyncNoticeWhoseRetryRefreshes)
{
    View view(bundleAt(7));
    (void)view.controller->refresh();
    // The view starts from bundle 7 and is answered with 5. The refresh counts as incomplete, so
    // the notice appears although the repository reported no failure.
    view.repository->answer(5);
    View::settle();
    EXPECT_EQ(view.notices(), QStringList{QStringLiteral("场景同步失败，当前显示上一次场景。")});
    view.snapshot("island_scene_sync_notice");
    // Read after the first refresh has ended, so the difference below counts only the fetch
    // started by the retry button.
    const int before = view.repository->fetchCount;
    view.click("island-scene-sync-retry");
    EXPECT_EQ(view.repository->fetchCount, before + 1);
    EXPECT_TRUE(view.notices().isEmpty()); // refreshing: the failure is cleared
}

TEST(IslandSceneWidget, UnavailablePublicationShowsTheErrorPanelWhoseRetryForcesARefresh)
{
    View view;
    (void)view.controller->refresh();
    view.repository->answer(bundleAt(4, Surface::none, /*unavailable=*/true));
    // The answer has already been delivered here, but events have not been processed. A count of
    // zero proves that the callback is deferred rather than made from inside the controller's
    // update.
    EXPECT_EQ(view.unavailableCalls, 0); // only after the frame
    View::settle();
    EXPECT_EQ(view.shown(), "island-scene-error");
    // A lower bound, because the callback may be made more than once for the same unavailable
    // scene. The test requires only that it was made.
    EXPECT_GE(view.unavailableCalls, 1);
    // The card may have been deleted or merely hidden, and both are accepted. What must not happen
    // is that it shows together with the error panel.
    const auto *loading = view.widget->findChild<QWidget *>(QStringLiteral("island-scene-loading"));
    EXPECT_TRUE(!loading || !loading->isVisible()); // the loading card is gone in the same frame
    view.snapshot("island_scene_unavailable");

    // Neither click is answered, so the second one arrives while the first fetch is still open.
    // Joining would give before + 1; forcing gives before + 2.
    const int before = view.repository->fetchCount;
    view.click("island-scene-retry");
    view.click("island-scene-retry"); // forced: a second click starts another fetch instead of joining
    EXPECT_EQ(view.repository->fetchCount, before + 2);
}

TEST(IslandSceneWidget, FailureStatusShowsTheErrorPanelWhoseRetryJoinsTheRunningRefresh)
{
    View view;
    (void)view.controller->refresh();
    view.repository->fail(ApiFailureKind::forbidden, "ISLAND_FORBIDDEN");
    View::settle();
    EXPECT_EQ(view.shown(), "island-scene-error");
    EXPECT_GE(view.unavailableCalls, 1);
    // The click starts one fetch and the explicit refresh() after it joins that fetch, so the
    // total rises by one. This is the opposite of the unavailable scene, where each retry forces
    // its own.
    const int before = view.repository->fetchCount;
    view.click("island-scene-retry");
    // The error panel gives way to the loading card; its refresh is the one that runs.
    EXPECT_EQ(view.shown(), "island-scene-loading");
    (void)view.controller->refresh();
    EXPECT_EQ(view.repository->fetchCount, before + 1);
}

TEST(IslandSceneWidget, BuildModeWithAFailingCatalogueHasAnEmptyPaletteAndSaysSo)
{
    auto catalogue = std::make_shared<ScenePlaceableAssets>(std::make_shared<FailingCatalogue>(), false);
    View view(bundleAt(3), /*buildMode=*/true, catalogue);
    // A failed listing must leave the palette empty. Falling back to the five built-in entries
    // used outside build mode would hide the failure.
    EXPECT_TRUE(view.widget->palette().isEmpty());
    EXPECT_EQ(view.notices(), QStringList{QStringLiteral("场景素材暂时不可用。")});
    view.snapshot("island_scene_assets_unavailable");
}

// In build mode with the build panel open and two notices in the HUD's lane, the scene's own
// notice stands under the lane and left of the panel, never at the lane's y = 88 under the panel.
TEST(IslandSceneWidget, TheScenesNoticesKeepClearOfTheHud)
{
    // The failing listing is here only to put a notice on show, since the column would otherwise
    // be hidden and have no position to check.
    auto catalogue = std::make_shared<ScenePlaceableAssets>(std::make_shared<FailingCatalogue>(), false);
    View view(bundleAt(3), /*buildMode=*/true, catalogue);
    view.widget->resize(1280, 800);
    const QRectF panel(840, 88, 360, 280); // the build panel beside the rail
    // The top inset is the lane's top 88, its height 120 and a gap of 8, which makes 216. The
    // occupied rectangles are the bar at the top, the notice lane and the open panel.
    view.widget->setHudViewportLayout({.viewportSize = QSizeF(1280, 800),
                                       .sidePanelOpen = true,
                                       .topInset = 88 + 120 + 8,
                                       .bottomInset = 16,
                                       .sidePanelRect = panel,
                                       .occupiedRects = {QRectF(16, 16, 1248, 64), QRectF(16, 88, 560, 120), panel}});
    View::settle();
    const QWidget *notices = view.widget->noticeColumn();
    ASSERT_TRUE(notices->isVisible());
    // Mapped into the widget's own coordinates, because the HUD rectangles are given in them while
    // the column's position is relative to its parent.
    const QRect placed(notices->mapTo(view.widget.get(), QPoint(0, 0)), notices->size());
    EXPECT_GE(placed.top(), 88 + 120 + 8) << "below the HUD's notice lane";
    // The panel starts at x = 840, so with a gap of 8 the column may reach 832 at most.
    EXPECT_LE(placed.right(), panel.left() - 8) << "left of the build panel";
    EXPECT_GE(placed.left(), 16);
    view.snapshot("island_scene_notices_clear_of_the_hud");
}

TEST(IslandSceneWidget, SwitchingBuildModeWhileShownReadsThePaletteAndHandsTheModeToTheShell)
{
    auto catalogue = std::make_shared<ScenePlaceableAssets>(std::make_shared<FailingCatalogue>(), false);
    int opened = 0;
    // No catalogue is passed in, only a way to open one, so the counter shows when the widget
    // first needs the palette.
    View view(bundleAt(3), /*buildMode=*/false, nullptr, [&] {
        ++opened;
        return catalogue;
    });
    const auto shellMode = [&] {
        auto *shell = qobject_cast<IslandSceneShellStandIn *>(view.widget->content());
        return shell ? std::optional<bool>(shell->inputs().buildMode) : std::nullopt;
    };
    EXPECT_EQ(shellMode(), false);
    EXPECT_EQ(opened, 0) << "no palette is read outside build mode";
    EXPECT_TRUE(view.notices().isEmpty());

    view.widget->setBuildMode(true);
    View::settle();
    EXPECT_EQ(shellMode(), true);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(view.notices(), QStringList{QStringLiteral("场景素材暂时不可用。")});

    // The asset notice belongs to build mode, so leaving it must remove the notice even though the
    // listing is still failed.
    view.widget->setBuildMode(false);
    View::settle();
    EXPECT_EQ(shellMode(), false);
    EXPECT_TRUE(view.notices().isEmpty());
    // Entering build mode again must use the catalogue opened the first time, so the counter stays
    // at 1.
    view.widget->setBuildMode(true);
    View::settle();
    EXPECT_EQ(opened, 1) << "the palette is read once";
}

TEST(IslandSceneWidget, EachDistinctDualReadResultIsReportedOnce)
{
    View view;
    // The issues are given with transformMismatch first, while the key below lists idMismatch
    // first. The key orders them, so the same set in another order is not taken for a new result.
    view.diagnostic = {SceneGraphDualReadStatus::mismatch,
                       {SceneGraphDualReadIssue::transformMismatch, SceneGraphDualReadIssue::idMismatch}, 4, 3};
    (void)view.controller->refresh();
    view.repository->answer(3);
    // With the answer before the loop this makes eleven refreshes with an unchanged diagnostic,
    // and they must produce a single report.
    for (int i = 0; i < 10; ++i) {
        (void)view.controller->refresh();
        view.repository->answer(3);
    }
    View::settle();
    ASSERT_EQ(view.reports.size(), 1);
    EXPECT_EQ(view.reports[0].status, "mismatch");
    EXPECT_EQ(IslandSceneWidget::dualReadKey(view.reports[0]), "mismatch:idMismatch,transformMismatch:4:3");

    // One changed count gives a different key, so the otherwise equal mismatch is reported again.
    view.diagnostic.legacyObjectCount = 5;
    (void)view.controller->refresh();
    view.repository->answer(3);
    View::settle();
    EXPECT_EQ(view.reports.size(), 2);

    // The status differs from the one last reported, yet the total stays at 2, because an
    // unavailable comparison is not reported at all.
    view.diagnostic.status = SceneGraphDualReadStatus::unavailable;
    (void)view.controller->refresh();
    view.repository->answer(3);
    View::settle();
    EXPECT_EQ(view.reports.size(), 2);
}

TEST(IslandSceneWidget, FromTheContainerItKeepsItsSceneAndFollowsAnAccountChange)
{
    // Nothing queued on this scheduler runs until the test asks for it, which makes each step
    // below exact. It is declared before the container so that it outlives it.
    async::VirtualScheduler scheduler;
    auto repository = std::make_shared<HeldSceneRepository>();
    // The repository override watches the session epoch, so bumping the epoch rebuilds that
    // provider and what depends on it. It returns the same held repository each time, which lets
    // the test answer both accounts' loads.
    providers::ProviderContainer container(
        scheduler, {async::overrideScheduler(scheduler),
                    overrideAppConfig(AppConfig::fromSettings(AppConfigSettings::localService(1))),
                    islandSceneRepositoryProvider.overrideWith([repository](providers::Ref &ref)
                                                                   -> std::shared_ptr<IslandSceneRepository> {
                        (void)ref.watch<qint64>(sceneMutationSessionEpochProvider);
                        return repository;
                    })});
    IslandSceneWidget::Inputs inputs{QStringLiteral("isl_1"), false, {}};
    auto widget = std::make_unique<IslandSceneWidget>(inputs, islandSceneWidgetDependencies(container, inputs));
    widget->resize(640, 400);
    widget->show();
    scheduler.runMicrotasks();
    EXPECT_EQ(widget->content()->objectName(), "island-scene-loading");
    repository->answer(3);
    scheduler.runMicrotasks();
    EXPECT_EQ(widget->content()->objectName(), "island-scene-shell-isl_1");
    EXPECT_TRUE(container.exists(islandSceneControllerProvider(QStringLiteral("isl_1"))));

    // The bump only marks providers as out of date. The flush and the microtask runs around it let
    // the rebuild happen and the new controller reach the widget.
    bumpSceneMutationSessionEpoch(container);
    scheduler.runMicrotasks();
    container.flush();
    scheduler.runMicrotasks();
    EXPECT_EQ(widget->content()->objectName(), "island-scene-loading"); // the new account's scene
    // The second load has not been answered yet, so the widget goes away in the middle of a fetch.
    widget.reset();
    scheduler.runMicrotasks();
    // Still alive until its first load ends, then nothing holds it.
    EXPECT_TRUE(container.exists(islandSceneControllerProvider(QStringLiteral("isl_1"))));
    // Ending the load releases the last hold on the controller, and the microtask run lets the
    // container dispose of it.
    repository->answer(4);
    scheduler.runMicrotasks();
    EXPECT_FALSE(container.exists(islandSceneControllerProvider(QStringLiteral("isl_1"))));
}

} // namespace
