// Two client processes in one voice room of the local service's conferencing server, each under a
// sound server of its own (a null sink, and a sine source as its microphone): the builder's
// process (A, 440 Hz) and the owner's, this test's own (B, 880 Hz). Each hears the other's tone
// in its sink's monitor; B rings A's avatar while A's tone plays and stops when A mutes; a volume
// of 0 for A in B silences A there only; an administrator's move takes A's voice to the other
// room; and leaving and signing out leave no conference participant and no open capture. A
// participant of the conferencing service's own node client is heard as any other, still hears
// and is heard after a resume of ours and after a join anew of ours whose first signal connection
// breaks on the way, and is heard again when it joins anew itself with the same identity.

#include "core/livekit/voice_runtime_provider.h"
#include "features/island_home/presentation/island_home_hud.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/island_home/presentation/island_scene_host.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "base/async/qt_scheduler.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/parent_commands.h"
#include "support/sound_server.h"
#include "support/test_paths.h"
#include "support/tone_meter.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

using vantrel::test::awaitResult;
using vantrel::test::SoundServer;
using vantrel::test::toneLevel;
using vantrel::test::waitUntil;

const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kRoom = QStringLiteral("vr_night_talk");
const QString kTargetRoom = QStringLiteral("vr_moon_deck");
const QString kConferenceRoom = QStringLiteral("isl_tinglan_0001-vr_night_talk");
const QString kTargetConferenceRoom = QStringLiteral("isl_tinglan_0001-vr_moon_deck");
const QString kBuilder = QStringLiteral("mem_tl_third");
const QString kBuilderUser = QStringLiteral("usr_demo_0003");
constexpr const char *kThirdToken = "vantrel-third-token";
constexpr const char *kPeerPort = "VANTREL_VOICE_CALL_PEER_PORT";
// A tone that plays stands this far above the noise floor of the loopback path.
constexpr double kHeard = 0.01;
constexpr double kSilent = 0.002;

void say(const std::string &line)
{
    std::printf("VOICE-CALL %s\n", line.c_str());
    std::fflush(stdout);
}

// Client A: the builder, its microphone at 440 Hz. It enters the room, then does what the parent
// asks: "measure" (what it hears), "room" (the conferencing room it is in), "mute", "leave".
// Skipped in ordinary runs.
TEST(VoiceCallPeerChild, SpeaksAt440AndListens)
{
    const QByteArray port = qgetenv(kPeerPort);
    if (port.isEmpty())
        GTEST_SKIP() << "run by VoiceCallServiceTest.TwoClientProcessesHearEachOther";
    SoundServer sound(440);
    ASSERT_TRUE(sound.isRunning()) << sound.startupError().toStdString();
    ASSERT_TRUE(sound.plugLiveSine() && sound.setDefaultSource(QString::fromLatin1(SoundServer::kLiveSineSource)));
    async::QtScheduler scheduler;
    vantrel::test::AppClient client(scheduler, port.toInt(), QString::fromLatin1(kThirdToken));
    ASSERT_NE(vantrel::test::readyHomeIn(*client.window, kIsland, 900000), nullptr);
    const auto voiceRooms = client.container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 300000));
    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(kRoom), 600000));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().runtimeStatus.micEnabled; }, 300000));
    say("entered");
    vantrel::test::ParentCommands commands;
    for (;;) {
        std::string command;
        ASSERT_TRUE(waitUntil([&] { return !(command = commands.next()).empty(); }, 900000));
        if (command == "measure") {
            // The loudest of a few windows: the capture's processing lets a steady tone swell and ebb.
            double other = 0;
            double own = 0;
            for (int window = 0; window < 4 && other <= kHeard; ++window) {
                const auto samples = sound.recordPlayback(1000);
                other = std::max(other, toneLevel(samples, SoundServer::kMonitorRate, 880));
                own = std::max(own, toneLevel(samples, SoundServer::kMonitorRate, 440));
            }
            say("heard " + std::to_string(other) + " " + std::to_string(own));
        } else if (command == "room") {
            say("room " + client.container->read(voiceRuntimeProvider.handle())->status().roomName.value_or(QString()).toStdString());
        } else if (command == "mute") {
            awaitResult(voiceRooms->toggleMic(kRoom));
            say("muted");
        } else if (command == "leave") {
            awaitResult(voiceRooms->leave(kRoom));
            say("left");
            return;
        }
    }
}

