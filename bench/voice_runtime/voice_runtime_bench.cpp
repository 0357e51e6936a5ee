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
//                        a sound server of the run's own: one second of a call with 0, 1, 4 or 8
//                        remote speakers (participants of the server's own, each a tone: real
//                        Opus decoding, mixing and playout), listening or with the microphone
//                        published (echo cancellation, noise suppression and gain control on),
//                        process CPU per second of call, with the CPU of the process's busiest
//                        threads and its context switches; and the time from a grant to the
//                        connected status with the microphone published with the join.
//   RealCallLatency      a speaker silenced, then sounding again: the time from its tone starting
//                        at the server to its sound at the sound server's sink, as the iteration's
//                        time (the server's forwarding and the recorder's own delay included).
//   RealCallSoak         the 8-speaker call for VANTREL_VOICE_SOAK_SECONDS (600 unless set): the
//                        resident memory after the first minute and at the end.
//   OfficialNodeClient/* the references in the same run: the conferencing service's own node
//                        client (@livekit/rtc-node) receiving the same speakers and reading every
//                        decoded frame, its process CPU per second as the iteration's time;
//   DecodeOnly/*         and libopus alone decoding as many 20 ms Opus packets as the speakers
//                        send in a second, to 48 kHz mono as they send it (as the media layer
//                        decodes a mono voice): the floor of any client.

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

#include "support/test_paths.h"
#include "support/tone_meter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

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

// CPU and context switches of this process's threads, from /proc.
struct ThreadSample {
    struct Thread {
        QString name;
        qint64 ticks = 0;
        qint64 switches = 0;
    };
    std::map<QString, Thread> threads; // by thread id

    static ThreadSample now()
    {
        ThreadSample sample;
        for (const QString &tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
            QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
            if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            const qsizetype open = line.indexOf('(');
            const qsizetype close = line.lastIndexOf(')');
            if (open < 0 || close < open)
                continue;
            const QList<QByteArray> fields = line.mid(close + 2).split(' ');
            if (fields.size() < 13)
                continue;
            Thread thread;
            // Names without their numbers, so that a group of threads reads as one.
            thread.name = QString::fromUtf8(line.mid(open + 1, close - open - 1)).remove(QRegularExpression(QStringLiteral("[0-9]+")));
            thread.ticks = fields[11].toLongLong() + fields[12].toLongLong(); // utime, stime
            for (const QByteArray &row : status.readAll().split('\n')) {
                if (row.startsWith("voluntary_ctxt_switches:") || row.startsWith("nonvoluntary_ctxt_switches:"))
                    thread.switches += row.mid(row.indexOf(':') + 1).trimmed().toLongLong();
            }
            sample.threads.emplace(tid, thread);
        }
        return sample;
    }

