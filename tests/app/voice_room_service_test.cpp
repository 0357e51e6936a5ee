// The whole client's voice rooms against the local service, on the app's own voice runtime: an
// entry reports its result once, a mock grant ends in the room without a conferencing connection,
// an administrator's move takes the connection along, and two client processes agree on who is
// in which room.

#include "base/async/qt_scheduler.h"
#include "core/livekit/voice_runtime_provider.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/island_members/island_members_providers.h"
#include "features/islands/realtime/island_realtime_providers.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kOpenRoom = QStringLiteral("vr_night_talk");
const QString kLockedRoom = QStringLiteral("vr_moon_deck"); // password "moon"
constexpr const char *kThirdToken = "vantrel-third-token";   // the builder, mem_tl_third
constexpr const char *kSecondClientPort = "VANTREL_VOICE_SECOND_CLIENT_PORT";

QCoro::Task<void> settled(async::SharedFuture<void> future)
{
    co_await future.whenSettled();
}

bool lists(const VoiceRoomsState &state, const QString &roomId, const QString &memberId)
{
    const VoiceRoom *room = state.room(roomId);
    if (!room)
        return false;
    const auto active = room->activeParticipants();
    return std::any_of(active.begin(), active.end(), [&](const VoiceRoomParticipant &p) { return p.memberId == memberId; });
}

class VoiceRoomServiceTest : public vantrel::test::AppServiceTest {
protected:
    std::shared_ptr<VoiceRoomsController> startVoiceRooms()
    {
        startAs(vantrel::test::LocalService::sampleToken);
        if (!readyHome(kIsland))
            return nullptr;
        auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
        return waitUntil([&] { return voiceRooms->state().isLoaded(); }, 10000) ? voiceRooms : nullptr;
    }

    // The owner moves a participant of the night talk to the moon deck through the service;
    // answers the status.
    int moveToTheMoonDeck(const QString &memberId)
    {
        const auto moved = service().send(
            "POST", QStringLiteral("/islands/isl_tinglan_0001/voice-rooms/vr_night_talk/participants/") + memberId +
                        QStringLiteral("/move"),
            R"({"targetVoiceRoomId":"vr_moon_deck"})",
            {{"Authorization", QByteArray("Bearer ") + vantrel::test::LocalService::sampleToken},
             {"Content-Type", "application/json"}});
        EXPECT_EQ(moved.status, 200) << moved.body.toStdString();
        return moved.status;
    }

    // The builder in the open room's call, as if its client were connected.
    void seatTheBuilder()
    {
        service().control("POST", QStringLiteral("/__control/voice-rooms/seat"),
                          nlohmann::json{{"roomId", kOpenRoom.toStdString()}, {"memberId", "mem_tl_third"}});
    }

    [[nodiscard]] std::vector<nlohmann::json> entryEvents()
    {
        std::vector<nlohmann::json> events;
        for (const auto &event : service().world().value("clientEvents", nlohmann::json::array())) {
            if (event.value("code", "") == "VOICE_ROOM_ENTRY_RESULT")
                events.push_back(event);
        }
        return events;
    }
};

TEST_F(VoiceRoomServiceTest, AnEntryIsReportedOnceAndAMockGrantNeedsNoConferencingRoom)
{
    const auto voiceRooms = startVoiceRooms();
    ASSERT_TRUE(voiceRooms);
    const std::shared_ptr<VoiceRuntime> runtime = container->read(voiceRuntimeProvider.handle());

    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(kOpenRoom)));
    // Ready with a microphone, else listening only (a machine whose capture is taken meanwhile).
    const bool ready = voiceRooms->state().entryPhase == VoiceRoomEntryPhase::ready;
    EXPECT_TRUE(ready || voiceRooms->state().entryPhase == VoiceRoomEntryPhase::listeningOnly);
    EXPECT_TRUE(runtime->status().isConnected());
    ASSERT_TRUE(waitUntil([&] { return entryEvents().size() == 1; }, 5000));
    const nlohmann::json event = entryEvents().front();
    EXPECT_EQ(event["metadata"]["result"], ready ? "ready" : "listening_only");
    EXPECT_EQ(event["severity"], "info");
    EXPECT_EQ(event["route"], "/voice-rooms/:id/enter");
    EXPECT_TRUE(awaitResult(voiceRooms->leave(kOpenRoom)));

    service().control("POST", QStringLiteral("/__control/voice-rooms/token-mode"), nlohmann::json{{"mode", "mock"}});
    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(kOpenRoom)));
    EXPECT_EQ(voiceRooms->state().entryPhase, VoiceRoomEntryPhase::ready);
    EXPECT_EQ(voiceRooms->state().runtimeRoomId, std::nullopt);
    EXPECT_FALSE(runtime->status().isConnected());
    EXPECT_TRUE(lists(voiceRooms->state(), kOpenRoom, QStringLiteral("mem_tl_demo")));
    ASSERT_TRUE(waitUntil([&] { return entryEvents().size() == 2; }, 5000));
    EXPECT_EQ(entryEvents().back()["metadata"]["result"], "ready");
    settle(500);
    EXPECT_EQ(entryEvents().size(), 2u) << "once per entry";
}