class VoiceCallServiceTest : public vantrel::test::AppServiceTest {
protected:
    // This process's sound server starts before anything in it talks to one.
    void SetUp() override
    {
        sound = std::make_unique<SoundServer>(880);
        ASSERT_TRUE(sound->isRunning()) << sound->startupError().toStdString();
        ASSERT_TRUE(sound->plugLiveSine() && sound->setDefaultSource(QString::fromLatin1(SoundServer::kLiveSineSource)));
        AppServiceTest::SetUp();
    }
    void TearDown() override
    {
        AppServiceTest::TearDown();
        sound.reset();
    }

    nlohmann::json conference(const char *action, nlohmann::json body = nlohmann::json::object())
    {
        return service().control("POST", QStringLiteral("/__control/conference/") + QString::fromLatin1(action), std::move(body));
    }
    [[nodiscard]] nlohmann::json conferenceParticipants() { return conference("participants"); }
    // A conferencing token of the room for a participant no member stands behind.
    [[nodiscard]] std::string nodeToken(const QString &identity)
    {
        return conference("token", {{"room", kConferenceRoom.toStdString()}, {"identity", identity.toStdString()}})["token"];
    }
    // How loud the server passes `speaker` on to `listener` (0 when not at all).
    [[nodiscard]] double passedOn(const QString &speaker, const QString &listener)
    {
        const nlohmann::json listed = conferenceParticipants();
        for (const auto &room : listed["rooms"]) {
            for (const auto &participant : room["participants"]) {
                if (participant["identity"] != listener.toStdString())
                    continue;
                for (const auto &heard : participant["hearing"]) {
                    if (heard["identity"] == speaker.toStdString())
                        return heard["level"].get<double>();
                }
            }
        }
        return 0;
    }
    [[nodiscard]] bool inConference(const QString &identity)
    {
        const nlohmann::json listed = conferenceParticipants();
        for (const auto &room : listed["rooms"]) {
            for (const auto &participant : room["participants"]) {
                if (participant["identity"] == identity.toStdString())
                    return true;
            }
        }
        return false;
    }
    [[nodiscard]] double heard(double frequency, int ms = 1500) const
    {
        return toneLevel(sound->recordPlayback(ms), SoundServer::kMonitorRate, frequency);
    }

    std::unique_ptr<SoundServer> sound;
};

// A participant of the conferencing service's own node client (tests/service/rtc_node_peer.mjs) in
// the room, sending a tone and, given a second frequency, measuring it in what it hears.
struct NodePeer {
    QProcess process;
    QByteArray said;

    // Joins the service at `port` with `token` and publishes; false (with what it said) when it cannot.
    bool start(int port, const std::string &token, const QStringList &frequencies)
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] { said += process.readAllStandardOutput(); });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("node"), QStringList{vantrel::test::sourcePath(QStringLiteral("tests/service/rtc_node_peer.mjs")),
                                                          QStringLiteral("ws://127.0.0.1:%1").arg(port), QString::fromStdString(token)}
                                                  + frequencies);
        if (!process.waitForStarted(10000))
            return false;
        waitUntil([&] { return said.contains("RTC-NODE published") || said.contains("RTC-NODE failed"); }, 60000);
        return said.contains("RTC-NODE published");
    }
    // What it hears of the frequency it listens for, the loudest of a few seconds.
    double heard()
    {
        double best = 0;
        for (int i = 0; i < 4 && best <= kHeard; ++i) {
            said.clear();
            process.write("measure\n");
            if (!waitUntil([&] { return said.contains("RTC-NODE heard"); }, 5000))
                break;
            best = std::max(best, said.mid(said.indexOf("RTC-NODE heard") + 15).split('\n').first().toDouble());
            (void)waitUntil([] { return false; }, 700); // the next second of what it hears
        }
        return best;
    }
    ~NodePeer()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.closeWriteChannel();
        if (!process.waitForFinished(10000))
            process.kill();
    }
};

