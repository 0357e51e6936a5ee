#pragma once

#include "base/async/scheduler.h"
#include "base/async/serial_queue.h"
#include "base/async/shared_future.h"
#include "core/screen_share_agent/screen_share_agent_port.h"
#include "features/screen_sharing/domain/screen_lease_clock.h"
#include "features/screen_sharing/domain/screen_share_models.h"
#include "features/screen_sharing/domain/screen_share_ports.h"
#include "features/screen_sharing/domain/screen_video_codec.h"
#include "shared/json/json.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class ScreenAgentMeshRuntime;
class ScreenNativeHost;
class ScreenNativeHostEdges;
struct ScreenNativeHostedEdge;

// The methods of a hosted session whose lease times are projected onto the agent's clock.
inline constexpr char kAgentSessionOpen[] = "session.open";
inline constexpr char kAgentSessionAttachRole[] = "session.attach-role";
inline constexpr char kAgentSessionRenew[] = "session.renew";
inline constexpr char kAgentRouteApply[] = "route.apply";

// The lease times of an agent request carried onto this machine's clock: "leaseExpiresAt" of the
// session methods, "expiresAt" and every edge's "leaseExpiresAt" of "route.apply" (an edge that is
// no object fails with "Expected screen-sharing object."); other methods unchanged. Fails as
// ScreenLeaseProjection::nativeDeadline does.
[[nodiscard]] Json projectNativeLeaseParameters(const ScreenLeaseProjection &projection, const QString &method,
                                                Json params);

// "<application support>/screen-share/<device id>": the agent's state folder of a device.
[[nodiscard]] QString screenShareAgentStateDirectory(const QString &applicationSupportDirectory,
                                                     const QString &deviceId);

// One share hosted on the device's agent, to which roles attach.
struct ScreenNativeHostedSession {
    std::int64_t generation = 0;
    bool audioEnabled = false;
    ScreenVideoCodec videoCodec = ScreenVideoCodec::vp8;
    std::optional<ScreenLeaseProjection> projection;
    QSet<QString> roles;
    std::map<QString, std::shared_ptr<ScreenNativeHostedEdge>> edges;
    std::map<QString, async::SharedFuture<void>> edgeOperations;
};

// A role's hold on the device's agent; every agent request of the role goes through it.
class ScreenAgentLease final {
public:
    ScreenAgentLease(std::shared_ptr<ScreenNativeHost> host, std::shared_ptr<ScreenShareAgentPort> agent,
                     QString deviceId);

    // StateError "Screen role agent closed." once closed or for another device.
    QCoro::Task<void> start(QString deviceId, QString stateDir);
    QCoro::Task<Json> request(QString method, Json params, async::Millis timeout = kAgentRequestTimeout);
    [[nodiscard]] async::Subscription listen(std::function<void(const Json &event)> listener);
    // Once; releasing the last lease of the host's agent closes it.
    QCoro::Task<void> close();

    [[nodiscard]] const std::shared_ptr<ScreenShareAgentPort> &agent() const { return _agent; }
    [[nodiscard]] const QString &deviceId() const { return _deviceId; }
    [[nodiscard]] bool isClosed() const { return _closed; }

private:
    std::shared_ptr<ScreenNativeHost> _host;
    std::shared_ptr<ScreenShareAgentPort> _agent;
    QString _deviceId;
    bool _closed = false;
};

// A role's hold on one hosted session: its scope {"shareId", "generation"} addresses the agent.
class ScreenNativeSessionLease final : public std::enable_shared_from_this<ScreenNativeSessionLease> {
public:
    struct Identity {
        QString shareId;
        QString role;
        std::optional<QString> relayLeaseId;
        QString entryAttemptId;
        std::int64_t generation = 0;
        ScreenVideoCodec videoCodec = ScreenVideoCodec::vp8;
        QDateTime leaseExpiresAt;
    };
    ScreenNativeSessionLease(std::shared_ptr<ScreenNativeHost> host, std::shared_ptr<ScreenShareAgentPort> agent,
                             Identity identity);

