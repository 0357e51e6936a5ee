// The runtime against real peers: the direct-signalling probe against an https origin, and input
// devices of a real sound server through Qt Multimedia.

#include "base/async/qt_scheduler.h"
#include "support/in_process_conference.h"
#include "core/livekit/live_kit_voice_runtime.h"
#include "core/livekit/qt_audio_input_hardware.h"
#include "core/network/probe_voice_direct_signaling.h"
#include "support/async_wait.h"
#include "support/release_origin.h"
#include "support/sound_server.h"
#include "voice_runtime_rig.h"

#include <QSslConfiguration>

#include <gtest/gtest.h>

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

namespace {

// Each row scripts the origin's health answer, lets the runtime choose between the direct and the
// service URL, and then counts the requests that arrived, which tells a refused address from a
// probe that failed.
TEST(VoiceSignalingProbe, TheDirectRouteIsTakenOnlyWhenItsHealthAnswers200InTime)
{
    vantrel::test::ReleaseOrigin origin;
    ASSERT_TRUE(origin.isRunning()) << origin.startupError().toStdString();
    // The probe call takes no TLS settings, so the origin's configuration is installed as Qt's
    // process-wide default, and the end of the test puts a plain one back.
    QSslConfiguration::setDefaultConfiguration(origin.sslConfiguration());
    const auto scheduler = std::make_shared<async::QtScheduler>();
    // The scheduler is captured by value, so the probe shares its ownership.
    const LiveKitVoiceRuntime::SignalingProbe probe = [scheduler](QUrl uri, async::Millis limit) {
        return probeVoiceDirectSignaling(std::move(uri), limit, scheduler);
    };
    const QString service = QStringLiteral("wss://voice.vantrel.test");
    const QString direct = QStringLiteral("wss://127.0.0.1:%1").arg(origin.origin().port());

    struct Row {
        const char *name;
        vantrel::test::ReleaseRoute health;
        QString directUrl;
        // Whether a request should reach the origin at all; the wrong scheme must be turned down
        // before any traffic.
        bool probed;
        bool takesDirect;
    };
    vantrel::test::ReleaseRoute healthy{.path = QStringLiteral("/health"), .text = QByteArray("ok")};
    vantrel::test::ReleaseRoute slow = healthy;
    // At 900 ms the answer is a good 200 but misses the 500 ms named in the first row, so the
    // service URL is expected.
    slow.answerDelayMs = 900;
    vantrel::test::ReleaseRoute moved{.path = QStringLiteral("/health"), .status = 302, .text = QByteArray()};
    // The target answers 200 in each row, so a probe that followed the redirect would show up as a
    // wrong choice or a second request.
    moved.headers = {{"location", "/elsewhere"}};
    const QList<Row> rows = {
        {"200 within 500 ms", healthy, direct, true, true},
        {"a slow answer", slow, direct, true, false},
        {"a redirect", moved, direct, true, false},
        {"a wrong scheme", healthy, QStringLiteral("ws://127.0.0.1:%1").arg(origin.origin().port()), false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The request count below is per row, so the requests and routes of the previous row must
        // be gone first.
        origin.reset();
        origin.route(row.health);
        origin.route({.path = QStringLiteral("/elsewhere"), .text = QByteArray("ok")});
        const QString chosen = awaitResult(
            LiveKitVoiceRuntime::selectVoiceRuntimeSignalingUrl(*scheduler, probe, row.directUrl, service));
        EXPECT_EQ(chosen, row.takesDirect ? row.directUrl : service);
        const auto requests = origin.requests();
        // An ASSERT, because the lines below index the first request.
        ASSERT_EQ(requests.size(), row.probed ? 1u : 0u);
        if (row.probed) {
            EXPECT_EQ(requests[0]["method"], "GET");
            EXPECT_EQ(requests[0]["url"], "/health");
        }
    }
    QSslConfiguration::setDefaultConfiguration(QSslConfiguration());
}

// One sound server for the process: Qt Multimedia connects to a sound server once.
TEST(VoiceSoundDevices, TheSineSourceIsListedSelectedAndUnpluggedWhileTheCallGoesOn)
{
    if (!vantrel::test::SoundServer::installed())
        GTEST_SKIP() << "pulseaudio is not installed; scripts/setup installs it";
    vantrel::test::SoundServer server;
    ASSERT_TRUE(server.isRunning()) << server.startupError().toStdString();
    const QString sine = QString::fromLatin1(vantrel::test::SoundServer::kSineSource);
    const auto listed = [&sine](const QList<ConferenceMediaDevice> &devices) {
        // Devices are matched by id; the label is checked separately once the runtime lists the
        // source.
        return std::any_of(devices.begin(), devices.end(), [&sine](const auto &device) { return device.deviceId == sine; });
    };
    // This test runs in real time. The source may take a while to show up in Qt's list, so it is
    // awaited before anything is built on it.
    ASSERT_TRUE(waitUntil([&] { return listed(QtAudioInputHardware::currentInputs()); }, 10000));

    const auto scheduler = std::make_shared<async::QtScheduler>();
    const auto hardware = std::make_shared<QtAudioInputHardware>(scheduler);
    const auto conference = std::make_shared<InProcessConference>(scheduler, hardware);
    // Neither a service URL nor a probe is set here; the in-process conference needs no real
    // signalling.
    LiveKitVoiceRuntime::Dependencies dependencies;
    dependencies.scheduler = scheduler;
    dependencies.platform = conference;
    const auto runtime = LiveKitVoiceRuntime::create(std::move(dependencies));

    const VoiceRuntimeStatus joined = awaitResult(runtime->connect(vantrel::test::VoiceRuntimeRig::request(true)));
    ASSERT_EQ(joined.connectionState, VoiceRuntimeConnectionState::connected);
    // The inputs may be published after connect has returned, so they are awaited rather than read
    // from the joined status.
    ASSERT_TRUE(waitUntil([&] { return !runtime->status().audioInputs.isEmpty(); }));
    // The list is bound once because find_if and the comparison with end() must use the same
    // container. Should status() return a value, binding to its member keeps that temporary alive
    // for the scope.
    const auto &inputs = runtime->status().audioInputs;
    const auto entry = std::find_if(inputs.begin(), inputs.end(), [&sine](const auto &input) { return input.deviceId == sine; });
    ASSERT_NE(entry, inputs.end());
    EXPECT_EQ(entry->label, QStringLiteral("Sine source at 440 Hz"));

    const VoiceRuntimeStatus selected = awaitResult(runtime->selectAudioInputDevice(sine));
    EXPECT_EQ(selected.selectedAudioInputDeviceId, sine);
    EXPECT_TRUE(selected.micEnabled);

    // Losing the selected device must cost the selection and the known microphone state, but not
    // the connection: the message changes while the status remains connected.
    ASSERT_TRUE(server.unplugSine());
    const QString changed = QStringLiteral("麦克风设备已变化，请选择可用输入设备。当前通话已保留。");
    ASSERT_TRUE(waitUntil([&] { return runtime->status().message == changed; }, 10000));
    const VoiceRuntimeStatus unplugged = runtime->status();
    EXPECT_EQ(unplugged.connectionState, VoiceRuntimeConnectionState::connected);
    // The runtime clears the choice and does not move to another input by itself, so the user has
    // to pick one.
    EXPECT_EQ(unplugged.selectedAudioInputDeviceId, std::nullopt);
    EXPECT_FALSE(unplugged.microphoneStateKnown);
    EXPECT_FALSE(listed(QtAudioInputHardware::currentInputs()));

    // Plugged in again, it is listed and can be chosen once more.
    ASSERT_TRUE(server.plugSine());
    ASSERT_TRUE(waitUntil([&] {
        const auto &now = runtime->status().audioInputs;
        return std::any_of(now.begin(), now.end(), [&sine](const auto &input) { return input.deviceId == sine; });
    }, 10000));
    EXPECT_EQ(awaitResult(runtime->selectAudioInputDevice(sine)).selectedAudioInputDeviceId, sine);
    // Disconnect and dispose are both awaited while the sound server is still up; it was declared
    // first and is therefore destroyed last.
    awaitResult(runtime->disconnect());
    awaitResult(runtime->dispose());
}

} // namespace
