// The voice runtime, over the in-process conference (the stand-in) and over the real conferencing
// client on the local service's conferencing server, in one run:
//   ConnectedCall/*      one second of a joined call with 8 remote speakers whose levels arrive at
//                        50 Hz (400 speaker events a second), the 100 ms throttle included; the
//                        reference delivers the same events to a room nobody listens to, so the
//                        difference is what the runtime adds. CPU time per iteration is the cost
//                        per second of call; `emissions` counts level snapshots reaching a listener.
//   GrantToConnected/*   from the voice rooms handing over a grant to the connected status (with
//                        the fast-connect microphone), in virtual time (the runtime's own work) and
//                        on Qt's event loop (every hop a real event); the reference is the bare room
//                        join of the conferencing client.
//   RealCall/*           the application's conferencing client and media layer on loopback, under
//                        a sound server of the run's own: one second of a call with 8 remote
//                        speakers (participants of the server's own, each a tone: real Opus
//                        decoding, mixing and playout), process CPU per second of call, beside the
//                        same call with nobody speaking; and the time from a grant to the
//                        connected status with the microphone published with the join.

#include "../support/run_benchmarks.h"
#include "base/async/qt_scheduler.h"
#include "base/async/virtual_scheduler.h"
#include "core/livekit/live_kit_conference.h"
#include "core/livekit/live_kit_voice_runtime.h"
#include "platform/webrtc/gst/gst_media_engine.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "support/in_process_conference.h"
#include "support/local_service.h"
#include "support/sound_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

constexpr int kSpeakers = 8;
constexpr int kTicksPerSecond = 50;

VoiceRuntimeConnectRequest grant()
{
    VoiceRuntimeConnectRequest request;
    request.url = QStringLiteral("wss://voice.vantrel.test");
    request.token = QStringLiteral("token");
    request.roomName = QStringLiteral("isl_1-vr_1");
    request.participantIdentity = QStringLiteral("mem_1");
    request.enableMicOnConnect = true;
    return request;
}

struct Rig {
    async::VirtualScheduler scheduler;
    std::shared_ptr<async::Scheduler> shared{&scheduler, [](async::Scheduler *) {}};
    std::shared_ptr<InProcessConference> conference = std::make_shared<InProcessConference>(
        shared, std::make_shared<FixedConferenceHardware>(QList<ConferenceMediaDevice>{
                    {QStringLiteral("mic"), QStringLiteral("Mic"), QStringLiteral("audioinput")}}));
    std::shared_ptr<LiveKitVoiceRuntime> runtime;

    void make()
    {
        LiveKitVoiceRuntime::Dependencies dependencies;
        dependencies.scheduler = shared;
        dependencies.platform = conference;
        runtime = LiveKitVoiceRuntime::create(std::move(dependencies));
    }
    void join()
    {
        async::spawn([](std::shared_ptr<LiveKitVoiceRuntime> target) -> QCoro::Task<void> {
            (void)co_await target->connect(grant());
        }(runtime));
        scheduler.advance(async::Millis(0));
    }
};

void speakForOneSecond(Rig &rig, InProcessConferenceRoom &room, QList<std::pair<QString, double>> &levels, int &phase)
{
    for (int tick = 0; tick < kTicksPerSecond; ++tick) {
        ++phase;
        for (int i = 0; i < kSpeakers; ++i)
            levels[i].second = ((phase + i * 7) % 20) / 20.0;
        room.speak(levels);
        rig.scheduler.advance(async::Millis(1000 / kTicksPerSecond));
    }
}

void connectedCall(benchmark::State &state, bool withRuntime)
{
    Rig rig;
    std::shared_ptr<InProcessConferenceRoom> room;
    qint64 emissions = 0;
    async::Subscription levels;
    if (withRuntime) {
        rig.make();
        rig.join();
        room = rig.conference->newestRoom();
        levels = rig.runtime->onAudioLevels([&emissions](const VoiceRuntimeAudioLevels &) { ++emissions; });
    } else {
        room = std::static_pointer_cast<InProcessConferenceRoom>(rig.conference->createRoom());
        auto joining = room->connect(QStringLiteral("wss://voice.vantrel.test"), QStringLiteral("token"), std::nullopt);
        rig.scheduler.advance(async::Millis(0));
    }
    QList<std::pair<QString, double>> speaking;
    for (int i = 0; i < kSpeakers; ++i) {
        const QString identity = QStringLiteral("mem_%1").arg(i + 2);
        room->addRemoteParticipant(identity);
        speaking.append({identity, 0});
    }
    int phase = 0;
    for (auto _ : state)
        speakForOneSecond(rig, *room, speaking, phase);
    state.counters["emissions_per_s"] = benchmark::Counter(double(emissions) / double(state.iterations()));
    state.counters["speaker_events_per_s"] = kTicksPerSecond;
    if (withRuntime && rig.runtime->status().connectionState != VoiceRuntimeConnectionState::connected)
        state.SkipWithError("the call dropped");
}

