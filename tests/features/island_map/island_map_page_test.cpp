// The map page's visit in virtual time: the picture of the destination is waited for at most
// 700 ms, and the travel begins only once a frame without the map canvas was painted, within
// 1200 ms; otherwise the visit stops and the map comes back. Motion is reduced, so the chart
// jumps to the island at once.

#include "island_map_fixture.h"

#include "base/async/virtual_scheduler.h"
#include "design/motion/vantrel_motion.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_map/data/island_map_dto.h"
#include "features/island_map/domain/island_map_repository.h"
#include "features/island_map/painting/island_map_painters.h"
#include "features/island_map/presentation/island_map_page.h"
#include "support/async_wait.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kDestination = QStringLiteral("n1");

// Answers from memory. A set `failure` takes precedence over the map and makes each fetch throw
// until it is reset, so a test has to set it before calling refresh.
class AnsweringMapRepository final : public IslandMapRepository {
public:
    QCoro::Task<IslandMap> fetchIslandMap() override
    {
        if (failure) {
            throw *failure;
        }
        IslandMap answer = map; // a copy: the map answers every fetch
        co_return answer;
    }
    IslandMap map;
    std::optional<ApiFailure> failure;
};

// Drops the outcome, so that a refresh which fails on purpose does not end the test; the result is
// then read from the controller's state.
QCoro::Task<void> settled(async::SharedFuture<void> future)
{
    (void)co_await async::attempt(std::move(future));
}

// Both islands get a visual because the capture yields a null image for an island without one.
IslandMap readyMap()
{
    Json wire = island_map_test::map(2);
    for (Json &node : wire["nodes"]) {
        node["visual"] = island_map_test::visual();
    }
    return IslandMapDto::fromJson(Json::parse(wire.dump())).toDomain();
}

// Map, travel and page share one virtual scheduler, so advancing it moves all their timeouts
// together. Painting and window exposure still depend on real Qt events, which is why the helpers
// mix both.
class IslandMapPageVisit : public ::testing::Test {
protected:
    IslandMapPageVisit()
    {
        repository->map = readyMap();
        // The map is loaded before a page opens, so visitIsland finds its destination at once.
        vantrel::test::awaitResult(settled(map->refresh()));
        // This counts change signals received while the phase is covering, not entries into that
        // phase. The picture is looked up at that same moment, so one that arrives later does not
        // alter the flag unless another such signal follows.
        QObject::connect(travel.get(), &IslandTravelController::changed, travel.get(), [this] {
            if (travel->state().phase == IslandTravelPhase::covering) {
                begun += 1;
                beganWithPicture = travel->visual() && !travel->visual()->bitmap().isNull();
            }
        });
    }

    // The reduced-motion source is attached before the page is shown, so that nothing starts
    // animating first. The two waits use EXPECT because gtest's ASSERT macros need a function
    // returning void.
    std::unique_ptr<IslandMapPage> openPage(IslandMapTravelCapture capture)
    {
        IslandMapPageDependencies dependencies;
        dependencies.map = map;
        dependencies.travel = travel;
        dependencies.scheduler = scheduler;
        dependencies.captureTravelVisual = std::move(capture);
        auto page = std::make_unique<IslandMapPage>(std::nullopt, std::move(dependencies));
        VantrelMotion::attachSource(page.get(), std::make_shared<FixedReducedMotionSource>(true));
        page->resize(1000, 700);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        EXPECT_TRUE(vantrel::test::waitUntil([&] { return page->isSurfaceActive(); }));
        return page;
    }

    // A capture that answers when the test says so.
    IslandMapTravelCapture heldCapture()
    {
        return [this](const IslandMapNode &node, const SceneVisualPalette &palette, const IslandMapThumbnails &thumbnails) {
            // The picture is made when the page asks for it, but the returned future stays open. A
            // non-null `picture` therefore proves the request, and the test decides when to
            // resolve it.
            picture = captureIslandMapTravelVisual(node, palette, thumbnails);
            return pending.future();
        };
    }

    // Time moves in steps of 50 ms with events handled between them, so paint events and queued
    // signals can take effect before the next timer is due. One large step would let a timeout
    // pass before the awaited frame had a chance to be painted. A span that is not a multiple of
    // 50 is rounded up.
    void runFor(std::chrono::milliseconds span)
    {
        for (auto elapsed = 0ms; elapsed < span; elapsed += 50ms) {
            QApplication::processEvents();
            scheduler->advance(50ms);
        }
        QApplication::processEvents();
    }