    // Milliseconds of CPU per second of `seconds`, by thread name, the busiest first; and the
    // context switches per second of all of them.
    static void report(benchmark::State &state, const ThreadSample &before, const ThreadSample &after, double seconds)
    {
        const double tickMs = 1000.0 / double(sysconf(_SC_CLK_TCK));
        std::map<QString, double> byName;
        double switches = 0;
        for (const auto &[tid, thread] : after.threads) {
            const auto earlier = before.threads.find(tid);
            const qint64 ticks = thread.ticks - (earlier != before.threads.end() ? earlier->second.ticks : 0);
            switches += double(thread.switches - (earlier != before.threads.end() ? earlier->second.switches : 0));
            byName[thread.name] += double(ticks) * tickMs / seconds;
        }
        std::vector<std::pair<double, QString>> busiest;
        for (const auto &[name, ms] : byName)
            busiest.emplace_back(ms, name);
        std::sort(busiest.rbegin(), busiest.rend());
        for (size_t i = 0; i < std::min<size_t>(busiest.size(), 5); ++i)
            state.counters["thread_ms:" + busiest[i].second.toStdString()] = busiest[i].first;
        state.counters["threads"] = double(after.threads.size());
        state.counters["ctx_switches_per_s"] = switches / seconds;
    }
};

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &row : status.readAll().split('\n')) {
        if (row.startsWith("VmRSS:"))
            return row.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Speakers of the server's own in `room`, each a tone of its own, for as long as this lives.
struct Speakers {
    RealCallRig &rig;
    QString room;
    int count;

    Speakers(RealCallRig &rig, QString room, int count) : rig(rig), room(std::move(room)), count(count)
    {
        for (int i = 0; i < count; ++i)
            rig.conferenceControl("bot", {{"room", this->room.toStdString()}, {"identity", identity(i)}, {"frequency", 300 + 70 * i}});
    }
    ~Speakers()
    {
        for (int i = 0; i < count; ++i)
            rig.conferenceControl("remove", {{"room", room.toStdString()}, {"identity", identity(i)}});
    }
    static std::string identity(int i) { return QStringLiteral("speaker-%1").arg(i).toStdString(); }
};

// Our client in a call with `speakers`, for as long as this lives; `error` says why not.
struct OurCall {
    std::shared_ptr<LiveKitVoiceRuntime> runtime;
    std::optional<async::SharedFuture<VoiceRuntimeStatus>> joined;
    QString error;

    OurCall(RealCallRig &rig, const QString &room, int speakers, bool microphone) : runtime(rig.runtime())
    {
        joined = async::SharedFuture<VoiceRuntimeStatus>::fromTask(runtime->connect(rig.grantIn(room, microphone)));
        const auto subscribed = [&] {
            const Json diagnostic = runtime->audioDiagnostic();
            return diagnostic["remoteVoiceSubscribed"].is_number() && diagnostic["remoteVoiceSubscribed"].get<qint64>() == speakers;
        };
        if (!runUntil([&] { return joined->isReady() && subscribed(); }, 30000) || joined->hasFailed())
            error = QStringLiteral("the call did not come up with every speaker");
        else if (runtime->status().micEnabled != microphone)
            error = QStringLiteral("the microphone is not as asked");
        else
            runFor(1000); // the playout and the decoders settle
    }
    ~OurCall()
    {
        auto leaving = async::SharedFuture<VoiceRuntimeStatus>::fromTask(runtime->disconnect());
        runUntil([&] { return leaving.isReady(); }, 15000);
    }
};

// Arguments: remote speakers, microphone published (0 or 1).
void BM_RealCall(benchmark::State &state)
{
    const int speakers = int(state.range(0));
    const bool microphone = state.range(1) != 0;
    RealCallRig &rig = RealCallRig::get();
    if (!rig.error.isEmpty()) {
        state.SkipWithError(rig.error.toStdString().c_str());
        return;
    }
    const QString room = QStringLiteral("bench-call-%1-%2").arg(speakers).arg(microphone);
    const Speakers speaking(rig, room, speakers);
    const OurCall call(rig, room, speakers, microphone);
    if (!call.error.isEmpty()) {
        state.SkipWithError(call.error.toStdString().c_str());
        return;
    }
    const ThreadSample before = ThreadSample::now();
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state)
        runFor(1000);
    ThreadSample::report(state, before, ThreadSample::now(), double(clock.elapsed()) / 1000.0);
    state.counters["remote_speakers"] = speakers;
    state.counters["microphone"] = microphone;
    state.counters["rss_mib"] = residentMiB();
    if (!call.runtime->status().isConnected())
        state.SkipWithError("the call dropped");
}

void BM_RealCallSoak(benchmark::State &state)
{
    RealCallRig &rig = RealCallRig::get();
    if (!rig.error.isEmpty()) {
        state.SkipWithError(rig.error.toStdString().c_str());
        return;
    }
    const int seconds = std::max(61, qEnvironmentVariableIsSet("VANTREL_VOICE_SOAK_SECONDS") ? qEnvironmentVariableIntValue("VANTREL_VOICE_SOAK_SECONDS") : 600);
    const QString room = QStringLiteral("bench-soak");
    const Speakers speaking(rig, room, kSpeakers);
    const OurCall call(rig, room, kSpeakers, false);
    if (!call.error.isEmpty()) {
        state.SkipWithError(call.error.toStdString().c_str());
        return;
    }
    double afterFirstMinute = 0;
    double highest = 0;
    for (auto _ : state) {
        for (int second = 1; second <= seconds; ++second) {
            runFor(1000);
            const double rss = residentMiB();
            if (second == 60)
                afterFirstMinute = rss;
            if (second >= 60)
                highest = std::max(highest, rss);
        }
    }
    state.counters["seconds"] = seconds;
    state.counters["rss_after_1min_mib"] = afterFirstMinute;
    state.counters["rss_end_mib"] = residentMiB();
    state.counters["rss_growth_mib"] = highest - afterFirstMinute;
    if (!call.runtime->status().isConnected())
        state.SkipWithError("the call dropped");
}

// What the sound server's null sink plays, as it plays it: 48 kHz mono from its monitor, with
// the recorder's running time of each buffer, on a thread of GStreamer's own.
struct MonitorRecording {
    GstElement *pipeline = nullptr;
    GstElement *sink = nullptr;

