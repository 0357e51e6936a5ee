#pragma once

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "base/async/subscription.h"
#include "core/screen_sharing/key_envelope.h"
#include "features/screen_sharing/data/screen_share_signaling.h"
#include "features/screen_sharing/domain/screen_diagnostic_event.h"
#include "features/screen_sharing/domain/screen_frame_recovery.h"
#include "features/screen_sharing/domain/screen_initial_route_deadline.h"
#include "features/screen_sharing/domain/screen_route_models.h"
#include "features/screen_sharing/domain/screen_share_models.h"
#include "features/screen_sharing/runtime/screen_ordered_map.h"
#include "features/screen_sharing/runtime/screen_runtime_peer.h"
#include "features/screen_sharing/runtime/screen_runtime_signals.h"
#include "features/screen_sharing/runtime/screen_source_diagnostic.h"
#include "features/screen_sharing/runtime/screen_viewer_playback.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace webrtc {
class MediaStream;
class VideoRenderer;
} // namespace webrtc
class ScreenCaptureSessionPort;
class ScreenMeshRoleLease;
class ScreenNativeBridge;
class ScreenNativeHost;
class ScreenNativeReceiverBridge;
class ScreenShareApi;
class ScreenShareOperation;

// What a runtime tells its controller; an absent optional leaves the controller's value as it is.
struct ScreenRuntimeUpdate {
    bool connected = false;
    bool recovering = false;
    bool mediaReady = false;
    std::optional<int> viewerCount;
    std::optional<QString> errorCode;
    // Keeps showing the last frame of the previous route while the next one is prepared.
    std::shared_ptr<webrtc::VideoRenderer> handoffRenderer;
    std::optional<bool> videoPlaybackBlocked;
    std::optional<bool> audioPlaybackBlocked;
    std::optional<bool> hasSharedAudio;
};

// {"deviceId", "entryAttemptId"}, as REST calls and the bind carry it.
[[nodiscard]] Json screenParticipantBindingJson(const ScreenParticipantBinding &binding);

// One publish or watch attempt on its own signalling connection: it binds its participant to the
// share, buffers what arrives before the bind, applies events one at a time on a serial chain,
// renews its lease every renewAfterMs and recovers a dropped socket within a 10 s window. The
// publisher admits at most four viewers, hands each the media key in an envelope and serves it
// with a media peer; a viewer unwraps the key, negotiates with its previous hop, proves its first
// shown frames to the service and recovers stalls and undecryptable frames within 10 s. Media runs
// through in-process media peers, or, with the native media path (Windows), through the
// screen-share agent: the publisher's agent bridge and the viewer's receiver bridge. Failures
// after the start are reported as codes through updates, never thrown into the controller. Every
// step captures what it acts for and checks it again after each wait; stopping is final.
class ScreenShareRuntime final : public std::enable_shared_from_this<ScreenShareRuntime> {
public:
    struct Dependencies {
        std::shared_ptr<ScreenShareApi> api;
        std::shared_ptr<ScreenShareOperation> operation;
        // Made for this runtime alone; the runtime disconnects and disposes it at stop.
        std::shared_ptr<SocketIoScreenShareSignaling> signaling;
        std::shared_ptr<async::Scheduler> scheduler;
        // Opens the media peers of this attempt's edges (the local loopback peers of the bridges on
        // the native path).
        ScreenPeerOpener openPeer;
        // The island's native host: the agent of the native path and the device mesh (which, like
        // the native media, runs only where the agent runs).
        std::shared_ptr<ScreenNativeHost> nativeHost;
        // Media through the screen-share agent rather than in-process peers (the client on Windows).
        bool nativeMedia = false;
        std::function<void(const ScreenRuntimeUpdate &)> onUpdate;
        std::function<void(const ScreenDiagnosticEvent &)> onDiagnostic;
        ScreenSourceDiagnosticCallback onSourceDiagnostic;
    };

    [[nodiscard]] static std::shared_ptr<ScreenShareRuntime> create(Dependencies dependencies);
    ~ScreenShareRuntime();
    ScreenShareRuntime(const ScreenShareRuntime &) = delete;
    ScreenShareRuntime &operator=(const ScreenShareRuntime &) = delete;

