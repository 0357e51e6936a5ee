/*
 * Feeds JSON events into an island controller and checks which refresh targets, scene versions and
 * hints come out. A test calls send(), which builds an envelope and hands it to the fake
 * transport; the real RealtimeService passes it on to the controller, and the controller answers
 * through callbacks that append to the fixture's vectors and counters. Revision gaps and
 * reconnections take a second path, through the snapshot recovery coordinator, whose reads run on
 * the virtual scheduler. Its work shows up after runMicrotasks(), whereas enqueued targets can be
 * checked right after send().
 */
#include "base/async/virtual_scheduler.h"
#include "core/config/app_config.h"
#include "core/realtime/realtime_service.h"
#include "features/islands/realtime/island_realtime_controller.h"
#include "features/islands/recovery/island_snapshot_recovery_coordinator.h"
#include "shared/json/json.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <QStringList>

using vantrel::test::parseJsonText;
using T = IslandRefreshTarget;

namespace {

// A transport without a network. Both connect() and disconnect() move id on, so a message stamped
// with the id read at delivery belongs to the latest connection state; the tests read
// transport->id afresh for each message instead of keeping a copy.
class FakeRealtimeTransport final : public RealtimeTransport {
public:
    quint64 connect(const QString &, const QString &) override { return ++id; }
    void subscribe(const QString &channel) override { subscribed << channel; }
    void unsubscribe(const QString &channel) override { unsubscribed << channel; }
    void disconnect() override { ++id; }
    // Opens the base class's publish() to the tests, which then play the part of the server.
    void deliver(const RealtimeTransportMessage &message) { publish(message); }

    quint64 id = 0;
    QStringList subscribed;
    QStringList unsubscribed;
};

class IslandRealtimeControllerTest : public ::testing::Test {
protected:
    IslandRealtimeControllerTest()
    {
        transport = std::make_shared<FakeRealtimeTransport>();
        service = std::make_shared<RealtimeService>(
            nullptr, AppConfig{},
            []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("tok"); }, transport);
        recovery = std::make_shared<IslandSnapshotRecoveryCoordinator>(
            scheduler,
            [this]() -> QCoro::Task<qint64> {
                ++snapshotReads;
                // Far above the revisions the tests send (6 to 10), so a committed revision of 100
                // can have come from nowhere but this snapshot.
                co_return 100;
            },
            [](const std::exception_ptr &) { return true; });
        IslandRealtimeController::Dependencies d;
        d.islandId = QStringLiteral("isl_a");
        d.userId = QStringLiteral("usr_me");
        d.realtimeService = service;
        d.snapshotRecovery = recovery;
        d.enqueueRefresh = [this](const IslandRefreshTargetSet &targets) { enqueued.push_back(targets); };
        d.onSceneVersionObserved = [this](std::int64_t v) { sceneVersions.push_back(v); };
        d.readSceneVersion = [this] { return loadedSceneVersion; };
        // True means the moved participant is this user. The controller then leaves voiceRooms out
        // of the refresh, as HandlesDirectEvents shows.
        d.onVoiceRoomParticipantMoved = [](const Json &data) { return data.value("memberId", "") == "mem_me"; };
        d.onTextChatChanged = [this](std::optional<QString> building) { chats << building.value_or("none"); };
        // True means the presence was handled here and no refresh is needed. Just "online" counts;
        // for another value, or data without a presence member, the result is false and the
        // controller falls back to refreshing the members.
        d.onPresenceUpdated = [](const Json &data) {
            return data.contains("presence") && data["presence"].value("presence", "") == "online";
        };
        d.onGrowthSignatureFormed = [this](const IslandGrowthSignatureFormedHint &) { ++growthHints; };
        controller = std::make_unique<IslandRealtimeController>(std::move(d), scheduler);
        // Pending start-up work must run before the next line reads transport->id: a connect()
        // made in it raises the id, and the Connected message has to carry the new one.
        scheduler.runMicrotasks();
        transport->deliver(RealtimeTransportConnected{transport->id});
    }

    // An event envelope; `meta` is the JSON text of its meta members.
    void send(const std::string &name, const std::string &data, const std::string &meta = R"("islandId": "isl_a")")
    {
        // Every envelope gets its own eventId (e1, e2 and so on), so two sends with the same
        // revision still differ as events. The meta text is appended after a comma, and an empty
        // one adds nothing: send("member.joined", "{}", "") gives a meta with eventId and
        // occurredAt and no islandId.
        const std::string text = R"({"event": ")" + name + R"(", "data": )" + data + R"(, "meta": {"eventId": "e)" +
                                 std::to_string(++eventCounter) + R"(", "occurredAt": "2027-01-01T00:00:00Z")" +
                                 (meta.empty() ? "" : ", " + meta) + "}}";
        transport->deliver(RealtimeTransportEvent{transport->id, RealtimeEvent::fromJson(parseJsonText(text))});
    }
    // The newest refresh request, or an empty set when there was none, so that a comparison fails
    // cleanly instead of calling back() on an empty vector.
    IslandRefreshTargetSet last()
    {
        return enqueued.empty() ? IslandRefreshTargetSet{} : enqueued.back();
    }

    // Declared first and so destroyed last: the recovery coordinator and the controller below were
    // both built on it.
    async::VirtualScheduler scheduler;
    std::shared_ptr<FakeRealtimeTransport> transport;
    std::shared_ptr<RealtimeService> service;
    std::shared_ptr<IslandSnapshotRecoveryCoordinator> recovery;
    std::unique_ptr<IslandRealtimeController> controller;
    std::vector<IslandRefreshTargetSet> enqueued;
    std::vector<std::int64_t> sceneVersions;
    // The scene version the controller believes is on screen. Events at 20 need no new scene
    // bundle; events above it do.
    std::optional<std::int64_t> loadedSceneVersion = 20;
    QStringList chats;
    int growthHints = 0;
    int snapshotReads = 0;
    int eventCounter = 0;
};

