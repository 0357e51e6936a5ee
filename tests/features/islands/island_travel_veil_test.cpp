// The travel veil's copy and actions, and the destination gate's acknowledgement and reveal,
// against the real travel controller (the veil's copy timers run in real time: 900 ms, 420 ms).

#include "base/async/virtual_scheduler.h"
#include "features/islands/presentation/island_travel_destination_gate.h"
#include "features/islands/presentation/island_travel_veil.h"
#include "support/async_wait.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using vantrel::test::waitUntil;

std::shared_ptr<IslandTravelController> makeTravel(std::shared_ptr<async::VirtualScheduler> scheduler)
{
    return std::make_shared<IslandTravelController>(scheduler, QStringLiteral("windows"), IslandTravelReport{});
}

TEST(IslandTravelVeil, TheStatusComesAfter900MsAndRecoveryBringsBothActions)
{
    auto scheduler = std::make_shared<async::VirtualScheduler>();
    auto travel = makeTravel(scheduler);
    int retries = 0;
    int returns = 0;
    IslandTravelVeil veil(travel, [&retries] { ++retries; }, [&returns] { ++returns; });
    veil.resize(800, 600);
    veil.show();
    ASSERT_TRUE(travel->beginTravel(QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_FALSE(veil.statusVisible());
    QTest::qWait(400);
    EXPECT_FALSE(veil.statusVisible()) << "not before 900 ms";
    ASSERT_TRUE(waitUntil([&] { return veil.statusVisible(); }, 2000));
    EXPECT_EQ(veil.statusText(), QStringLiteral("正在接近这座岛…"));
    EXPECT_FALSE(veil.actionsVisible());

    travel->handleLifecycleState(QStringLiteral("paused"));
    EXPECT_EQ(veil.statusText(), QStringLiteral("行程暂时停下了"));
    EXPECT_TRUE(veil.actionsVisible()) << "the status was already shown: the actions come at once";
    auto *retry = veil.findChild<QAbstractButton *>(QStringLiteral("island-travel-retry"));
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(retries, 1);

    // A new travel starts its copy afresh; stopping before the status shows brings it 420 ms later.
    travel->handleLifecycleState(QStringLiteral("resumed"));
    ASSERT_TRUE(travel->beginTravel(QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_FALSE(veil.statusVisible());
    travel->handleLifecycleState(QStringLiteral("hidden"));
    EXPECT_FALSE(veil.actionsVisible());
    ASSERT_TRUE(waitUntil([&] { return veil.actionsVisible(); }, 1000));
    EXPECT_TRUE(veil.statusVisible());
    travel->reset();
    EXPECT_FALSE(veil.findChild<QWidget *>(QStringLiteral("island-travel-status-hud"))->isVisible());
}

TEST(IslandTravelDestinationGate, AcknowledgesAfterTheFirstFrameAndRevealsOnceTheSceneLoaded)
{
    auto scheduler = std::make_shared<async::VirtualScheduler>();
    auto travel = makeTravel(scheduler);
    auto intent = travel->beginTravel(QStringLiteral("a"), QStringLiteral("b"));
    ASSERT_TRUE(intent);
    auto commit = travel->commitRoute(*intent, [](IslandArrivalIntent) -> QCoro::Task<void> { co_return; });
    ASSERT_EQ(travel->state().phase, IslandTravelPhase::committingRoute);
    std::function<void()> sceneLoaded;
    std::optional<IslandMapEntryIntent> backToMap;
    IslandTravelDestinationGate gate(
        *intent, travel,
        [&sceneLoaded](IslandTravelDestinationGate::Callbacks callbacks) {
            sceneLoaded = callbacks.sceneLoaded;
            return new QLabel(QStringLiteral("island"));
        },
        [&backToMap](const IslandMapEntryIntent &entry) { backToMap = entry; });
    gate.show();
    ASSERT_TRUE(waitUntil([&] { return travel->state().phase == IslandTravelPhase::awaitingDestination; }, 1000));
    QTest::qWait(50);
    EXPECT_EQ(travel->state().phase, IslandTravelPhase::awaitingDestination) << "no reveal before the scene";
    sceneLoaded();
    ASSERT_TRUE(waitUntil([&] { return travel->state().phase == IslandTravelPhase::revealing; }, 1000));
    ASSERT_TRUE(travel->completeReveal(travel->state().travelId));

    // Back on the arrived island returns to the map it came from.
    QTest::keyClick(&gate, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return backToMap.has_value(); }, 1000));
    EXPECT_EQ(backToMap->sourceIslandId, QStringLiteral("b"));
    (void)commit;
}

} // namespace