void BM_ConnectedCall_Runtime(benchmark::State &state)
{
    connectedCall(state, true);
}
void BM_ConnectedCall_ReferenceRoomOnly(benchmark::State &state)
{
    connectedCall(state, false);
}

void BM_GrantToConnected_VirtualTime(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Rig rig;
        rig.make();
        state.ResumeTiming();
        rig.join();
        if (!rig.runtime->status().isConnected())
            state.SkipWithError("not connected");
        state.PauseTiming();
        rig.runtime.reset();
        state.ResumeTiming();
    }
}

void BM_GrantToConnected_ReferenceRoomJoin(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Rig rig;
        auto room = rig.conference->createRoom();
        state.ResumeTiming();
        auto joining = async::SharedFuture<void>::fromTask(
            room->connect(QStringLiteral("wss://voice.vantrel.test"), QStringLiteral("token"), std::nullopt));
        rig.scheduler.advance(async::Millis(0));
        if (!joining.isReady())
            state.SkipWithError("not joined");
    }
}

void BM_GrantToConnected_QtEventLoop(benchmark::State &state)
{
    const auto scheduler = std::make_shared<async::QtScheduler>();
    for (auto _ : state) {
        state.PauseTiming();
        const auto conference = std::make_shared<InProcessConference>(scheduler, std::make_shared<FixedConferenceHardware>());
        LiveKitVoiceRuntime::Dependencies dependencies;
        dependencies.scheduler = scheduler;
        dependencies.platform = conference;
        const auto runtime = LiveKitVoiceRuntime::create(std::move(dependencies));
        state.ResumeTiming();
        auto joined = async::SharedFuture<VoiceRuntimeStatus>::fromTask(runtime->connect(grant()));
        while (!joined.isReady())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (joined.hasFailed())
            state.SkipWithError("connect failed");
    }
}

// The real call: the local service and a sound server for the whole run, made by the first
// benchmark that needs them.
struct RealCallRig {
    std::unique_ptr<vantrel::test::SoundServer> sound;
    std::unique_ptr<vantrel::test::LocalService> service;
    std::shared_ptr<async::QtScheduler> scheduler = std::make_shared<async::QtScheduler>();
    std::shared_ptr<webrtc::MediaEngine> engine;
    std::shared_ptr<ConferencePlatform> conference;
    QString error;
    int sequence = 0;

    static RealCallRig &get()
    {
        static RealCallRig rig;
        return rig;
    }

    RealCallRig()
    {
        sound = std::make_unique<vantrel::test::SoundServer>();
        if (!sound->isRunning() || !sound->plugLiveSine() ||
            !sound->setDefaultSource(QString::fromLatin1(vantrel::test::SoundServer::kLiveSineSource))) {
            error = QStringLiteral("no sound server: ") + sound->startupError();
            return;
        }
        service = std::make_unique<vantrel::test::LocalService>();
        if (!service->isRunning()) {
            error = QStringLiteral("no local service: ") + service->startupError();
            return;
        }
        if (!webrtc::gst::startGStreamer()) {
            error = QStringLiteral("GStreamer does not start");
            return;
        }
        engine = std::make_shared<webrtc::gst::GstMediaEngine>(scheduler);
        conference = createLiveKitConference(
            {scheduler,
             std::make_shared<FixedConferenceHardware>(QList<ConferenceMediaDevice>{
                 {QString::fromLatin1(vantrel::test::SoundServer::kLiveSineSource), QStringLiteral("Sine"), QStringLiteral("audioinput")}}),
             [engine = engine] { return engine; }});
    }

    nlohmann::json conferenceControl(const char *action, nlohmann::json body)
    {
        return service->control("POST", QStringLiteral("/__control/conference/") + QString::fromLatin1(action), std::move(body));
    }

    // A grant for a participant of its own in `room`, as the service hands one out.
    VoiceRuntimeConnectRequest grantIn(const QString &room, bool microphone)
    {
        const QString identity = QStringLiteral("bench-%1").arg(++sequence);
        VoiceRuntimeConnectRequest request;
        request.url = QStringLiteral("ws://127.0.0.1:%1").arg(service->port());
        request.token = QString::fromStdString(
            conferenceControl("token", {{"room", room.toStdString()}, {"identity", identity.toStdString()}})["token"].get<std::string>());
        request.roomName = room;
        request.participantIdentity = identity;
        request.enableMicOnConnect = microphone;
        return request;
    }

