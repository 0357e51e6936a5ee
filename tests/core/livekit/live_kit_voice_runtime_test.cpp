/*
 * Drives the voice runtime through joins, leaves, microphone and device changes, drops and
 * reconnects, and checks what status it ends in. Most tests build a rig, script delays or failures
 * on its fake conference, start an operation, move the clock with run and then read the
 * operation's result, the statuses and levels the rig gathered and the number of tracks still
 * capturing. A delay has to be scripted before the operation it should slow, and the point at
 * which the clock is moved decides which wait gets interrupted. The last tests cover the
 * diagnostics, the choice of signalling address and disposal.
 */
#include "core/livekit/voice_runtime_failures.h"
#include "shared/json/json.h"
#include "voice_runtime_rig.h"

#include <gtest/gtest.h>

using vantrel::test::VoiceRuntimeRig;
using State = VoiceRuntimeConnectionState;

namespace {

// What a connect fails with when a newer connect or a disconnect overtakes it.
const QString cancelled = QStringLiteral("语音连接已取消。");

TEST(LiveKitVoiceRuntime, ConnectsWithTheMicrophoneAndLeavesThroughDisconnectingToIdle)
{
    VoiceRuntimeRig rig;
    const VoiceRuntimeStatus connected = rig.connect(true);
    EXPECT_EQ(connected.connectionState, State::connected);
    EXPECT_EQ(connected.roomName, QStringLiteral("isl_1-vr_1"));
    EXPECT_EQ(connected.participantIdentity, QStringLiteral("mem_1"));
    EXPECT_TRUE(connected.micEnabled);
    EXPECT_EQ(connected.micPermission, MicPermissionState::granted);
    EXPECT_EQ(connected.networkQuality, VoiceRuntimeNetworkQuality::good);
    // The refresh the connect starts fills the inputs (audio inputs only).
    ASSERT_EQ(rig.runtime->status().audioInputs.size(), 1);
    EXPECT_EQ(rig.runtime->status().audioInputs[0].label, QStringLiteral("USB 麦克风"));
    EXPECT_EQ(rig.conference->tracksCapturing(), 1);
    EXPECT_EQ(rig.states(), (QList<State>{State::connecting, State::connected}));

    // Held on to so that the closed room can still be inspected and compared with the one of the
    // next call.
    const auto firstRoom = rig.room();
    // Drops the statuses of the join, so that the list checked below holds just those of the
    // leave.
    rig.statuses.clear();
    auto left = async::SharedFuture<VoiceRuntimeStatus>::fromTask(rig.runtime->disconnect());
    // A second caller (shutdown, sign-out) shares the one close.
    auto joined = async::SharedFuture<VoiceRuntimeStatus>::fromTask(rig.runtime->disconnect());
    // Both disconnects were called before this, so the second one arrives while the first is still
    // pending. The dispose count of 1 below shows that the room was closed once for both.
    rig.run(0);
    ASSERT_TRUE(left.isReady());
    EXPECT_TRUE(left.result().equivalentTo(VoiceRuntimeStatus::idle()));
    EXPECT_TRUE(joined.result().equivalentTo(VoiceRuntimeStatus::idle()));
    EXPECT_EQ(rig.states(), (QList<State>{State::disconnecting, State::disconnected}));
    EXPECT_EQ(rig.statuses[0].message, QStringLiteral("正在结束语音连接。"));
    EXPECT_EQ(firstRoom->disposeCount(), 1);
    // With no listener left, later events of this room have no way into the runtime.
    EXPECT_EQ(firstRoom->liveListeners(), 0);
    EXPECT_EQ(rig.conference->tracksCapturing(), 0);
    // The last levels sent are zero, so a listener does not keep showing someone as speaking after
    // the call.
    EXPECT_TRUE(rig.levels.last().isZero());

    // The next call joins a fresh room; a closed room is never reused.
    const VoiceRuntimeStatus again = rig.connect(false);
    EXPECT_EQ(again.connectionState, State::connected);
    EXPECT_NE(rig.room(), firstRoom);
    EXPECT_FALSE(again.micEnabled);
    // The permission granted in the first call is not carried over: a join without microphone
    // starts from prompt, with the microphone known to be off.
    EXPECT_EQ(again.micPermission, MicPermissionState::prompt);
    EXPECT_TRUE(again.microphoneStateKnown);
}

TEST(LiveKitVoiceRuntime, DisconnectWithoutACallStillRetiresTheRoomAndEndsIdle)
{
    VoiceRuntimeRig rig;
    // This room was never joined. It is disposed all the same, and the connect below must
    // therefore get another one.
    const auto untouched = rig.room();
    auto left = rig.start(rig.runtime->disconnect());
    rig.run(0);
    EXPECT_TRUE(left.result().equivalentTo(VoiceRuntimeStatus::idle()));
    EXPECT_EQ(rig.states(), (QList<State>{State::disconnecting, State::disconnected}));
    EXPECT_TRUE(untouched->isDisposed());
    EXPECT_EQ(rig.connect(false).connectionState, State::connected);
    EXPECT_NE(rig.room(), untouched);
}

TEST(LiveKitVoiceRuntime, ANewerConnectCancelsTheRunningOne)
{
    VoiceRuntimeRig rig;
    // The join takes 300 ms and the second connect comes at 100 ms, so the first is caught while
    // it waits for the room. The 2000 ms that follow let both settle.
    rig.conference->script().connectDelay = async::Millis(300);
    auto first = rig.start(rig.runtime->connect(VoiceRuntimeRig::request(true, QStringLiteral("room-a"))));
    rig.run(100);
    auto second = rig.start(rig.runtime->connect(VoiceRuntimeRig::request(true, QStringLiteral("room-b"))));
    rig.run(2000);
    EXPECT_EQ(VoiceRuntimeRig::failureOf(first), cancelled);
    ASSERT_TRUE(second.isReady());
    // An empty text from failureOf means that the operation did not fail.
    EXPECT_EQ(VoiceRuntimeRig::failureOf(second), QString());
    EXPECT_EQ(rig.runtime->status().connectionState, State::connected);
    EXPECT_EQ(rig.runtime->status().roomName, QStringLiteral("room-b"));
    // Only the winner's microphone still captures.
    EXPECT_EQ(rig.conference->tracksCapturing(), 1);
}

TEST(LiveKitVoiceRuntime, RefusesAConnectWithoutCredentialsAndWhileTheOldRoomStillCloses)
{
    VoiceRuntimeRig rig;
    VoiceRuntimeConnectRequest empty = VoiceRuntimeRig::request();
    empty.token.clear();
    // The refusal is read without moving the clock, and the status list stays empty: a request
    // that cannot start must not disturb the current status.
    auto refused = rig.start(rig.runtime->connect(empty));
    EXPECT_EQ(VoiceRuntimeRig::failureOf(refused), QStringLiteral("LiveKit connection requires url/token."));
    EXPECT_TRUE(rig.statuses.isEmpty());

    rig.connect();
    // Keeps the old room closing for 1000 ms, so the connect below falls into that time. It is
    // refused rather than queued, sends no status, and leaves the running close to finish
    // normally.
    rig.conference->script().closeDelay = async::Millis(1000);
    auto leaving = rig.start(rig.runtime->disconnect());
    rig.statuses.clear();
    auto early = rig.start(rig.runtime->connect(VoiceRuntimeRig::request()));
    EXPECT_EQ(VoiceRuntimeRig::failureOf(early), QStringLiteral("上一段语音仍在退出，请稍后重试。"));
    EXPECT_TRUE(rig.statuses.isEmpty());
    rig.run(1000);
    EXPECT_TRUE(leaving.result().equivalentTo(VoiceRuntimeStatus::idle()));
}

TEST(LiveKitVoiceRuntime, ARefusedJoinSetsTheErrorStatusWithTheSafeMessage)
{
    VoiceRuntimeRig rig;
    rig.conference->script().connectFailure =
        std::make_exception_ptr(ConferenceConnectError(ConferenceConnectFailureReason::timeout, 403));
    auto refused = rig.start(rig.runtime->connect(VoiceRuntimeRig::request()));
    rig.run(0);
    const QString credentials = QStringLiteral("语音凭证无效或已过期，请重新加入语音房。");
    EXPECT_EQ(VoiceRuntimeRig::failureOf(refused), credentials);
    EXPECT_EQ(rig.runtime->status().connectionState, State::error);
    EXPECT_EQ(rig.runtime->status().micPermission, MicPermissionState::unavailable);
    EXPECT_EQ(rig.runtime->status().message, credentials);
    EXPECT_EQ(rig.conference->tracksCapturing(), 0); // the prepared microphone was stopped
    const QList<Json> log = rig.runtime->connectionDiagnostics();
    ASSERT_EQ(log.size(), 1);
    // The failure closes the attempt's event list, so a refused join can be told from the log
    // alone.
    EXPECT_EQ(log[0]["events"].back()["stage"], "connectionFailed");
}

TEST(LiveKitVoiceRuntime, TheAttemptLogKeepsThreeAttemptsOfFortyEvents)
{
    VoiceRuntimeRig rig;
    // The fixed wall clock makes the start times exact. 1700000000123 is 22:13:20.123 UTC; each
    // attempt is followed by 10 ms, so the second starts at .133, and it is the oldest of the
    // three kept after the fourth.
    rig.scheduler.setWallNow(QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
    for (int i = 0; i < 4; ++i) {
        rig.connect(false);
        rig.run(10);
    }
    auto room = rig.room();
    // Each round logs a reconnecting and a reconnected event, so 25 rounds make 50, more than the
    // 40 kept. The oldest are dropped, and the list left over still begins with a reconnecting and
    // ends with a reconnected event.
    for (int i = 0; i < 25; ++i) {
        room->beginReconnecting();
        room->finishReconnect();
    }
    QList<Json> log = rig.runtime->connectionDiagnostics();
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0]["startedAt"], "2023-11-14T22:13:20.133Z"); // the second attempt, 10 ms later
    const Json &events = log[2]["events"];
    ASSERT_EQ(events.size(), 40u);
    EXPECT_EQ(events.back()["stage"], "roomReconnected");
    EXPECT_EQ(events.front()["stage"], "roomReconnecting");
    // Searches the whole dump rather than chosen fields, so a token or address in a newly added
    // field would be found too.
    const std::string text = Json(log).dump();
    EXPECT_EQ(text.find("token-secret"), std::string::npos);
    EXPECT_EQ(text.find("wss://"), std::string::npos);
    // A copy the receiver changes leaves the log alone.
    log[0]["events"].clear();
    EXPECT_FALSE(rig.runtime->connectionDiagnostics()[0]["events"].empty());
}

