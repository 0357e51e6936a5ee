// The whole client in a voice room of the local service's conferencing server when things go
// wrong, under a sound server of its own: a participant of the server's own ("bot") speaks at
// 660 Hz, so that every step can be heard in this client's speakers. What each failure ends in is
// the runtime's and the voice rooms' failure table: a refused token, no microphone, a microphone
// pulled out mid-call (and not replaced by another one behind the settings' back), a dropped
// signal connection (resumed, and joined anew when the resume is refused), a room the server
// closes, the same identity joining elsewhere, and the exit. A listening volume set while a
// participant is muted holds once it is unmuted, and a hostile server's floods and endless
// resumes end the connection within the client's bounds. In virtual time, the room resumes after
// a short silence of its link and joins anew after one past the service's ICE consent.

#include "core/lifecycle/client_runtime_shutdown_coordinator.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "base/async/qt_scheduler.h"
#include "base/async/virtual_scheduler.h"
#include "core/livekit/lazy_audio_input_hardware.h"
#include "core/livekit/live_kit_conference.h"
#include "core/livekit/voice_runtime_failures.h"
#include "core/livekit/voice_runtime_provider.h"
#include "core/network/api_failure.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "platform/webrtc/media_engine_loader.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/sound_server.h"
#include "support/tone_meter.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using vantrel::test::awaitResult;
using vantrel::test::SoundServer;
using vantrel::test::toneLevel;
using vantrel::test::waitUntil;

const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kRoom = QStringLiteral("vr_night_talk");
const QString kConferenceRoom = QStringLiteral("isl_tinglan_0001-vr_night_talk");
const QString kMember = QStringLiteral("mem_tl_demo");
constexpr double kBotTone = 660;
constexpr double kHeard = 0.01;

// This process's resident memory, in MiB (0 when it cannot be read).
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

class VoiceCallFailuresServiceTest : public vantrel::test::AppServiceTest {
protected:
    // The sound server starts before anything in this process talks to one; whether it has a
    // microphone is each test's.
    void SetUp() override
    {
        sound = std::make_unique<SoundServer>();
        ASSERT_TRUE(sound->isRunning()) << sound->startupError().toStdString();
        AppServiceTest::SetUp();
    }
    void TearDown() override
    {
        voiceRooms.reset();
        runtime.reset();
        AppServiceTest::TearDown();
        sound.reset();
    }

    nlohmann::json conference(const char *action, nlohmann::json body = nlohmann::json::object())
    {
        return service().control("POST", QStringLiteral("/__control/conference/") + QString::fromLatin1(action), std::move(body));
    }
    void addSpeakingBot()
    {
        conference("bot", {{"room", kConferenceRoom.toStdString()}, {"identity", "bot-660"}, {"frequency", kBotTone}});
    }
    // This member's participant as the server sees it, or null.
    nlohmann::json participant(const QString &identity = kMember)
    {
        const nlohmann::json listed = conference("participants");
        for (const auto &room : listed["rooms"]) {
            for (const auto &p : room["participants"]) {
                if (p["identity"] == identity.toStdString() && !p["ghost"].get<bool>())
                    return p;
            }
        }
        return nullptr;
    }
    bool signalConnected()
    {
        const nlohmann::json p = participant();
        return p.is_object() && p["signalConnected"].get<bool>();
    }
    // How loud this member's microphone arrives at the server (0 without a published track).
    double publishedLevel()
    {
        const nlohmann::json p = participant();
        double level = 0;
        if (p.is_object()) {
            for (const auto &track : p["tracks"])
                level = std::max(level, track["level"].get<double>());
        }
        return level;
    }
    // The bot's tone in this client's speakers: the loudest of a few windows.
    bool hearsTheBot(int timeoutMs = 20000)
    {
        double level = 0;
        return waitUntil([&] { return (level = toneLevel(sound->recordPlayback(800), SoundServer::kMonitorRate, kBotTone)) > kHeard; },
                         timeoutMs);
    }
    // Without a microphone in the room where the bot speaks, hearing it: `voiceRooms` and
    // `runtime` are the client's.
    void listenToTheBot()
    {
        ASSERT_TRUE(sound->unplugSine());
        startAs(vantrel::test::LocalService::sampleToken);
        ASSERT_NE(readyHome(kIsland), nullptr);
        voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
        ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 10000));
        runtime = container->read(voiceRuntimeProvider.handle());
        addSpeakingBot();
        ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(kRoom)));
        ASSERT_TRUE(hearsTheBot());
    }
    // The connection states `runtime` goes through into `states`, a state repeated in a row once.
    [[nodiscard]] static async::Subscription recordStates(VoiceRuntime &runtime, QList<VoiceRuntimeConnectionState> &states)
    {
        return runtime.onStatus([&states](const VoiceRuntimeStatus &status) {
            if (states.isEmpty() || states.last() != status.connectionState)
                states.append(status.connectionState);
        });
    }
    std::size_t grantRequests()
    {
        return service().requests(QStringLiteral("POST"), QStringLiteral("/voice-rooms/vr_night_talk/livekit-token")).size();
    }

    std::unique_ptr<SoundServer> sound;
    std::shared_ptr<VoiceRoomsController> voiceRooms;
    std::shared_ptr<VoiceRuntime> runtime;
};