    // Members are initialized in declaration order, and the controllers below take the scheduler
    // and the repository in their initializers, so these two have to stay ahead of them.
    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<AnsweringMapRepository> repository = std::make_shared<AnsweringMapRepository>();
    std::shared_ptr<IslandMapController> map = std::make_shared<IslandMapController>(repository, scheduler);
    std::shared_ptr<IslandTravelController> travel =
        std::make_shared<IslandTravelController>(scheduler, QStringLiteral("windows"), IslandTravelReport{});
    // There is one promise per test, so repeated captures would all wait for the same answer.
    async::SharedPromise<QImage> pending;
    QImage picture;
    int begun = 0;
    bool beganWithPicture = false;
};

TEST_F(IslandMapPageVisit, APictureInTimeGoesWithTheTravel)
{
    auto page = openPage(heldCapture());
    page->visitIsland(kDestination);
    runFor(300ms);
    EXPECT_EQ(begun, 0) << "the visit waits for the picture";
    ASSERT_FALSE(picture.isNull());
    pending.resolve(picture);
    runFor(100ms);
    EXPECT_EQ(begun, 1);
    EXPECT_TRUE(beganWithPicture);
}

TEST_F(IslandMapPageVisit, APictureLaterThan700MsIsNotWaitedFor)
{
    auto page = openPage(heldCapture());
    page->visitIsland(kDestination);
    // 650 ms is one step short of the limit and the next 150 ms lead to 800, so the travel has to
    // begin between the two checks.
    runFor(650ms);
    EXPECT_EQ(begun, 0);
    runFor(150ms);
    EXPECT_EQ(begun, 1) << "at 700 ms the travel goes ahead";
    EXPECT_FALSE(beganWithPicture) << "without the picture: the veil shows its own background";
    pending.resolve(picture); // arrives late, and is dropped
    runFor(100ms);
    EXPECT_EQ(begun, 1);
}

TEST_F(IslandMapPageVisit, AMapThatIsNotOffTheScreenWithin1200MsStopsTheVisit)
{
    // The capture answers immediately with a null picture. That takes the picture out of the
    // waiting and leaves only the missing frame to hold the visit back.
    auto page = openPage([](const IslandMapNode &, const SceneVisualPalette &, const IslandMapThumbnails &) {
        async::SharedPromise<QImage> none;
        none.resolve(QImage());
        return none.future();
    });
    page->setUpdatesEnabled(false); // no frame is painted from here on
    page->visitIsland(kDestination);
    runFor(1100ms);
    EXPECT_EQ(begun, 0);
    EXPECT_FALSE(page->isSurfaceActive()) << "the canvas left the screen";
    // 1100 + 200 = 1300 ms passes the 1200 ms limit. Giving up must also undo the visit: travel
    // stays idle, the canvas is active again and the page is no longer busy.
    runFor(200ms);
    EXPECT_EQ(begun, 0) << "no travel without the frame that takes the map away";
    EXPECT_EQ(travel->state().phase, IslandTravelPhase::idle);
    EXPECT_TRUE(page->isSurfaceActive()) << "the map comes back";
    EXPECT_FALSE(page->isBusy());
}

// A plain TEST, because the fixture's constructor would already have loaded a working map.
TEST(IslandMapPage, AMapThatIsNotEnabledSaysSo)
{
    auto scheduler = std::make_shared<async::VirtualScheduler>();
    auto repository = std::make_shared<AnsweringMapRepository>();
    repository->failure = ApiFailure(ApiFailureKind::forbidden, QStringLiteral("ISLAND_MAP_NOT_ENABLED"),
                                     QStringLiteral("scripted"));
    auto map = std::make_shared<IslandMapController>(repository, scheduler);
    vantrel::test::awaitResult(settled(map->refresh()));
    ASSERT_EQ(map->state().status, IslandMapStatus::unavailable);
    // The page is never shown; its children can be found by object name as soon as it is
    // constructed. Travel and capture are left out because no visit takes place.
    IslandMapPage page(std::nullopt, {.map = map, .scheduler = scheduler});
    QWidget *shown = page.findChild<QWidget *>(QStringLiteral("island-map-unavailable"));
    ASSERT_NE(shown, nullptr);
    QStringList texts;
    for (const VantrelText *text : shown->findChildren<VantrelText *>()) {
        texts.append(text->text());
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("群岛地图暂未开放"))) << texts.join(u'|').toStdString();
}

} // namespace
