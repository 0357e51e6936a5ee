/*
 * Builds the tests' media from nothing and carries it through two connections in one process. A
 * source's own thread pushes raw samples into its track's feed at a steady pace until the source
 * is destroyed. Two relays hold each side's candidates back until the other side can take them,
 * while the offer and answer are exchanged step by step. What arrives is caught as track events,
 * then measured by a probe whose counters the tests poll. Listeners are attached before
 * negotiation starts, so nothing it announces is missed.
 */
#include "media_fixture.h"

#include "base/async/qt_scheduler.h"
#include "base/async/shared_future.h"
#include "platform/webrtc/gst/gst_media_engine.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "support/async_wait.h"

#include <gst/gst.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <numbers>

namespace webrtc::test {

std::unique_ptr<MediaEngine> makeEngine()
{
    // Null tells the test that GStreamer did not start; callers check for it before using the
    // engine.
    if (!gst::startGStreamer()) {
        return nullptr;
    }
    return std::make_unique<gst::GstMediaEngine>(std::make_shared<async::QtScheduler>());
}

std::unique_ptr<SyntheticSource> SyntheticSource::video(QColor colour, int width, int height, int fps)
{
    std::unique_ptr<SyntheticSource> source(new SyntheticSource);
    source->_poster = std::make_shared<gst::UiPoster>();
    source->_track = gst::GstTrack::create({.kind = MediaKind::video, .label = QStringLiteral("pattern")}, source->_poster);
    source->setColour(colour);
    // The thread starts last because it reads the track and the colour at once. Its raw pointer
    // stays valid since the destructor joins the thread before any member goes.
    source->_thread = std::thread([raw = source.get(), width, height, fps] { raw->runVideo(width, height, fps); });
    return source;
}

std::unique_ptr<SyntheticSource> SyntheticSource::tone(double frequency, double amplitude, bool remote)
{
    std::unique_ptr<SyntheticSource> source(new SyntheticSource);
    source->_poster = std::make_shared<gst::UiPoster>();
    source->_track =
        gst::GstTrack::create({.kind = MediaKind::audio, .label = QStringLiteral("tone"), .remote = remote}, source->_poster);
    source->_thread = std::thread([raw = source.get(), frequency, amplitude] { raw->runTone(frequency, amplitude); });
    return source;
}

SyntheticSource::~SyntheticSource()
{
    // Flag, join, then stop: once the join returns no push can reach the stopped track. The join
    // may take up to one frame or chunk period, as the flag is read once per loop.
    _stop.store(true);
    _thread.join();
    _track->stop();
}

void SyntheticSource::runVideo(int width, int height, int fps)
{
    // A framerate of 0/1 is GStreamer's way of saying variable rate; the pace comes from the
    // sleeps below.
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, width, "height",
                                        G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
    auto next = std::chrono::steady_clock::now();
    while (!_stop.load()) {
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, static_cast<gsize>(width) * height * 4, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        // Read once per frame, so a colour set from another thread shows from a following frame
        // and never splits one.
        const QRgb rgb = _rgb.load();
        auto *pixels = reinterpret_cast<uint32_t *>(map.data);
        // QRgb is 0xAARRGGBB, which a little-endian machine stores as B, G, R, A: the BGRx layout
        // named in the caps.
        std::fill(pixels, pixels + static_cast<size_t>(width) * height, static_cast<uint32_t>(rgb));
        gst_buffer_unmap(buffer, &map);
        // The sample takes its own references to buffer and caps, so the buffer is released here
        // while the caps serve every round and are released after the loop.
        GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
        gst_buffer_unref(buffer);
        _track->feed()->push(sample);
        gst_sample_unref(sample);
        // The deadline advances from the last deadline, not from now, so painting time does not
        // add up to drift. Whole milliseconds are used: 30 fps gives 33 ms.
        next += std::chrono::milliseconds(1000 / fps);
        std::this_thread::sleep_until(next);
    }
    gst_caps_unref(caps);
}

void SyntheticSource::runTone(double frequency, double amplitude)
{
    constexpr int kRate = 48000;
    constexpr int kChunk = 960; // 20 ms
    GstCaps *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, kRate, "channels",
                                        G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr);
    auto next = std::chrono::steady_clock::now();
    // Runs on across chunks to keep the sine's phase continuous: 440 Hz makes 8.8 cycles in 960
    // samples, so restarting each chunk would put a jump at every seam.
    uint64_t sampleIndex = 0;
    while (!_stop.load()) {
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, kChunk * 2, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        auto *samples = reinterpret_cast<int16_t *>(map.data);
        for (int i = 0; i < kChunk; ++i, ++sampleIndex) {
            // An amplitude of 0.5 peaks near 16383; one above 1 would not fit the 16-bit sample.
            samples[i] = static_cast<int16_t>(amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency * sampleIndex / kRate));
        }
        gst_buffer_unmap(buffer, &map);
        GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
        gst_buffer_unref(buffer);
        _track->feed()->push(sample);
        gst_sample_unref(sample);
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    gst_caps_unref(caps);
}

QColor centreColour(const VideoFrame &frame)
{
    const QImage &image = frame.image;
    long r = 0;
    long g = 0;
    long b = 0;
    long n = 0;
    // Samples every fourth pixel of the middle half, away from the borders. A 320x240 frame gives
    // rows 60 to 176 and columns 80 to 236, 30 by 40 or 1200 pixels.
    for (int y = image.height() / 4; y < image.height() * 3 / 4; y += 4) {
        for (int x = image.width() / 4; x < image.width() * 3 / 4; x += 4) {
            const QRgb pixel = image.pixel(x, y);
            r += qRed(pixel);
            g += qGreen(pixel);
            b += qBlue(pixel);
            ++n;
        }
    }
    // An empty image yields no samples, and so an invalid colour instead of a division by zero.
    return n ? QColor(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)) : QColor();
}

