#pragma once

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "base/async/subscription.h"
#include "core/screen_sharing/key_envelope.h"
#include "features/screen_sharing/data/screen_signal_send_queue.h"
#include "features/screen_sharing/domain/screen_route_models.h"
#include "features/screen_sharing/domain/screen_share_models.h"
#include "features/screen_sharing/runtime/native/screen_native_signal.h"
#include "features/screen_sharing/runtime/screen_runtime_peer.h"
#include "features/screen_sharing/runtime/screen_source_diagnostic.h"
#include "shared/json/json.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ScreenAgentLease;
class ScreenCaptureSessionPort;
class ScreenNativeHost;
class ScreenNativeSessionLease;

// One publish attempt of the session runtime joined to the screen-share agent: the publisher role
// attached to the share's hosted session, a local loopback source peer carrying the capture into
// the agent ("source-<generation>"), source readiness from the agent's tracks, the lease kept
// current, frame keys and bitrate passed to the source peer, and per viewer a route applied on
// the agent and an output peer the viewers of one first edge share, negotiated over the
// runtime's signalling. It answers only through the callbacks it was given. Every step notes the
// generation (and session lease) before it waits and drops its outcome when either changed.
// UI thread only.
class ScreenNativeBridge final : public std::enable_shared_from_this<ScreenNativeBridge> {
public:
    using FailureCallback = std::function<void(const QString &code)>;
    using RouteFailureCallback = std::function<void(const ScreenRouteAssignment &assignment)>;
    // Sends an "offer" or "ice" to a viewer; completes once handed to signalling.
    using SignalSender = std::function<QCoro::Task<void>(QString watchSessionId, QString kind, Json payload)>;

    [[nodiscard]] static std::shared_ptr<ScreenNativeBridge> create(
        std::shared_ptr<ScreenAgentLease> agentLease, ScreenParticipantBinding binding, ScreenShareConfig config,
        QString deviceId, std::shared_ptr<ScreenNativeHost> host, ScreenSourceDiagnosticCallback onDiagnostic,
        FailureCallback onFailure, RouteFailureCallback onRouteFailure, SignalSender sendSignal, ScreenShare share,
        ScreenPeerOpener openPeer);
    ScreenNativeBridge(const ScreenNativeBridge &) = delete;
    ScreenNativeBridge &operator=(const ScreenNativeBridge &) = delete;

    // Starts the agent, listens to it and builds; completes once the source is ready (5 s after
    // the offer at most: async::TimeoutError). Agent and host failures pass through.
    QCoro::Task<void> start(std::shared_ptr<ScreenCaptureSessionPort> capture, ScreenMediaKey key,
                            QDateTime leaseExpiresAt);
    QCoro::Task<void> rebuild(std::shared_ptr<ScreenCaptureSessionPort> capture, ScreenMediaKey key,
                              QDateTime leaseExpiresAt);
    // Never shortens; renews the routes of the owned outputs when the lease grew.
    QCoro::Task<void> renew(QDateTime leaseExpiresAt);
    QCoro::Task<void> replaceKey(ScreenMediaKey key);
    QCoro::Task<void> setSourceBitrate(std::optional<std::int64_t> limit);
    // Once: every release step runs; the first failure is thrown at the end.
    QCoro::Task<void> close();

    // Viewer outputs.
    // Applies the viewer's route, opens or binds the output peer of its first edge and offers it to
    // the viewer; completes when done or when the work went stale.
    QCoro::Task<void> openViewer(QString watchSessionId, ScreenRouteAssignment assignment,
                                 std::function<bool()> isCurrent,
                                 std::optional<ScreenSignalingRouteScope> scope = std::nullopt);
    // A viewer's answer or ICE for its output; ScreenPeerInputException for malformed ICE
    // (physicalPeer false) or what the agent refused (true).
    QCoro::Task<void> signal(ScreenNativeSignal signal, std::function<bool()> isCurrent = {});

    // Viewer routes.
    // SCREEN_SHARE_SESSION_SUPERSEDED at once for another codec than the share's; true when the
    // route was applied and is still current and unexpired.
    QCoro::Task<bool> applyRoute(ScreenRouteAssignment assignment, std::function<bool()> isCurrent,
                                 std::optional<ScreenSignalingRouteScope> scope = std::nullopt);
    [[nodiscard]] bool hasCurrentOutput(const ScreenRouteAssignment &assignment) const;
    [[nodiscard]] QList<ScreenRouteAssignment> outputRoutesFor(const QString &watchSessionId) const;
    QCoro::Task<void> retireOutput(QString watchSessionId, ScreenRouteAssignment assignment,
                                   std::function<bool()> isCurrent,
                                   std::optional<ScreenSignalingRouteScope> scope = std::nullopt);
    QCoro::Task<void> removeViewer(QString watchSessionId, std::optional<ScreenSignalingRouteScope> wireScope = std::nullopt);

