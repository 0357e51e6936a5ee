#pragma once

#include "base/async/serial_queue.h"
#include "base/async/subscription.h"
#include "features/screen_sharing/domain/screen_diagnostic_event.h"
#include "features/screen_sharing/domain/screen_share_models.h"
#include "features/screen_sharing/domain/screen_video_codec.h"
#include "features/screen_sharing/domain/screen_video_progress.h"
#include "features/screen_sharing/runtime/screen_media_peer_stats.h"
#include "features/screen_sharing/runtime/screen_peer_ice.h"
#include "features/screen_sharing/runtime/screen_runtime_peer.h"
#include "platform/webrtc/media_types.h"
#include "shared/json/json_fwd.h"

#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace async {
class Scheduler;
}
namespace webrtc {
class MediaEngine;
class MediaStream;
class PeerConnection;
struct RtpTrackEvent;
struct SessionDescription;
enum class FrameCryptorState;
enum class IceConnectionState;
enum class PeerConnectionState;
} // namespace webrtc
class EncryptedScreenTrack;
class ScreenCaptureSessionPort;
class ScreenDtlsObserver;
class ScreenFrameEncryption;
class ScreenPeerCodecControl;
class ScreenPeerStreams;
class ScreenRtpCapabilitySource;

inline constexpr char kScreenSharePeerCleanupFailed[] = "SCREEN_SHARE_PEER_CLEANUP_FAILED";

// The WebRTC connection of one media edge of a screen share: the publisher opens one per viewer
// with the capture, a viewer one to receive. Every frame is encrypted with the share's media key
// (salted by share and publishing device); every local description is rewritten and every remote
// one checked by the share's codec rules. Remote offers, answers and held-back ICE are applied one
// at a time in arrival order; ICE that comes before the remote description waits (at most 64).
// Closing runs in a fixed order once.
//
//   auto peer = co_await ScreenMediaPeer::open(platform, config.iceServers, key.bytes(), onCleanup,
//                                              publisherDeviceId, shareId, sendSignal, codec, {.capture = capture});
//   co_await peer->offer();                 // the publisher; its viewer answers by itself
//   co_await peer->signal(kind, payload);   // what the other side sent
class ScreenMediaPeer final : public ScreenRuntimePeer, public std::enable_shared_from_this<ScreenMediaPeer> {
public:
    using ConnectionState = webrtc::PeerConnectionState;
    // Sends "offer", "answer" or "ice" to the other side.
    using SendSignal = std::function<QCoro::Task<void>(QString kind, Json payload)>;
    // Told kScreenSharePeerCleanupFailed when a clean-up step failed.
    using CleanupFailure = std::function<void(const QString &code)>;

    struct Platform {
        std::shared_ptr<webrtc::MediaEngine> engine;
        std::shared_ptr<async::Scheduler> scheduler;
    };
    struct Options {
        // The sending side's capture; the peer sends its video track and, when there is one, its sound.
        std::shared_ptr<ScreenCaptureSessionPort> capture;
        std::function<void(const ScreenDiagnosticEvent &)> onDiagnostic;
        // A received video frame could not be decrypted (or had no key).
        std::function<void()> onFrameRejected;
        std::function<void(ScreenMediaPeer &)> onOwnedIceConnected;
        std::function<void(ScreenMediaPeer &, ConnectionState)> onOwnedState;
        std::function<void(ConnectionState)> onState;
        // The remote stream is ready to be shown.
        std::function<void(const std::shared_ptr<webrtc::MediaStream> &)> onStream;
    };
    using InboundIceOwner = ScreenRuntimePeer::InboundIceOwner;

    // The key's bytes are read before the first wait; the caller keeps them. Fails with the first
    // failure; whatever was made is released first (kScreenSharePeerCleanupFailed when that failed).
    static QCoro::Task<std::shared_ptr<ScreenMediaPeer>> open(Platform platform, QList<ScreenIceServer> iceServers,
                                                               std::span<const std::uint8_t> mediaKey,
                                                               CleanupFailure cleanupFailure, QString sourceDeviceId,
                                                               QString shareId, SendSignal sendSignal,
                                                               ScreenVideoCodec videoCodec, Options options = {});
    struct Parts;
    explicit ScreenMediaPeer(Parts parts);
    ~ScreenMediaPeer() override;

    // Creates, rewrites and sends one local offer.
    QCoro::Task<void> offer() override;
    // Applies a remote "offer", "answer" or "ice"; a failure reaches only this call.
    QCoro::Task<void> signal(QString kind, Json payload) override;
    // Applies remote ICE outside the signal chain for `owner`, stopping at the first entry after the
    // owner or `isCurrent` changed.
    QCoro::Task<void> applyInboundIce(Json payload, InboundIceOwner owner, std::function<bool()> isCurrent = {}) override;
    [[nodiscard]] std::optional<InboundIceOwner> inboundIceOwner() const override;
    void invalidateInboundIceForOffer() override;
    QCoro::Task<void> replaceKey(std::span<const std::uint8_t> key) override;
    // Limits every sender by the payload budget (none: the full budget).
    QCoro::Task<void> setSourceBitrate(std::optional<std::int64_t> payloadLimit) override;
    // Once; later calls get the same completion.
    QCoro::Task<void> close() override;

