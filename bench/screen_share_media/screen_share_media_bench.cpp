// One 1280 × 720 screen at 30 frames a second sent to one and to four viewers over loopback,
// against references in the same run:
//   fanout/<codec>/screen_peers/<n>  a publisher's media peer per viewer, every frame
//                                    encrypted with the share's key, decrypted by the
//                                    viewer's media peer
//   fanout/<codec>/layer_plain/<n>   the media layer's own connections, the same track
//                                    added to n of them, no frame encryption
//   encodeDecodeFloor/<codec>/<n>    the floor of both: the same picture through one encoder
//                                    of the same settings and n decoders, one pipeline
//                                    as gst-launch-1.0 runs it, in this process (nothing
//                                    sent)
// Each iteration is one second of the running fan-out. `cpu_ms_per_s` is the CPU time of the whole
// process (every thread: capture, encoders, network, decoders) in that second; `latency_ms` is the
// mean time from a colour change painted into the source to the first decoded frame of that
// colour at each viewer, `latency_max_ms` the slowest viewer's.

#include "../support/run_benchmarks.h"
#include "media_fixture.h"
#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/peer_connection.h"
#include "platform/webrtc/rtp.h"
#include "screen_media_fixture.h"
#include "support/async_wait.h"

#include <QApplication>
#include <QElapsedTimer>

#include <gst/gst.h>
#include <sys/resource.h>

#include <algorithm>
#include <optional>