    // {"shareId", "generation"}.
    [[nodiscard]] Json _session() const;
    [[nodiscard]] std::int64_t generation() const { return _generation; }
    [[nodiscard]] bool isClosed() const { return _closed; }
    [[nodiscard]] const QString &sourcePeerId() const { return _sourcePeerId; }
    [[nodiscard]] std::size_t pendingSourceCandidates() const { return _pendingSourceCandidates.size(); }

    static constexpr async::Millis sourceReadyTimeout{5000};
    static constexpr std::size_t maxPendingSourceCandidates = 64;
    static constexpr std::size_t maxViewerCandidates = 8;

private:
    ScreenNativeBridge(std::shared_ptr<ScreenAgentLease> agentLease, ScreenParticipantBinding binding,
                       ScreenShareConfig config, QString deviceId, std::shared_ptr<ScreenNativeHost> host,
                       ScreenSourceDiagnosticCallback onDiagnostic, FailureCallback onFailure,
                       RouteFailureCallback onRouteFailure, SignalSender sendSignal, ScreenShare share,
                       ScreenPeerOpener openPeer);

    // Agent events.
    void _onEvent(const Json &event);
    QCoro::Task<bool> _negotiatedSourceReady(std::int64_t generation,
                                            std::shared_ptr<ScreenNativeSessionLease> sessionLease);
    QCoro::Task<void> _sourceSignal(std::int64_t generation, QString kind, Json payload);

    // Outputs and routes.
    struct RouteParameters {
        Json params;
        QDateTime expiresAt; // E: the route's expiry clamped to the bound
    };
    [[nodiscard]] RouteParameters _routeParameters(const ScreenRouteAssignment &assignment, const QDateTime &bound,
                                                   std::int64_t generation) const;
    QCoro::Task<bool> _applyRouteNow(ScreenRouteAssignment assignment, std::function<bool()> isCurrent,
                                     std::optional<ScreenSignalingRouteScope> scope, std::int64_t generation,
                                     std::shared_ptr<ScreenNativeSessionLease> lease);
    QCoro::Task<void> _openViewerNow(QString watchSessionId, ScreenRouteAssignment assignment,
                                     std::function<bool()> isCurrent, std::optional<ScreenSignalingRouteScope> scope,
                                     std::int64_t generation, std::shared_ptr<ScreenNativeSessionLease> lease);
    QCoro::Task<void> _signalNow(ScreenNativeSignal signal, std::function<bool()> current, QString peerId);
    QCoro::Task<void> _remotePeerRequest(QString method, Json params);
    void _forgetUnownedOutput(const QString &peerId);
    QCoro::Task<void> _renewOwnedRoute(ScreenRouteAssignment route, std::int64_t generation,
                                       std::shared_ptr<ScreenNativeSessionLease> lease, QDateTime time,
                                       QDateTime previous);
    template <typename T>
    QCoro::Task<T> _ownedChange(std::map<QString, async::SharedFuture<void>> &chains, QString key,
                                std::function<QCoro::Task<T>()> action);
    [[nodiscard]] static bool _sameNativeRoute(const ScreenRouteAssignment &a, const ScreenRouteAssignment &b);
    [[nodiscard]] bool _sameBuild(std::int64_t generation,
                                  const std::shared_ptr<ScreenNativeSessionLease> &lease) const;
    [[nodiscard]] std::optional<QString> _peerOf(const QString &watchSessionId) const;
    [[nodiscard]] const ScreenRouteAssignment *_routeOf(const QString &watchSessionId) const;
    void _unmap(const QString &watchSessionId);
    [[nodiscard]] QDateTime now() const;

    std::shared_ptr<ScreenAgentLease> _agentLease;
    std::shared_ptr<ScreenNativeHost> _host;
    ScreenShare _share;
    ScreenParticipantBinding _binding;
    ScreenShareConfig _config;
    QString _deviceId;
    ScreenSourceDiagnosticCallback _onDiagnostic;
    FailureCallback _onFailure;
    RouteFailureCallback _onRouteFailure;
    SignalSender _sendSignal;
    ScreenPeerOpener _openPeer;

    std::int64_t _generation = 0;
    std::shared_ptr<ScreenNativeSessionLease> _sessionLease;
    std::optional<QDateTime> _leaseExpiry;
    bool _audioExpected = false;
    bool _closed = false;

    std::shared_ptr<ScreenRuntimePeer> _sourcePeer;
    QString _sourcePeerId;
    QSet<QString> _sourceKinds;
    std::optional<async::SharedPromise<void>> _sourceReady;
    std::vector<Json> _pendingSourceCandidates;

    // Watch session -> output peer, and -> the last route applied, in insertion order.
    std::vector<std::pair<QString, QString>> _sessionPeers;
    std::vector<std::pair<QString, ScreenRouteAssignment>> _routes;
    std::map<QString, QString> _peerOwners;
    std::map<QString, async::SharedFuture<void>> _routeChains;
    std::map<QString, async::SharedFuture<void>> _outputChains;
    std::int64_t _keyEpochFloor = 0;

    std::optional<async::Subscription> _events;
    std::optional<async::SharedFuture<void>> _closing;
};