// Without a microphone, with a token the server refuses, and with the microphone pulled out of a
// running call.
TEST_F(VoiceCallFailuresServiceTest, TokenAndDeviceFailuresEndAsTheRuntimeSays)
{
    ASSERT_TRUE(sound->unplugSine()) << "the machine has no microphone";
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kIsland), nullptr);
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 10000));
    addSpeakingBot();

    // The conferencing server refuses the token the service granted: the entry fails with the
    // credentials message, and nothing is left connected. (The failure is caught as it is shown:
    // a snapshot the entry's changes bring may apply the room list, which clears it, at once.)
    VoiceRoomFailure shown;
    QObject context;
    QObject::connect(voiceRooms.get(), &VoiceRoomsController::changed, &context, [&] {
        if (voiceRooms->state().actionFailure)
            shown = voiceRooms->state().actionFailure;
    });
    conference("refuse-tokens", {{"times", 1}});
    EXPECT_FALSE(awaitResult(voiceRooms->enterRoom(kRoom)));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->code(), QStringLiteral("VOICE_RUNTIME_CONNECT_FAILED"));
    EXPECT_EQ(shown->message(), QStringLiteral("语音凭证无效或已过期，请重新加入语音房。"));
    EXPECT_EQ(voiceRooms->state().entryPhase, VoiceRoomEntryPhase::failed);
    EXPECT_TRUE(participant().is_null());

    // Without a microphone the entry ends listening only, saying so; the call plays.
    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(kRoom)));
    EXPECT_EQ(voiceRooms->state().entryPhase, VoiceRoomEntryPhase::listeningOnly);
    const VoiceRuntimeStatus listening = voiceRooms->state().runtimeStatus;
    EXPECT_TRUE(listening.isConnected());
    EXPECT_FALSE(listening.micEnabled);
    EXPECT_EQ(listening.micPermission, MicPermissionState::unavailable);
    EXPECT_EQ(listening.message, QStringLiteral("没有找到麦克风。请连接输入设备后刷新设备列表并重试。"));
    EXPECT_TRUE(hearsTheBot()) << "a listening-only call plays the others";
    EXPECT_TRUE(sound->sourceOutputs().isEmpty()) << "nothing captures";

    // A microphone plugged in, listed, chosen and switched on reaches the server.
    const QString live = QString::fromLatin1(SoundServer::kLiveSineSource);
    ASSERT_TRUE(sound->plugLiveSine());
    const auto listed = [&] {
        const auto &inputs = voiceRooms->state().runtimeStatus.audioInputs;
        return std::any_of(inputs.begin(), inputs.end(), [&](const AudioInputDeviceSummary &input) { return input.deviceId == live; });
    };
    ASSERT_TRUE(waitUntil([&] { return (awaitResult(voiceRooms->refreshAudioInputs(kRoom)), listed()); }, 15000));
    ASSERT_TRUE(awaitResult(voiceRooms->selectAudioInputDevice(kRoom, live)));
    ASSERT_TRUE(awaitResult(voiceRooms->toggleMic(kRoom)));
    ASSERT_TRUE(voiceRooms->state().runtimeStatus.micEnabled);
    EXPECT_TRUE(waitUntil([&] { return publishedLevel() > 0.01; }, 20000)) << conference("participants").dump();

    // Pulled out mid-call: the call stays, the choice is cleared and the microphone's state is
    // unknown until the member picks another one.
    ASSERT_TRUE(sound->unplugLiveSine());
    EXPECT_TRUE(waitUntil([&] {
        const VoiceRuntimeStatus &status = voiceRooms->state().runtimeStatus;
        return status.message == QStringLiteral("麦克风设备已变化，请选择可用输入设备。当前通话已保留。");
    }, 15000)) << voiceRooms->state().runtimeStatus.message.value_or(QString()).toStdString();
    const VoiceRuntimeStatus unplugged = voiceRooms->state().runtimeStatus;
    EXPECT_TRUE(unplugged.isConnected());
    EXPECT_FALSE(unplugged.selectedAudioInputDeviceId.has_value());
    EXPECT_FALSE(unplugged.microphoneStateKnown);
    EXPECT_TRUE(hearsTheBot()) << "the call goes on";
}

