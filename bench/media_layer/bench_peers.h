#pragma once

// What the media layer's benchmark shares between its rounds: a line-JSON channel between the
// sending process and the process of its receivers, a relay of candidates that holds them until
// the other side has its description, and taps on a track's decoded media that note when a
// colour or a sound first arrives (on the streaming thread, so that the UI thread's hop does
// not count).

#include "platform/webrtc/gst/gst_track.h"
#include "platform/webrtc/peer_connection.h"

#include <QColor>
#include <QJsonObject>
#include <QTcpSocket>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace bench_media {

using Clock = std::chrono::steady_clock;

[[nodiscard]] double msBetween(Clock::time_point from, Clock::time_point to);

// One JSON object per line over a TCP socket; candidates go to their connection's relay, the
// rest waits in order for next().
class LineChannel final {
public:
    explicit LineChannel(QTcpSocket *socket);
    void send(const QJsonObject &message);
    // The next message other than a candidate; an empty object after `timeoutMs` or a close.
    QJsonObject next(int timeoutMs = 20000);
    void onCandidate(std::function<void(int index, const webrtc::IceCandidate &)> handler) { _candidate = std::move(handler); }
    [[nodiscard]] bool open() const;

private:
    void read();
    QTcpSocket *_socket;
    std::deque<QJsonObject> _inbox;
    std::function<void(int, const webrtc::IceCandidate &)> _candidate;
};

[[nodiscard]] QJsonObject candidateMessage(int index, const webrtc::IceCandidate &candidate);

// Remote candidates for one connection, held until its remote description is set.
class CandidateRelay final {
public:
    explicit CandidateRelay(std::shared_ptr<webrtc::PeerConnection> target) : _target(std::move(target)) {}
    void offer(const webrtc::IceCandidate &candidate);
    void open();

private:
    std::shared_ptr<webrtc::PeerConnection> _target;
    std::deque<webrtc::IceCandidate> _waiting;
    bool _open = false;
};

// Local candidates of one connection, sent once its description has gone out.
class CandidateOutbox final {
public:
    CandidateOutbox(LineChannel &channel, int index, webrtc::PeerConnection &connection);
    void release();

private:
    LineChannel &_channel;
    int _index;
    std::vector<webrtc::IceCandidate> _held;
    bool _released = false;
    async::Subscription _subscription;
};

// Notes the first decoded video frame whose centre is near `target` once armed.
class ColourTap final : public webrtc::gst::MediaSink {
public:
    void arm(QColor target);
    [[nodiscard]] std::optional<Clock::time_point> seen() const;
    void push(GstSample *sample) override;

private:
    std::atomic<QRgb> _target{0};
    std::atomic<bool> _armed{false};
    std::atomic<Clock::rep> _seenAt{0};
};

// Notes the first decoded audio sample above a quarter of full scale once armed.
class SoundTap final : public webrtc::gst::MediaSink {
public:
    void arm();
    [[nodiscard]] std::optional<Clock::time_point> seen() const;
    void push(GstSample *sample) override;

private:
    std::atomic<bool> _armed{false};
    std::atomic<Clock::rep> _seenAt{0};
};

// Median, lowest and highest of a set of figures.
struct Spread {
    double median = -1;
    double low = -1;
    double high = -1;
};
[[nodiscard]] Spread spreadOf(std::vector<double> values);

} // namespace bench_media