TEST_F(VoiceCallServiceTest, TwoClientProcessesHearEachOther)
{
    // The builder's own island is another one; the sample island becomes its default.
    const auto defaulted = service().send("PATCH", QStringLiteral("/users/me/default-island"), R"({"islandId":"isl_tinglan_0001"})",
                                          {{"Authorization", QByteArray("Bearer ") + kThirdToken}, {"Content-Type", "application/json"}});
    ASSERT_EQ(defaulted.status, 200) << defaulted.body.toStdString();
    QProcess peer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kPeerPort), QString::number(service().port()));
    environment.remove(QStringLiteral("PULSE_SERVER")); // the peer starts its own
    peer.setProcessEnvironment(environment);
    QByteArray said;
    QObject::connect(&peer, &QProcess::readyReadStandardOutput, &peer, [&] { said += peer.readAllStandardOutput(); });
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=VoiceCallPeerChild.SpeaksAt440AndListens")});
    ASSERT_TRUE(peer.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
        if (peer.state() != QProcess::NotRunning) {
            peer.terminate();
            if (!peer.waitForFinished(10000))
                peer.kill();
        }
    });
    const auto command = [&](const char *line) {
        peer.write(line);
        peer.write("\n");
    };

    startAs(vantrel::test::LocalService::sampleToken);
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return said.contains("VOICE-CALL entered"); }, 90000))
        << said.toStdString() << peer.readAllStandardError().toStdString();
    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(kRoom)));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().runtimeStatus.micEnabled; }, 10000));

    // A's 440 Hz reaches this sink; this process's own tone does not.
    double a = 0;
    EXPECT_TRUE(waitUntil([&] { return (a = heard(440, 1000)) > kHeard; }, 20000)) << "A's tone here: " << a;
    EXPECT_LT(heard(880), kSilent) << "B's own microphone is not played back to B";
    // B's 880 Hz reaches A.
    command("measure");
    ASSERT_TRUE(waitUntil([&] { return said.contains("VOICE-CALL heard"); }, 20000)) << said.toStdString();
    const QByteArray report = said.mid(said.indexOf("VOICE-CALL heard") + 17).split('\n').first();
    EXPECT_GT(report.split(' ').value(0).toDouble(), kHeard) << "B's tone at A: " << report.toStdString();
    EXPECT_LT(report.split(' ').value(1).toDouble(), kSilent) << "A does not hear itself: " << report.toStdString();

    // B's scene rings A while A's tone plays.
    auto *host = page->findChild<IslandSceneHost *>();
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(waitUntil([&] { return host->speakingUserIds().contains(kBuilderUser); }, 10000)) << "A's ring";

    // A volume of 0 for A silences A here; A still hears B.
    said.clear();
    awaitResult(voiceRooms->setRemoteParticipantVolume(kBuilder, 0.0));
    EXPECT_TRUE(waitUntil([&] { return heard(440, 800) < kSilent; }, 10000)) << "A at volume 0";
    command("measure");
    ASSERT_TRUE(waitUntil([&] { return said.contains("VOICE-CALL heard"); }, 20000)) << said.toStdString();
    EXPECT_GT(said.mid(said.indexOf("VOICE-CALL heard") + 17).split(' ').value(0).toDouble(), kHeard) << "B at A";
    awaitResult(voiceRooms->setRemoteParticipantVolume(kBuilder, 1.0));
    EXPECT_TRUE(waitUntil([&] { return heard(440, 800) > kHeard; }, 10000)) << "A back at full volume";
    // A muted here only: its tone leaves this output and comes back with the unmute.
    awaitResult(voiceRooms->setRemoteParticipantMuted(kBuilder, true));
    EXPECT_TRUE(waitUntil([&] { return heard(440, 800) < kSilent; }, 10000)) << "A muted here";
    awaitResult(voiceRooms->setRemoteParticipantMuted(kBuilder, false));
    EXPECT_TRUE(waitUntil([&] { return heard(440, 800) > kHeard; }, 10000)) << "A unmuted here";

    // B mutes its microphone: nothing captures while it is muted, and A hears B again once B
    // unmutes.
    ASSERT_TRUE(awaitResult(voiceRooms->toggleMic(kRoom)));
    EXPECT_FALSE(voiceRooms->state().runtimeStatus.micEnabled);
    EXPECT_TRUE(waitUntil([&] { return sound->sourceOutputs().isEmpty(); }, 10000)) << sound->sourceOutputs().join(u'\n').toStdString();
    ASSERT_TRUE(awaitResult(voiceRooms->toggleMic(kRoom)));
    EXPECT_TRUE(voiceRooms->state().runtimeStatus.micEnabled);
    EXPECT_TRUE(waitUntil([&] { return !sound->sourceOutputs().isEmpty(); }, 10000)) << "B's capture after the unmute";
    said.clear();
    command("measure");
    ASSERT_TRUE(waitUntil([&] { return said.contains("VOICE-CALL heard"); }, 20000)) << said.toStdString();
    EXPECT_GT(said.mid(said.indexOf("VOICE-CALL heard") + 17).split(' ').value(0).toDouble(), kHeard) << "B at A after the unmute";

    // B, the island's owner, moves A to the other room, where C (a listener of the conferencing
    // server's own) is: A's client follows the server's move, B stops hearing A and C starts.
    const QString listener = QStringLiteral("listener-c");
    conference("bot", {{"room", kTargetConferenceRoom.toStdString()}, {"identity", listener.toStdString()}});
    ASSERT_TRUE(awaitResult(voiceRooms->moveParticipant(kBuilder, kRoom, kTargetRoom)));
    EXPECT_TRUE(waitUntil([&] { return heard(440, 800) < kSilent; }, 15000)) << "A still reaches B after the move";
    EXPECT_TRUE(waitUntil([&] { return passedOn(kBuilder, listener) > kHeard; }, 15000)) << conferenceParticipants().dump();
    said.clear();
    command("room");
    ASSERT_TRUE(waitUntil([&] { return said.contains("VOICE-CALL room"); }, 20000)) << said.toStdString();
    EXPECT_TRUE(said.contains(("VOICE-CALL room " + kTargetConferenceRoom).toUtf8())) << said.toStdString();
    // And back: B hears A again, C no longer does.
    ASSERT_TRUE(awaitResult(voiceRooms->moveParticipant(kBuilder, kTargetRoom, kRoom)));
    EXPECT_TRUE(waitUntil([&] { return heard(440, 800) > kHeard; }, 15000)) << "A back in B's room";
    EXPECT_EQ(passedOn(kBuilder, listener), 0.0);

    // A mutes: the ring stops, the tone is gone.
    command("mute");
    ASSERT_TRUE(waitUntil([&] { return said.contains("VOICE-CALL muted"); }, 20000)) << said.toStdString();
    EXPECT_TRUE(waitUntil([&] { return !host->speakingUserIds().contains(kBuilderUser); }, 10000)) << "A's ring after the mute";
    EXPECT_TRUE(waitUntil([&] { return heard(440, 800) < kSilent; }, 10000)) << "A's tone after the mute";

    // A leaves; B signs out: neither is left in the conference, and B's capture is closed.
    command("leave");
    ASSERT_TRUE(waitUntil([&] { return said.contains("VOICE-CALL left"); }, 20000)) << said.toStdString();
    EXPECT_TRUE(peer.waitForFinished(20000));
    EXPECT_EQ(peer.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(waitUntil([&] { return !inConference(kBuilder); }, 5000)) << conferenceParticipants().dump();
    EXPECT_FALSE(sound->sourceOutputs().isEmpty()) << "B's microphone is open while in the call";
    page->ready()->hud()->chooseAccountEntry(QStringLiteral("signOut"));
    EXPECT_TRUE(waitUntil([&] { return location().startsWith(QStringLiteral("/login")); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return !inConference(QStringLiteral("mem_tl_demo")); }, 10000)) << conferenceParticipants().dump();
    EXPECT_TRUE(waitUntil([&] { return sound->sourceOutputs().isEmpty(); }, 10000)) << sound->sourceOutputs().join(u'\n').toStdString();
}

} // namespace

