// A member in a voice room of one island travels over the map to another; the local service, asked
// what it holds for the member's client, then keeps the co-presence session, the island's realtime
// channel and the voice presence on the arrival island alone.

#include "core/routing/app_routes.h"
#include "core/routing/vantrel_router.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "island_map_app_fixture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

// What the service holds for the sample member's client, as seen from one island.
struct Holdings {
    int sessions = 0; // island-session sockets on the island
    int channels = 0; // realtime sockets subscribed to the island's channel
    int voice = 0;    // the member's active voice presences in the island's rooms
};

Holdings holdingsOn(const nlohmann::json &clients, const QString &islandId)
{
    const std::string island = islandId.toStdString();
    const std::string channel = "island:" + island;
    Holdings held;
    for (const auto &socket : clients["sockets"]) {
        if (socket["namespace"] == "island-session" && socket.value("islandId", nlohmann::json()) == island) {
            ++held.sessions;
        }
        for (const auto &joined : socket["channels"]) {
            held.channels += socket["namespace"] == "realtime" && joined == channel ? 1 : 0;
        }
    }
    for (const auto &presence : clients["voice"]) {
        held.voice += presence["islandId"] == island ? 1 : 0;
    }
    return held;
}

class IslandTravelServiceTest : public IslandMapAppTest {
protected:
    static nlohmann::json clients()
    {
        return service().control("GET", QStringLiteral("/__control/clients?userId=%1")
                                            .arg(QString::fromLatin1(vantrel::test::LocalService::sampleUserId)));
    }

    // Waits until the service holds `expected` on `islandId`; false (with what it held) otherwise.
    static ::testing::AssertionResult holds(const QString &islandId, Holdings expected)
    {
        Holdings held;
        const bool reached = waitUntil([&] {
            held = holdingsOn(clients(), islandId);
            return held.sessions == expected.sessions && held.channels == expected.channels && held.voice == expected.voice;
        }, 10000);
        if (reached) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << islandId.toStdString() << ": sessions " << held.sessions << ", channels "
                                             << held.channels << ", voice " << held.voice << " in " << clients().dump();
    }
};

TEST_F(IslandTravelServiceTest, TravellingLeavesTheDepartureIslandOnTheServiceSide)
{
    const QByteArray bearer = QByteArray("Bearer ") + vantrel::test::LocalService::sampleToken;
    const auto created = service().send("POST", QStringLiteral("/islands/%1/voice-rooms").arg(kBridge),
                                        R"({"assetKey":"voice_room_hut","position":{"x":0.4,"y":0.6},"name":"桥头"})",
                                        {{"Authorization", bearer}, {"Content-Type", "application/json"}});
    ASSERT_EQ(created.status, 201) << created.body.toStdString();
    const QString bridgeRoom = QString::fromStdString(nlohmann::json::parse(created.body.toStdString())["data"]["voiceRoom"]["id"]);

    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kHome), nullptr);
    const auto homeRooms = container->read(voiceRoomsControllerProvider(kHome));
    ASSERT_TRUE(waitUntil([&] { return homeRooms->state().isLoaded(); }, 10000));
    ASSERT_TRUE(awaitResult(homeRooms->enterRoom(QStringLiteral("vr_night_talk"))));
    ASSERT_TRUE(holds(kHome, {.sessions = 1, .channels = 1, .voice = 1})) << "on the first island, in its voice room";
    ASSERT_TRUE(holds(kBridge, {}));

    router().go(QStringLiteral("/island-map"));
    IslandMapPage *page = openedMap();
    ASSERT_NE(page, nullptr);
    IslandMapNodeButton *bridge = page->canvas()->button(kBridge);
    QTest::mouseClick(bridge, Qt::LeftButton, {}, bridge->rect().center());
    auto travelling = travel();
    ASSERT_TRUE(waitUntil([&] { return travelling->state().hasActiveTravel(); }, 5000));
    ASSERT_TRUE(settlesAt(AppRoutes::island(kBridge)));
    ASSERT_TRUE(waitUntil([&] { return travelling->state().phase == IslandTravelPhase::idle; }, 15000));
    ASSERT_NE(readyHome(kBridge), nullptr);

    EXPECT_TRUE(holds(kHome, {})) << "nothing of the first island is left";
    EXPECT_TRUE(holds(kBridge, {.sessions = 1, .channels = 1, .voice = 0}));
    const auto bridgeRooms = container->read(voiceRoomsControllerProvider(kBridge));
    ASSERT_TRUE(waitUntil([&] { return bridgeRooms->state().isLoaded(); }, 10000));
    ASSERT_TRUE(awaitResult(bridgeRooms->enterRoom(bridgeRoom)));
    EXPECT_TRUE(holds(kBridge, {.sessions = 1, .channels = 1, .voice = 1})) << "the arrival island's voice room";
    EXPECT_TRUE(holds(kHome, {}));
}

} // namespace