    // Completes once published (bound, source ready); throws when a step fails. The runtime
    // disposes the capture at stop.
    QCoro::Task<void> publish(ScreenPublisherGrant grant, std::shared_ptr<ScreenCaptureSessionPort> capture,
                              ScreenShareConfig config);
    // Completes once bound; first frames are reported later through updates.
    QCoro::Task<void> watch(ScreenViewerGrant grant, ScreenParticipantBinding binding,
                            std::shared_ptr<ScreenViewerKeyAgreement> keyAgreement, ScreenShareConfig config);
    // The one shared connect of the socket; its failure stays until a recovery clears it.
    [[nodiscard]] async::SharedFuture<void> prepareSignaling();
    // A diagnostic reading now, even within a second of the last one.
    QCoro::Task<void> refreshDiagnostic();
    // Final: closes peers, renderers, the capture and the socket, cancels every timer and zeroes
    // the media key; every release runs, the first failure is thrown afterwards.
    QCoro::Task<void> stop();
    // The viewer's volume of the shared sound, 0 to 1.
    QCoro::Task<void> setPlayerVolume(double volume);
    // After a user gesture: plays the shown stream again and reports its playback state afresh.
    QCoro::Task<void> resumePlayback();

    // The publisher's preview or the viewer's shown stream.
    [[nodiscard]] const std::shared_ptr<webrtc::VideoRenderer> &renderer() const { return _renderer; }
    [[nodiscard]] const std::shared_ptr<webrtc::VideoRenderer> &heldRenderer() const { return _heldRenderer; }

    [[nodiscard]] bool isPublisher() const { return !_viewerGrant.has_value(); }
    [[nodiscard]] bool isBound() const { return _bound; }
    [[nodiscard]] bool isRecovering() const { return _recovering; }
    [[nodiscard]] bool isStopped() const { return _stopped; }
    [[nodiscard]] bool isMediaReady() const { return _mediaReady; }
    [[nodiscard]] std::int64_t keyEpoch() const { return _keyEpoch; }
    [[nodiscard]] std::int64_t routeEpoch() const { return _routeEpoch; }
    [[nodiscard]] std::optional<QDateTime> leaseDeadline() const { return _leaseDeadline; }
    [[nodiscard]] std::optional<QDateTime> recoveryDeadline() const { return _recoveryDeadline; }
    [[nodiscard]] std::optional<ScreenRouteAssignment> assignment(const QString &watchSessionId) const;
    [[nodiscard]] QStringList viewerSessions() const { return _viewers.keys(); }
    [[nodiscard]] std::size_t peerCount() const;
    [[nodiscard]] bool holdsMediaKey() const { return _mediaKey && !_mediaKey->isZero(); }
    // The bytes of the key held now (the same object until the key epoch moves on).
    [[nodiscard]] std::shared_ptr<const ScreenMediaKey> mediaKey() const { return _mediaKey; }
    [[nodiscard]] bool awaitingFreshFrames() const { return _awaitingFreshFrames; }
    [[nodiscard]] const std::shared_ptr<ScreenNativeBridge> &nativeBridge() const { return _nativeBridge; }
    [[nodiscard]] const std::shared_ptr<ScreenNativeReceiverBridge> &nativeReceiver() const { return _nativeReceiver; }
    [[nodiscard]] bool holdsMeshRole() const { return static_cast<bool>(_meshRole); }
    [[nodiscard]] bool frameRecoveryRunning() const { return _frameRecovery.running(); }

    static constexpr std::size_t maxPendingEvents = 64;
    static constexpr std::size_t maxViewers = 4;
    static constexpr async::Millis recoveryWindow{10000};
    static constexpr int maxRecoveryConnectAttempts = 12;
    static constexpr async::Millis fastFramePolling{200};
    static constexpr async::Millis slowFramePolling{1000};

private:
    explicit ScreenShareRuntime(Dependencies dependencies);