namespace {

// The conferencing service's own node client, as a third participant of the room, sends a tone
// that this client plays: the signal protocol and the media agree from the other side too.
TEST_F(VoiceCallServiceTest, AParticipantOfTheServicesOwnNodeClientIsHeard)
{
    const QString identity = QStringLiteral("rtc-node-peer");
    NodePeer peer;
    ASSERT_TRUE(peer.start(service().port(), nodeToken(identity), {QStringLiteral("550")})) << peer.said.toStdString();

    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kIsland), nullptr);
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 10000));
    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(kRoom)));
    double level = 0;
    EXPECT_TRUE(waitUntil([&] { return (level = heard(550, 1000)) > kHeard; }, 20000)) << "the node client's tone here: " << level;
    // And the server passes this client's microphone on to it.
    EXPECT_TRUE(waitUntil([&] { return passedOn(QStringLiteral("mem_tl_demo"), identity) > kHeard; }, 20000))
        << conferenceParticipants().dump();
}

} // namespace

namespace {

// A resume of ours with the conferencing service's own node client as the other participant: the
// signal connection drops, the session resumes and tells the server what it holds (its
// subscriber's descriptions and its published microphone), the server restarts the subscriber's
// ICE as the conferencing service does, and the tones still go both ways, each measured where it
// is heard. The microphone list shows this sound server's microphone and no
// monitor.
TEST_F(VoiceCallServiceTest, AResumeOfOursKeepsTheNodeClientsAudioAndOursFlowing)
{
    const QString member = QStringLiteral("mem_tl_demo");
    NodePeer peer;
    ASSERT_TRUE(peer.start(service().port(), nodeToken(QStringLiteral("rtc-node-peer")), {QStringLiteral("550"), QStringLiteral("880")}))
        << peer.said.toStdString();
    // What the node client hears of this client's 880 Hz.
    const auto heardThere = [&] { return peer.heard(); };

    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kIsland), nullptr);
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 10000));
    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(kRoom)));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().runtimeStatus.micEnabled; }, 10000));
    const std::shared_ptr<VoiceRuntime> runtime = container->read(voiceRuntimeProvider.handle());

    ASSERT_TRUE(waitUntil([&] { return !runtime->status().audioInputs.isEmpty(); }, 10000));
    const auto &inputs = runtime->status().audioInputs;
    EXPECT_TRUE(std::any_of(inputs.begin(), inputs.end(), [](const AudioInputDeviceSummary &input) {
        return input.deviceId == QLatin1String(SoundServer::kLiveSineSource);
    }));
    for (const AudioInputDeviceSummary &input : inputs) {
        EXPECT_FALSE(input.deviceId.endsWith(QLatin1String(".monitor"))) << input.deviceId.toStdString();
        EXPECT_FALSE(input.label.startsWith(QLatin1String("Monitor of"))) << input.label.toStdString();
    }

    double level = 0;
    ASSERT_TRUE(waitUntil([&] { return (level = heard(550, 1000)) > kHeard; }, 20000)) << "the node client's tone here: " << level;
    ASSERT_GT(level = heardThere(), kHeard) << "this client's tone at the node client: " << level;

    QList<VoiceRuntimeConnectionState> states;
    const async::Subscription watching = runtime->onStatus([&](const VoiceRuntimeStatus &status) {
        if (states.isEmpty() || states.last() != status.connectionState)
            states.append(status.connectionState);
    });
    const int joins = conference("stats")["joins"].get<int>();
    conference("drop", {{"identity", member.toStdString()}});
    ASSERT_TRUE(waitUntil([&] { return states.contains(VoiceRuntimeConnectionState::reconnecting) && runtime->status().isConnected(); }, 30000));
    EXPECT_EQ(runtime->status().message, QStringLiteral("LiveKit 已重新连接。"));
    EXPECT_EQ(conference("stats")["joins"].get<int>(), joins) << "resumed, not joined anew";
    nlohmann::json synced;
    EXPECT_TRUE(waitUntil([&] {
        const nlohmann::json listed = conferenceParticipants();
        for (const auto &room : listed["rooms"]) {
            for (const auto &participant : room["participants"]) {
                if (participant["identity"] == member.toStdString())
                    synced = participant["synced"];
            }
        }
        return synced.is_object();
    }, 10000)) << conferenceParticipants().dump();
    if (synced.is_object()) {
        EXPECT_TRUE(synced["answer"].get<bool>());
        EXPECT_TRUE(synced["offer"].get<bool>());
        EXPECT_EQ(synced["publishTracks"].size(), 1u) << synced.dump();
    }
    EXPECT_TRUE(waitUntil([&] { return (level = heard(550, 1000)) > kHeard; }, 15000)) << "after the resume, here: " << level;
    EXPECT_GT(level = heardThere(), kHeard) << "after the resume, at the node client: " << level;
}

} // namespace