// A microphone chosen while switched off and gone before it is switched on: switching on fails
// as a missing device, and nothing captures from the system's default one behind the settings'
// back, whether or not the unplugging was seen before the switch.
TEST_F(VoiceCallFailuresServiceTest, AChosenMicrophoneThatIsGoneIsNotReplacedByTheDefault)
{
    listenToTheBot();
    const QString live = QString::fromLatin1(SoundServer::kLiveSineSource);
    ASSERT_TRUE(sound->plugLiveSine());
    const auto listed = [&] {
        const auto &inputs = voiceRooms->state().runtimeStatus.audioInputs;
        return std::any_of(inputs.begin(), inputs.end(), [&](const AudioInputDeviceSummary &input) { return input.deviceId == live; });
    };
    ASSERT_TRUE(waitUntil([&] { return (awaitResult(voiceRooms->refreshAudioInputs(kRoom)), listed()); }, 15000));
    ASSERT_TRUE(awaitResult(voiceRooms->selectAudioInputDevice(kRoom, live)));
    ASSERT_FALSE(voiceRooms->state().runtimeStatus.micEnabled);

    ASSERT_TRUE(sound->plugSecondSine() && sound->setDefaultSource(QString::fromLatin1(SoundServer::kSecondSineSource)));
    ASSERT_TRUE(sound->unplugLiveSine());
    EXPECT_FALSE(awaitResult(voiceRooms->toggleMic(kRoom)));
    const VoiceRuntimeStatus status = voiceRooms->state().runtimeStatus;
    EXPECT_TRUE(status.isConnected());
    EXPECT_FALSE(status.micEnabled);
    EXPECT_EQ(status.message, QStringLiteral("没有找到麦克风。请连接输入设备后刷新设备列表并重试。"));
    settle(1000);
    EXPECT_TRUE(sound->sourceOutputs().isEmpty()) << sound->sourceOutputs().join(u'\n').toStdString();
    EXPECT_NEAR(publishedLevel(), 0, 1e-9) << "the server hears nothing of ours";
    EXPECT_TRUE(hearsTheBot()) << "the call goes on";
}

// A participant muted for oneself and given another volume meanwhile plays at that volume once
// unmuted: the volume reaches its track while it is muted.
TEST_F(VoiceCallFailuresServiceTest, AVolumeSetWhileMutedHoldsOnceUnmuted)
{
    ASSERT_NO_FATAL_FAILURE(listenToTheBot());
    // The bot's level at this client's speakers, averaged over a few windows.
    const auto botLevel = [&] {
        double sum = 0;
        for (int window = 0; window < 4; ++window)
            sum += toneLevel(sound->recordPlayback(600), SoundServer::kMonitorRate, kBotTone);
        return sum / 4;
    };
    const QString bot = QStringLiteral("bot-660");
    const double before = botLevel();
    ASSERT_GT(before, kHeard);

    awaitResult(voiceRooms->setRemoteParticipantMuted(bot, true));
    EXPECT_TRUE(waitUntil([&] { return botLevel() < kHeard / 4; }, 10000)) << "muted";
    EXPECT_EQ(runtime->audioDiagnostic()["remoteVoiceSubscribed"].get<qint64>(), 1) << "a muted publication is still subscribed";
    awaitResult(voiceRooms->setRemoteParticipantVolume(bot, 0.2));
    awaitResult(voiceRooms->setRemoteParticipantMuted(bot, false));
    ASSERT_TRUE(waitUntil([&] { return botLevel() > kHeard / 4; }, 10000)) << "unmuted";
    settle(500);
    const double after = botLevel();
    EXPECT_GT(after / before, 0.12) << before << " -> " << after;
    EXPECT_LT(after / before, 0.3) << before << " -> " << after;
}