TEST(LiveKitVoiceRuntime, LevelsReachListenersAtMostEveryHundredMilliseconds)
{
    VoiceRuntimeRig rig;
    rig.connect();
    auto room = rig.room();
    room->addRemoteParticipant(QStringLiteral("mem_2"));
    room->addRemoteParticipant(QStringLiteral("mem_3"));
    // Lets the interval after the levels sent by the join run out, so that the first speak below
    // is delivered at once and starts a new interval.
    rig.run(500);
    rig.levels.clear();
    // Take this moment as 0 ms. The value 0.3 goes out at once; 0.5 at 30 ms and 1.4 at 60 ms only
    // replace the waiting snapshot. At 99 ms there is still one delivery, at 100 ms the second one
    // carries the last values, and 0.5 is never seen by a listener.
    room->speak({{QStringLiteral("mem_2"), 0.3}});
    rig.run(30);
    room->speak({{QStringLiteral("mem_2"), 0.5}});
    rig.run(30);
    room->speak({{QStringLiteral("mem_2"), 1.4}, {QString::fromLatin1(InProcessConferenceRoom::kLocalIdentity), -0.2}});
    rig.run(39);
    ASSERT_EQ(rig.levels.size(), 1);
    EXPECT_EQ(rig.levels[0].remoteLevels().value(QStringLiteral("mem_2")), 0.3);
    rig.run(1);
    ASSERT_EQ(rig.levels.size(), 2); // at 100 ms, the newest snapshot
    // Levels are clamped to 0 to 1: the 1.4 spoken above arrives as 1.0, and the local -0.2 as
    // 0.0.
    EXPECT_EQ(rig.levels[1].remoteLevels().value(QStringLiteral("mem_2")), 1.0);
    // The default of -1 tells a participant who is missing from the map from one who is listed
    // with level 0.
    EXPECT_EQ(rig.levels[1].remoteLevels().value(QStringLiteral("mem_3"), -1), 0.0); // present, silent
    EXPECT_EQ(rig.levels[1].localLevel(), 0.0);
    // Nobody speaks any more, so the timer must not send the same snapshot again.
    rig.run(1000);
    EXPECT_EQ(rig.levels.size(), 2);
}