namespace {

// A participant that joins anew with the same identity while this client stays (its link was gone
// too long to resume): the server ends the old participant and its track, and this client hears
// the new one's track, taken up by a renegotiation of the subscriber that stays.
TEST_F(VoiceCallServiceTest, AParticipantJoiningAnewWithTheSameIdentityIsHeardAgain)
{
    const QString identity = QStringLiteral("rtc-node-peer");
    auto first = std::make_unique<NodePeer>();
    ASSERT_TRUE(first->start(service().port(), nodeToken(identity), {QStringLiteral("550")})) << first->said.toStdString();

    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kIsland), nullptr);
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 10000));
    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(kRoom)));
    double level = 0;
    ASSERT_TRUE(waitUntil([&] { return (level = heard(550, 1000)) > kHeard; }, 20000)) << "the first one's tone here: " << level;

    // The same identity joins anew (at 660 Hz, to tell the new track from the old) while the
    // first connection is still open, as a client whose old connection the server has not seen go.
    NodePeer again;
    ASSERT_TRUE(again.start(service().port(), nodeToken(identity), {QStringLiteral("660")})) << again.said.toStdString();
    EXPECT_TRUE(waitUntil([&] { return (level = heard(660, 1000)) > kHeard; }, 15000)) << "the new track here: " << level;
    EXPECT_LT(heard(550, 1000), kSilent) << "the old participant's track is gone";
    first.reset();
    EXPECT_GT(level = heard(660, 1000), kHeard) << "the new track once the old client is gone: " << level;
}

} // namespace

