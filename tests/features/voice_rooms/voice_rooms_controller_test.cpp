// The voice-rooms controller on the real voice runtime (over the in-process conference) in virtual
// time, against rooms held in memory: entry and its phases, listening only, the attempt-id check,
// leaving, recovery after a drop, forced moves, snapshots, and the races between them.

#include "features/voice_rooms/controllers/voice_rooms_controller.h"

#include "core/livekit/voice_runtime_failures.h"
#include "core/livekit/voice_runtime_rig.h"
#include "features/voice_rooms/controllers/voice_room_runtime_support.h"
#include "scripted_voice_rooms_repository.h"

#include <QObject>

#include <gtest/gtest.h>

#include <functional>

namespace {

using vantrel::test::kVoiceMember;
using vantrel::test::ScriptedVoiceRoomsRepository;
using vantrel::test::voiceRoom;
using vantrel::test::VoiceRuntimeRig;
using Phase = VoiceRoomEntryPhase;

// Drives a voice-rooms controller end to end and compares what it publishes with what the runtime
// and the service saw. A test arranges the in-memory repository, starts a controller coroutine
// through the rig, advances the virtual clock, then reads the controller's state, the runtime's
// status and the call strings the repository recorded. The fixture's controller, repository,
// telemetry list and attempt counter are shared by the rows of a table test, so a row swaps the
// repository before it builds a new controller. Rows also dispose the old controller and let the
// clock run on, because the rig and its runtime stay the same throughout.
const QString kRoomA = QStringLiteral("vr_a");
const QString kRoomB = QStringLiteral("vr_b");

class VoiceRoomsControllerTest : public ::testing::Test {
public: // the tables reach the fixture through a reference
    void SetUp() override { build(); }

    // Builds a controller around whatever the repository pointer holds at this moment, so a test
    // that replaces or scripts the repository for the first read must do so before calling this.
    // Telemetries and the attempt counter are not reset here; a table that counts reports clears
    // them itself.
    void build()
    {
        VoiceRoomsController::Dependencies dependencies;
        dependencies.islandId = QStringLiteral("isl_1");
        dependencies.repository = repository;
        dependencies.runtime = rig.runtime;
        dependencies.scheduler = rig.shared;
        // Keeps each report in the order it was made, so the tests can check both the result and
        // that an entry reports once.
        dependencies.reportEntry = [this](VoiceRoomEntryTelemetry telemetry) -> QCoro::Task<void> {
            telemetries.append(telemetry);
            co_return;
        };
        // The counter is raised before use, so the first entry of a test sends attempt-1. It keeps
        // counting across rebuilds, which gives later rows higher numbers; tests that compare
        // exact ids therefore use the controller from SetUp.
        dependencies.attemptIds = [this] { return QStringLiteral("attempt-%1").arg(++attempts); };
        controller = std::make_shared<VoiceRoomsController>(std::move(dependencies));
        // The changed signal also fires for changes that leave the phase alone, so equal
        // neighbours are folded into one. The list then reads as the sequence of phases passed
        // through, and a phase that comes back later is recorded again.
        QObject::connect(controller.get(), &VoiceRoomsController::changed, &context, [this] {
            const Phase phase = controller->state().entryPhase;
            if (phases.isEmpty() || phases.last() != phase)
                phases.append(phase);
        });
        (void)controller->refresh();
        // Running for 0 ms lets work that is already due finish without moving the clock, so the
        // first list is in before the test begins and no delay has started to count down.
        rig.run(0);
        // Phases seen while the first list loaded are dropped, so a test that compares the whole
        // list sees just what its own entry caused.
        phases.clear();
    }

    template <typename T>
    async::SharedFuture<T> start(QCoro::Task<T> task)
    {
        return rig.start(std::move(task));
    }

    // Returns false both for an entry that answered false and for one still pending after 100 ms
    // of virtual time. The readiness check comes first, so the result of an unfinished future is
    // not read.
    bool enter(const QString &roomId = kRoomA)
    {
        auto entered = start(controller->enterRoom(roomId));
        rig.run(100);
        return entered.isReady() && entered.result();
    }

