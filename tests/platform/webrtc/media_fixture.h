#pragma once

// What the media engine's tests share: an engine on the real event loop, sources that paint a
// known colour or play a known tone into a track, and two connections negotiated with each other
// over loopback, their candidates relayed as a signalling channel would.

#include "base/async/subscription.h"
#include "platform/webrtc/gst/gst_track.h"
#include "platform/webrtc/media_engine.h"
#include "platform/webrtc/video_frame.h"

#include <QColor>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace webrtc::test {

[[nodiscard]] std::unique_ptr<MediaEngine> makeEngine();

// A track fed from a thread of its own: frames of one colour (changeable while it runs) or a sine.
class SyntheticSource final {
public:
    static std::unique_ptr<SyntheticSource> video(QColor colour, int width = 320, int height = 240, int fps = 30);
    // `remote`: the track stands for what a remote sender sends (it takes a listening volume).
    static std::unique_ptr<SyntheticSource> tone(double frequency = 440, double amplitude = 0.5, bool remote = false);
    ~SyntheticSource();

    [[nodiscard]] const std::shared_ptr<gst::GstTrack> &track() const { return _track; }
    void setColour(QColor colour) { _rgb.store(colour.rgb()); }

private:
    SyntheticSource() = default;
    void runVideo(int width, int height, int fps);
    void runTone(double frequency, double amplitude);

    std::shared_ptr<gst::UiPoster> _poster;
    std::shared_ptr<gst::GstTrack> _track;
    std::atomic<QRgb> _rgb{0};
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// The mean colour of the middle of a frame.
[[nodiscard]] QColor centreColour(const VideoFrame &frame);
[[nodiscard]] bool near(QColor a, QColor b, int tolerance = 40);

// Watches a remote track: frames seen, the last frame's centre colour, the highest audio level.
class TrackProbe final {
public:
    explicit TrackProbe(const std::shared_ptr<MediaStreamTrack> &track);
    int frames = 0;
    QColor colour;
    QSize size;
    double peakLevel = 0;

private:
    async::Subscription _frames;
    async::Subscription _levels;
};

// Relays each side's candidates to the other once the other has its remote description.
class PeerPair final {
public:
    PeerPair(std::shared_ptr<PeerConnection> offerer, std::shared_ptr<PeerConnection> answerer);
    // Offer, answer and the candidates; throws what a step throws.
    void negotiate();
    [[nodiscard]] bool waitConnected(int timeoutMs = 15000);

    std::shared_ptr<PeerConnection> offerer;
    std::shared_ptr<PeerConnection> answerer;

private:
    struct Relay;
    std::shared_ptr<Relay> _toAnswerer;
    std::shared_ptr<Relay> _toOfferer;
    async::Subscription _offererCandidates;
    async::Subscription _answererCandidates;
};

// The first track event's track of that kind on the connection.
class TrackCatcher final {
public:
    explicit TrackCatcher(PeerConnection &connection);
    [[nodiscard]] std::shared_ptr<MediaStreamTrack> track(MediaKind kind) const;
    std::vector<RtpTrackEvent> events;

private:
    async::Subscription _subscription;
};

// One connection of the engine sending a painted track to another over loopback.
struct VideoCall {
    VideoCall(MediaEngine &engine, QColor colour, const PeerConnectionConfiguration &configuration = {});
    // Negotiates and waits until both are connected and the receiver decoded a few frames.
    [[nodiscard]] bool start();
    void close();

    std::shared_ptr<PeerConnection> offerer;
    std::shared_ptr<PeerConnection> answerer;
    std::unique_ptr<SyntheticSource> source;
    std::shared_ptr<RtpSender> sender;
    TrackCatcher caught;
    PeerPair pair;
    std::unique_ptr<TrackProbe> sees;
};

// The frames the probe sees in the next `ms`, after the pipeline settled for a moment.
[[nodiscard]] int framesWithin(const TrackProbe &probe, int ms);

// The sum of one value over the reports of a type and kind (-1 when no report has it).
[[nodiscard]] qint64 statsSum(const QList<RtcStatsReport> &reports, const QString &type, const QString &kind, const QString &field);

} // namespace webrtc::test