namespace {

// The link comes back while this client joins anew: the service would take the join (its
// /rtc/validate says so) but the first signal connection breaks on the way. The join is tried
// again within the bound of recoveries instead of ending the call, the microphone is published
// again, and the node client, which stayed, hears this client's new track.
TEST_F(VoiceCallServiceTest, AJoinAnewWhoseSignalConnectionBreaksOnTheWayIsTriedAgain)
{
    const QString member = QStringLiteral("mem_tl_demo");
    NodePeer peer;
    ASSERT_TRUE(peer.start(service().port(), nodeToken(QStringLiteral("rtc-node-peer")), {QStringLiteral("550"), QStringLiteral("880")}))
        << peer.said.toStdString();
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kIsland), nullptr);
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 10000));
    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(kRoom)));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().runtimeStatus.micEnabled; }, 10000));
    const std::shared_ptr<VoiceRuntime> runtime = container->read(voiceRuntimeProvider.handle());
    double level = 0;
    ASSERT_GT(level = peer.heard(), kHeard) << "this client's tone at the node client: " << level;

    QList<VoiceRuntimeConnectionState> states;
    const async::Subscription watching = runtime->onStatus([&](const VoiceRuntimeStatus &status) {
        if (states.isEmpty() || states.last() != status.connectionState)
            states.append(status.connectionState);
    });
    const int joins = conference("stats")["joins"].get<int>();
    conference("refuse-resumes", {{"times", 1}});
    conference("break-joins", {{"times", 1}});
    conference("drop", {{"identity", member.toStdString()}});
    ASSERT_TRUE(waitUntil([&] { return states.contains(VoiceRuntimeConnectionState::reconnecting) && runtime->status().isConnected(); }, 30000));
    EXPECT_EQ(runtime->status().message, QStringLiteral("LiveKit 已重新连接。"));
    EXPECT_TRUE(runtime->status().micEnabled);
    EXPECT_FALSE(states.contains(VoiceRuntimeConnectionState::disconnected)) << "the call did not end on the way";
    EXPECT_EQ(conference("stats")["joins"].get<int>(), joins + 1) << "joined anew once, in the same call";
    EXPECT_TRUE(waitUntil([&] { return (level = heard(550, 1000)) > kHeard; }, 15000)) << "the node client here: " << level;
    EXPECT_GT(level = peer.heard(), kHeard) << "this client's new track at the node client: " << level;
}

} // namespace