// The tolerance holds for each channel separately, leaving room for the shifts of lossy coding: at
// 40, (220, 30, 30) matches (190, 60, 10) but not (170, 30, 30).
bool near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

TrackProbe::TrackProbe(const std::shared_ptr<MediaStreamTrack> &track)
{
    // The handlers write through this, so a probe must stay at its address while subscribed.
    _frames = track->listenFrames([this](const VideoFrame &frame) {
        ++frames;
        colour = centreColour(frame);
        size = frame.image.size();
    });
    // The peak only rises, so it can prove that a tone was heard but not that it later stopped.
    _levels = track->listenAudioLevel([this](double level) { peakLevel = std::max(peakLevel, level); });
}

// Queues candidates for one connection, since a candidate cannot be applied before the remote
// description is set.
struct PeerPair::Relay {
    std::shared_ptr<PeerConnection> target;
    bool ready = false;
    std::deque<IceCandidate> waiting;

    void add(const IceCandidate &candidate)
    {
        async::spawn(target->addIceCandidate(candidate));
    }
    void offer(const IceCandidate &candidate)
    {
        if (ready) {
            add(candidate);
        } else {
            waiting.push_back(candidate);
        }
    }
    void open()
    {
        // Set before draining, so a candidate offered from now on goes straight to the target
        // instead of into the queue.
        ready = true;
        while (!waiting.empty()) {
            add(waiting.front());
            waiting.pop_front();
        }
    }
};

PeerPair::PeerPair(std::shared_ptr<PeerConnection> offering, std::shared_ptr<PeerConnection> answering)
    : offerer(std::move(offering)),
      answerer(std::move(answering)),
      _toAnswerer(std::make_shared<Relay>(Relay{answerer})),
      _toOfferer(std::make_shared<Relay>(Relay{offerer}))
{
    // The handlers share ownership of the relays and do not touch the pair itself.
    _offererCandidates = offerer->listenIceCandidate([relay = _toAnswerer](const IceCandidate &c) { relay->offer(c); });
    _answererCandidates = answerer->listenIceCandidate([relay = _toOfferer](const IceCandidate &c) { relay->offer(c); });
}

void PeerPair::negotiate()
{
    using vantrel::test::awaitResult;
    const SessionDescription offer = awaitResult(offerer->createOffer());
    awaitResult(offerer->setLocalDescription(offer));
    awaitResult(answerer->setRemoteDescription(offer));
    // The answerer now has its remote description, so the offerer's held candidates can go in; the
    // other direction has to wait for the answer below.
    _toAnswerer->open();
    const SessionDescription answer = awaitResult(answerer->createAnswer());

    awaitResult(answerer->setLocalDescription(answer));
    awaitResult(offerer->setRemoteDescription(answer));
    _toOfferer->open();
}

bool PeerPair::waitConnected(int timeoutMs)
{
    return vantrel::test::waitUntil(
        [&] {
            return offerer->connectionState() == PeerConnectionState::connected
                   && answerer->connectionState() == PeerConnectionState::connected;
        },
        timeoutMs);
}

TrackCatcher::TrackCatcher(PeerConnection &connection)
{
    _subscription = connection.listenTrack([this](const RtpTrackEvent &event) { events.push_back(event); });
}

// Returns null until a matching track event has come, so call it after negotiation.
std::shared_ptr<MediaStreamTrack> TrackCatcher::track(MediaKind kind) const
{
    for (const RtpTrackEvent &event : events) {
        if (event.track->kind() == kind) {
            return event.track;
        }
    }
    return nullptr;
}

VideoCall::VideoCall(MediaEngine &engine, QColor colour, const PeerConnectionConfiguration &configuration)
    : offerer(engine.createPeerConnection(configuration)),
      answerer(engine.createPeerConnection(configuration)),
      source(SyntheticSource::video(colour)),
      sender(offerer->addTrack(source->track(), {})),
      caught(*answerer),
      pair(offerer, answerer)
{
}

bool VideoCall::start()
{
    pair.negotiate();
    if (!pair.waitConnected() || !caught.track(MediaKind::video)) {
        return false;
    }
    // Made once the track exists, so its count starts here; more than 5 means at least six decoded
    // frames.
    sees = std::make_unique<TrackProbe>(caught.track(MediaKind::video));
    return vantrel::test::waitUntil([&] { return sees->frames > 5; }, 10000);
}

void VideoCall::close()
{
    vantrel::test::awaitResult(offerer->close());
    vantrel::test::awaitResult(answerer->close());
}

int framesWithin(const TrackProbe &probe, int ms)
{
    // A condition that is never true makes this a plain timed wait. It lets frames already on
    // their way land before counting, so a paused sender can be expected to give exactly 0.
    vantrel::test::waitUntil([] { return false; }, 300);
    const int before = probe.frames;
    vantrel::test::waitUntil([] { return false; }, ms);
    return probe.frames - before;
}

qint64 statsSum(const QList<RtcStatsReport> &reports, const QString &type, const QString &kind, const QString &field)
{
    // Keeps "no such report" apart from a true zero. The max lifts -1 to 0 before the first
    // addition: values 5 and 7 go -1, 5, 12.
    qint64 sum = -1;
    for (const RtcStatsReport &report : reports) {
        if (report.type == type && report.values.value(QStringLiteral("kind")).toString() == kind && report.values.contains(field)) {
            sum = std::max<qint64>(sum, 0) + report.values.value(field).toLongLong();
        }
    }
    return sum;
}

} // namespace webrtc::test
