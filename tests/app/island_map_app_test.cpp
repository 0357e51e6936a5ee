// The archipelago map through the whole client against the local service, on a private Xvfb
// display: the demo member opens the map, taps another island of the sample world, flies into
// it under the travel veil and arrives there; back returns to the map. Screenshots of the map,
// the veil and the arrival are kept.

#include "core/routing/app_routes.h"
#include "core/routing/vantrel_router.h"
#include "features/island_home/presentation/island_map_departure_overlay.h"
#include "features/island_map/island_map_providers.h"
#include "features/island_map/painting/island_map_display_list_cache.h"
#include "features/island_map/presentation/island_map_canvas.h"
#include "features/island_map/presentation/island_map_page.h"
#include "features/islands/presentation/island_travel_veil.h"
#include "features/islands/travel/island_travel_controller.h"
#include "features/island_home/presentation/island_home_page.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

using vantrel::test::waitUntil;

const QString kHome = QStringLiteral("isl_tinglan_0001");
const QString kBridge = QStringLiteral("isl_yunqiao_0002");

class IslandMapAppTest : public vantrel::test::AppServiceTest {
protected:
    IslandMapPage *shownMap()
    {
        for (IslandMapPage *page : window->findChildren<IslandMapPage *>()) {
            if (page->isVisible()) {
                return page;
            }
        }
        return nullptr;
    }

    std::shared_ptr<IslandTravelController> travel()
    {
        return container->read<std::shared_ptr<IslandTravelController>>(islandTravelControllerProvider);
    }
};

TEST_F(IslandMapAppTest, AMemberTravelsFromTheMapToAnotherIslandAndBack)
{
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kHome), nullptr);

    router().go(QStringLiteral("/island-map"));
    IslandMapPage *page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = shownMap()) && page->canvas() && page->isSurfaceActive(); }, 15000))
        << "the map opens with its canvas once the island scene gave the surface up";
    IslandMapCanvas *canvas = page->canvas();
    ASSERT_TRUE(waitUntil([&] { return canvas->button(kBridge) && canvas->button(kBridge)->isVisible(); }));
    ASSERT_NE(canvas->button(kHome), nullptr);
    settle(600); // the 420 ms settle of the chart
    shot(QStringLiteral("island_map.png"));
    EXPECT_GE(page->displayListCache()->recordedCount(), 1) << "the background is recorded once and replayed";
    const int recorded = page->displayListCache()->recordedCount();
    canvas->update();
    settle(100);
    EXPECT_EQ(page->displayListCache()->recordedCount(), recorded) << "a repaint replays the cached picture";

    // The wheel zooms the chart about the pointer.
    const double before = islandMapMatrixScale(canvas->transform());
    QWheelEvent wheel(QPointF(640, 400), canvas->mapToGlobal(QPointF(640, 400)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
    EXPECT_GT(islandMapMatrixScale(canvas->transform()), before);
    page->fit();

    // Tap the other island: the chart flies into it, the veil covers the route change.
    IslandMapNodeButton *bridge = canvas->button(kBridge);
    QTest::mouseClick(bridge, Qt::LeftButton, {}, bridge->rect().center());
    auto travelling = travel();
    ASSERT_TRUE(waitUntil([&] { return travelling->state().hasActiveTravel(); }, 5000)) << "the travel begins";
    EXPECT_EQ(travelling->state().destinationIslandId, kBridge);
    auto *veil = window->findChild<IslandTravelVeil *>(QStringLiteral("island-travel-veil"));
    ASSERT_NE(veil, nullptr);
    EXPECT_TRUE(veil->isVisible());
    shot(QStringLiteral("island_travel_veil.png"));

    ASSERT_TRUE(settlesAt(AppRoutes::island(kBridge)));
    ASSERT_TRUE(waitUntil([&] { return travelling->state().phase == IslandTravelPhase::idle; }, 15000))
        << "the veil lifts once the destination is ready";
    EXPECT_FALSE(veil->isVisible());
    ASSERT_NE(readyHome(kBridge), nullptr);
    settle(400);
    shot(QStringLiteral("island_travel_arrived.png"));

    // Back on the arrived island returns to the map.
    window->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != nullptr; }, 3000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(settlesAt(QStringLiteral("/island-map")));
    ASSERT_TRUE(waitUntil([&] { return (page = shownMap()) && page->isSurfaceActive(); }, 15000));
    ASSERT_TRUE(page->entryIntent());
    EXPECT_EQ(page->entryIntent()->sourceIslandId, kBridge);
    settle(600);
    shot(QStringLiteral("island_map_back.png"));
}

