#pragma once

// Scripted media for the share runtime in virtual time: a capture without a device, and media
// peers that negotiate with each other through the runtimes' real signalling (an offer, an answer
// in the share's codec read from a fixture), report their transport, hand the viewer a stream of
// a track whose frames the test paints, and give the inbound progress the test sets. Each peer
// records what the runtime asked of it.

#include "base/async/listener_list.h"
#include "base/async/shared_future.h"
#include "core/screen_share_capture/capture_models.h"
#include "features/screen_sharing/runtime/screen_runtime_peer.h"
#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/video_frame.h"
#include "shared/json/json.h"

#include <QColor>
#include <QStringList>

#include <memory>
#include <vector>

namespace screen_test {

// A video track whose frames come from the test.
class PaintedTrack final : public webrtc::MediaStreamTrack {
public:
    explicit PaintedTrack(QString id) : _id(std::move(id)) {}

    [[nodiscard]] QString id() const override { return _id; }
    [[nodiscard]] webrtc::MediaKind kind() const override { return webrtc::MediaKind::video; }
    [[nodiscard]] QString label() const override { return _id; }
    [[nodiscard]] bool isRemote() const override { return true; }
    [[nodiscard]] bool enabled() const override { return _enabled; }
    void setEnabled(bool enabled) override { _enabled = enabled; }
    [[nodiscard]] webrtc::TrackState readyState() const override { return _state; }
    void stop() override { _state = webrtc::TrackState::ended; }
    [[nodiscard]] async::Subscription listenEnded(std::function<void()> listener) override
    {
        return _ended.add(std::move(listener));
    }
    [[nodiscard]] double audioLevel() const override { return 0; }
    [[nodiscard]] async::Subscription listenAudioLevel(std::function<void(double)>) override { return {}; }
    bool setVolume(double) override { return false; }
    [[nodiscard]] async::Subscription listenFrames(std::function<void(const webrtc::VideoFrame &)> listener) override
    {
        return _frames.add(std::move(listener));
    }
    [[nodiscard]] QSize frameSize() const override { return _size; }

    void paint(QColor colour, QSize size = QSize(64, 36));

private:
    QString _id;
    bool _enabled = true;
    webrtc::TrackState _state = webrtc::TrackState::live;
    QSize _size;
    async::ListenerList<> _ended{"painted-track-ended"};
    async::ListenerList<const webrtc::VideoFrame &> _frames{"painted-track-frames"};
};

// A capture whose stream holds one painted track.
class PaintedCapture final : public ScreenCaptureSessionPort {
public:
    PaintedCapture();
    [[nodiscard]] std::shared_ptr<webrtc::MediaStream> stream() const override { return _stream; }
    [[nodiscard]] std::shared_ptr<webrtc::MediaStreamTrack> videoTrack() const override { return _track; }
    [[nodiscard]] std::shared_ptr<webrtc::MediaStreamTrack> systemAudioTrack() const override { return nullptr; }
    [[nodiscard]] ScreenAudioIsolation audioIsolation() const override { return ScreenAudioIsolation::notRequested; }
    [[nodiscard]] async::Subscription listenEnded(std::function<void()>) override { return {}; }
    [[nodiscard]] bool hasEnded() const override { return false; }
    QCoro::Task<void> dispose() override
    {
        ++disposals;
        co_return;
    }

    int disposals = 0;

private:
    std::shared_ptr<PaintedTrack> _track;
    std::shared_ptr<webrtc::MediaStream> _stream;
};

class ScriptedPeers;

class ScriptedPeer final : public ScreenRuntimePeer, public std::enable_shared_from_this<ScriptedPeer> {
public:
    ScriptedPeer(ScreenPeerOpenRequest request, ScriptedPeers &peers);

    QCoro::Task<void> offer() override;
    QCoro::Task<void> signal(QString kind, Json payload) override;
    QCoro::Task<void> applyInboundIce(Json payload, InboundIceOwner owner, std::function<bool()> isCurrent = {}) override;
    [[nodiscard]] std::optional<InboundIceOwner> inboundIceOwner() const override;
    void invalidateInboundIceForOffer() override { ++_offerGeneration; }
    QCoro::Task<void> replaceKey(std::span<const std::uint8_t> key) override;
    QCoro::Task<void> setSourceBitrate(std::optional<std::int64_t> payloadLimit) override;
    QCoro::Task<void> close() override;
    QCoro::Task<ScreenVideoProgress> videoProgress() override;
    QCoro::Task<std::int64_t> decodedFrameCount() override;
    [[nodiscard]] bool ownsLiveVideoStream(const std::shared_ptr<webrtc::MediaStream> &stream) const override;
    QCoro::Task<ScreenPeerDiagnosticSnapshot> diagnosticSnapshot() override;
    [[nodiscard]] bool isClosed() const override { return _closed; }
    [[nodiscard]] ConnectionState connectionState() const override { return _state; }

    // The transport moves to `state`, as the runtime hears it.
    void report(ConnectionState state);
    // The viewer's receiver paints a frame (and counts it decoded, unless `decoded` is false), once
    // it has a stream.
    void paint(QColor colour, bool decoded = true);
    // Bytes arrive without a decoded frame.
    void receiveUndecoded();
    void rejectFrame();
    // Lets a held offer through.
    void releaseOffer()
    {
        if (holdOffer) {
            auto held = *holdOffer; // the peer forgets its own copy as it goes on
            held.resolve();
        }
    }

    [[nodiscard]] bool sends() const { return static_cast<bool>(_request.capture); }
    [[nodiscard]] const QString &keyHex() const { return _keyHex; }
    [[nodiscard]] const ScreenPeerOpenRequest &request() const { return _request; }

    int offers = 0;
    int rekeys = 0;
    std::vector<std::optional<std::int64_t>> bitrates;
    QStringList received;
    ScreenVideoProgress progress;
    // Holds the next remote offer until the test opens it.
    std::optional<async::SharedPromise<void>> holdOffer;
    bool failProgressRead = false;

private:
    ScreenPeerOpenRequest _request;
    ScriptedPeers &_peers;
    QString _keyHex;
    bool _closed = false;
    bool _answered = false;
    std::int64_t _offerGeneration = 0;
    ConnectionState _state = ConnectionState::fresh;
    std::shared_ptr<PaintedTrack> _track;
    std::shared_ptr<webrtc::MediaStream> _stream;
};

// The opener the runtimes take; every peer it opened, in order.
class ScriptedPeers final {
public:
    [[nodiscard]] ScreenPeerOpener opener();
    [[nodiscard]] std::vector<std::shared_ptr<ScriptedPeer>> open(bool sending) const;
    // The newest open peer of the role.
    [[nodiscard]] std::shared_ptr<ScriptedPeer> last(bool sending) const;

    std::vector<std::shared_ptr<ScriptedPeer>> all;
    // Holds the next opening until the test settles it.
    std::optional<async::SharedPromise<void>> holdOpen;
    // Every peer opened from now on holds its first remote offer (ScriptedPeer::holdOffer).
    bool holdOffers = false;
    QString answerSdp;
    QString offerSdp;
};

[[nodiscard]] QString screenFixture(const char *name);

} // namespace screen_test