// A dropped signal connection, a refused resume, a room the server closes, the member's identity
// joining elsewhere, and the exit.
TEST_F(VoiceCallFailuresServiceTest, ConnectionFailuresEndAsTheRuntimeSaysAndTheCallComesBack)
{
    ASSERT_TRUE(sound->plugLiveSine() && sound->setDefaultSource(QString::fromLatin1(SoundServer::kLiveSineSource)));
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kIsland), nullptr);
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 10000));
    const std::shared_ptr<VoiceRuntime> runtime = container->read(voiceRuntimeProvider.handle());
    QList<VoiceRuntimeConnectionState> states;
    const async::Subscription watching = recordStates(*runtime, states);
    addSpeakingBot();
    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(kRoom)));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().runtimeStatus.micEnabled; }, 10000));
    ASSERT_TRUE(hearsTheBot());
    const auto connectedAgain = [&] {
        return runtime->status().isConnected() && voiceRooms->state().runtimeStatus.isConnected();
    };

    // The signal connection drops: the session resumes, its media never stopped.
    states.clear();
    conference("drop", {{"identity", kMember.toStdString()}});
    ASSERT_TRUE(waitUntil([&] { return states.contains(VoiceRuntimeConnectionState::reconnecting) && connectedAgain(); }, 30000));
    EXPECT_EQ(runtime->status().message, QStringLiteral("LiveKit 已重新连接。"));
    EXPECT_TRUE(waitUntil([&] { return signalConnected(); }, 10000));
    EXPECT_TRUE(hearsTheBot());

    // The server has forgotten the session: the client joins anew, publishes its microphone
    // again and hears the room through a new subscriber connection.
    states.clear();
    conference("refuse-resumes", {{"times", 1}});
    conference("drop", {{"identity", kMember.toStdString()}});
    ASSERT_TRUE(waitUntil([&] { return states.contains(VoiceRuntimeConnectionState::reconnecting) && connectedAgain(); }, 40000));
    EXPECT_GE(runtime->status().reconnectAttempt, 1);
    EXPECT_TRUE(waitUntil([&] { return publishedLevel() > 0.01; }, 20000)) << "the microphone is published again";
    EXPECT_TRUE(hearsTheBot());

    // Joined anew, the microphone cannot be published again: the call goes on listening and says
    // so, and the microphone no longer captures.
    states.clear();
    conference("refuse-resumes", {{"times", 1}});
    conference("ignore-add-tracks", {{"times", 1}});
    conference("drop", {{"identity", kMember.toStdString()}});
    ASSERT_TRUE(waitUntil([&] { return states.contains(VoiceRuntimeConnectionState::reconnecting) && connectedAgain(); }, 40000));
    const VoiceRuntimeStatus unpublished = runtime->status();
    EXPECT_FALSE(unpublished.micEnabled);
    EXPECT_TRUE(unpublished.microphoneStateKnown);
    EXPECT_EQ(unpublished.micPermission, MicPermissionState::unavailable);
    EXPECT_EQ(unpublished.message, voiceMicrophoneFailureMessage(VoiceMicrophoneFailure::unavailable));
    EXPECT_TRUE(waitUntil([&] { return sound->sourceOutputs().isEmpty(); }, 10000)) << sound->sourceOutputs().join(u'\n').toStdString();
    EXPECT_TRUE(hearsTheBot());
    ASSERT_TRUE(waitUntil([&] { return !voiceRooms->state().runtimeStatus.micEnabled; }, 5000));
    ASSERT_TRUE(awaitResult(voiceRooms->toggleMic(kRoom))) << "the member switches it on again";
    EXPECT_TRUE(runtime->status().micEnabled);
    EXPECT_TRUE(waitUntil([&] { return publishedLevel() > 0.01; }, 20000)) << conference("participants").dump();

    // The server closes the room: the call ends, and the voice rooms bring it back with a fresh
    // grant while the service still lists the member.
    states.clear();
    const std::size_t grants = grantRequests();
    conference("close-room", {{"room", kConferenceRoom.toStdString()}});
    ASSERT_TRUE(waitUntil([&] { return grantRequests() > grants && connectedAgain(); }, 30000));
    EXPECT_TRUE(states.contains(VoiceRuntimeConnectionState::disconnected));
    EXPECT_FALSE(participant().is_null());

    // The same identity joins elsewhere: the call ends in the error that offers to switch back,
    // and nothing reconnects by itself.
    conference("duplicate", {{"identity", kMember.toStdString()}});
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().runtimeStatus.connectionState == VoiceRuntimeConnectionState::error; }, 15000));
    const VoiceRuntimeStatus displaced = voiceRooms->state().runtimeStatus;
    EXPECT_EQ(displaced.message, QStringLiteral("语音已在另一台设备连接，可手动切回本设备。"));
    EXPECT_FALSE(displaced.automaticRecoveryAllowed);
    const std::size_t displacedGrants = grantRequests();
    settle(1500); // past both automatic tries a drop would schedule
    EXPECT_EQ(grantRequests(), displacedGrants);
    EXPECT_TRUE(participant().is_null());
    EXPECT_TRUE(waitUntil([&] { return sound->sourceOutputs().isEmpty(); }, 10000)) << "the microphone is closed";
    // Switching back joins again.
    ASSERT_TRUE(awaitResult(voiceRooms->resumeAuthorizedRuntime(kMember, kRoom)));
    ASSERT_TRUE(waitUntil(connectedAgain, 15000));

    // The application exits (the shutdown the window's close runs, then the container goes): no
    // participant is left on the server and no capture on the sound server.
    const auto shutdown = container->read(clientRuntimeShutdownCoordinatorProvider.handle());
    const async::SharedFuture<void> exiting = shutdown->shutdownForApplicationExit();
    ASSERT_TRUE(waitUntil([&] { return exiting.isReady(); }, 30000));
    stopClient();
    EXPECT_TRUE(waitUntil([&] { return participant().is_null(); }, 10000)) << conference("participants").dump();
    EXPECT_TRUE(waitUntil([&] { return sound->sourceOutputs().isEmpty(); }, 10000)) << sound->sourceOutputs().join(u'\n').toStdString();
}

} // namespace