    using PeerPtr = std::shared_ptr<ScreenRuntimePeer>;
    using RequestPtr = std::shared_ptr<const ScreenViewerRequest>;
    struct Admission {
        std::function<bool()> isCurrent;
        ScreenSignalingRouteScope wireScope;
    };
    struct RecoveryScope {
        std::uint64_t revision = 0;
        QDateTime deadline;
    };
    struct NativeAdmission {
        std::shared_ptr<const Admission> owner;
        async::SharedFuture<void> done = async::SharedFuture<void>::ready();
    };
    struct RouteFailure {
        const ScreenRuntimePeer *owner = nullptr;
        std::optional<QString> edgeId;
        std::optional<ScreenRouteAssignment> observedRoute;
        bool initialDeadline = false;
    };

    // ---- core (screen_share_runtime.cpp) ----
    async::SharedFuture<void> enqueueWork(std::function<QCoro::Task<void>()> work);
    void queueWork(std::function<QCoro::Task<void>()> work);
    // Queues a link that re-raises `error` while `current` still holds.
    void queueFailure(std::exception_ptr error, std::function<bool()> current);
    void onEvent(const ScreenSignalingEvent &event);
    QCoro::Task<void> applyEvent(ScreenSignalingEvent event);
    void openRenderer(std::shared_ptr<webrtc::MediaStream> stream, bool local);
    void onFirstFrame(const std::weak_ptr<webrtc::VideoRenderer> &renderer, bool local);
    [[nodiscard]] QVariantMap playbackDiagnostic(const webrtc::VideoRenderer &renderer) const;
    void observe(ScreenDiagnosticStage stage, ScreenDiagnosticDetails details = {});
    QCoro::Task<void> readDiagnostic(bool force);
    void reportSource(ScreenSourceStage stage, const std::exception_ptr &error,
                      std::optional<std::int64_t> routeEpoch = std::nullopt);
    void emitUpdate(ScreenRuntimeUpdate update);

    // ---- signalling session (screen_share_runtime_session.cpp) ----
    QCoro::Task<void> connectAndBind(std::optional<RecoveryScope> recovery);
    [[nodiscard]] Json role() const;
    QCoro::Task<void> applyPeers(Json acknowledgement, std::function<bool()> current);
    QCoro::Task<void> prepareRecoverySignaling(RecoveryScope recovery);
    void cancelRecoveryNamespacePreparation();
    void startRenewals();
    QCoro::Task<void> renew();
    void acceptRenewal(const Json &acknowledgement);
    void setDeadline(const QDateTime &time);
    QCoro::Task<void> recover();
    void fail(const QString &code);
    void openRecoveryWindow();

    // ---- routes and lifecycle (screen_share_runtime_routes.cpp) ----
    QCoro::Task<void> applyAssignment(ScreenRouteAssignment assignment);
    [[nodiscard]] std::optional<ScreenRouteAssignment> currentPeerRoute(const QString &watchSessionId,
                                                                        const ScreenRuntimePeer *peer,
                                                                        const QString &edgeId) const;
    QCoro::Task<void> reportRouteFailure(QString watchSessionId, RouteFailure failure);
    // With an owner the route is the owner's; without one (the native local receiver) the
    // transport's route epoch counts, and a closed transport is no failure.
    void onPeerState(ScreenRuntimePeer::ConnectionState state, const ScreenRuntimePeer *owner, QString edgeId,
                     std::optional<std::int64_t> transportRouteEpoch = std::nullopt, bool remoteTransport = true);
    void prepareMesh();
    void readDecodedBaseline();

    // ---- publisher (screen_share_runtime_publisher.cpp) ----
    [[nodiscard]] Admission publisherAdmission(const RequestPtr &request, const ScreenRouteAssignment &assignment);
    QCoro::Task<void> admitOwnedViewer(ScreenViewerRequest request);
    QCoro::Task<void> admitPublisherViewer(RequestPtr request, ScreenRouteAssignment assignment, Admission admission);
    QCoro::Task<void> sendEdgeSignal(QString edgeId, QString kind, Json payload);
    QCoro::Task<void> dropPeer(QString watchSessionId);
    QCoro::Task<void> removeViewer(QString watchSessionId);
    QCoro::Task<void> applySourceAllocation(ScreenRouteAssignment assignment);
    void onPublisherPeerState(const ScreenRuntimePeer *peer, const QString &edgeId,
                              ScreenRuntimePeer::ConnectionState state);
    QCoro::Task<bool> deliverOwnedKey(RequestPtr request, std::optional<Admission> owner);
    QCoro::Task<void> advancePublisherKeyEpoch(std::int64_t epoch);
    QCoro::Task<void> rotate(Json message);
    QCoro::Task<void> receivePublisherInput(Json message, std::function<bool()> isCurrent = {});
    QCoro::Task<void> failPublisherRoute(ScreenRouteAssignment assignment, bool physicalPeer);
    QCoro::Task<void> failPublisherRouteAlias(ScreenRouteAssignment assignment,
                                              std::shared_ptr<ScreenNativeBridge> bridge);
    [[nodiscard]] bool peerShared(const ScreenRuntimePeer *peer, const QString &exceptWatchSession) const;