TEST(LiveKitVoiceRuntime, RoomEventsBecomeStatuses)
{
    VoiceRuntimeRig rig;
    rig.connect();
    auto room = rig.room();
    QList<VoiceRuntimeRoomMove> moves;
    auto moveSubscription = rig.runtime->onRoomMove([&moves](const VoiceRuntimeRoomMove &move) { moves.append(move); });

    room->beginReconnecting();
    // Resuming follows reconnecting within the same outage, and the counter below stays at 1: the
    // two events count as a single attempt.
    room->beginResuming();
    EXPECT_EQ(rig.runtime->status().connectionState, State::reconnecting);
    EXPECT_EQ(rig.runtime->status().reconnectAttempt, 1);
    EXPECT_EQ(rig.runtime->status().message, QStringLiteral("正在恢复连接，当前通话已保留。"));
    // No reconnect can be simulated while a real one is running.
    EXPECT_FALSE(rig.runtime->canSimulateCurrentReconnect());
    room->finishReconnect();
    EXPECT_EQ(rig.runtime->status().connectionState, State::connected);
    EXPECT_EQ(rig.runtime->status().reconnectAttempt, 1); // only a new connect resets it
    room->setLocalQuality(ConferenceQuality::poor);
    EXPECT_EQ(rig.runtime->status().networkQuality, VoiceRuntimeNetworkQuality::poor);
    // One move shows up twice, as a status with the new room name and as a single event for the
    // move listeners.
    room->moveTo(QStringLiteral("isl_1-vr_9"));
    EXPECT_EQ(rig.runtime->status().roomName, QStringLiteral("isl_1-vr_9"));
    EXPECT_EQ(rig.runtime->status().message, QStringLiteral("已切换到目标语音房。"));
    ASSERT_EQ(moves.size(), 1);
    EXPECT_EQ(moves[0].roomName, QStringLiteral("isl_1-vr_9"));

    // The same account joined elsewhere: an error the voice rooms must not recover from by themselves.
    room->dropByService(ConferenceDisconnectReason::duplicateIdentity);
    const VoiceRuntimeStatus &dropped = rig.runtime->status();
    EXPECT_EQ(dropped.connectionState, State::error);
    EXPECT_FALSE(dropped.automaticRecoveryAllowed);
    EXPECT_FALSE(dropped.micEnabled);
    // The room name survives this drop, unlike after the server shutdown below, which resets the
    // status to idle.
    EXPECT_EQ(dropped.roomName, QStringLiteral("isl_1-vr_9"));
    EXPECT_EQ(dropped.message, QStringLiteral("语音已在另一台设备连接，可手动切回本设备。"));
    EXPECT_TRUE(rig.levels.last().isZero());

    // Any other drop is idle; the dropped room is joined again.
    EXPECT_EQ(rig.connect().connectionState, State::connected);
    rig.room()->dropByService(ConferenceDisconnectReason::serverShutdown);
    EXPECT_TRUE(rig.runtime->status().equivalentTo(VoiceRuntimeStatus::idle()));
}

TEST(LiveKitVoiceRuntime, EventsOfARetiredRoomChangeNothingAndItsLateTracksAreStopped)
{
    VoiceRuntimeRig rig;
    rig.connect();
    auto old = rig.room();
    // Holds the old room in its closing state for 500 ms, so that the events below reach a room
    // the runtime has already given up.
    rig.conference->script().closeDelay = async::Millis(500);
    auto left = async::SharedFuture<VoiceRuntimeStatus>::fromTask(rig.runtime->disconnect());
    old->addRemoteParticipant(QStringLiteral("mem_late"));
    const auto publications = old->remoteParticipants().last()->audioPublications();
    // A track that arrives during the close is muted straight away; otherwise the user would go on
    // hearing a room already left.
    EXPECT_FALSE(publications[0]->track()->mediaEnabled());
    old->beginReconnecting();
    EXPECT_EQ(rig.runtime->status().connectionState, State::disconnecting);
    rig.run(500);
    rig.connect();
    // By now a new call is connected. If the old room could still report, its move would rename
    // the current call.
    old->moveTo(QStringLiteral("elsewhere"));
    EXPECT_EQ(rig.runtime->status().roomName, QStringLiteral("isl_1-vr_1"));
}

