// The map departure overlay, offscreen: while building, a drag in the middle of the island
// belongs to build mode, so the island view neither pans under it nor starts an edge pan,
// whichever of the two event filters on the scene runs first; outside build mode the same drag
// pans the view. "回到全岛" brings the island view back to its normal size, and a commit that no
// longer routes gives its permit back.

#include "base/async/shared_future.h"
#include "base/async/virtual_scheduler.h"
#include "features/island_home/presentation/island_map_departure_overlay.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Stands for the scene shell in build mode: it takes every mouse event it filters.
class ConsumingFilter final : public QObject {
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease: return true;
        default: return false;
        }
    }
};

struct Scene {
    explicit Scene(bool building)
        : building(building)
    {
        host.resize(800, 600);
        shell = new QWidget(&host);
        shell->setGeometry(host.rect());
        // The shell existed, with its own filter, before the overlay was built over the host:
        // the overlay's filter, installed last, sees every event first.
        shell->installEventFilter(&consuming);
        overlay = new IslandMapDepartureOverlay({.islandId = QStringLiteral("isl_pan"),
                                                 .scheduler = &scheduler,
                                                 .building = [this] { return this->building; },
                                                 .gesturesEnabled = [this] { return !this->building; }},
                                                &host);
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    // A mouse drag of `steps` moves of 10 px to the right from the middle, 50 ms of virtual time apart.
    void dragFromTheMiddle(int steps)
    {
        const QPoint middle = shell->rect().center();
        QTest::mousePress(shell, Qt::LeftButton, {}, middle);
        for (int i = 1; i <= steps; ++i) {
            const QPoint at = middle + QPoint(10 * i, 0);
            QMouseEvent move(QEvent::MouseMove, at, shell->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(shell, &move);
            overlay->updateBuildDragPosition(QPointF(at));
            scheduler.advance(50ms);
        }
        QTest::mouseRelease(shell, Qt::LeftButton, {}, middle + QPoint(10 * steps, 0));
        overlay->updateBuildDragPosition(std::nullopt);
    }

    bool building;
    async::VirtualScheduler scheduler;
    ConsumingFilter consuming;
    QWidget host;
    QWidget *shell = nullptr;
    IslandMapDepartureOverlay *overlay = nullptr;
};

TEST(IslandMapDepartureOverlay, ADragInTheMiddleWhileBuildingLeavesTheViewWhereItIs)
{
    Scene scene(true);
    scene.dragFromTheMiddle(8);
    EXPECT_EQ(scene.overlay->controller().state().localOffset, QPointF()) << "build mode's drag does not pan the island";
    EXPECT_FALSE(scene.overlay->isEdgePanning()) << "the middle of the view is in no edge band";

    // Near the right edge the edge pan runs; leaving the band or ending the drag stops it.
    scene.overlay->updateBuildDragPosition(QPointF(790, 300));
    EXPECT_TRUE(scene.overlay->isEdgePanning());
    scene.overlay->updateBuildDragPosition(QPointF(400, 300));
    EXPECT_FALSE(scene.overlay->isEdgePanning());
}

TEST(IslandMapDepartureOverlay, TheSameDragOutsideBuildModePansTheView)
{
    Scene scene(false);
    scene.dragFromTheMiddle(8);
    EXPECT_GT(scene.overlay->controller().state().localOffset.x(), 40.0) << "a drag on the island pans it";
    EXPECT_FALSE(scene.overlay->isEdgePanning()) << "no edge pan outside build mode";
}

// The wheel over the middle of the island: positive notches zoom in, negative ones out.
void wheel(QWidget &scene, int notches)
{
    const QPointF centre(scene.width() / 2.0, scene.height() / 2.0);
    QWheelEvent event(centre, scene.mapToGlobal(centre), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&scene, &event);
}

TEST(IslandMapDepartureOverlay, BackToTheWholeIslandResetsTheZoomTheNextWheelStartsFrom)
{
    Scene scene(false);
    for (int i = 0; i < 4; ++i) {
        wheel(*scene.shell, 2);
    }
    QTest::qWait(150); // the wheel gesture ends
    const double zoomed = scene.overlay->controller().state().localScale;
    ASSERT_GT(zoomed, 1.2);
    scene.overlay->resetView();
    EXPECT_EQ(scene.overlay->controller().state().localScale, 1.0);
    EXPECT_EQ(scene.overlay->controller().state().localOffset, QPointF());
    wheel(*scene.shell, 1);
    EXPECT_LT(scene.overlay->controller().state().localScale, zoomed) << "the next wheel starts from the whole island";
}

// Zooming out below the island's normal size starts a transition whose prompt sits at the
// scene's bottom inset; gestures becoming disabled (a side panel opened) cancel it and keep the
// island view's zoom.
TEST(IslandMapDepartureOverlay, ThePromptSitsAtTheSceneInsetAndDisabledGesturesCancelTheTransition)
{
    async::VirtualScheduler scheduler;
    QWidget host;
    host.resize(800, 600);
    bool enabled = true;
    auto *overlay = new IslandMapDepartureOverlay(
        {.islandId = QStringLiteral("isl_a"),
         .scheduler = &scheduler,
         .loadMap = []() -> QCoro::Task<std::optional<IslandMap>> { co_return std::nullopt; },
         .gesturesEnabled = [&] { return enabled; },
         .promptBottomInset = [] { return 104.0; }},
        &host);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    for (int i = 0; i < 2; ++i) {
        wheel(host, 1);
    }
    QTest::qWait(150);
    const double zoomed = overlay->controller().state().localScale;
    ASSERT_GT(zoomed, 1.0);
    for (int i = 0; i < 6; ++i) {
        wheel(host, -1);
    }
    scheduler.runMicrotasks();
    ASSERT_NE(overlay->controller().state().phase, IslandMapTransitionPhase::idle) << "the transition is under way";
    ASSERT_NE(overlay->prompt(), nullptr);
    ASSERT_TRUE(overlay->prompt()->isVisible()) << overlay->promptMessage().toStdString();
    EXPECT_EQ(host.height() - overlay->prompt()->geometry().bottom() - 1, 104) << "at the scene's bottom inset";
    const double scale = overlay->controller().state().localScale;

    enabled = false;
    overlay->gesturesChanged();
    EXPECT_EQ(overlay->controller().state().phase, IslandMapTransitionPhase::idle);
    EXPECT_EQ(overlay->controller().state().transitionScale, 1.0);
    EXPECT_EQ(overlay->controller().state().localScale, scale) << "the island view keeps its zoom";
}

// A commit whose route change no longer applies (the departure stopped being current) lets the
// scene run again and gives its permit back; nothing resets the view meanwhile.
TEST(IslandMapDepartureOverlay, ACommitThatNoLongerRoutesGivesItsPermitBack)
{
    async::VirtualScheduler scheduler;
    QWidget host;
    host.resize(800, 600);
    std::vector<bool> freezes;
    async::SharedPromise<bool> navigated;
    std::optional<IslandMapEntryIntent> departedWith;
    int abandoned = 0;
    auto *overlay = new IslandMapDepartureOverlay(
        {.islandId = QStringLiteral("isl_a"),
         .scheduler = &scheduler,
         .loadMap = []() -> QCoro::Task<std::optional<IslandMap>> {
             IslandMap map;
             map.nodes.append(IslandMapNode{.islandId = QStringLiteral("isl_a")});
             co_return map;
         },
         .navigateToMap = [&](IslandMapEntryIntent intent, std::function<bool()> isCurrent) -> QCoro::Task<bool> {
             departedWith = intent;
             EXPECT_TRUE(isCurrent());
             const auto answer = navigated.future();
             co_return co_await answer;
         },
         .approveMapPreparation = [&]() -> QCoro::Task<std::optional<IslandMapDepartureAuthorization>> {
             co_return IslandMapDepartureAuthorization{.isCurrent = [] { return true; }, .abandon = [&] { ++abandoned; }};
         },
         .onSceneFrameFreezeChanged = [&](bool frozen) { freezes.push_back(frozen); }},
        &host);
    host.show();
    async::spawn(overlay->startFromButton());
    scheduler.runMicrotasks();
    ASSERT_TRUE(departedWith) << "the button departs once the map is there";
    EXPECT_EQ(overlay->controller().state().phase, IslandMapTransitionPhase::navigating);
    EXPECT_EQ(freezes, std::vector<bool>{true});
    EXPECT_TRUE(overlay->framesFrozen());
    overlay->resetView();
    EXPECT_EQ(overlay->controller().state().phase, IslandMapTransitionPhase::navigating) << "no reset during a commit";

    navigated.resolve(false); // the route did not change after all
    scheduler.runMicrotasks();
    EXPECT_EQ(freezes, (std::vector<bool>{true, false}));
    EXPECT_EQ(abandoned, 1) << "the unused permit goes back";
    EXPECT_EQ(overlay->controller().state().phase, IslandMapTransitionPhase::idle);
}

} // namespace