    // ---- native media path (screen_share_runtime_native.cpp) ----
    QCoro::Task<void> startNativeBridge(ScreenPublisherGrant grant);
    void onNativeRouteFailure(const ScreenNativeBridge *bridge, const ScreenRouteAssignment &failed);
    bool tryApplyNativePublisherInput(const ScreenSignalingEvent &event);
    QCoro::Task<void> openNativeReceiver(ScreenRouteAssignment assignment, ScreenMediaKey key, std::int64_t keyEpoch);
    // The native bridges in turn, when open: stage nativeRenew of a renewal.
    QCoro::Task<void> renewNative();
    // The decoded frames of whichever side receives the own stream; 0 without one.
    QCoro::Task<std::int64_t> receiverDecodedFrames();

    // ---- viewer (screen_share_runtime_viewer.cpp) ----
    QCoro::Task<void> openViewerReceiver(ScreenMediaKey key, std::int64_t keyEpoch);
    // Exactly one of `peer` (with its edge) and `receiver` names the side that made progress.
    void onViewerNetworkProgress(std::int64_t routeEpoch, const ScreenRuntimePeer *peer, const QString &edgeId,
                                 const ScreenNativeReceiverBridge *receiver = nullptr);
    void acceptStream(const std::shared_ptr<webrtc::MediaStream> &stream);
    QCoro::Task<void> sendSignal(QString watchSessionId, QString kind, Json payload);
    [[nodiscard]] std::optional<ScreenRouteAssignment> currentViewerSignalRoute(const ScreenSignal &signal) const;
    QCoro::Task<void> receiveSignal(ScreenSignal signal);
    QCoro::Task<void> receiveKey(ScreenKeyDelivery delivery);
    bool tryApplyViewerInboundIce(const ScreenSignalingEvent &event);
    // Counts a queued (delta 1) or dropped (delta -1) viewer offer or ICE signal.
    void registerQueuedViewerSignal(const ScreenSignalingEvent &event, int delta = 1);
    QCoro::Task<void> applyQueuedViewerSignal(ScreenSignalingEvent event);
    QCoro::Task<void> prepareViewerHandoff();
    void releaseHeldRenderer();
    [[nodiscard]] PeerPtr ownPeer() const;

    // ---- readiness (screen_share_runtime_viewer.cpp) ----
    void setFramePolling(std::optional<async::Millis> interval, bool restart = false);
    QCoro::Task<void> checkFirstFrame();
    [[nodiscard]] std::optional<ScreenFrameReadinessProof> captureFrameProof() const;
    [[nodiscard]] bool frameProofCurrent(const ScreenFrameReadinessProof &proof) const;
    QCoro::Task<ScreenVideoProgress> readVideoProgress(std::optional<std::uint64_t> expectedRevision,
                                                       std::optional<ScreenFrameReadinessProof> proof);
    QCoro::Task<void> markMediaReady(ScreenFrameReadinessProof proof);
    QCoro::Task<Json> sendMediaReadyProof(ScreenFrameReadinessProof proof);
    QCoro::Task<void> reaffirmMediaReady();

    // ---- frame recovery and playback (screen_share_runtime_recovery.cpp) ----
    void observeNativePlayback(const ScreenVideoProgress &progress);
    void resumeReadyVideoObservation();
    void onFrameRejected();
    QCoro::Task<void> beginCryptoRecovery(std::int64_t epoch);
    void finishFrameRecovery();
    void expireRecovery();
    void emitScreenPlayback();
    void armRecoveryTimer();
    void closeRecoveryWindow();