    // The inbound video totals; the zero progress unless open and answered.
    QCoro::Task<ScreenVideoProgress> videoProgress() override;
    QCoro::Task<std::int64_t> decodedFrameCount() override;
    // Whether the stream is this peer's remote stream with an enabled video track that has not ended.
    [[nodiscard]] bool ownsLiveVideoStream(const std::shared_ptr<webrtc::MediaStream> &stream) const override;
    // One statistics read summarised; empty once closed.
    QCoro::Task<ScreenPeerDiagnosticSnapshot> diagnosticSnapshot() override;

    [[nodiscard]] bool isClosed() const override { return _closed; }
    [[nodiscard]] ConnectionState connectionState() const override;
    [[nodiscard]] bool sends() const { return _sends; }
    [[nodiscard]] ScreenVideoCodec videoCodec() const { return _codec; }
    [[nodiscard]] int pendingRemoteIce() const { return static_cast<int>(_pendingIce.size()); }
    [[nodiscard]] const std::shared_ptr<webrtc::PeerConnection> &connection() const { return _connection; }

private:
    static QCoro::Task<std::shared_ptr<ScreenMediaPeer>> openWith(std::shared_ptr<ScreenMediaPeer> peer);
    void attachStackCallbacks();
    QCoro::Task<void> sendCapture();
    void watchCryptor(const std::shared_ptr<EncryptedScreenTrack> &track, bool receivingVideo);
    void onCryptorState(webrtc::FrameCryptorState state, bool receivingVideo);
    void onLocalCandidate(const webrtc::IceCandidate &candidate);
    void onConnectionState(ConnectionState state);
    void onIceConnectionState(webrtc::IceConnectionState state);
    void onTrack(const webrtc::RtpTrackEvent &event);
    QCoro::Task<void> acceptTrack(std::shared_ptr<webrtc::RtpTrackEvent> event);
    void notifyState(ConnectionState state);
    void observe(ScreenDiagnosticStage stage, ScreenDiagnosticDetails details = {});

    QCoro::Task<webrtc::SessionDescription> setLocalDescription(webrtc::SessionDescription description);
    QCoro::Task<void> applySignal(QString kind, Json payload, std::int64_t generation);
    QCoro::Task<bool> answerOffer(QString offer, std::int64_t generation);
    QCoro::Task<void> applyQueuedIce(Json payload);
    QCoro::Task<void> drainPendingIce();
    QCoro::Task<void> runOwnedIce(QList<Json> entries, InboundIceOwner owner, std::function<bool()> isCurrent);
    QCoro::Task<void> addRemoteCandidates(QList<webrtc::IceCandidate> candidates);
    void attachReceivers();
    void updateVideoCodec(const QString &sdp);
    QCoro::Task<void> finishClose();
    void reportCleanupFailure();

    std::shared_ptr<webrtc::PeerConnection> _connection;
    ScreenVideoCodec _codec;
    bool _sends = false;
    std::optional<async::SharedFuture<bool>> _level42;
    std::shared_ptr<ScreenFrameEncryption> _encryption;
    SendSignal _sendSignal;
    Options _options;
    CleanupFailure _cleanupFailure;
    std::shared_ptr<async::Scheduler> _scheduler;
    std::shared_ptr<webrtc::MediaEngine> _engine;
    std::shared_ptr<ScreenPeerCodecControl> _codecControl;
    std::unique_ptr<ScreenDtlsObserver> _dtls;
    QList<webrtc::IceCandidate> _pendingIce;
    std::shared_ptr<ScreenPeerStreams> _streams;
    QSet<QString> _seenVideoTracks;
    QSet<QString> _endedVideoTracks;
    QSet<QString> _encryptedReceivers;
    std::vector<async::Subscription> _trackEndWatches;
    std::vector<async::Subscription> _cryptorWatches;
    QList<std::shared_ptr<EncryptedScreenTrack>> _encryptedVideoTracks;
    bool _remoteDescriptionApplied = false;
    bool _closed = false;
    bool _answered = false;
    async::SerialQueue _signalChain;
    async::SerialQueue _ownedIceChain;
    int _ownedIceInFlight = 0;
    std::int64_t _offerGeneration = 0;
    bool _iceOwnerOpen = false;
    ScreenCandidateCounts _localCandidates;
    ScreenCandidateCounts _remoteCandidates;
    std::vector<async::Subscription> _stackCallbacks;
    std::optional<async::SharedFuture<void>> _closeOperation;
};
