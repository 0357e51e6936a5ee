#pragma once

#include "base/async/scheduler.h"
#include "base/async/serial_queue.h"
#include "base/async/shared_future.h"
#include "base/async/subscription.h"
#include "core/screen_sharing/key_envelope.h"
#include "features/screen_sharing/domain/screen_route_models.h"
#include "features/screen_sharing/domain/screen_share_models.h"
#include "features/screen_sharing/domain/screen_video_progress.h"
#include "features/screen_sharing/runtime/native/screen_native_signal.h"
#include "features/screen_sharing/runtime/screen_runtime_peer.h"
#include "platform/webrtc/media_types.h"
#include "shared/json/json.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace webrtc {
class MediaStream;
}
class ScreenAgentLease;
class ScreenNativeHost;
class ScreenNativeSessionLease;

// One watch attempt of the session runtime joined to the screen-share agent: the viewer role
// attached to the share's hosted session (at once when another role hosts it, else with the
// publisher's first offer), the viewer's route applied, the input peer of its last edge opened in
// the agent and negotiated with the publisher, and, once the input carries video (and sound when
// the share has it), a local loopback receiver in the client that the agent's output streams into.
// It answers only through the callbacks it was given. UI thread only.
class ScreenNativeReceiverBridge final : public std::enable_shared_from_this<ScreenNativeReceiverBridge> {
public:
    struct Callbacks {
        std::function<void(const QString &code)> onFailure;
        std::function<void()> onFrameRejected;
        std::function<void(std::int64_t routeEpoch)> onInputConnected;
        std::function<void(std::int64_t routeEpoch)> onNetworkProgress;
        // An "answer" or "ice" to the publisher; completes once handed to signalling.
        std::function<QCoro::Task<void>(QString kind, Json payload)> sendSignal;
        // The viewer's media path: this bridge tells only failed and disconnected.
        std::function<void(webrtc::PeerConnectionState state)> onState;
        std::function<void(const std::shared_ptr<webrtc::MediaStream> &stream)> onStream;
    };
    // The input peer a route and key epoch owns.
    struct InputOwner {
        std::int64_t generation = 0;
        QString inputPeerId;
        QString inputEdgeId;
        QString watchSessionId;
        std::int64_t routeEpoch = 0;
        std::int64_t keyEpoch = 0;
        friend bool operator==(const InputOwner &, const InputOwner &) = default;
    };
    // Whose publisher candidates may still be sent: the input peer under one offer.
    struct InboundIceOwner {
        std::int64_t generation = 0;
        QString inputPeerId;
        QString watchSessionId;
        std::int64_t routeEpoch = 0;
        std::int64_t keyEpoch = 0;
        std::int64_t offerCounter = 0;
        friend bool operator==(const InboundIceOwner &, const InboundIceOwner &) = default;
    };

    [[nodiscard]] static std::shared_ptr<ScreenNativeReceiverBridge> create(
        std::shared_ptr<ScreenAgentLease> agentLease, ScreenParticipantBinding binding, ScreenShareConfig config,
        std::shared_ptr<ScreenNativeHost> host, Callbacks callbacks, QString publisherDeviceId, ScreenShare share,
        ScreenPeerOpener openPeer);
    ScreenNativeReceiverBridge(const ScreenNativeReceiverBridge &) = delete;
    ScreenNativeReceiverBridge &operator=(const ScreenNativeReceiverBridge &) = delete;

    QCoro::Task<void> start(ScreenRouteAssignment assignment, ScreenMediaKey key, std::int64_t keyEpoch,
                            QDateTime leaseExpiresAt);
    // SCREEN_SHARE_SESSION_SUPERSEDED for another codec than the share's.
    QCoro::Task<void> applyRoute(ScreenRouteAssignment assignment);
    // The publisher's "offer" or "ice" of the current route.
    QCoro::Task<void> signal(ScreenNativeSignal signal);
    // A batch of the publisher's candidates, sent in order while `owner` stays current; its result
    // carries the batch's failure ("Invalid native screen ICE.", "Expected screen-sharing
    // object.", "Native screen ICE queue full.", or the agent's).
    QCoro::Task<void> applyInboundIce(Json payload, InboundIceOwner owner, std::function<bool()> isCurrent = {});
    [[nodiscard]] std::optional<InboundIceOwner> inboundIceOwner() const;
    void invalidateInboundIceForOffer();
    QCoro::Task<void> renew(QDateTime leaseExpiresAt);
    QCoro::Task<void> replaceKey(ScreenMediaKey key, std::int64_t keyEpoch);
    // Once: every release step runs, the viewer role's release bounded to 2 s; the first failure is
    // thrown at the end.
    QCoro::Task<void> close();

