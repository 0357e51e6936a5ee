#pragma once

#include "base/async/scheduler.h"
#include "base/async/serial_queue.h"
#include "base/async/shared_future.h"
#include "base/async/subscription.h"
#include "features/screen_sharing/data/screen_share_signaling.h"
#include "features/screen_sharing/domain/screen_assistance_sample.h"
#include "features/screen_sharing/domain/screen_route_models.h"
#include "features/screen_sharing/domain/screen_share_models.h"
#include "features/screen_sharing/domain/screen_share_ports.h"
#include "features/screen_sharing/runtime/native/screen_native_signal.h"
#include "shared/json/json.h"

#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ScreenAgentLease;
class ScreenNativeHost;
class ScreenNativeSessionLease;

// This device as a relay of an island's screen shares ("assistance"), on Windows: every 10 s it
// samples the agent's health, link and usage, configures the agent's assistance, registers a
// relay lease at the service and binds its own signalling socket, reports the relay's state, and
// tells its controller the phase. While bound it forwards the ASSISTED routes the service assigns
// to it: the relay role attached to the share's hosted session, the input edge from the
// publisher, one output edge per viewer, offers, answers and candidates over its socket. Any doubt
// withdraws every relay role at once; socket events, agent events and samples run one at a time
// on its serial chain. UI thread only.
class ScreenRelayRuntime final : public std::enable_shared_from_this<ScreenRelayRuntime> {
public:
    using StateCallback = std::function<void(const ScreenAssistanceState &state)>;

    [[nodiscard]] static std::shared_ptr<ScreenRelayRuntime> create(
        std::shared_ptr<ScreenShareApi> api, ScreenShareConfig config, QString deviceId,
        std::shared_ptr<ScreenNativeHost> host, QString islandId, ScreenAssistanceLimits limits, StateCallback onState,
        std::shared_ptr<ScreenShareOperation> operation, std::shared_ptr<SocketIoScreenShareSignaling> signaling);
    ScreenRelayRuntime(const ScreenRelayRuntime &) = delete;
    ScreenRelayRuntime &operator=(const ScreenRelayRuntime &) = delete;

    // std::invalid_argument "Unsupported assistance limits."; the agent's start failures.
    QCoro::Task<void> start();
    // Once: every step runs; the first failure is thrown at the end.
    QCoro::Task<void> stop();

    [[nodiscard]] bool isActive() const { return _active; }
    [[nodiscard]] bool isStopped() const { return _stopped; }
    [[nodiscard]] const std::optional<ScreenRelayLease> &relayLease() const { return _relayLease; }
    [[nodiscard]] const std::optional<ScreenAssistanceSample> &lastSample() const { return _lastSample; }

    static constexpr async::Millis tickPeriod{10000};
    static constexpr async::Millis withdrawTimeout{3000};
    static constexpr std::size_t maxQueuedSignals = 64;
    static constexpr std::size_t maxRelayCandidates = 8;

private:
    ScreenRelayRuntime(std::shared_ptr<ScreenShareApi> api, ScreenShareConfig config, QString deviceId,
                       std::shared_ptr<ScreenNativeHost> host, QString islandId, ScreenAssistanceLimits limits,
                       StateCallback onState, std::shared_ptr<ScreenShareOperation> operation,
                       std::shared_ptr<SocketIoScreenShareSignaling> signaling);

    // Assistance (its samples and leases).
    QCoro::Task<void> _tick();
    void _scheduleTick();
    async::SharedFuture<void> _enqueue(std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> _sampleAndReport();
    void _acceptLease(const Json &acknowledgement);
    QCoro::Task<void> _withdrawRoles();
    QCoro::Task<void> _socketEvent(ScreenSignalingEvent event);
    void _report(ScreenAssistancePhase phase, std::optional<QString> reason);
    void _failed();
    [[nodiscard]] QDateTime now() const;

    // Routes.
    QCoro::Task<void> _assignment(ScreenRouteAssignment assignment);
    QCoro::Task<void> _removeRoute(QString watchSessionId);
    QCoro::Task<void> _signal(ScreenNativeSignal signal);
    QCoro::Task<void> _agentEvent(Json event);
    QCoro::Task<void> _openSession(ScreenRouteAssignment assignment, bool audioEnabled);
    QCoro::Task<void> _applyRoute(ScreenRouteAssignment assignment);
    QCoro::Task<void> _openOutput(ScreenRouteAssignment assignment);
    QCoro::Task<void> _send(ScreenRouteAssignment assignment, QString targetDeviceId, QString kind, Json payload);
    void _sendCandidate(const ScreenRouteAssignment &assignment, const QString &targetDeviceId, const Json &candidate);
    [[nodiscard]] Json _sessionScope() const;
    [[nodiscard]] const ScreenRouteAssignment *_held(const QString &watchSessionId) const;
    void _queue(const ScreenNativeSignal &signal);
    void _clearRoutes();

    std::shared_ptr<ScreenShareApi> _api;
    std::shared_ptr<ScreenShareOperation> _operation;
    std::shared_ptr<ScreenNativeHost> _host;
    std::shared_ptr<SocketIoScreenShareSignaling> _signaling;
    QString _islandId;
    QString _deviceId;
    ScreenShareConfig _config;
    ScreenAssistanceLimits _limits;
    StateCallback _onState;

    std::shared_ptr<ScreenAgentLease> _agentLease;
    std::optional<ScreenRelayLease> _relayLease;
    std::shared_ptr<ScreenShareOperation> _relayOperation;
    std::shared_ptr<ScreenNativeSessionLease> _sessionLease;
    std::shared_ptr<ScreenMeshRoleLease> _meshRoleLease;
    std::optional<async::Subscription> _socketEvents;
    std::optional<async::Subscription> _agentEvents;
    async::ScopedTimer _tickTimer;
    async::ScopedTimer _leaseTimer;
    async::SerialQueue _chain;

    std::vector<std::pair<QString, ScreenRouteAssignment>> _assignments;
    std::vector<std::pair<QString, QString>> _outputs;
    std::vector<ScreenNativeSignal> _queuedSignals;
    QSet<QString> _sourceTrackKinds;
    std::optional<QString> _inputPeerId;
    std::optional<QString> _inputEdgeId;
    bool _relayAudio = false;

    std::optional<ScreenAssistanceSample> _lastSample;
    bool _stopped = false;
    bool _ticking = false;
    bool _active = false;
    std::int64_t _lastReportedUsage = 0;
    std::optional<async::SharedFuture<void>> _stopping;
};