// Wheel down over the island: the view zooms out below its normal size, the map loads meanwhile,
// and at 0.68 the departure commits and the map opens from the island.
TEST_F(IslandMapAppTest, ScrollingOutOfTheIslandDepartsToTheMap)
{
    startAs(vantrel::test::LocalService::sampleToken);
    IslandHomePage *home = readyHome(kHome);
    ASSERT_NE(home, nullptr);
    IslandMapDepartureOverlay *overlay = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        overlay = window->findChild<IslandMapDepartureOverlay *>(QStringLiteral("island-map-departure-overlay"));
        return overlay != nullptr;
    }));
    auto *scene = qobject_cast<QWidget *>(overlay->parent());
    ASSERT_NE(scene, nullptr);
    settle(800);
    const QPointF centre(scene->width() / 2.0, scene->height() / 2.0);
    auto wheelDown = [&](int notches) {
        for (int i = 0; i < notches; ++i) {
            QWheelEvent wheel(centre, scene->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(scene, &wheel);
        }
    };
    // A small burst stays above 0.68 and snaps back.
    wheelDown(1);
    EXPECT_NE(overlay->controller().state().phase, IslandMapTransitionPhase::idle);
    EXPECT_LT(overlay->controller().state().transitionScale, 1.0);
    shot(QStringLiteral("island_map_departure_exploring.png"));
    ASSERT_TRUE(waitUntil([&] { return overlay->controller().state().phase == IslandMapTransitionPhase::idle; }, 3000))
        << "a release above 0.68 snaps back";
    EXPECT_EQ(location(), AppRoutes::island(kHome));

    wheelDown(3);
    ASSERT_TRUE(settlesAt(QStringLiteral("/island-map"))) << "0.68 with the map ready departs";
    IslandMapPage *page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = shownMap()) && page->isSurfaceActive(); }, 15000));
    ASSERT_TRUE(page->entryIntent());
    EXPECT_EQ(page->entryIntent()->sourceIslandId, kHome);
    EXPECT_TRUE(page->entryIntent()->entryScale.has_value());
    const auto map = container->read<std::shared_ptr<IslandMapController>>(islandMapControllerProvider);
    EXPECT_EQ(map->state().status, IslandMapStatus::ready);
    ASSERT_TRUE(map->state().map);
    EXPECT_EQ(map->state().map->nodes.size(), 5);
    EXPECT_TRUE(map->state().map->nodes.first().visual) << "the service sends each island's miniature";
    // The reload the map page asks for is answered 304 and keeps the map.
    ASSERT_TRUE(waitUntil([&] { return !map->state().refreshing; }));
    EXPECT_EQ(map->state().status, IslandMapStatus::ready);
    EXPECT_EQ(map->state().map->nodes.size(), 5);
    settle(600);
    shot(QStringLiteral("island_map_after_departure.png"));
}

// The receipts the departure accepts from the island's render surface.
TEST(IslandMapDeparture, ReleaseReceiptsWithinTwelvePicturesAnd64MiBAreAccepted)
{
    const IslandRenderSurfaceLease lease;
    auto retained = [&](int pictures, std::int64_t bytes) {
        return IslandRenderReleaseReceipt{lease, true, false, pictures, bytes, true};
    };
    struct Case {
        const char *name;
        std::optional<IslandRenderReleaseReceipt> receipt;
        bool leaseAfter;
        IslandRenderSurfacePhase phase;
        bool accepted;
    };
    const Case cases[] = {
        {"nothing held", std::nullopt, false, IslandRenderSurfacePhase::idle, true},
        {"clean", IslandRenderReleaseReceipt{lease, true, true, 0, 0, false}, false, IslandRenderSurfacePhase::detached,
         true},
        {"12 pictures, 64 MiB", retained(12, 67108864), false, IslandRenderSurfacePhase::detached, true},
        {"13 pictures", retained(13, 1), false, IslandRenderSurfacePhase::detached, false},
        {"one byte more", retained(12, 67108865), false, IslandRenderSurfacePhase::detached, false},
        {"not released", IslandRenderReleaseReceipt::failed(lease), false, IslandRenderSurfacePhase::idle, false},
        {"still leased", std::nullopt, true, IslandRenderSurfacePhase::attached, false},
        {"still attached", retained(1, 1), false, IslandRenderSurfacePhase::attached, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(islandMapDepartureReleaseAccepted(c.receipt, c.leaseAfter, c.phase), c.accepted);
    }
}

} // namespace