namespace {

using namespace webrtc;
using vantrel::test::waitUntil;

const QColor kColours[2] = {QColor(220, 30, 30), QColor(30, 60, 220)};

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// When a viewer first decoded a frame of the colour it waits for.
class ColourWatch final {
public:
    explicit ColourWatch(const std::shared_ptr<MediaStreamTrack> &track)
    {
        _frames = track->listenFrames([this](const VideoFrame &frame) {
            const QImage &image = frame.image;
            if (!_seenAt && !image.isNull() && test::near(QColor(image.pixel(image.width() / 2, image.height() / 2)), _awaited)) {
                _seenAt = _clock->elapsed();
            }
        });
    }
    void await(QColor colour, const QElapsedTimer &clock)
    {
        _awaited = colour;
        _clock = &clock;
        _seenAt.reset();
    }
    [[nodiscard]] const std::optional<qint64> &seenAt() const { return _seenAt; }

private:
    QColor _awaited = kColours[0];
    const QElapsedTimer *_clock = nullptr;
    std::optional<qint64> _seenAt = 0;
    async::Subscription _frames;
};

// The links, either kind, and the viewers' video tracks.
struct Fanout {
    std::vector<std::unique_ptr<screen_test::Edge>> edges;
    std::vector<std::unique_ptr<test::PeerPair>> pairs;
    std::vector<std::unique_ptr<test::TrackCatcher>> catchers;
    std::vector<std::shared_ptr<MediaStreamTrack>> viewerTracks;
};

void preferCodec(MediaEngine &engine, PeerConnection &connection, const QString &mime)
{
    QList<RtpCodecCapability> preferred;
    for (const auto &codec : engine.senderCapabilities(MediaKind::video).codecs) {
        if (codec.mimeType == mime) {
            preferred.append(codec);
        }
    }
    for (const auto &transceiver : connection.transceivers()) {
        transceiver->setCodecPreferences(preferred);
    }
}

bool buildFanout(Fanout &fanout, const std::shared_ptr<MediaEngine> &engine, const std::shared_ptr<MediaStreamTrack> &screen,
                 ScreenVideoCodec codec, bool screenPeers, int viewers)
{
    if (screenPeers) {
        const auto capture = std::make_shared<screen_test::SyntheticCapture>(screen);
        for (int i = 0; i < viewers; ++i) {
            auto edge = std::make_unique<screen_test::Edge>(screen_test::Edge::Setup{.publisherEngine = engine, .codec = codec, .capture = capture});
            edge->open();
            edge->negotiate();
            if (!edge->waitConnected() || !waitUntil([&] { return edge->stream != nullptr; })) {
                return false;
            }
            fanout.viewerTracks.push_back(edge->stream->tracksOf(MediaKind::video).first());
            fanout.edges.push_back(std::move(edge));
        }
        return true;
    }
    const auto stream = std::make_shared<MediaStream>(QStringLiteral("screen"));
    for (int i = 0; i < viewers; ++i) {
        const auto sender = engine->createPeerConnection({});
        const auto receiver = engine->createPeerConnection({});
        (void)sender->addTrack(screen, {stream});
        preferCodec(*engine, *sender, codec == ScreenVideoCodec::h264 ? QStringLiteral("video/H264") : QStringLiteral("video/VP8"));
        auto catcher = std::make_unique<test::TrackCatcher>(*receiver);
        auto pair = std::make_unique<test::PeerPair>(sender, receiver);
        pair->negotiate();
        if (!pair->waitConnected() || !catcher->track(MediaKind::video)) {
            return false;
        }
        fanout.viewerTracks.push_back(catcher->track(MediaKind::video));
        fanout.catchers.push_back(std::move(catcher));
        fanout.pairs.push_back(std::move(pair));
    }
    return true;
}

void fanout(benchmark::State &state, ScreenVideoCodec codec, bool screenPeers)
{
    const std::shared_ptr<MediaEngine> engine = test::makeEngine();
    const auto source = test::SyntheticSource::video(kColours[0], 1280, 720, 30);
    Fanout links;
    if (!engine || !buildFanout(links, engine, source->track(), codec, screenPeers, static_cast<int>(state.range(0)))) {
        state.SkipWithError("the fan-out did not connect");
        return;
    }
    std::vector<std::unique_ptr<ColourWatch>> watches;
    for (const auto &track : links.viewerTracks) {
        watches.push_back(std::make_unique<ColourWatch>(track));
    }
    // Every viewer shows the first colour, and the encoders have settled.
    QElapsedTimer clock;
    clock.start();
    for (const auto &watch : watches) {
        watch->await(kColours[0], clock);
    }
    if (!waitUntil([&] { return std::all_of(watches.begin(), watches.end(), [](const auto &w) { return w->seenAt().has_value(); }); }, 15000)) {
        state.SkipWithError("a viewer never decoded the screen");
        return;
    }
    waitUntil([] { return false; }, 2000);

    double cpuMs = 0;
    double latencySum = 0;
    double latencyMax = 0;
    int latencies = 0;
    int round = 0;
    for (auto _ : state) {
        const QColor colour = kColours[++round % 2];
        const double cpuBefore = processCpuMs();
        clock.restart();
        for (const auto &watch : watches) {
            watch->await(colour, clock);
        }
        source->setColour(colour);
        waitUntil([&] { return std::all_of(watches.begin(), watches.end(), [](const auto &w) { return w->seenAt().has_value(); }); }, 1000);
        waitUntil([&] { return clock.elapsed() >= 1000; }, 1000);
        cpuMs += processCpuMs() - cpuBefore;
        for (const auto &watch : watches) {
            const double latency = watch->seenAt() ? static_cast<double>(*watch->seenAt()) : 1000.0;
            latencySum += latency;
            latencyMax = std::max(latencyMax, latency);
            ++latencies;
        }
    }
    state.counters["cpu_ms_per_s"] = benchmark::Counter(cpuMs / static_cast<double>(state.iterations()));
    state.counters["latency_ms"] = benchmark::Counter(latencies ? latencySum / latencies : 0);
    state.counters["latency_max_ms"] = benchmark::Counter(latencyMax);
}

// The floor: the source's picture (a still colour, as the synthetic source paints it) through
// one encoder of the engine's settings and a decoder per viewer, converted as the viewers' are.
void encodeDecodeFloor(benchmark::State &state, ScreenVideoCodec codec)
{
    const int viewers = static_cast<int>(state.range(0));
    QString description = QStringLiteral("videotestsrc is-live=true pattern=solid-color foreground-color=0xffdc1e1e ! "
                                         "video/x-raw,format=BGRx,width=1280,height=720,framerate=30/1 ! videoconvert ! ");
    description += codec == ScreenVideoCodec::h264
                       ? QStringLiteral("x264enc tune=zerolatency speed-preset=veryfast bitrate=2500 key-int-max=300 ! "
                                        "video/x-h264,profile=constrained-baseline ! tee name=t ")
                       : QStringLiteral("vp8enc deadline=1 cpu-used=8 end-usage=cbr lag-in-frames=0 threads=1 "
                                        "target-bitrate=2500000 keyframe-max-dist=300 ! tee name=t ");
    for (int i = 0; i < viewers; ++i) {
        description += codec == ScreenVideoCodec::h264 ? QStringLiteral("t. ! queue ! avdec_h264 ! ") : QStringLiteral("t. ! queue ! vp8dec ! ");
        description += QStringLiteral("videoconvert ! video/x-raw,format=BGRx ! fakesink sync=false ");
    }
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline || error) {
        g_clear_error(&error);
        state.SkipWithError("the floor pipeline does not build");
        return;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    waitUntil([] { return false; }, 2000);
    double cpuMs = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuMs();
        QElapsedTimer clock;
        clock.start();
        waitUntil([&] { return clock.elapsed() >= 1000; }, 1000);
        cpuMs += processCpuMs() - cpuBefore;
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    state.counters["cpu_ms_per_s"] = benchmark::Counter(cpuMs / static_cast<double>(state.iterations()));
}

BENCHMARK_CAPTURE(fanout, VP8/screen_peers, ScreenVideoCodec::vp8, true)->Arg(1)->Arg(4)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fanout, VP8/layer_plain, ScreenVideoCodec::vp8, false)->Arg(1)->Arg(4)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(encodeDecodeFloor, VP8, ScreenVideoCodec::vp8)->Arg(1)->Arg(4)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fanout, H264/screen_peers, ScreenVideoCodec::h264, true)->Arg(1)->Arg(4)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fanout, H264/layer_plain, ScreenVideoCodec::h264, false)->Arg(1)->Arg(4)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(encodeDecodeFloor, H264, ScreenVideoCodec::h264)->Arg(1)->Arg(4)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks<QApplication>(argc, argv);
}