    MonitorRecording()
    {
        pipeline = gst_parse_launch("pulsesrc device=vantrel_null.monitor buffer-time=100000 latency-time=5000 ! "
                                    "audio/x-raw,format=S16LE,rate=48000,channels=1 ! appsink name=sink sync=false",
                                    nullptr);
        if (!pipeline)
            return;
        sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
    }
    ~MonitorRecording()
    {
        if (!pipeline)
            return;
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }
    [[nodiscard]] GstClockTime now() const
    {
        return gst_element_get_current_running_time(pipeline);
    }
    // The running time at which `frequency` first sounds after `from`, waiting at most `limitMs`.
    [[nodiscard]] std::optional<GstClockTime> onset(double frequency, GstClockTime from, int limitMs) const
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < limitMs) {
            GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 100 * GST_MSECOND);
            if (!sample)
                continue;
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            const GstClockTime pts = GST_BUFFER_PTS(buffer);
            GstMapInfo map;
            std::optional<GstClockTime> found;
            if (GST_CLOCK_TIME_IS_VALID(pts) && pts + 20 * GST_MSECOND >= from && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                const auto *samples = reinterpret_cast<const qint16 *>(map.data);
                const qsizetype count = qsizetype(map.size / 2);
                constexpr qsizetype kBlock = 240; // 5 ms
                for (qsizetype start = 0; start + kBlock <= count && !found; start += kBlock) {
                    const QList<qint16> block(samples + start, samples + start + kBlock);
                    if (vantrel::test::toneLevel(block, 48000, frequency) > 0.02)
                        found = pts + GstClockTime(start) * GST_SECOND / 48000;
                }
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
            if (found && *found >= from)
                return found;
        }
        return std::nullopt;
    }
};

