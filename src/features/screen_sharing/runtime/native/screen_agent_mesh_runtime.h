#pragma once

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "base/async/subscription.h"
#include "core/screen_share_agent/screen_share_agent_port.h"
#include "features/screen_sharing/domain/screen_assistance_models.h"
#include "features/screen_sharing/domain/screen_lease_clock.h"
#include "features/screen_sharing/domain/screen_share_ports.h"
#include "shared/json/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The device's membership of the screen-sharing mesh through its agent: bootstrapped at the
// service for a first role, the agent's node started ("mesh.start") and confirmed to the service
// once it is "ready", the lease renewed on the agent ("mesh.renew") with every newer grant version
// and confirmed again every 10 s; further roles attach and detach their grants, and every role
// hears whether the mesh is available. It stops when the last role leaves, no "ready" comes within
// 10 s, no confirmation within 5 s of the first "ready", the lease runs out, the agent reports
// failure or the service names another identity. Stopping is final. UI thread only.
class ScreenAgentMeshRuntime final : public ScreenMeshRuntime,
                                     public std::enable_shared_from_this<ScreenAgentMeshRuntime> {
public:
    struct Options {
        std::shared_ptr<ScreenShareAgentPort> agent;
        std::shared_ptr<ScreenShareApi> api;
        QString deviceId;
        // The first role's grant; its island is the mesh's.
        ScreenMeshRoleGrant grant;
        std::shared_ptr<ScreenLeaseClock> clock;
        // The first role's readiness callback.
        std::function<void(bool available)> owner;
        std::shared_ptr<ScreenShareOperation> operation;
        std::shared_ptr<async::Scheduler> scheduler;
    };

    [[nodiscard]] static std::shared_ptr<ScreenAgentMeshRuntime> create(Options options);
    ~ScreenAgentMeshRuntime() override;
    ScreenAgentMeshRuntime(const ScreenAgentMeshRuntime &) = delete;
    ScreenAgentMeshRuntime &operator=(const ScreenAgentMeshRuntime &) = delete;

    // Completes once "mesh.start" answered or the runtime stopped; only a failure of the bootstrap
    // request reaches the caller.
    QCoro::Task<void> start();
    // The grant id of a further role, or none (stopped, another island, never confirmed).
    QCoro::Task<std::optional<QString>> attachGrant(std::shared_ptr<ScreenShareApi> api,
                                                    std::shared_ptr<ScreenShareOperation> operation,
                                                    ScreenMeshRoleGrant grant, std::function<void(bool)> listener);
    QCoro::Task<void> detachGrant(std::shared_ptr<ScreenShareApi> api, std::shared_ptr<ScreenShareOperation> operation,
                                  QString grantId) override;
    // Once.
    QCoro::Task<void> stop();

    [[nodiscard]] bool isStopped() const { return _stopped; }
    [[nodiscard]] bool isConfirmed() const { return _confirmed; }
    // The grant id of the bootstrap grant while a bootstrap is held.
    [[nodiscard]] std::optional<QString> bootstrapGrantId() const;
    [[nodiscard]] std::optional<std::int64_t> meshGeneration() const { return _meshGeneration; }
    [[nodiscard]] std::int64_t grantVersion() const { return _grantVersion; }

    static constexpr async::Millis startTimeout{10000};
    static constexpr async::Millis confirmAfterReadyTimeout{5000};
    static constexpr async::Millis confirmPeriod{10000};
    static constexpr async::Millis attachReadyWait{10000};
    static constexpr async::Millis stopTimeout{2000};
    static constexpr std::size_t maxPendingEvents = 4;

private:
    explicit ScreenAgentMeshRuntime(Options options);
    void _event(const Json &event);
    QCoro::Task<void> _confirm();
    QCoro::Task<bool> _acceptLease(ScreenMeshLease lease);
    [[nodiscard]] QDateTime _localDeadline(const QDateTime &time) const;
    void _notify(bool available);
    QCoro::Task<void> _stop();
    [[nodiscard]] bool _holdsBootstrap() const { return _bootstrap.has_value() && !_bootstrap->bootstrapId().isEmpty(); }
    void _restartStartTimer(async::Millis delay);

    Options _options;
    std::optional<ScreenMeshBootstrap> _bootstrap;
    std::optional<ScreenLeaseProjection> _projection;
    std::optional<std::int64_t> _meshGeneration;
    std::optional<QString> _nodePublicKey;
    std::int64_t _grantVersion = 0;
    bool _stopped = false;
    bool _confirming = false;
    bool _confirmed = false;
    bool _ownerAttached = true;
    std::vector<std::pair<QString, std::function<void(bool)>>> _listeners;
    std::deque<Json> _pendingEvents;
    async::SharedPromise<bool> _ready;
    async::ScopedTimer _startTimer;
    async::ScopedTimer _leaseTimer;
    async::ScopedTimer _confirmTimer;
    async::Subscription _agentEvents;
    std::optional<async::SharedFuture<void>> _stopping;
};