    [[nodiscard]] QDateTime now() const { return _scheduler->wallNow(); }
    [[nodiscard]] ScreenTrackerTime trackerNow() const;
    [[nodiscard]] bool leaseAlive() const { return _leaseDeadline && now() < *_leaseDeadline; }
    [[nodiscard]] QString ownWatchSession() const;
    [[nodiscard]] const ScreenRouteAssignment *ownAssignment() const;

    std::shared_ptr<ScreenShareApi> _api;
    std::shared_ptr<ScreenShareOperation> _operation;
    std::shared_ptr<SocketIoScreenShareSignaling> _signaling;
    std::shared_ptr<async::Scheduler> _scheduler;
    ScreenPeerOpener _openPeer;
    std::shared_ptr<ScreenNativeHost> _nativeHost;
    bool _nativeMedia = false;
    std::function<void(const ScreenRuntimeUpdate &)> _onUpdate;
    std::function<void(const ScreenDiagnosticEvent &)> _onDiagnostic;
    ScreenSourceDiagnosticCallback _onSourceDiagnostic;

    std::int64_t _lastDiagnosticReadMs = -1000;
    bool _diagnosticReading = false;
    std::optional<ScreenShare> _share;
    std::optional<ScreenParticipantBinding> _binding;
    std::optional<ScreenShareConfig> _config;
    std::shared_ptr<ScreenCaptureSessionPort> _capture;
    std::optional<ScreenViewerGrant> _viewerGrant;
    std::shared_ptr<ScreenViewerKeyAgreement> _keyAgreement;
    std::shared_ptr<ScreenNativeBridge> _nativeBridge;
    std::shared_ptr<ScreenNativeReceiverBridge> _nativeReceiver;
    std::shared_ptr<ScreenMeshRoleLease> _meshRole;
    bool _meshReady = false;
    bool _meshPreparing = false;
    std::shared_ptr<webrtc::VideoRenderer> _renderer;
    std::shared_ptr<webrtc::VideoRenderer> _heldRenderer;
    async::Subscription _rendererFirstFrame;
    std::optional<async::SharedFuture<void>> _connect;
    std::optional<async::SharedFuture<void>> _recoveryConnect;
    std::uint64_t _recoveryRevision = 0;
    ScreenOrderedMap<RequestPtr> _viewers;
    ScreenOrderedMap<PeerPtr> _peers;
    std::map<QString, std::int64_t> _peerRouteEpochs;
    std::map<QString, NativeAdmission> _admissions;
    ScreenOrderedMap<ScreenRouteAssignment> _assignments;
    ScreenSourceAllocation _sourceAllocation;
    ScreenFrameRecovery _frameRecovery;
    ScreenInitialRouteDeadline _initialRoute;
    ScreenNativePlaybackWatch _playbackWatch;
    ScreenVideoProgress _lastProgress;
    std::optional<QDateTime> _recoveryDeadline;
    std::deque<ScreenSignalingEvent> _pendingEvents;
    std::optional<async::Subscription> _events;
    async::ScopedTimer _renewTimer;
    async::ScopedTimer _leaseTimer;
    async::ScopedTimer _recoveryTimer;
    async::ScopedTimer _framePollTimer;
    async::ScopedTimer _connectTimer;
    std::optional<async::Millis> _framePollInterval;
    std::optional<std::uint64_t> _progressReadRevision;
    int _queuedViewerIce = 0;
    int _queuedViewerOffers = 0;
    bool _signalingInterrupted = false;
    std::optional<QDateTime> _leaseDeadline;
    std::optional<QDateTime> _reservationDeadline;
    std::shared_ptr<ScreenMediaKey> _mediaKey;
    std::int64_t _keyEpoch = 1;
    std::int64_t _routeEpoch = 1;
    bool _stopped = false;
    bool _bound = false;
    bool _recovering = false;
    bool _mediaReady = false;
    bool _renewing = false;
    bool _awaitingFreshFrames = false;
    std::int64_t _decodedBaseline = 0;
    std::uint64_t _viewerRevision = 0;
    std::optional<std::int64_t> _lastFailedRouteEpoch;
    ScreenMediaReadyAttempts _mediaReadyAttempts;
    async::SharedFuture<void> _work = async::SharedFuture<void>::ready();
    double _playerVolume = 1.0;
};