// From a speaker's tone starting at the server to its sound at our output: the speaker is
// silenced, then sounds again; the iteration's time is the delay until the tone is heard.
void BM_RealCallLatency(benchmark::State &state)
{
    RealCallRig &rig = RealCallRig::get();
    if (!rig.error.isEmpty()) {
        state.SkipWithError(rig.error.toStdString().c_str());
        return;
    }
    const QString room = QStringLiteral("bench-latency");
    const Speakers speaking(rig, room, 1);
    const OurCall call(rig, room, 1, false);
    if (!call.error.isEmpty()) {
        state.SkipWithError(call.error.toStdString().c_str());
        return;
    }
    const MonitorRecording recording;
    if (!recording.sink) {
        state.SkipWithError("no recorder");
        return;
    }
    const auto silence = [&](bool silenced) {
        rig.conferenceControl("silence", {{"room", room.toStdString()}, {"identity", Speakers::identity(0)}, {"silenced", silenced}});
    };
    double shortest = 1e9;
    double longest = 0;
    for (auto _ : state) {
        silence(true);
        runFor(1500); // silent long enough for any playout to rest
        const GstClockTime from = recording.now();
        silence(false);
        std::optional<GstClockTime> heard;
        std::thread listening([&] { heard = recording.onset(300, from, 3000); });
        runUntil([&] { return heard.has_value(); }, 3500);
        listening.join();
        if (!heard) {
            state.SkipWithError("the tone was not heard");
            break;
        }
        const double seconds = double(*heard - from) / double(GST_SECOND);
        shortest = std::min(shortest, seconds);
        longest = std::max(longest, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["shortest_ms"] = shortest * 1000;
    state.counters["longest_ms"] = longest * 1000;
}

// The official node client receiving the same speakers; the iteration's time is its process CPU.
void BM_OfficialNodeClient(benchmark::State &state)
{
    const int speakers = int(state.range(0));
    RealCallRig &rig = RealCallRig::get();
    if (!rig.error.isEmpty()) {
        state.SkipWithError(rig.error.toStdString().c_str());
        return;
    }
    const QString room = QStringLiteral("bench-node-%1").arg(speakers);
    const Speakers speaking(rig, room, speakers);
    const VoiceRuntimeConnectRequest grant = rig.grantIn(room, false);
    QProcess listener;
    QByteArray said;
    QObject::connect(&listener, &QProcess::readyReadStandardOutput, &listener, [&] { said += listener.readAllStandardOutput(); });
    listener.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    listener.setWorkingDirectory(vantrel::test::sourcePath(QStringLiteral("tests/service")));
    listener.start(QStringLiteral("node"), {vantrel::test::sourcePath(QStringLiteral("tests/service/rtc_node_listener.mjs")), grant.url,
                                            grant.token, QString::number(speakers)});
    const auto stop = qScopeGuard([&] {
        listener.closeWriteChannel();
        if (!listener.waitForFinished(10000))
            listener.kill();
    });
    if (!listener.waitForStarted(10000) ||
        !runUntil([&] { return said.contains("RTC-NODE listening") || said.contains("RTC-NODE failed"); }, 60000) ||
        !said.contains("RTC-NODE listening")) {
        state.SkipWithError(("the node client did not listen: " + said).constData());
        return;
    }
    runFor(1000);
    const auto cpuSeconds = [pid = listener.processId()] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0.0;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.size() < 13 ? 0.0 : double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    };
    const auto framesRead = [&] {
        said.clear();
        listener.write("count\n");
        runUntil([&] { return said.contains("RTC-NODE frames"); }, 5000);
        const QByteArray line = said.mid(said.indexOf("RTC-NODE frames") + 16);
        return line.left(line.indexOf('\n')).toLongLong();
    };
    const qint64 framesBefore = framesRead();
    for (auto _ : state) {
        const double start = cpuSeconds();
        runFor(1000);
        state.SetIterationTime(cpuSeconds() - start);
    }
    // Frames of every speaker read per second: 48000 each when it consumes every one.
    state.counters["frames_per_s_per_speaker"] =
        speakers ? double(framesRead() - framesBefore) / double(state.iterations()) / speakers : 0;
    state.counters["remote_speakers"] = speakers;
}

// libopus, loaded as the media layer's decoder loads it, without GStreamer around it.
struct Opus {
    using Create = void *(*)(int, int, int *);
    using CreateEncoder = void *(*)(int, int, int, int *);
    using Decode = int (*)(void *, const unsigned char *, int, int16_t *, int, int);
    using Encode = int (*)(void *, const int16_t *, int, unsigned char *, int);
    using Destroy = void (*)(void *);
    void *library = dlopen("libopus.so.0", RTLD_NOW);
    Create createDecoder = library ? reinterpret_cast<Create>(dlsym(library, "opus_decoder_create")) : nullptr;
    Decode decode = library ? reinterpret_cast<Decode>(dlsym(library, "opus_decode")) : nullptr;
    Destroy destroyDecoder = library ? reinterpret_cast<Destroy>(dlsym(library, "opus_decoder_destroy")) : nullptr;
    CreateEncoder createEncoder = library ? reinterpret_cast<CreateEncoder>(dlsym(library, "opus_encoder_create")) : nullptr;
    Encode encode = library ? reinterpret_cast<Encode>(dlsym(library, "opus_encode")) : nullptr;
    Destroy destroyEncoder = library ? reinterpret_cast<Destroy>(dlsym(library, "opus_encoder_destroy")) : nullptr;

    [[nodiscard]] bool loaded() const { return createDecoder && decode && destroyDecoder && createEncoder && encode && destroyEncoder; }
};

void BM_DecodeOnly(benchmark::State &state)
{
    constexpr int kRate = 48000;
    constexpr int kFrame = kRate / 50;
    constexpr int kVoip = 2048; // OPUS_APPLICATION_VOIP
    const int speakers = int(state.range(0));
    static const Opus opus;
    if (!opus.loaded()) {
        state.SkipWithError("no libopus");
        return;
    }
    // One second of each speaker's tone, encoded as a sender's microphone is.
    int status = 0;
    void *encoder = opus.createEncoder(kRate, 1, kVoip, &status);
    std::vector<std::vector<std::vector<unsigned char>>> packets(static_cast<size_t>(speakers));
    std::vector<int16_t> pcm(kFrame);
    for (int s = 0; s < speakers; ++s) {
        for (int f = 0; f < 50; ++f) {
            for (int i = 0; i < kFrame; ++i)
                pcm[size_t(i)] = int16_t(0.3 * 32767 * std::sin(2 * std::numbers::pi * (300 + 70 * s) * (f * kFrame + i) / kRate));
            std::vector<unsigned char> packet(1500);
            packet.resize(size_t(std::max(0, opus.encode(encoder, pcm.data(), kFrame, packet.data(), int(packet.size())))));
            packets[size_t(s)].push_back(std::move(packet));
        }
    }
    opus.destroyEncoder(encoder);
    std::vector<void *> decoders;
    for (int s = 0; s < speakers; ++s)
        decoders.push_back(opus.createDecoder(kRate, 1, &status));
    std::vector<int16_t> out(static_cast<size_t>(kFrame));
    for (auto _ : state) {
        for (int f = 0; f < 50; ++f) {
            for (int s = 0; s < speakers; ++s) {
                const auto &packet = packets[size_t(s)][size_t(f)];
                benchmark::DoNotOptimize(opus.decode(decoders[size_t(s)], packet.data(), int(packet.size()), out.data(), kFrame, 0));
            }
        }
    }
    for (void *decoder : decoders)
        opus.destroyDecoder(decoder);
    state.counters["remote_speakers"] = speakers;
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
BENCHMARK(BM_RealCall)
    ->ArgsProduct({{0, 1, 4, 8}, {0, 1}})
    ->ArgNames({"speakers", "mic"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_OfficialNodeClient)->Arg(1)->Arg(4)->Arg(8)->ArgName("speakers")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_DecodeOnly)->Arg(1)->Arg(4)->Arg(8)->ArgName("speakers")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealCallLatency)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(BM_RealCallSoak)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);
BENCHMARK(BM_RealCall_GrantToConnected)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_RealCall_GrantToConnectedListeningOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks<QCoreApplication>(argc, argv);
}