    // Never shortens: an earlier time fails with SCREEN_SHARE_LEASE_EXPIRED. Nothing once closed.
    QCoro::Task<void> renew(QDateTime leaseExpiresAt);
    // Sends "route.apply" with `params` projected; false, without sending, when the route's
    // lease is already over. SCREEN_SHARE_SESSION_SUPERSEDED when the params are not this lease's.
    QCoro::Task<bool> applyRoute(Json params);
    // Once: detaches the role; the last role closes the hosted session.
    QCoro::Task<void> close();

    [[nodiscard]] Json scope() const;
    // The session's projection (none without a lease clock) while the lease is live; else
    // SCREEN_SHARE_LEASE_EXPIRED.
    [[nodiscard]] std::optional<ScreenLeaseProjection> _liveProjection() const;

    [[nodiscard]] const std::shared_ptr<ScreenShareAgentPort> &agent() const { return _agent; }
    [[nodiscard]] const QString &shareId() const { return _identity.shareId; }
    [[nodiscard]] const QString &role() const { return _identity.role; }
    [[nodiscard]] const std::optional<QString> &relayLeaseId() const { return _identity.relayLeaseId; }
    [[nodiscard]] const QString &entryAttemptId() const { return _identity.entryAttemptId; }
    [[nodiscard]] std::int64_t generation() const { return _identity.generation; }
    [[nodiscard]] ScreenVideoCodec videoCodec() const { return _identity.videoCodec; }
    [[nodiscard]] const QDateTime &leaseExpiresAt() const { return _identity.leaseExpiresAt; }
    [[nodiscard]] bool isClosed() const { return _closed; }

private:
    friend class ScreenNativeHost;
    std::shared_ptr<ScreenNativeHost> _host;
    std::shared_ptr<ScreenShareAgentPort> _agent;
    Identity _identity;
    bool _closed = false;
    std::optional<async::SharedFuture<void>> _closing;
};

// The device's one screen-share agent, lent to every role (publisher, viewer, relay) through
// counted agent leases, with one hosted session per share that roles attach to and detach from,
// every lease time projected onto the agent's clock, and the device's mesh runtime. Session
// changes run one at a time on the session chain, mesh attaches on the mesh chain; every step
// checks after each wait that the host still has the same agent and session. UI thread only.
class ScreenNativeHost final : public std::enable_shared_from_this<ScreenNativeHost> {
public:
    struct Dependencies {
        // Without one no lease time is projected and none is required.
        std::shared_ptr<ScreenLeaseClock> clock;
        ScreenShareAgentFactory agentFactory;
        std::shared_ptr<async::Scheduler> scheduler;
        std::function<QString()> applicationSupportDirectory;
    };

    [[nodiscard]] static std::shared_ptr<ScreenNativeHost> create(Dependencies dependencies);
    ScreenNativeHost(const ScreenNativeHost &) = delete;
    ScreenNativeHost &operator=(const ScreenNativeHost &) = delete;

    // StateError "Screen agent device changed." while the idle agent closes or for another device.
    [[nodiscard]] std::shared_ptr<ScreenAgentLease> acquire(const QString &deviceId);
    // StateError "No owned native screen host." without an agent for the device, "Native role is
    // already attached."; SCREEN_SHARE_SESSION_SUPERSEDED for another codec than the session's.
    QCoro::Task<std::shared_ptr<ScreenNativeSessionLease>> attachSession(
        bool audioEnabled, ScreenShareConfig config, QString deviceId, QString entryAttemptId,
        QDateTime leaseExpiresAt, QString islandId, QString role, QString shareId, ScreenVideoCodec videoCodec,
        QString voiceRoomId, std::optional<QString> relayLeaseId = std::nullopt);
    // Whether the agent reports the lease's share and generation with a ready source.
    QCoro::Task<bool> sourceReady(std::shared_ptr<ScreenNativeSessionLease> lease);
    // The hosted session's audio flag; none when the share is not hosted.
    [[nodiscard]] std::optional<bool> audioForShare(const QString &shareId) const;
    // The role lease of the grant on the device mesh, or null (no agent for the device, no mesh).
    QCoro::Task<std::shared_ptr<ScreenMeshRoleLease>> attachMesh(std::shared_ptr<ScreenShareApi> api, QString deviceId,
                                                               ScreenMeshRoleGrant grant,
                                                               std::function<void(bool)> onChange,
                                                               std::shared_ptr<ScreenShareOperation> operation);
    QCoro::Task<void> close();