TEST(LiveKitVoiceRuntime, ARoomCloseNotConfirmedInTwelveSecondsLeavesAnErrorUntilItCompletes)
{
    VoiceRuntimeRig rig;
    rig.connect();
    // The close takes 1 s longer than the 12 s limit. At 12000 ms the disconnect fails and the
    // status is an error; at 13000 ms the close completes after all, the status turns idle without
    // a further call, and connecting works again.
    rig.conference->script().closeDelay = async::Millis(13000);
    auto left = rig.start(rig.runtime->disconnect());
    rig.run(12000);
    ASSERT_TRUE(left.isReady());
    EXPECT_TRUE(left.hasFailed());
    EXPECT_EQ(rig.runtime->status().connectionState, State::error);
    EXPECT_FALSE(rig.runtime->status().automaticRecoveryAllowed);
    EXPECT_EQ(rig.runtime->status().message, QStringLiteral("语音退出未确认，正在等待旧连接清理；请稍后重试。"));
    rig.run(1000);
    EXPECT_TRUE(rig.runtime->status().equivalentTo(VoiceRuntimeStatus::idle()));
    EXPECT_EQ(rig.connect().connectionState, State::connected);
}

TEST(LiveKitVoiceRuntime, AReleaseTheRoomNeverConfirmsBlocksLaterCalls)
{
    VoiceRuntimeRig rig;
    rig.connect();
    // The room still lists its participants after the dispose, so the release counts as
    // unconfirmed. This fails without any waiting, unlike the slow close above, and the next
    // connect gets the same refusal as during a running close.
    rig.room()->keepParticipantsOnDispose(true);
    auto left = rig.start(rig.runtime->disconnect());
    rig.run(0);
    EXPECT_TRUE(left.hasFailed());
    auto refused = rig.start(rig.runtime->connect(VoiceRuntimeRig::request()));
    EXPECT_EQ(VoiceRuntimeRig::failureOf(refused), QStringLiteral("上一段语音仍在退出，请稍后重试。"));
}

// Late microphone tracks: created after the attempt stopped wanting them, they are stopped.
TEST(LiveKitVoiceRuntime, AMicrophoneSlowerThanEightSecondsJoinsWithoutItAndIsStoppedOnArrival)
{
    VoiceRuntimeRig rig;
    // The track needs 9000 ms and the wait ends after 8000. The join completes then without
    // microphone, and its state is reported as unknown because the creation is still under way. At
    // 9000 ms the track does arrive: created is 1, capturing has to be 0.
    rig.conference->script().trackCreationDelay = async::Millis(9000);
    auto connected = rig.start(rig.runtime->connect(VoiceRuntimeRig::request(true)));
    rig.run(8000);
    ASSERT_TRUE(connected.isReady());
    const VoiceRuntimeStatus status = connected.result();
    EXPECT_EQ(status.connectionState, State::connected);
    EXPECT_FALSE(status.micEnabled);
    EXPECT_FALSE(status.microphoneStateKnown);
    EXPECT_EQ(status.micPermission, MicPermissionState::unavailable);
    EXPECT_EQ(status.message, QString::fromUtf16(voice_runtime_texts::microphoneTimeout));
    rig.run(1000);
    EXPECT_EQ(rig.conference->tracksCreated(), 1);
    EXPECT_EQ(rig.conference->tracksCapturing(), 0);
}

TEST(LiveKitVoiceRuntime, AMicrophoneRefusedByThePlatformJoinsListeningOnly)
{
    VoiceRuntimeRig rig;
    // The platform error is told apart by its name: NotAllowedError becomes a denied permission,
    // while NotReadableError, used further down, becomes a busy device. A microphone that cannot
    // be had does not fail the join.
    rig.conference->script().trackCreationFailure = std::make_exception_ptr(ConferencePlatformError(QStringLiteral("NotAllowedError")));
    const VoiceRuntimeStatus status = rig.connect(true);
    EXPECT_EQ(status.connectionState, State::connected);
    EXPECT_EQ(status.micPermission, MicPermissionState::denied);
    EXPECT_EQ(status.message, voiceMicrophoneFailureMessage(VoiceMicrophoneFailure::denied));
}

TEST(LiveKitVoiceRuntime, DetachingTheAppWhileTheTrackIsCreatedStopsItAndJoinsWithoutMicrophone)
{
    VoiceRuntimeRig rig;
    // The track takes 300 ms and the app is detached at 100 ms. The call goes on; just the
    // microphone is given up, and the track is not left capturing when it arrives.
    rig.conference->script().trackCreationDelay = async::Millis(300);
    auto connected = rig.start(rig.runtime->connect(VoiceRuntimeRig::request(true)));
    rig.run(100);
    rig.runtime->observeAppLifecycle(VoiceAppLifecycleState::detached);
    rig.run(1000);
    const VoiceRuntimeStatus status = connected.result();
    EXPECT_EQ(status.connectionState, State::connected);
    EXPECT_FALSE(status.micEnabled);
    EXPECT_EQ(status.message, QStringLiteral("麦克风准备已取消，当前可继续收听。"));
    EXPECT_EQ(rig.conference->tracksCapturing(), 0);
}