// The owner moves themselves with the service's own call, as another administrator would: the
// realtime event reaches this client, which confirms the move, and the conferencing server moves
// the connection to the target with a token of its own, so the client asks for none.
TEST_F(VoiceRoomServiceTest, AnAdministratorsMoveTakesTheConnectionAlong)
{
    const auto voiceRooms = startVoiceRooms();
    ASSERT_TRUE(voiceRooms);
    const std::shared_ptr<VoiceRuntime> runtime = container->read(voiceRuntimeProvider.handle());
    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(kOpenRoom)));
    settle(500); // the realtime subscription of the island is up

    ASSERT_EQ(moveToTheMoonDeck(QStringLiteral("mem_tl_demo")), 200);
    EXPECT_TRUE(waitUntil([&] { return voiceRooms->state().runtimeRoomId == kLockedRoom && runtime->status().isConnected(); },
                          10000))
        << "failure " << (voiceRooms->state().actionFailure ? voiceRooms->state().actionFailure->code().toStdString() : "none")
        << " action " << (voiceRooms->state().action ? int(*voiceRooms->state().action) : -1) << " refreshing "
        << voiceRooms->state().isRefreshing << " lists " << lists(voiceRooms->state(), kLockedRoom, QStringLiteral("mem_tl_demo"));
    EXPECT_EQ(runtime->status().roomName, QStringLiteral("isl_tinglan_0001-vr_moon_deck"));
    EXPECT_EQ(voiceRooms->state().forcedMove, std::nullopt);
    EXPECT_TRUE(lists(voiceRooms->state(), kLockedRoom, QStringLiteral("mem_tl_demo")));
    EXPECT_FALSE(lists(voiceRooms->state(), kOpenRoom, QStringLiteral("mem_tl_demo")));
    EXPECT_TRUE(service().requests(QStringLiteral("POST"), QStringLiteral("/voice-rooms/vr_moon_deck/livekit-token")).empty());
}