TEST_F(IslandRealtimeControllerTest, MapsAllFortyFiveNames)
{
    const char *names[] = {
        "island.created", "island.updated", "island.archived", "island.share_link.accepted",
        "island.connection.created", "island.growth.signature.formed", "island.ownership.transferred",
        "member.joined", "member.left", "member.role.updated", "member.profile.updated", "member.presence.updated",
        "user.default-island.updated", "voiceRoom.opened", "voiceRoom.closed", "voiceRoom.participant.joined",
        "voiceRoom.participant.left", "voiceRoom.updated", "voiceRoom.participant.updated",
        "voiceRoom.participant.globalMuteUpdated", "voiceRoom.participant.moved", "voiceBubble.created",
        "voiceBubble.archived", "voiceBubble.restored", "voiceBubble.lighted", "textChat.message.created",
        "textChat.message.archived", "musicRoom.track.created", "musicRoom.track.archived", "buildProposal.created",
        "buildProposal.voted", "buildProposal.approved", "buildProposal.rejected", "island.scene.patch.created",
        "island.scene.patch.approved", "island.scene.patch.rejected", "buildProposal.applied", "building.placed",
        "building.updated", "building.archived", "decoration.placed", "decoration.updated", "decoration.archived",
        "island.scene.patch.committed", "island.scene.version.restored"};
    // Guards the list itself: a name dropped from it by mistake would otherwise go unnoticed,
    // because the loop checks just what is there.
    EXPECT_EQ(std::size(names), 45u);
    for (const char *name : names) {
        EXPECT_TRUE(IslandRealtimeController::refreshTargetsForEvent(QString::fromLatin1(name))) << name;
    }
    // The lookup is case-sensitive, so a capital B finds no targets.
    EXPECT_FALSE(IslandRealtimeController::refreshTargetsForEvent(QStringLiteral("Building.placed")));
    // The plain mapping includes sceneBundle. Leaving it out when the scene is already loaded
    // happens later, in the controller, where the scene version is known.
    EXPECT_EQ(*IslandRealtimeController::refreshTargetsForEvent(QStringLiteral("building.placed")),
              (IslandRefreshTargetSet{T::sceneBundle, T::islandMap, T::visualState, T::scenePatches, T::buildProposals,
                                      T::activities}));
}

TEST_F(IslandRealtimeControllerTest, SubscribesBothChannelsAndFiltersOtherIslands)
{
    EXPECT_EQ(service->channels(), (QStringList{"user:usr_me", "island:isl_a"}));
    // The meta names another island, so the event is dropped before it reaches the refresh queue.
    send("member.joined", "{}", R"("islandId": "isl_b")");
    EXPECT_TRUE(enqueued.empty());
    // The same foreign islandId does not stop a user event, since it concerns the user and not one
    // island.
    send("user.default-island.updated", R"({"userId": "usr_me"})", R"("islandId": "isl_b")");
    EXPECT_EQ(last(), (IslandRefreshTargetSet{T::currentUser, T::archipelago, T::islandMap, T::activities}));
    // An event without an islandId is accepted.
    send("member.joined", "{}", "");
    EXPECT_EQ(last(), (IslandRefreshTargetSet{T::members, T::activities, T::islandMap}));
    // The data names the controller's own user, and currentUser is among the targets.
    send("member.profile.updated", R"({"userId": "usr_me"})");
    EXPECT_EQ(last(), (IslandRefreshTargetSet{T::members, T::voiceRooms, T::sceneBundle, T::activities, T::currentUser}));
}