TEST(LiveKitVoiceRuntime, AnUnconfirmedPublicationIsRetiredAsATimeout)
{
    VoiceRuntimeRig rig;
    // The publication takes far longer than the 8000 ms allowed. The track already exists at that
    // point, so giving up means stopping it, and not just ignoring a late result.
    rig.conference->script().publishDelay = async::Millis(20000);
    auto connected = rig.start(rig.runtime->connect(VoiceRuntimeRig::request(true)));
    rig.run(8000);
    const VoiceRuntimeStatus status = connected.result();
    EXPECT_FALSE(status.micEnabled);
    EXPECT_TRUE(status.microphoneStateKnown); // the retirement was confirmed
    EXPECT_EQ(status.message, QString::fromUtf16(voice_runtime_texts::microphoneTimeout));
    EXPECT_EQ(rig.conference->tracksCapturing(), 0);

    // A track whose device ignores the stop: the retirement cannot be confirmed.
    VoiceRuntimeRig stuck;
    stuck.conference->script().publishDelay = async::Millis(20000);
    // The timeout is the same as above, but the track keeps running when told to stop. The result
    // must then admit that the state is unknown, and the message speaks of the unconfirmed stop
    // instead of the timeout.
    stuck.conference->script().tracksObeyDisable = false;
    auto joined = stuck.start(stuck.runtime->connect(VoiceRuntimeRig::request(true)));
    stuck.run(8000);
    EXPECT_FALSE(joined.result().microphoneStateKnown);
    EXPECT_EQ(joined.result().message, QStringLiteral("麦克风关闭未确认，请重试关闭或退出语音房。"));
}

TEST(LiveKitVoiceRuntime, MicrophoneOperations)
{
    VoiceRuntimeRig rig;
    auto early = rig.start(rig.runtime->setMicrophoneEnabled(true));
    EXPECT_EQ(VoiceRuntimeRig::failureOf(early), QStringLiteral("Mic can only be toggled after connect."));
    rig.connect(false);

    // On then off at once: the first result is not applied; the microphone ends off.
    rig.conference->script().microphoneDelay = async::Millis(200);
    auto on = rig.start(rig.runtime->setMicrophoneEnabled(true));
    // Started before the clock moves, so both requests are open together, and the later one
    // decides the outcome.
    auto off = rig.start(rig.runtime->setMicrophoneEnabled(false));
    rig.run(1000);
    EXPECT_FALSE(off.result().micEnabled);
    EXPECT_FALSE(rig.runtime->status().micEnabled);
    EXPECT_EQ(rig.conference->tracksCapturing(), 0);

    // A busy device: the busy message, permission unavailable, state unknown.
    rig.conference->script().microphoneFailure = std::make_exception_ptr(ConferencePlatformError(QStringLiteral("NotReadableError")));
    auto busy = rig.start(rig.runtime->setMicrophoneEnabled(true));
    rig.run(1000);
    EXPECT_EQ(VoiceRuntimeRig::failureOf(busy), voiceMicrophoneFailureMessage(VoiceMicrophoneFailure::busy));
    EXPECT_EQ(rig.runtime->status().micPermission, MicPermissionState::unavailable);
    // After a failed start the runtime no longer claims to know whether the microphone is on or
    // off.
    EXPECT_FALSE(rig.runtime->status().microphoneStateKnown);

    // No answer within 8 s.
    rig.conference->script().microphoneDelay = async::Millis(9000);
    auto slow = rig.start(rig.runtime->setMicrophoneEnabled(true));
    rig.run(8000);
    EXPECT_EQ(VoiceRuntimeRig::failureOf(slow), QString::fromUtf16(voice_runtime_texts::microphoneTimeout));
    // Lets the answer due at 9000 ms arrive before the next request starts, so that it cannot mix
    // with that one.
    rig.run(2000);
    rig.conference->script().microphoneDelay = async::Millis(0);
    auto enabled = rig.start(rig.runtime->setMicrophoneEnabled(true));
    rig.run(0);
    EXPECT_TRUE(enabled.result().micEnabled);
    EXPECT_EQ(enabled.result().micPermission, MicPermissionState::granted);

    // While reconnecting: enabling is refused, disabling silences at once.
    rig.room()->beginReconnecting();
    auto refused = rig.start(rig.runtime->setMicrophoneEnabled(true));
    EXPECT_EQ(VoiceRuntimeRig::failureOf(refused), QStringLiteral("Mic can only be toggled after connect."));
    auto silenced = rig.start(rig.runtime->setMicrophoneEnabled(false));
    // Checked before the clock moves: silencing must not wait for the room to come back.
    EXPECT_EQ(rig.conference->tracksCapturing(), 0);
    EXPECT_FALSE(rig.runtime->status().micEnabled);
    rig.run(0);

    // Hidden but not detached: the entry test passes, yet nothing is switched on.
    rig.room()->finishReconnect();
    rig.runtime->observeAppLifecycle(VoiceAppLifecycleState::hidden);
    auto hidden = rig.start(rig.runtime->setMicrophoneEnabled(true));
    rig.run(0);
    // The request settles without an error. A caller has to read micEnabled to learn whether the
    // microphone is on.
    EXPECT_FALSE(hidden.result().micEnabled);
    EXPECT_EQ(rig.conference->tracksCapturing(), 0);
}

TEST(LiveKitVoiceRuntime, AudioFocusAndLifecycle)
{
    VoiceRuntimeRig rig;
    rig.connect(true);
    // Focus lost twice acts once; regained, the microphone stays off until the user acts.
    rig.runtime->observeAudioInterruption(NativeAudioInterruption::lost);
    rig.run(0);
    // Baseline for the second loss: any status sent for it would raise this number.
    const auto afterLoss = rig.statuses.size();
    rig.runtime->observeAudioInterruption(NativeAudioInterruption::lost);
    rig.run(0);
    EXPECT_EQ(rig.statuses.size(), afterLoss);
    EXPECT_FALSE(rig.runtime->status().micEnabled);
    EXPECT_EQ(rig.conference->tracksCapturing(), 0);
    auto ignored = rig.start(rig.runtime->setMicrophoneEnabled(true));
    // While the focus is lost, enabling is ignored rather than refused, so there is a normal
    // result with the microphone off.
    EXPECT_FALSE(ignored.result().micEnabled);
    rig.runtime->observeAudioInterruption(NativeAudioInterruption::gained);
    rig.run(0);
    EXPECT_FALSE(rig.runtime->status().micEnabled);

    // Resuming while connected reads the devices again; while disconnected it reads nothing.
    const int reads = rig.hardware->reads();
    rig.runtime->observeAppLifecycle(VoiceAppLifecycleState::resumed);
    rig.run(0);
    EXPECT_EQ(rig.hardware->reads(), reads + 1);
    rig.start(rig.runtime->disconnect());
    rig.run(0);
    rig.runtime->observeAppLifecycle(VoiceAppLifecycleState::resumed);
    rig.run(0);
    EXPECT_EQ(rig.hardware->reads(), reads + 1);
}