// A move that reaches the client before it knows the user's member id on the island (no members
// read there, no voice grant yet) is not lost: the members are read again and the move followed.
TEST_F(VoiceRoomServiceTest, AMoveBeforeTheMembershipIsKnownIsFollowedOnceTheMembersAreRead)
{
    seatTheBuilder();
    startAs(kThirdToken); // the builder, at home on another island
    ASSERT_NE(readyHome(QStringLiteral("isl_yunqiao_0002")), nullptr);
    // The sample island's realtime and voice rooms, without its home.
    const async::Subscription realtime = container->listen<std::shared_ptr<IslandRealtimeController>>(
        islandRealtimeControllerProvider(kIsland), [](std::shared_ptr<IslandRealtimeController> &) {});
    const async::Subscription rooms = container->keepAlive(voiceRoomsControllerProvider(kIsland));
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 10000));
    ASSERT_FALSE(container->exists(islandMembersControllerProvider(kIsland)));
    ASSERT_FALSE(voiceRooms->state().participantIdentity());
    settle(500); // the island's channel is subscribed

    ASSERT_EQ(moveToTheMoonDeck(QStringLiteral("mem_tl_third")), 200);
    const std::shared_ptr<VoiceRuntime> runtime = container->read(voiceRuntimeProvider.handle());
    EXPECT_TRUE(waitUntil([&] { return voiceRooms->state().runtimeRoomId == kLockedRoom && runtime->status().isConnected(); },
                          15000))
        << "the client follows the move into the target room";
    EXPECT_FALSE(service().requests(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/members")).empty())
        << "the members were read to learn the user's member id";
}

// The builder's client, run as its own process by the test below: it enters the protected room,
// says so, then follows wherever it is moved and says where it ended. Skipped in ordinary runs.
TEST(VoiceRoomSecondClientChild, EntersAndFollowsAMove)
{
    const QByteArray port = qgetenv(kSecondClientPort);
    if (port.isEmpty())
        GTEST_SKIP() << "run by VoiceRoomServiceTest.TwoClientProcessesAgreeOnTheRooms";
    async::QtScheduler scheduler;
    vantrel::test::AppClient client(scheduler, port.toInt(), QString::fromLatin1(kThirdToken));
    ASSERT_NE(vantrel::test::readyHomeIn(*client.window, kIsland, 30000), nullptr);
    const auto voiceRooms = client.container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 10000));
    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(kLockedRoom, QStringLiteral("moon"))));
    std::printf("VOICE-CLIENT entered %s\n", qPrintable(*voiceRooms->state().runtimeRoomId));
    std::fflush(stdout);
    const VoiceRoomsState &seen = voiceRooms->state();
    ASSERT_TRUE(waitUntil([&] { return seen.runtimeRoomId == kOpenRoom && seen.runtimeStatus.isConnected(); }, 30000))
        << "runtime room " << seen.runtimeRoomId.value_or(QStringLiteral("none")).toStdString() << ", move pending "
        << seen.forcedMove.has_value() << ", failure "
        << (seen.actionFailure ? seen.actionFailure->code().toStdString() : std::string("none")) << ", listed there "
        << lists(seen, kOpenRoom, QStringLiteral("mem_tl_third")) << ", connection "
        << int(seen.runtimeStatus.connectionState);
    std::printf("VOICE-CLIENT in %s\n", qPrintable(*voiceRooms->state().runtimeRoomId));
    std::fflush(stdout);
    awaitResult(voiceRooms->leave(kOpenRoom));
}

TEST_F(VoiceRoomServiceTest, TwoClientProcessesAgreeOnTheRooms)
{
    // The builder's own island is another one; the sample island becomes its default.
    const auto defaulted = service().send("PATCH", QStringLiteral("/users/me/default-island"),
                                          R"({"islandId":"isl_tinglan_0001"})",
                                          {{"Authorization", QByteArray("Bearer ") + kThirdToken},
                                           {"Content-Type", "application/json"}});
    ASSERT_EQ(defaulted.status, 200) << defaulted.body.toStdString();
    seatTheBuilder();
    const auto voiceRooms = startVoiceRooms();
    ASSERT_TRUE(voiceRooms);
    const QString builder = QStringLiteral("mem_tl_third");
    ASSERT_TRUE(lists(voiceRooms->state(), kOpenRoom, builder)) << "the builder is in the open room";

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kSecondClientPort), QString::number(service().port()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setReadChannel(QProcess::StandardOutput);
    QByteArray said;
    QObject::connect(&child, &QProcess::readyReadStandardOutput, &child, [&] { said += child.readAllStandardOutput(); });
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=VoiceRoomSecondClientChild.EntersAndFollowsAMove")});
    ASSERT_TRUE(child.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
        if (child.state() != QProcess::NotRunning) {
            child.terminate();
            if (!child.waitForFinished(10000))
                child.kill();
        }
    });

    ASSERT_TRUE(waitUntil([&] { return said.contains("VOICE-CLIENT entered vr_moon_deck"); }, 60000))
        << said.toStdString() << child.readAllStandardError().toStdString();
    // The other client hears the island's events (a move it missed it could not follow).
    const auto otherSubscribed = [&] {
        std::set<std::string> thirdSockets;
        bool subscribed = false;
        for (const auto &entry : service().requests()) {
            if (entry.value("kind", "") == "socket.connect" && entry.value("namespace", "") == "/realtime" &&
                entry["auth"].value("token", "") == kThirdToken)
                thirdSockets.insert(entry.value("socketId", ""));
            if (entry.value("kind", "") == "socket.event" && entry.value("event", "") == "subscribe" &&
                thirdSockets.count(entry.value("socketId", "")) && entry.dump().find("island:isl_tinglan_0001") != std::string::npos)
                subscribed = true;
        }
        return subscribed;
    };
    ASSERT_TRUE(waitUntil(otherSubscribed, 30000)) << "the other client's realtime subscription";
    settle(300);
    // One refresh here shows the other client's entry.
    awaitResult(settled(voiceRooms->refresh(true)));
    EXPECT_TRUE(lists(voiceRooms->state(), kLockedRoom, builder));
    EXPECT_FALSE(lists(voiceRooms->state(), kOpenRoom, builder));

    // The owner moves the builder back; the other client follows and both show the same rooms.
    ASSERT_TRUE(awaitResult(voiceRooms->moveParticipant(builder, kLockedRoom, kOpenRoom)));
    EXPECT_TRUE(lists(voiceRooms->state(), kOpenRoom, builder));
    EXPECT_FALSE(lists(voiceRooms->state(), kLockedRoom, builder));
    EXPECT_TRUE(waitUntil([&] { return said.contains("VOICE-CLIENT in vr_night_talk"); }, 30000))
        << said.toStdString();
    EXPECT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitCode(), 0) << said.toStdString();
}