    [[nodiscard]] const VoiceRoomsState &state() const { return controller->state(); }
    // Matches on the start of the recorded string, such as "grant" for a grant of any room or
    // "grant vr_b" for one room. An empty prefix matches every recorded call. List reads are kept
    // apart in listReads and do not count here.
    [[nodiscard]] int callsStartingWith(const QString &prefix) const
    {
        return int(std::count_if(repository->calls.begin(), repository->calls.end(),
                                 [&](const QString &call) { return call.startsWith(prefix); }));
    }

    // Declared before the controller and therefore destroyed after it, so the runtime and
    // scheduler handed to the controller are still there while it goes.
    VoiceRuntimeRig rig;
    std::shared_ptr<ScriptedVoiceRoomsRepository> repository = std::make_shared<ScriptedVoiceRoomsRepository>();
    std::shared_ptr<VoiceRoomsController> controller;
    QObject context;
    QList<Phase> phases;
    QList<VoiceRoomEntryTelemetry> telemetries;
    int attempts = 0;
};

// Follows the plain successful path. The idle phase is missing from the expected list because
// build() cleared the list and nothing but changes after that are recorded.
TEST_F(VoiceRoomsControllerTest, AnEntryAuthorisesConnectsSwitchesTheMicrophoneOnAndReportsOnce)
{
    ASSERT_TRUE(enter());
    EXPECT_EQ(phases, (QList<Phase>{Phase::authorizing, Phase::connecting, Phase::enablingMicrophone, Phase::ready}));
    // One service call carries the whole authorisation: the first connection uses the answer to
    // the entry, with no separate grant request.
    EXPECT_EQ(repository->calls, QStringList{"enter vr_a attempt-1"});
    EXPECT_EQ(state().entryAttemptId, "attempt-1");
    EXPECT_EQ(state().runtimeRoomId, kRoomA);
    EXPECT_EQ(state().action, std::nullopt);
    const VoiceRuntimeStatus &runtime = rig.runtime->status();
    EXPECT_TRUE(runtime.isConnected());
    EXPECT_EQ(runtime.roomName, "isl_1-vr_a");
    EXPECT_EQ(runtime.participantIdentity, kVoiceMember);
    EXPECT_TRUE(runtime.micEnabled);
    ASSERT_EQ(telemetries.size(), 1);
    EXPECT_EQ(telemetries[0].result, "ready");
    EXPECT_EQ(telemetries[0].platform, "windows");
    // One participant was in the room beforehand and the entry adds the member, which makes two;
    // the leave test sees the count go back to one.
    EXPECT_TRUE(state().room(kRoomA)->activeParticipants().size() == 2);

    // Already in: no second call, no second report.
    EXPECT_TRUE(enter());
    EXPECT_EQ(repository->calls.size(), 1);
    EXPECT_EQ(telemetries.size(), 1);
}

TEST_F(VoiceRoomsControllerTest, EntriesThatEndListeningOnlyOrWithoutAConferencingRoom)
{
    // One way an entry can end. The arrange step runs before the controller is built, so that its
    // very first list read already sees the changed repository. An empty message means that the
    // message is not compared.
    struct Row {
        const char *name;
        std::function<void(VoiceRoomsControllerTest &)> arrange;
        Phase phase;
        bool connected;
        std::optional<QString> message;
        const char *result;
    };
    const QList<Row> rows{
        {"a policy without the microphone",
         [](VoiceRoomsControllerTest &t) { t.repository->microphonePolicy = {false, QStringLiteral("本房间仅收听。")}; },
         // The policy's reason is written with the phase; the runtime's next status, mirrored as it
         // comes, carries no message of its own.
         Phase::listeningOnly, true, std::nullopt, "listening_only"},
        {"a microphone the platform denies",
         [](VoiceRoomsControllerTest &t) {
             // The failure is raised when the microphone track is created, after the connection
             // stands. The entry therefore still succeeds, as listening only, and the message is
             // the one mapped from the denied failure.
             t.rig.conference->script().trackCreationFailure =
                 std::make_exception_ptr(ConferencePlatformError(QStringLiteral("NotAllowedError")));
         },
         Phase::listeningOnly, true, voiceMicrophoneFailureMessage(VoiceMicrophoneFailure::denied), "listening_only"},
        {"a member muted for everybody",
         [](VoiceRoomsControllerTest &t) {
             // The member is put into the room ahead of the entry, taken from a throwaway room
             // that the helper fills with that identity, so that the mute flag has a participant
             // to sit on.
             t.repository->find(kRoomA).participants.append(voiceRoom(kRoomA, {kVoiceMember}).participants.first());
             t.repository->find(kRoomA).participants.last().isGloballyMuted = true;
         },
         Phase::listeningOnly, true, QString::fromUtf16(voice_room_texts::globallyMuted), "listening_only"},
        {"a mock grant", [](VoiceRoomsControllerTest &t) { t.repository->mode = VoiceRoomTokenMode::mock; }, Phase::ready,
         false, std::nullopt, "ready"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        VoiceRoomsControllerTest &t = *this;
        // A fresh repository keeps one row's policy, mute or grant mode out of the next. It has to
        // exist before both the arrange step and the build, since the one changes it and the other
        // hands it to the controller.
        t.repository = std::make_shared<ScriptedVoiceRoomsRepository>();
        row.arrange(t);
        t.telemetries.clear();
        t.build();
        ASSERT_TRUE(t.enter());
        EXPECT_EQ(t.state().entryPhase, row.phase);
        EXPECT_EQ(t.rig.runtime->status().isConnected(), row.connected);
        EXPECT_FALSE(t.rig.runtime->status().micEnabled);
        // The runtime room follows the actual connection and not the entry's success: the mock
        // grant ends in the ready phase with no room set, because nothing was connected.
        EXPECT_EQ(t.state().runtimeRoomId, row.connected ? std::optional<QString>(kRoomA) : std::nullopt);
        if (row.message) {
            EXPECT_EQ(t.state().runtimeStatus.message, row.message);
        }
        ASSERT_EQ(t.telemetries.size(), 1);
        EXPECT_EQ(t.telemetries[0].result, row.result);
        // Disposing and then running 3 s lets the old controller's delayed work play out before
        // the next row puts another controller on the same runtime.
        t.controller->dispose();
        t.rig.run(3000);
    }
}

// The service answers with an id that was not sent, so the controller cannot take the answer as
// its own entry and has to undo what the service may have recorded.
TEST_F(VoiceRoomsControllerTest, AnAnswerForAnotherAttemptIsRolledBackWithTheSentId)
{
    repository->answeredAttemptId = QStringLiteral("someone-else");
    EXPECT_FALSE(enter());
    // The rollback names attempt-1, the id that was sent, and not the one in the answer. Leaving
    // with the answered id would touch an attempt that this controller did not start.
    EXPECT_EQ(repository->calls, (QStringList{"enter vr_a attempt-1", "leave vr_a attempt-1"}));
    ASSERT_TRUE(state().actionFailure);
    EXPECT_EQ(state().actionFailure->code(), "VOICE_ROOM_ENTRY_ATTEMPT_MISMATCH");
    EXPECT_EQ(state().entryPhase, Phase::idle);
    EXPECT_EQ(state().entryAttemptId, std::nullopt);
    // The phase is back to idle and the attempt id is gone, so this separate field is what still
    // ties the failure to its room.
    EXPECT_EQ(controller->entryFailureRoomId(), kRoomA);
    EXPECT_FALSE(rig.runtime->status().isConnected());
    ASSERT_EQ(telemetries.size(), 1);
    EXPECT_EQ(telemetries[0].result, "authorization_failed");
}

// Holding the service's answer opens a window in which the two halves of a leave can be told
// apart: the local side is already out while the action is still marked as running.
TEST_F(VoiceRoomsControllerTest, ALeaveDisconnectsBesideTheServiceLeave)
{
    ASSERT_TRUE(enter());
    repository->hold(QStringLiteral("leave"));
    auto left = start(controller->leave(kRoomA));
    rig.run(100);
    EXPECT_FALSE(left.isReady());
    EXPECT_FALSE(rig.runtime->status().isConnected()) << "the runtime went before the service answered";
    EXPECT_EQ(state().runtimeRoomId, std::nullopt);
    // The action stays set until the service answers, even though the runtime room and the entry
    // phase were cleared at once.
    EXPECT_TRUE(state().isActing(kRoomA, VoiceRoomAction::leave));
    EXPECT_EQ(state().entryPhase, Phase::idle);
    repository->open(QStringLiteral("leave"));
    rig.run(0);
    ASSERT_TRUE(left.isReady());
    EXPECT_TRUE(left.result());
    // The leave carries the id of the entry it ends, which ties the two calls together at the
    // service.
    EXPECT_EQ(repository->calls.last(), "leave vr_a attempt-1");
    EXPECT_EQ(state().action, std::nullopt);
    EXPECT_EQ(state().room(kRoomA)->activeParticipants().size(), 1);
}

// A leave the service refuses leaves the member out locally, and nothing automatic brings them
// back although the service still lists them.
TEST_F(VoiceRoomsControllerTest, ARefusedLeaveIsRememberedAsLeft)
{
    ASSERT_TRUE(enter());
    // The scripted refusal applies to the next leave. The disconnect does not wait for that
    // answer, so the member is out of the call whatever the service says.
    repository->fail(QStringLiteral("leave"), ApiFailure(ApiFailureKind::server, QStringLiteral("SERVER_ERROR"), QStringLiteral("服务暂时不可用。")));
    auto left = start(controller->leave(kRoomA));
    rig.run(100);
    ASSERT_TRUE(left.isReady());
    EXPECT_FALSE(left.result());
    ASSERT_TRUE(state().actionFailure);
    EXPECT_EQ(state().actionFailure->code(), "SERVER_ERROR");
    EXPECT_FALSE(rig.runtime->status().isConnected());
    EXPECT_TRUE(controller->isRoomLeftByMember(kRoomA));

    // The next list still shows the member in the room: neither the apply nor a recovery reconnects.
    (void)controller->refresh(true);
    // Five seconds is well past both recovery delays, 150 ms and then 1800 ms, so a recovery that
    // had been scheduled would show up as a grant call by now.
    rig.run(5000);
    EXPECT_TRUE(state().room(kRoomA)->activeParticipants().size() == 2);
    EXPECT_EQ(state().runtimeRoomId, std::nullopt);
    EXPECT_EQ(callsStartingWith(QStringLiteral("grant")), 0);
    EXPECT_FALSE(rig.runtime->status().isConnected());

    // Entering again is the member's own choice and clears the mark.
    ASSERT_TRUE(enter());
    EXPECT_FALSE(controller->isRoomLeftByMember(kRoomA));
}

// Pins both delays from either side of their deadline. Counted from the drop, the first grant is
// due at 150 ms and the second at about 150 + 1800 = 1950 ms.
TEST_F(VoiceRoomsControllerTest, ADropIsReauthorisedAtMostTwiceIn150MsThen1800Ms)
{
    ASSERT_TRUE(enter());
    rig.run(1000); // the background sync after the entry
    const auto connectFailure = std::make_exception_ptr(
        ConferenceConnectError(ConferenceConnectFailureReason::serverUnreachable));
    // Set before the drop, so the reconnect after the first grant fails as well and leads to the
    // second try.
    rig.conference->script().connectFailure = connectFailure;
    rig.room()->dropByService(ConferenceDisconnectReason::unknown);
    // At 149 ms nothing may have been asked for; the one further millisecond below reaches 150 and
    // brings the first grant.
    rig.run(149);
    EXPECT_EQ(callsStartingWith(QStringLiteral("grant")), 0);
    rig.run(1);
    EXPECT_EQ(callsStartingWith(QStringLiteral("grant")), 1) << "first try after 150 ms";

    // Armed again so that the second reconnect fails too and the limit of two tries is actually
    // reached.
    rig.conference->script().connectFailure = connectFailure;
    rig.run(10);
    const int afterFirst = callsStartingWith(QStringLiteral("grant"));
    // The clock stands at 160 ms here and goes to 1940, just short of the second try. The 20 ms
    // after that take it to 1960 and past the deadline at about 1950.
    rig.run(1780);
    EXPECT_EQ(callsStartingWith(QStringLiteral("grant")), afterFirst);
    rig.run(20);
    EXPECT_EQ(callsStartingWith(QStringLiteral("grant")), 2) << "second try 1.8 s after the next drop";
    rig.run(10000);
    EXPECT_EQ(callsStartingWith(QStringLiteral("grant")), 2) << "no third";
    // With both tries used up the controller settles in the error state and does not go on looking
    // as if it were reconnecting.
    EXPECT_EQ(state().runtimeStatus.connectionState, VoiceRuntimeConnectionState::error);
}

TEST_F(VoiceRoomsControllerTest, ARecoveredDropConnectsWithAFreshGrant)
{
    ASSERT_TRUE(enter());
    rig.run(1000);
    rig.room()->dropByService(ConferenceDisconnectReason::unknown);
    // 400 ms covers the first delay of 150 ms with time to connect, but lies far before the second
    // try, so the recovery seen here is the work of the first.
    rig.run(400);
    EXPECT_EQ(callsStartingWith(QStringLiteral("grant")), 1);
    EXPECT_TRUE(rig.runtime->status().isConnected());
    EXPECT_EQ(state().runtimeRoomId, kRoomA);
    EXPECT_EQ(state().action, std::nullopt);
    EXPECT_EQ(callsStartingWith(QStringLiteral("enter")), 1) << "no new entry attempt";
}

// Covers both ways a member reaches the target room: the conferencing service moves the open
// connection, or the controller waits 2 s for that and then connects by itself. The end state must
// be the same.
TEST_F(VoiceRoomsControllerTest, AForcedMoveAdoptsTheServersRoomMoveOrReconnectsToTheTarget)
{
    for (const bool serverMoves : {true, false}) {
        SCOPED_TRACE(serverMoves ? "the conferencing service moved the member" : "no room move within 2 s");
        repository = std::make_shared<ScriptedVoiceRoomsRepository>();
        build();
        ASSERT_TRUE(enter());
        rig.run(1000);
        // The service's own list is changed before the notice is handled, so a read made during
        // the move already finds the member in the target room.
        repository->move(kVoiceMember, kRoomB);
        auto moved = start(controller->handleForcedMove(kRoomA, kVoiceMember, kRoomB));
        rig.run(10);
        EXPECT_EQ(state().forcedMove, (VoiceRoomForcedMove{kRoomA, kRoomB, kVoiceMember}));
        if (serverMoves)
            rig.room()->moveTo(QStringLiteral("isl_1-vr_b"));
        // Together with the 10 ms above this makes 2510 ms, which passes the 2 s wait and leaves
        // about half a second for the reconnect in the second case.
        rig.run(2500);
        ASSERT_TRUE(moved.isReady());
        EXPECT_TRUE(moved.result());
        EXPECT_EQ(state().runtimeRoomId, kRoomB);
        EXPECT_EQ(state().lastTokenRoomId, kRoomB);
        EXPECT_EQ(state().forcedMove, std::nullopt);
        EXPECT_EQ(rig.runtime->status().roomName, "isl_1-vr_b");
        EXPECT_TRUE(rig.runtime->status().isConnected());
        // The number of grants tells the two ways apart: none when the open connection was moved,
        // one for the target room when a new connection was needed.
        EXPECT_EQ(callsStartingWith(QStringLiteral("grant vr_b")), serverMoves ? 0 : 1);
        EXPECT_TRUE(rig.runtime->status().micEnabled) << "the microphone was on before the move";
        controller->dispose();
        rig.run(3000);
    }
}

// The caller says through the second argument whether more rooms may follow, here from 50 rooms
// on, and canLoadMore() must repeat that. With 49 rooms it is false, with 50 true.
TEST_F(VoiceRoomsControllerTest, ASnapshotOf50RoomsLeavesAPageToLoad)
{
    for (const int count : {49, 50}) {
        QList<VoiceRoom> rooms;
        // The number is padded to two digits, giving vr_00 to vr_49, so every room in the snapshot
        // has its own id.
        for (int i = 0; i < count; ++i)
            rooms.append(voiceRoom(QStringLiteral("vr_%1").arg(i, 2, 10, QLatin1Char('0'))));
        rig.start(controller->replaceFromSnapshot(rooms, count >= 50));
        rig.run(0);
        EXPECT_EQ(state().rooms.size(), count);
        EXPECT_EQ(controller->canLoadMore(), count == 50) << count;
    }
    EXPECT_EQ(callsStartingWith(QString()), 0) << "a snapshot needs no service call";
}

TEST_F(VoiceRoomsControllerTest, PagesLoadAfterTheFirstAndNotDuringAnEntry)
{
    // One room a page makes the two rooms of the repository span two pages, so there is something
    // left to load after the first read.
    repository->pageSize = 1;
    (void)controller->refresh(true);
    rig.run(0);
    ASSERT_EQ(state().rooms.size(), 1);
    ASSERT_TRUE(controller->canLoadMore());
    repository->hold(QStringLiteral("enter"));
    auto entering = start(controller->enterRoom(kRoomA));
    // Taken while the entry is held in its authorising phase. An unchanged count after loadMore()
    // proves that the request was turned away before it reached the repository.
    const int reads = int(repository->listReads.size());
    rig.start(controller->loadMore());
    EXPECT_EQ(repository->listReads.size(), reads) << "no page while the entry authorises";
    repository->open(QStringLiteral("enter"));
    rig.run(100);
    ASSERT_TRUE(entering.result());
    rig.run(1000); // the entry's background read
    repository->fail(QStringLiteral("list"), ApiFailure(ApiFailureKind::offline, QStringLiteral("OFFLINE"), QStringLiteral("网络不可用。")));
    rig.start(controller->loadMore());
    ASSERT_TRUE(controller->loadMoreFailure());
    // A failed page keeps the rooms already shown, and the same call can simply be repeated: the
    // next one succeeds and brings the list to two.
    EXPECT_EQ(state().rooms.size(), 1);
    rig.start(controller->loadMore());
    EXPECT_EQ(state().rooms.size(), 2);
    EXPECT_FALSE(controller->canLoadMore());
    EXPECT_EQ(state().runtimeRoomId, kRoomA) << "a further page leaves the runtime alone";
}

TEST_F(VoiceRoomsControllerTest, TheMicrophoneAndListeningVolumes)
{
    ASSERT_TRUE(enter());
    EXPECT_TRUE(rig.runtime->status().micEnabled);
    auto off = start(controller->toggleMic(kRoomA));
    rig.run(100);
    ASSERT_TRUE(off.result());
    EXPECT_FALSE(state().runtimeStatus.micEnabled);
    EXPECT_FALSE(rig.runtime->status().micEnabled);

    // Muted for everybody by an administrator: switching on is refused without asking the runtime.
    repository->find(kRoomA).participants.last().isGloballyMuted = true;
    (void)controller->refresh(true);
    rig.run(100);
    auto on = start(controller->toggleMic(kRoomA));
    rig.run(100);
    ASSERT_TRUE(on.isReady());
    EXPECT_FALSE(on.result());
    EXPECT_EQ(state().runtimeStatus.message, QString::fromUtf16(voice_room_texts::globallyMuted));
    EXPECT_FALSE(rig.runtime->status().micEnabled);

    // Listening volumes are clamped; only the latest change's own result is applied.
    rig.start(controller->setRemoteParticipantVolume(QStringLiteral("mem_2"), 1.7));
    // Started with no time passing since the change before it, so the two overlap and the later
    // one must win: -0.2 is clamped to 0.0, and the earlier 1.7 must not come back as 1.0.
    rig.start(controller->setRemoteParticipantVolume(QStringLiteral("mem_2"), -0.2));
    rig.run(100);
    EXPECT_EQ(state().audioPreference(QStringLiteral("mem_2")).volume, 0.0);
    rig.start(controller->setRemoteParticipantVolume(QStringLiteral("mem_2"), 1.7));
    rig.run(100);
    EXPECT_EQ(state().audioPreference(QStringLiteral("mem_2")).volume, 1.0);
    EXPECT_TRUE(state().audioPreference(QStringLiteral("mem_2")).volumeApplyState.has_value());
}

// Orderings that must leave nothing stale behind, each in virtual time.
TEST_F(VoiceRoomsControllerTest, RacesLeaveNothingStale)
{
    // Each row plays one ordering from arrangement to checks, against a repository and a
    // controller that the loop below has just made.
    struct Row {
        const char *name;
        std::function<void(VoiceRoomsControllerTest &)> run;
    };
    const QList<Row> rows{
        {"a list read before an entry and answered after it is not applied",
         [](VoiceRoomsControllerTest &t) {
             t.repository->hold(QStringLiteral("list"));
             (void)t.controller->refresh(true);
             t.rig.run(0);
             ASSERT_TRUE(t.enter()); // within 100 ms, before the entry's own background read
             // Added while the read is still held, so the late answer would contain this room. Its
             // absence from the state afterwards shows that the answer was discarded.
             t.repository->rooms.append(voiceRoom(QStringLiteral("vr_stale")));
             t.repository->open(QStringLiteral("list"));
             t.rig.run(0);
             EXPECT_EQ(t.state().room(QStringLiteral("vr_stale")), nullptr);
             // Discarding the answer must still end the refresh; otherwise the list would look as
             // if it were loading for good.
             EXPECT_FALSE(t.state().isRefreshing);
             EXPECT_TRUE(t.rig.runtime->status().isConnected());
             EXPECT_EQ(t.state().runtimeRoomId, kRoomA);
         }},
        {"a leave during a forced move cancels the move",
         [](VoiceRoomsControllerTest &t) {
             ASSERT_TRUE(t.enter());
             t.rig.run(1000);
             t.repository->move(kVoiceMember, kRoomB);
             // Keeps the move waiting on its list read, so that the leave reaches the controller
             // while the move is still in progress.
             t.repository->hold(QStringLiteral("list"));
             auto moved = t.start(t.controller->handleForcedMove(kRoomA, kVoiceMember, kRoomB));
             t.rig.run(10);
             auto left = t.start(t.controller->leave(kRoomA));
             t.repository->open(QStringLiteral("list"));
             // Runs past the 2 s wait of a forced move, so a move that had survived the leave
             // would have asked for its grant by the time of the checks.
             t.rig.run(3000);
             ASSERT_TRUE(moved.isReady());
             EXPECT_FALSE(moved.result());
             EXPECT_EQ(t.state().forcedMove, std::nullopt);
             EXPECT_EQ(t.callsStartingWith(QStringLiteral("grant")), 0);
             EXPECT_FALSE(t.rig.runtime->status().isConnected());
             EXPECT_EQ(t.state().runtimeRoomId, std::nullopt);
         }},
        {"an account switch during a recovery drops it",
         [](VoiceRoomsControllerTest &t) {
             ASSERT_TRUE(t.enter());
             t.rig.run(1000);
             t.repository->hold(QStringLiteral("grant"));
             t.rig.room()->dropByService(ConferenceDisconnectReason::unknown);
             // 200 ms is past the first recovery delay of 150 ms, so the grant has been requested
             // and now hangs on the held answer when the account changes.
             t.rig.run(200);
             ASSERT_EQ(t.callsStartingWith(QStringLiteral("grant")), 1);
             t.repository->hold(QStringLiteral("list")); // the new principal's list stays out
             t.controller->resetForSession();
             t.repository->open(QStringLiteral("grant"));
             t.rig.run(3000);
             // The new account's list is still held, so loading is the right status; anything else
             // would have come from the old account's data.
             EXPECT_EQ(t.state().status, VoiceRoomsStatus::loading);
             EXPECT_EQ(t.state().runtimeRoomId, std::nullopt);
             EXPECT_EQ(t.state().lastToken, nullptr);
             EXPECT_FALSE(t.rig.runtime->status().isConnected()) << "the old account's grant is not connected";
             // Lets the held read finish while the loop disposes the controller and runs the clock
             // on.
             t.repository->open(QStringLiteral("list"));
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        repository = std::make_shared<ScriptedVoiceRoomsRepository>();
        build();
        // A fatal assertion inside a row returns from that row's lambda alone, so the dispose and
        // the drain below still run before the next row.
        row.run(*this);
        controller->dispose();
        rig.run(3000);
    }
}

} // namespace