// One race written as data. The callbacks receive the rig as a parameter, so a row keeps no state
// of its own and each one runs on a fresh rig.
struct RaceRow {
    const char *name;
    std::function<void(VoiceRuntimeRig &)> prepare;    // before the operation starts
    std::function<async::SharedFuture<VoiceRuntimeStatus>(VoiceRuntimeRig &)> operation;
    std::function<void(VoiceRuntimeRig &)> interfere;  // 100 ms into the operation
    QString failure;                                   // of the operation; empty: it settles normally
    State finalState;
};

// Every step re-checks its generation after each wait: whatever interferes while an operation
// waits, the newer operation owns the status and nothing keeps capturing.
TEST(LiveKitVoiceRuntime, RacesInVirtualTime)
{
    const QList<RaceRow> rows = {
        {"disconnect during the join",
         [](VoiceRuntimeRig &rig) { rig.conference->script().connectDelay = async::Millis(500); },
         [](VoiceRuntimeRig &rig) { return rig.start(rig.runtime->connect(VoiceRuntimeRig::request(true))); },
         [](VoiceRuntimeRig &rig) { (void)rig.start(rig.runtime->disconnect()); }, cancelled, State::disconnected},
        {"disconnect during the microphone preparation",
         [](VoiceRuntimeRig &rig) { rig.conference->script().trackCreationDelay = async::Millis(500); },
         [](VoiceRuntimeRig &rig) { return rig.start(rig.runtime->connect(VoiceRuntimeRig::request(true))); },
         [](VoiceRuntimeRig &rig) { (void)rig.start(rig.runtime->disconnect()); }, cancelled, State::disconnected},
        {"disconnect during the publication wait",
         [](VoiceRuntimeRig &rig) { rig.conference->script().publishDelay = async::Millis(500); },
         [](VoiceRuntimeRig &rig) { return rig.start(rig.runtime->connect(VoiceRuntimeRig::request(true))); },
         [](VoiceRuntimeRig &rig) { (void)rig.start(rig.runtime->disconnect()); }, cancelled, State::disconnected},
        {"disconnect during the microphone start",
         [](VoiceRuntimeRig &rig) {
             // Connecting comes before the delay is scripted, so only the microphone start under
             // test is slowed.
             rig.connect(false);
             rig.conference->script().microphoneDelay = async::Millis(500);
         },
         [](VoiceRuntimeRig &rig) { return rig.start(rig.runtime->setMicrophoneEnabled(true)); },
         // The stale call still reports the platform's refusal, but changes no status.
         [](VoiceRuntimeRig &rig) { (void)rig.start(rig.runtime->disconnect()); },
         voiceMicrophoneFailureMessage(VoiceMicrophoneFailure::unavailable), State::disconnected},
        {"reconnect during the microphone start",
         [](VoiceRuntimeRig &rig) {
             rig.connect(false);
             rig.conference->script().microphoneDelay = async::Millis(500);
         },
         [](VoiceRuntimeRig &rig) { return rig.start(rig.runtime->setMicrophoneEnabled(true)); },
         [](VoiceRuntimeRig &rig) {
             // The reconnect begins and ends within one step, so the room is connected again when
             // the microphone answers at 500 ms. That answer still belongs to the time before the
             // reconnect, so the microphone has to stay off.
             rig.room()->beginReconnecting();
             rig.room()->finishReconnect();
         },
         QString(), State::connected},
        {"disconnect during a room move",
         [](VoiceRuntimeRig &rig) { rig.connect(true); },
         [](VoiceRuntimeRig &rig) {
             // The move happens before the selection starts, and this row scripts no delay. The
             // selection therefore settles without a failure, although the call is ended at 100
             // ms.
             rig.room()->moveTo(QStringLiteral("isl_1-vr_2"));
             return rig.start(rig.runtime->selectAudioInputDevice(QStringLiteral("mic-a")));
         },
         [](VoiceRuntimeRig &rig) { (void)rig.start(rig.runtime->disconnect()); }, QString(), State::disconnected},
        {"device change during the device selection",
         [](VoiceRuntimeRig &rig) {
             rig.connect(false);
             rig.conference->script().switchDelay = async::Millis(500);
         },
         [](VoiceRuntimeRig &rig) { return rig.start(rig.runtime->selectAudioInputDevice(QStringLiteral("mic-a"))); },
         [](VoiceRuntimeRig &rig) {
             // The device being selected disappears 100 ms into its 500 ms switch. The selection
             // settles without a failure and the call stays connected.
             rig.hardware->setDevices({{QStringLiteral("mic-b"), QStringLiteral("B"), QStringLiteral("audioinput")}});
         },
         QString(), State::connected},
    };
    for (const RaceRow &row : rows) {
        SCOPED_TRACE(row.name);
        VoiceRuntimeRig rig;
        row.prepare(rig);
        // Taken after prepare, which may already have joined a room, and before the interference,
        // so this is the room a disconnect has to dispose.
        const auto roomBefore = rig.room();
        auto operation = row.operation(rig);
        // 100 ms falls inside the 500 ms delays scripted above, so the operation is still waiting
        // when the interference comes.
        rig.run(100);
        row.interfere(rig);
        // Longer than the scripted delays and the 12 s close limit together, so late answers have
        // arrived before the checks. A stale answer that overwrote the status would show up here.
        rig.run(15000);
        ASSERT_TRUE(operation.isReady());
        EXPECT_EQ(VoiceRuntimeRig::failureOf(operation), row.failure);
        EXPECT_EQ(rig.runtime->status().connectionState, row.finalState);
        if (row.finalState == State::disconnected) {
            EXPECT_TRUE(rig.runtime->status().equivalentTo(VoiceRuntimeStatus::idle()));
            EXPECT_EQ(rig.conference->tracksCapturing(), 0);
            EXPECT_TRUE(roomBefore->isDisposed());
        } else {
            EXPECT_FALSE(rig.runtime->status().micEnabled); // the stale result was not applied
            EXPECT_EQ(rig.conference->tracksCapturing(), 0);
        }
    }
}