TEST_F(IslandRealtimeControllerTest, FollowsRevisionsAndScenes)
{
    // The first revision seen, 6, becomes the baseline; 7 and 8 then follow on without a gap.
    send("member.joined", "{}", R"("islandId": "isl_a", "revision": 6)");
    send("building.placed", "{}", R"("islandId": "isl_a", "revision": 7, "sceneVersion": 20)");
    EXPECT_EQ(last(), (IslandRefreshTargetSet{T::islandMap, T::visualState, T::scenePatches, T::buildProposals,
                                              T::activities})); // the bundle already has 20
    // 22 is above the loaded 20, so this time the scene bundle has to be read.
    send("building.placed", "{}", R"("islandId": "isl_a", "revision": 8, "sceneVersion": 22)");
    EXPECT_TRUE(last().contains(T::sceneBundle));
    // Both versions are reported, including the 20 that caused no bundle refresh.
    EXPECT_EQ(sceneVersions, (std::vector<std::int64_t>{20, 22}));
    const std::size_t before = enqueued.size();
    // Revision 8 comes a second time under a new eventId and with a higher scene version. The
    // revision alone makes it a duplicate, and it is turned away before its 23 can be observed.
    send("building.placed", "{}", R"("islandId": "isl_a", "revision": 8, "sceneVersion": 23)");
    EXPECT_EQ(enqueued.size(), before); // already held: ignored, and the scene version is not raised
    EXPECT_EQ(sceneVersions.size(), 2u);

    // The step from 8 to 10 is a gap. The uncovered targets are enqueued at once, while the
    // snapshot read waits for the scheduler; one read is enough because its 100 lies above the 10
    // that is needed.
    send("member.joined", "{}", R"("islandId": "isl_a", "revision": 10)"); // 9 missed
    EXPECT_EQ(last(), IslandRealtimeController::uncoveredTargets());
    scheduler.runMicrotasks();
    EXPECT_EQ(snapshotReads, 1);
    EXPECT_EQ(controller->committedRevision(), 100);
}

TEST_F(IslandRealtimeControllerTest, HandlesDirectEvents)
{
    // The presence callback returns true for "online", so nothing is enqueued; "offline" below
    // returns false and refreshes the members.
    send("member.presence.updated", R"({"presence": {"presence": "online"}})");
    EXPECT_TRUE(enqueued.empty());
    send("member.presence.updated", R"({"presence": {"presence": "offline"}})");
    EXPECT_EQ(last(), IslandRefreshTargetSet{T::members});

    enqueued.clear();
    // A building id is passed on when it is well formed. The leading space here and the 129
    // characters in the next event each turn the id into none, yet the callback still runs, so a
    // change with an unusable id is not lost.
    send("textChat.message.created", R"({"buildingId": " bld_1"})");
    send("textChat.message.created", R"({"buildingId": ")" + std::string(129, 'a') + R"("})");
    send("textChat.message.archived", R"({"buildingId": "bld:1.a_b-c"})");
    EXPECT_EQ(chats, (QStringList{"none", "none", "bld:1.a_b-c"}));
    EXPECT_TRUE(enqueued.empty());

    // For the user's own move the callback returns true and voiceRooms is missing from the
    // targets; for mem_other it is there.
    send("voiceRoom.participant.moved", R"({"memberId": "mem_me"})");
    EXPECT_EQ(last(), (IslandRefreshTargetSet{T::sceneBundle, T::members, T::islandMap}));
    send("voiceRoom.participant.moved", R"({"memberId": "mem_other"})");
    EXPECT_EQ(last(), (IslandRefreshTargetSet{T::sceneBundle, T::voiceRooms, T::members, T::islandMap}));

    // Of the four payloads just this first one counts as a hint. The others break one rule each: a
    // secondary kind equal to the primary, an extra member, and the stage SEEDLING. Hence
    // growthHints ends at 1.
    send("island.growth.signature.formed",
         R"({"milestoneStage": "GROWING", "primaryKind": "RESONANCE", "secondaryKind": null})");
    send("island.growth.signature.formed",
         R"({"milestoneStage": "GROWING", "primaryKind": "RESONANCE", "secondaryKind": "RESONANCE"})");
    send("island.growth.signature.formed",
         R"({"milestoneStage": "GROWING", "primaryKind": "RESONANCE", "secondaryKind": null, "extra": 1})");
    send("island.growth.signature.formed",
         R"({"milestoneStage": "SEEDLING", "primaryKind": "RESONANCE", "secondaryKind": null})");
    EXPECT_EQ(growthHints, 1);
    EXPECT_EQ(last(), IslandRefreshTargetSet{T::growth});
}

TEST_F(IslandRealtimeControllerTest, RecoversAfterAReconnection)
{
    EXPECT_TRUE(enqueued.empty()); // the first connection starts nothing
    // A drop followed by a new connection may hide missed events, so the controller asks for a
    // snapshot although no revision gap was seen.
    transport->deliver(RealtimeTransportDisconnected{transport->id});
    transport->deliver(RealtimeTransportConnected{transport->id});
    scheduler.runMicrotasks();
    EXPECT_EQ(snapshotReads, 1);
    EXPECT_EQ(last(), IslandRealtimeController::uncoveredTargets());

    // Disposal gives back the controller's reference on both channels, and an event delivered
    // afterwards enqueues nothing.
    controller->dispose();
    EXPECT_EQ(service->referenceCount(QStringLiteral("island:isl_a")), 0);
    EXPECT_EQ(service->referenceCount(QStringLiteral("user:usr_me")), 0);
    const std::size_t before = enqueued.size();
    send("member.joined", "{}");
    EXPECT_EQ(enqueued.size(), before);
}

} // namespace