namespace {

// What a hostile conferencing server sends is held within the client's bounds: the call goes on,
// no more participants and publications are kept than a room holds, and a text longer than any
// real one replaces nothing.
TEST_F(VoiceCallFailuresServiceTest, WhatAHostileServerSendsStaysWithinBounds)
{
    ASSERT_NO_FATAL_FAILURE(listenToTheBot());
    const auto published = [&] { return runtime->audioDiagnostic()["remoteVoicePublished"].get<qint64>(); };
    const auto hostile = [&](const char *kind) {
        const nlohmann::json sent = conference("hostile", {{"identity", kMember.toStdString()}, {"kind", kind}});
        EXPECT_GT(sent["sent"].get<int>(), 0) << kind;
        settle(1500); // whatever the client makes of it has arrived
        EXPECT_TRUE(runtime->status().isConnected()) << kind;
    };

    hostile("tracks"); // one participant with 8,000 audio tracks
    EXPECT_LE(published(), 1 + 16);
    hostile("participants"); // 1,500 participants
    EXPECT_LE(published(), 512 + 16);
    hostile("speakers"); // 160,000 speakers nobody knows
    hostile("mids");     // offers mapping 80,000 media sections that do not exist
    hostile("texts");    // an identity, a room name, a token and a candidate of 100,000 characters
    EXPECT_EQ(runtime->status().roomName, kConferenceRoom);
    EXPECT_TRUE(hearsTheBot()) << "the call plays on";

    // The session still resumes with the token it had.
    conference("drop", {{"identity", kMember.toStdString()}});
    EXPECT_TRUE(waitUntil([&] { return signalConnected() && runtime->status().isConnected(); }, 30000));
}

} // namespace