TEST(LiveKitVoiceRuntime, InputDevicesFollowTheHardware)
{
    VoiceRuntimeRig rig;
    // Both devices come without a label, so they get numbered names by their place in the list,
    // starting at 1.
    rig.hardware->setDevices({{QStringLiteral("a"), QString(), QStringLiteral("audioinput")},
                              {QStringLiteral("b"), QString(), QStringLiteral("audioinput")}});
    rig.connect(true);
    const auto &inputs = rig.runtime->status().audioInputs;
    ASSERT_EQ(inputs.size(), 2);
    EXPECT_EQ(inputs[0].label, QStringLiteral("麦克风 1"));
    EXPECT_EQ(inputs[1].label, QStringLiteral("麦克风 2"));

    auto unknown = rig.start(rig.runtime->selectAudioInputDevice(QStringLiteral("zz")));
    // An id that is not in the current list fails the call instead of falling back to some other
    // device.
    EXPECT_EQ(VoiceRuntimeRig::failureOf(unknown), QString::fromUtf16(voice_runtime_texts::noMicrophone));
    auto picked = rig.start(rig.runtime->selectAudioInputDevice(QStringLiteral("b")));
    EXPECT_EQ(picked.result().selectedAudioInputDeviceId, QStringLiteral("b"));
    EXPECT_TRUE(picked.result().audioInputs[1].selected);

    // The selected device is unplugged while the microphone is on: the call stays.
    rig.hardware->setDevices({{QStringLiteral("a"), QString(), QStringLiteral("audioinput")}});
    const VoiceRuntimeStatus unplugged = rig.runtime->status();
    EXPECT_EQ(unplugged.connectionState, State::connected);
    // The remaining device is not picked by itself: the selection becomes empty and the message
    // asks the user to choose.
    EXPECT_EQ(unplugged.selectedAudioInputDeviceId, std::nullopt);
    EXPECT_FALSE(unplugged.microphoneStateKnown);
    EXPECT_EQ(unplugged.message, QStringLiteral("麦克风设备已变化，请选择可用输入设备。当前通话已保留。"));

    // The last microphone goes (no device was chosen in this call).
    VoiceRuntimeRig single;
    single.connect(true);
    single.hardware->setDevices({});
    EXPECT_TRUE(single.runtime->status().audioInputs.isEmpty());
    EXPECT_EQ(single.runtime->status().micPermission, MicPermissionState::unavailable);
    EXPECT_EQ(single.runtime->status().message, QString::fromUtf16(voice_runtime_texts::noMicrophone));
    EXPECT_EQ(single.runtime->status().connectionState, State::connected);

    // A change during a refresh drops the refresh's result; a failed read is reported.
    rig.hardware->delayReads(rig.shared, async::Millis(100));
    auto refresh = rig.start(rig.runtime->refreshAudioInputs());
    rig.hardware->setDevices({{QStringLiteral("c"), QStringLiteral("C"), QStringLiteral("audioinput")}});
    rig.hardware->setDevices({{QStringLiteral("c"), QStringLiteral("C"), QStringLiteral("audioinput")},
                              {QStringLiteral("d"), QStringLiteral("D"), QStringLiteral("audioinput")}});
    rig.run(100);
    EXPECT_EQ(refresh.result().audioInputs.size(), 2);
    rig.hardware->failNextRead();
    auto failed = rig.start(rig.runtime->refreshAudioInputs());
    rig.run(100);
    // A failed read does not fail the refresh: the operation settles normally and the error is
    // found only in the message.
    EXPECT_EQ(failed.result().message, QStringLiteral("无法读取麦克风设备列表。"));

    // Outside a call nothing can be selected.
    rig.start(rig.runtime->disconnect());
    rig.run(0);
    auto outside = rig.start(rig.runtime->selectAudioInputDevice(QStringLiteral("c")));
    EXPECT_EQ(VoiceRuntimeRig::failureOf(outside), QStringLiteral("Audio input device can only be selected in the active call."));
}