// Nobody of the sample world is in a call when it starts, and the service ends a participant
// record whose conferencing connection never came: the builder opening the voice rooms panel joins
// no call it never entered, neither at first nor after an entry whose client never connected.
TEST_F(VoiceRoomServiceTest, OpeningThePanelJoinsNoCallTheMemberNeverEntered)
{
    const auto defaulted = service().send("PATCH", QStringLiteral("/users/me/default-island"),
                                          R"({"islandId":"isl_tinglan_0001"})",
                                          {{"Authorization", QByteArray("Bearer ") + kThirdToken},
                                           {"Content-Type", "application/json"}});
    ASSERT_EQ(defaulted.status, 200) << defaulted.body.toStdString();
    service().control("POST", QStringLiteral("/__control/voice-rooms/sync"), nlohmann::json{{"graceMs", 1500}});
    startAs(kThirdToken);
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 10000));
    const std::shared_ptr<VoiceRuntime> runtime = container->read(voiceRuntimeProvider.handle());
    const QString builder = QStringLiteral("mem_tl_third");
    const auto grants = [&] { return service().requests(QStringLiteral("POST"), QStringLiteral("/voice-rooms/vr_night_talk/livekit-token")).size(); };
    EXPECT_FALSE(lists(voiceRooms->state(), kOpenRoom, builder)) << "the sample world seats nobody";

    page->ready()->openPanel(IslandHudPanelKind::voiceRooms);
    settle(2500);
    EXPECT_FALSE(runtime->status().isConnected()) << "in " << voiceRooms->state().runtimeRoomId.value_or(QString()).toStdString();
    EXPECT_EQ(grants(), 0u);
    screenShot(QStringLiteral("voice_panel_no_call_entered.png"));
    page->ready()->closePanel();
    settle(300);

    // An entry whose client never connected (it crashed, or lost the network before the call):
    // the service lists the builder, then ends the record and tells the island.
    const auto entered = service().send("POST", QStringLiteral("/voice-rooms/vr_night_talk/enter"),
                                        R"({"entryAttemptId":"attempt-lost","device":"windows"})",
                                        {{"Authorization", QByteArray("Bearer ") + kThirdToken},
                                         {"Content-Type", "application/json"}});
    ASSERT_EQ(entered.status, 200) << entered.body.toStdString();
    EXPECT_TRUE(waitUntil([&] { return lists(voiceRooms->state(), kOpenRoom, builder); }, 10000)) << "the entry is heard";
    EXPECT_TRUE(waitUntil([&] { return !lists(voiceRooms->state(), kOpenRoom, builder); }, 15000))
        << "the record without a connection ends";
    const nlohmann::json world = service().world();
    for (const auto &room : world["islandVoiceRooms"]["isl_tinglan_0001"]) {
        for (const auto &participant : room["participants"]) {
            EXPECT_FALSE(participant["leftAt"].is_null()) << participant.dump();
        }
    }
    page->ready()->openPanel(IslandHudPanelKind::voiceRooms);
    settle(2500);
    EXPECT_FALSE(runtime->status().isConnected());
    EXPECT_EQ(grants(), 0u) << "no resume of a call never entered";
    screenShot(QStringLiteral("voice_panel_no_call_after_lost_entry.png"));
}

} // namespace