    std::shared_ptr<LiveKitVoiceRuntime> runtime()
    {
        LiveKitVoiceRuntime::Dependencies dependencies;
        dependencies.scheduler = scheduler;
        dependencies.platform = conference;
        return LiveKitVoiceRuntime::create(std::move(dependencies));
    }
};

bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void realCall(benchmark::State &state, int speakers)
{
    RealCallRig &rig = RealCallRig::get();
    if (!rig.error.isEmpty()) {
        state.SkipWithError(rig.error.toStdString().c_str());
        return;
    }
    const QString room = QStringLiteral("bench-call-%1").arg(speakers);
    for (int i = 0; i < speakers; ++i)
        rig.conferenceControl("bot", {{"room", room.toStdString()}, {"identity", QStringLiteral("speaker-%1").arg(i).toStdString()},
                                      {"frequency", 300 + 70 * i}});
    const auto runtime = rig.runtime();
    auto joined = async::SharedFuture<VoiceRuntimeStatus>::fromTask(runtime->connect(rig.grantIn(room, false)));
    const auto subscribed = [&] {
        const Json diagnostic = runtime->audioDiagnostic();
        return diagnostic["remoteVoiceSubscribed"].is_number() && diagnostic["remoteVoiceSubscribed"].get<qint64>() == speakers;
    };
    if (!runUntil([&] { return joined.isReady() && subscribed(); }, 30000) || joined.hasFailed()) {
        state.SkipWithError("the call did not come up with every speaker");
        return;
    }
    runFor(1000); // the playout and the decoders settle
    for (auto _ : state)
        runFor(1000);
    state.counters["remote_speakers"] = speakers;
    if (!runtime->status().isConnected())
        state.SkipWithError("the call dropped");
    auto leaving = async::SharedFuture<VoiceRuntimeStatus>::fromTask(runtime->disconnect());
    runUntil([&] { return leaving.isReady(); }, 15000);
    for (int i = 0; i < speakers; ++i)
        rig.conferenceControl("remove", {{"room", room.toStdString()}, {"identity", QStringLiteral("speaker-%1").arg(i).toStdString()}});
}

void BM_RealCall_EightSpeakers(benchmark::State &state)
{
    realCall(state, kSpeakers);
}
void BM_RealCall_ReferenceNobodySpeaks(benchmark::State &state)
{
    realCall(state, 0);
}

void grantToConnected(benchmark::State &state, bool microphone)
{
    RealCallRig &rig = RealCallRig::get();
    if (!rig.error.isEmpty()) {
        state.SkipWithError(rig.error.toStdString().c_str());
        return;
    }
    double microphoneMs = 0;
    double joinMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto runtime = rig.runtime();
        const VoiceRuntimeConnectRequest request = rig.grantIn(QStringLiteral("bench-join"), microphone);
        state.ResumeTiming();
        auto joined = async::SharedFuture<VoiceRuntimeStatus>::fromTask(runtime->connect(request));
        if (!runUntil([&] { return joined.isReady(); }, 30000) || joined.hasFailed() || runtime->status().micEnabled != microphone) {
            state.SkipWithError("not connected with the microphone");
            return;
        }
        state.PauseTiming();
        // Where the time went: the attempt's own stage log.
        for (const Json &attempt : runtime->connectionDiagnostics()) {
            for (const Json &event : attempt["events"]) {
                if (event["stage"] == "microphonePrepared")
                    microphoneMs += event["ms"].get<double>();
                if (event["stage"] == "roomConnectReturned")
                    joinMs += event["ms"].get<double>();
            }
        }
        auto leaving = async::SharedFuture<VoiceRuntimeStatus>::fromTask(runtime->disconnect());
        runUntil([&] { return leaving.isReady(); }, 15000);
        state.ResumeTiming();
    }
    // Milliseconds after the grant: the microphone prepared, and the room's connect returned.
    state.counters["microphone_ready_ms"] = benchmark::Counter(microphoneMs, benchmark::Counter::kAvgIterations);
    state.counters["room_joined_ms"] = benchmark::Counter(joinMs, benchmark::Counter::kAvgIterations);
}

void BM_RealCall_GrantToConnected(benchmark::State &state)
{
    grantToConnected(state, true);
}
void BM_RealCall_GrantToConnectedListeningOnly(benchmark::State &state)
{
    grantToConnected(state, false);
}

BENCHMARK(BM_ConnectedCall_Runtime)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectedCall_ReferenceRoomOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrantToConnected_VirtualTime)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrantToConnected_ReferenceRoomJoin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrantToConnected_QtEventLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RealCall_EightSpeakers)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);
BENCHMARK(BM_RealCall_ReferenceNobodySpeaks)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);
BENCHMARK(BM_RealCall_GrantToConnected)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_RealCall_GrantToConnectedListeningOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks<QCoreApplication>(argc, argv);
}