TEST(LiveKitVoiceRuntime, AudioDiagnosticCountsRemoteAudio)
{
    VoiceRuntimeRig rig;
    Json idle = rig.runtime->audioDiagnostic();
    // Compares the whole dump, so names and order of the keys are fixed too. Outside a call the
    // track values are null rather than false or 0, which keeps "no call" apart from "a call
    // without remote audio".
    EXPECT_EQ(idle.dump(), R"({"voiceConnected":false,"voiceMicEnabled":false,"voiceMicStateKnown":true,"voiceMicPublished":null,"remoteVoicePublished":null,"remoteVoiceSubscribed":null,"remoteVoiceMuted":null})");
    rig.connect(true);
    // The two participants get opposite flags, so each count is tested apart: both publish, one is
    // subscribed and one is muted.
    rig.room()->addRemoteParticipant(QStringLiteral("mem_2"), true, false);
    rig.room()->addRemoteParticipant(QStringLiteral("mem_3"), false, true);
    const Json live = rig.runtime->audioDiagnostic();
    EXPECT_EQ(live["voiceMicPublished"], true);
    EXPECT_EQ(live["remoteVoicePublished"], 2);
    EXPECT_EQ(live["remoteVoiceSubscribed"], 1);
    EXPECT_EQ(live["remoteVoiceMuted"], 1);

    // Allowed here because the call is connected. The simulation asks the room for one migration,
    // ends connected again and leaves an entry in the log of the current attempt.
    EXPECT_TRUE(rig.runtime->canSimulateCurrentReconnect());
    auto simulated = rig.start(rig.runtime->simulateCurrentReconnect());
    rig.run(100);
    EXPECT_TRUE(simulated.isReady());
    EXPECT_EQ(rig.room()->migrationRequests(), 1);
    EXPECT_EQ(rig.runtime->status().connectionState, State::connected);
    const Json events = rig.runtime->connectionDiagnostics().last()["events"];
    bool requested = false;
    for (const Json &event : events)
        requested = requested || event["stage"] == "diagnosticReconnectRequested";
    EXPECT_TRUE(requested);
}

TEST(LiveKitVoiceRuntime, DirectSignallingIsUsedOnlyForABareWssOriginThatAnswersInTime)
{
    // One direct address and what becomes of it: whether a probe is sent at all, how long its
    // answer takes, and whether the address is then chosen.
    struct Row {
        QString direct;
        bool probed;
        int answerAfterMs;
        bool direct_used;
    };
    // The first three rows are bare wss origins, with or without a closing slash, and get probed.
    // The others carry a path, query, fragment or user, use ws, or do not parse, and have to be
    // turned down without a request being sent.
    const QList<Row> rows = {
        {QStringLiteral("wss://mesh.vantrel.test:18445"), true, 10, true},
        {QStringLiteral("wss://mesh.vantrel.test:18445/"), true, 10, true},
        {QStringLiteral("wss://mesh.vantrel.test:18445"), true, 600, false},
        {QStringLiteral("wss://mesh.vantrel.test/rtc"), false, 0, false},
        {QStringLiteral("wss://mesh.vantrel.test/?a=1"), false, 0, false},
        {QStringLiteral("wss://mesh.vantrel.test/#f"), false, 0, false},
        {QStringLiteral("wss://user@mesh.vantrel.test"), false, 0, false},
        {QStringLiteral("ws://mesh.vantrel.test"), false, 0, false},
        {QStringLiteral("not a url at all %%"), false, 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.direct.toStdString());
        async::VirtualScheduler scheduler;
        QList<QUrl> probes;
        // The probe ignores the time limit it is given and answers true in every row. The 600 ms
        // row can therefore be turned down only by the selection's own time limit.
        LiveKitVoiceRuntime::SignalingProbe probe = [&](QUrl uri, async::Millis) -> QCoro::Task<bool> {
            probes.append(uri);
            co_await scheduler.sleep(async::Millis(row.answerAfterMs));
            co_return true;
        };
        auto chosen = async::SharedFuture<QString>::fromTask(LiveKitVoiceRuntime::selectVoiceRuntimeSignalingUrl(
            scheduler, probe, row.direct, QStringLiteral("wss://voice.vantrel.test")));
        // Long enough for the slowest answer of 600 ms, so the probe has finished before the
        // scheduler and list it refers to go out of scope at the end of the round.
        scheduler.advance(async::Millis(1000));
        ASSERT_TRUE(chosen.isReady());
        // The chosen address comes back exactly as given, so the second row keeps its closing
        // slash. A direct address that is not usable never fails the selection; the service
        // address takes its place.
        EXPECT_EQ(chosen.result(), row.direct_used ? row.direct : QStringLiteral("wss://voice.vantrel.test"));
        ASSERT_EQ(probes.size(), row.probed ? 1 : 0);
        if (row.probed) {
            // The probe goes to the same host and port over https with the path /health, and the
            // closing slash of the second row makes no difference.
            EXPECT_EQ(probes[0].toString(), QStringLiteral("https://mesh.vantrel.test:18445/health"));
        }
    }
}

TEST(LiveKitVoiceRuntime, PrewarmsTheServiceUrlAndDisposesEvenWhenItsDisconnectFails)
{
    VoiceRuntimeRig rig;
    auto warmed = rig.start(rig.runtime->prepareConnection());
    EXPECT_TRUE(warmed.isReady());
    // Prewarming uses the service address and happens on the current room, before any connect was
    // asked for.
    EXPECT_EQ(rig.room()->preparedUrls(), QStringList{QStringLiteral("wss://voice.vantrel.test")});

    rig.connect();
    rig.room()->keepParticipantsOnDispose(true); // the disconnect step fails
    rig.statuses.clear();
    auto disposed = rig.start(rig.runtime->dispose());
    // Goes past the 12 s close limit, so dispose would be done here even if it waited for the
    // failing disconnect until then.
    rig.run(13000);
    EXPECT_TRUE(disposed.isReady());
    EXPECT_TRUE(rig.runtime->isDisposed());
    EXPECT_TRUE(rig.statuses.isEmpty()); // nothing is broadcast once disposed
    // Disposal is final: a later connect fails and does not open a new room.
    auto after = rig.start(rig.runtime->connect(VoiceRuntimeRig::request()));
    EXPECT_TRUE(after.hasFailed());
}

} // namespace