namespace {

// A server that floods the client with what it must queue (candidates for a connection it never
// described, offers faster than it answers), or answers every resume with a leave asking for
// another one, is left: the connection ends within the client's bounds, memory and all (measured
// in this process, which the client runs in), and the room can be entered again.
TEST_F(VoiceCallFailuresServiceTest, AServerThatFloodsOrNeverLetsTheSessionSettleIsLeft)
{
    ASSERT_NO_FATAL_FAILURE(listenToTheBot()); // listening only: the publisher connection is never described
    QList<VoiceRuntimeConnectionState> states;
    const async::Subscription watching = recordStates(*runtime, states);
    const auto connectedAgain = [&] { return runtime->status().isConnected() && voiceRooms->state().runtimeStatus.isConnected(); };

    for (const char *kind : {"early-candidates", "offers"}) {
        states.clear();
        const double before = residentMiB();
        const nlohmann::json sent = conference("hostile", {{"identity", kMember.toStdString()}, {"kind", kind}});
        ASSERT_GT(sent["sent"].get<int>(), 0) << kind;
        EXPECT_TRUE(waitUntil([&] { return states.contains(VoiceRuntimeConnectionState::disconnected); }, 20000)) << kind;
        settle(1000);
        EXPECT_LT(residentMiB() - before, 40) << kind << ": " << before << " MiB before";
        // The client left the room; the member enters again (the voice rooms may already have).
        if (!waitUntil(connectedAgain, 3000)) {
            ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(kRoom))) << kind;
        }
        EXPECT_TRUE(hearsTheBot()) << kind;
    }

    // Every resume is answered with a leave asking for another resume: a few resumes, further
    // apart each time, and then the room is left; the voice rooms join anew.
    states.clear();
    const int resumesBefore = conference("stats")["resumes"].get<int>();
    conference("leave-on-resume", {{"times", 1000}});
    conference("drop", {{"identity", kMember.toStdString()}});
    EXPECT_TRUE(waitUntil([&] { return states.contains(VoiceRuntimeConnectionState::disconnected); }, 40000));
    conference("leave-on-resume", {{"times", 0}});
    const int resumes = conference("stats")["resumes"].get<int>() - resumesBefore;
    EXPECT_GE(resumes, 2);
    EXPECT_LE(resumes, 6);
    if (!waitUntil(connectedAgain, 3000)) {
        ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(kRoom)));
    }
    EXPECT_TRUE(hearsTheBot());
}

} // namespace

namespace {

// The room's recovery in virtual time over a real signal connection and real media: the link
// carries nothing for a while (the clock moves on, nothing is read), so the pings go unanswered
// and the signal connection is given up. After a silence shorter than the service keeps ICE
// consent the session is resumed; after a longer one the media may be gone, and the room joins
// anew instead of resuming into it.
TEST_F(VoiceCallFailuresServiceTest, ALinkSilentPastIceConsentIsJoinedAnewAndAShorterSilenceResumed)
{
    struct Case {
        int silentMs;
        bool joinedAnew;
    };
    const auto realTime = std::make_shared<async::QtScheduler>();
    const auto engine = webrtc::loadMediaEngine(realTime);
    for (const Case &test : {Case{21000, false}, Case{31000, true}}) {
        SCOPED_TRACE(test.silentMs);
        async::VirtualScheduler virtualTime;
        const std::shared_ptr<async::Scheduler> clock(&virtualTime, [](async::Scheduler *) {});
        const auto platform = createLiveKitConference({clock, createLazyAudioInputHardware(realTime), [engine] { return engine; }});
        const auto room = platform->createRoom();
        QStringList events;
        const auto listener = room->createListener();
        listener->listen([&](const ConferenceRoomEvent &event) {
            if (std::holds_alternative<conference_event::Resuming>(event))
                events.append(QStringLiteral("resuming"));
            else if (std::holds_alternative<conference_event::Reconnecting>(event))
                events.append(QStringLiteral("reconnecting"));
            else if (std::holds_alternative<conference_event::Reconnected>(event))
                events.append(QStringLiteral("reconnected"));
            else if (std::holds_alternative<conference_event::Disconnected>(event))
                events.append(QStringLiteral("disconnected"));
        });
        const std::string token =
            conference("token", {{"room", kConferenceRoom.toStdString()}, {"identity", "virtual-time-listener"}})["token"];
        const QString url = QStringLiteral("ws://127.0.0.1:%1").arg(service().port());
        ASSERT_NO_THROW(awaitResult(room->connect(url, QString::fromStdString(token), std::nullopt)));
        const int joins = conference("stats")["joins"].get<int>();

        virtualTime.advance(async::Millis(test.silentMs));
        // Then the link carries again: the clock goes on in small steps while what comes is read.
        EXPECT_TRUE(waitUntil([&] {
            virtualTime.advance(async::Millis(100));
            return events.contains(QStringLiteral("reconnected")) || events.contains(QStringLiteral("disconnected"));
        }, 20000)) << events.join(u' ').toStdString();
        EXPECT_EQ(events.join(u' ').toStdString(), test.joinedAnew ? "resuming reconnecting reconnected" : "resuming reconnected");
        EXPECT_EQ(conference("stats")["joins"].get<int>(), joins + (test.joinedAnew ? 1 : 0));
        EXPECT_EQ(room->state(), ConferenceRoomState::connected);
        awaitResult(room->dispose());
        (void)listener->dispose();
    }
}

} // namespace