    QCoro::Task<ScreenVideoProgress> videoProgress();
    QCoro::Task<std::int64_t> decodedFrameCount();
    [[nodiscard]] bool ownsLiveVideoStream(const std::shared_ptr<webrtc::MediaStream> &stream) const;
    [[nodiscard]] bool hasCurrentVideoAuthentication() const { return false; }
    [[nodiscard]] bool isClosed() const { return _closed; }
    [[nodiscard]] std::int64_t generation() const { return _generation; }
    [[nodiscard]] std::int64_t keyEpoch() const { return _keyEpoch; }
    [[nodiscard]] const std::optional<QString> &inputPeerId() const { return _inputPeerId; }
    [[nodiscard]] int pendingInboundCandidates() const { return _pendingInbound; }

    [[nodiscard]] Json _scope() const;
    [[nodiscard]] QString _localPeer() const;
    [[nodiscard]] Json _inputScope() const;

    static constexpr std::size_t maxBatchCandidates = 8;
    static constexpr std::size_t maxQueuedCandidates = 64;
    static constexpr async::Millis sessionReleaseTimeout{2000};

private:
    ScreenNativeReceiverBridge(std::shared_ptr<ScreenAgentLease> agentLease, ScreenParticipantBinding binding,
                               ScreenShareConfig config, std::shared_ptr<ScreenNativeHost> host, Callbacks callbacks,
                               QString publisherDeviceId, ScreenShare share, ScreenPeerOpener openPeer);

    QCoro::Task<void> _openSession(bool audio);
    [[nodiscard]] std::optional<InputOwner> _inputOwner() const;
    [[nodiscard]] bool _ownsInput(const InputOwner &owner) const;
    [[nodiscard]] bool _inputEnded(std::int64_t generation, const std::optional<QString> &peerId) const;
    [[nodiscard]] QDateTime now() const;

    // Agent events and the local receiver.
    void _subscriptionEvent(const Json &event);
    QCoro::Task<void> _event(Json event);
    void _observeInputIceProgress(const Json &event);
    QCoro::Task<bool> _negotiatedInputReady(std::int64_t generation, std::shared_ptr<ScreenNativeSessionLease> lease);
    QCoro::Task<void> _openLocal(InputOwner owner);
    QCoro::Task<void> _localSignal(QString kind, Json payload);

    std::shared_ptr<ScreenAgentLease> _agentLease;
    std::shared_ptr<ScreenNativeHost> _host;
    ScreenShare _share;
    ScreenParticipantBinding _binding;
    ScreenShareConfig _config;
    QString _publisherDeviceId;
    Callbacks _callbacks;
    ScreenPeerOpener _openPeer;

    std::int64_t _generation = 1;
    std::int64_t _keyEpoch = 1;
    std::shared_ptr<ScreenNativeSessionLease> _sessionLease;
    bool _sessionOpen = false;
    bool _audioEnabled = false;
    std::optional<QDateTime> _leaseExpiry;
    bool _closed = false;

    std::optional<ScreenRouteAssignment> _route;
    std::uint64_t _routeRevision = 0; // a new assignment object
    std::optional<QString> _inputEdgeId;
    std::optional<QString> _inputPeerId;
    QSet<QString> _inputKinds;
    std::optional<std::pair<std::int64_t, QString>> _endedInput;
    std::optional<InputOwner> _lastReportedLoss;

    std::int64_t _offerCounter = 0;
    std::optional<std::pair<QString, std::int64_t>> _iceOwner; // input peer id, generation
    std::vector<Json> _queuedInbound;
    int _pendingInbound = 0;
    async::SerialQueue _inboundIceChain;

    std::shared_ptr<ScreenRuntimePeer> _localPeerObject;
    bool _localOpened = false;
    std::vector<Json> _queuedLocal;
    async::SerialQueue _eventChain;
    std::optional<async::Subscription> _events;
    std::optional<async::SharedFuture<void>> _closing;
};
