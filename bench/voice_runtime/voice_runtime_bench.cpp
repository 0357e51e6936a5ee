// The voice runtime over the in-process conference, against references in the same run:
//   ConnectedCall/*      one second of a joined call with 8 remote speakers whose levels arrive at
//                        50 Hz (400 speaker events a second), the 100 ms throttle included; the
//                        reference delivers the same events to a room nobody listens to, so the
//                        difference is what the runtime adds. CPU time per iteration is the cost
//                        per second of call; `emissions` counts level snapshots reaching a listener.
//   GrantToConnected/*   from the voice rooms handing over a grant to the connected status (with
//                        the fast-connect microphone), in virtual time (the runtime's own work) and
//                        on Qt's event loop (every hop a real event); the reference is the bare room
//                        join of the conferencing client.

#include "../support/run_benchmarks.h"
#include "base/async/qt_scheduler.h"
#include "base/async/virtual_scheduler.h"
#include "support/in_process_conference.h"
#include "core/livekit/live_kit_voice_runtime.h"

#include <QCoreApplication>
#include <QEventLoop>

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

BENCHMARK(BM_ConnectedCall_Runtime)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectedCall_ReferenceRoomOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrantToConnected_VirtualTime)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrantToConnected_ReferenceRoomJoin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrantToConnected_QtEventLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks<QCoreApplication>(argc, argv);
}