    [[nodiscard]] QString stateDirectory(const QString &deviceId) const;
    [[nodiscard]] bool projectsLeases() const { return static_cast<bool>(_dependencies.clock); }
    [[nodiscard]] const std::shared_ptr<ScreenShareAgentPort> &agent() const { return _agent; }
    [[nodiscard]] int leaseCount() const { return _leaseCount; }
    [[nodiscard]] const std::shared_ptr<ScreenAgentMeshRuntime> &meshRuntime() const { return _meshRuntime; }
    [[nodiscard]] const std::shared_ptr<async::Scheduler> &scheduler() const { return _dependencies.scheduler; }
    [[nodiscard]] std::shared_ptr<ScreenNativeHostedSession> hostedSession(const QString &shareId) const;

    QCoro::Task<void> _start(std::shared_ptr<ScreenShareAgentPort> agent, QString deviceId);
    // Checks the generation and codec of the session methods and projects their lease times.
    QCoro::Task<Json> _request(std::shared_ptr<ScreenShareAgentPort> agent, QString method, Json params,
                               std::shared_ptr<ScreenNativeHostedSession> opening = nullptr,
                               async::Millis timeout = kAgentRequestTimeout);
    QCoro::Task<void> _release(std::shared_ptr<ScreenShareAgentPort> agent);
    QCoro::Task<void> _detachSession(std::shared_ptr<ScreenNativeSessionLease> lease);

private:
    friend class ScreenNativeHostEdges;
    explicit ScreenNativeHost(Dependencies dependencies);
    QCoro::Task<std::shared_ptr<ScreenNativeSessionLease>> _attach(
        bool audioEnabled, ScreenShareConfig config, QString deviceId, QString entryAttemptId,
        QDateTime leaseExpiresAt, QString islandId, QString role, QString shareId, ScreenVideoCodec videoCodec,
        QString voiceRoomId, std::optional<QString> relayLeaseId);
    QCoro::Task<void> _detach(std::shared_ptr<ScreenNativeSessionLease> lease);
    QCoro::Task<std::shared_ptr<ScreenMeshRoleLease>> _attachMesh(std::shared_ptr<ScreenShareApi> api,
                                                                QString deviceId, ScreenMeshRoleGrant grant,
                                                                std::function<void(bool)> onChange,
                                                                std::shared_ptr<ScreenShareOperation> operation);
    QCoro::Task<void> _closeUnused(std::shared_ptr<ScreenShareAgentPort> agent);

    Dependencies _dependencies;
    std::shared_ptr<ScreenShareAgentPort> _agent;
    std::optional<QString> _deviceId;
    int _leaseCount = 0;
    std::optional<async::SharedFuture<void>> _startResult;
    std::optional<async::SharedFuture<void>> _closingAgent;
    std::shared_ptr<ScreenAgentMeshRuntime> _meshRuntime;
    async::SerialQueue _meshChain;
    async::SerialQueue _sessionChain;
    std::map<QString, std::shared_ptr<ScreenNativeHostedSession>> _hostedSessions;
    std::int64_t _sessionGenerations = 0;
    std::int64_t _edgePeers = 0;
};
