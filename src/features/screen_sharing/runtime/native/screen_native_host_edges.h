#pragma once

#include "base/async/shared_future.h"
#include "features/screen_sharing/data/screen_signal_send_queue.h"
#include "features/screen_sharing/domain/screen_route_models.h"
#include "features/screen_sharing/runtime/screen_source_diagnostic.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class ScreenNativeHost;
class ScreenNativeSessionLease;

struct ScreenNativeHostedSession;

// One edge end of this device inside a hosted session: an agent peer shared by every watch session
// that uses the same edge (from, to, transport) in the same role.
struct ScreenNativeHostedEdge {
    QString peerId;
    bool committed = false;
    // Completes once committed, or once an uncommitted edge was closed (its failure then).
    async::SharedPromise<void> settled;
    std::set<std::uint64_t> holders;
    std::uint64_t nextHolder = 0;
};

// What an open gives its caller: the peer, whether an existing peer was bound to the route, and
// for a provisional open the commit and the discard, of which the first one called counts.
class ScreenNativeEdge {
public:
    ScreenNativeEdge() = default;
    ScreenNativeEdge(QString peerId, bool reused, std::function<void()> commit = {},
                     std::function<QCoro::Task<void>()> discard = {});

    [[nodiscard]] const QString &peerId() const { return _peerId; }
    [[nodiscard]] bool reused() const { return _reused; }
    void commit() const;
    QCoro::Task<void> discard() const;

private:
    QString _peerId;
    bool _reused = false;
    std::function<void()> _commit;
    std::function<QCoro::Task<void>()> _discard;
};

// Opening, sharing, rebinding and closing the edge peers of the native host's hosted sessions.
// Opens of one edge key run one after another; a second open of a key waits until a provisional
// first one is committed or discarded, then binds the peer to its route ("peer.bind-edge") or
// replaces one the agent no longer knows. Every step checks the lease, the session, the agent and
// the caller's route after each wait.
class ScreenNativeHostEdges {
public:
    // SCREEN_SHARE_LEASE_EXPIRED for a lease, session or agent that is no longer current;
    // ScreenScopeSuperseded when `isCurrent` answers false (a peer opened just before is closed).
    // Failures are reported to `onDiagnostic` (stage edgeOpen) before they propagate.
    static QCoro::Task<ScreenNativeEdge> openEdge(std::shared_ptr<ScreenNativeHost> host,
                                                  std::shared_ptr<ScreenNativeSessionLease> lease,
                                                  ScreenRouteAssignment assignment, ScreenRouteEdge edge, QString role,
                                                  std::function<bool()> isCurrent = {},
                                                  ScreenSourceDiagnosticCallback onDiagnostic = {},
                                                  bool provisional = false,
                                                  std::optional<ScreenSignalingRouteScope> wireScope = std::nullopt);

    // from|to|transport|role.
    [[nodiscard]] static QString edgeKey(const ScreenRouteEdge &edge, const QString &role);

    static QCoro::Task<void> _closeFreshEdge(std::shared_ptr<ScreenNativeHost> host,
                                             std::shared_ptr<ScreenNativeHostedSession> session,
                                             std::shared_ptr<ScreenNativeSessionLease> lease,
                                             ScreenRouteAssignment assignment, QString peerId,
                                             std::optional<ScreenSignalingRouteScope> wireScope,
                                             ScreenSourceDiagnosticCallback onDiagnostic);

private:
    static QCoro::Task<ScreenNativeEdge> _open(std::shared_ptr<ScreenNativeHost> host,
                                               std::shared_ptr<ScreenNativeSessionLease> lease,
                                               std::shared_ptr<ScreenNativeHostedSession> session,
                                               ScreenRouteAssignment assignment, ScreenRouteEdge edge, QString role,
                                               QString key, std::function<bool()> isCurrent,
                                               ScreenSourceDiagnosticCallback onDiagnostic, bool provisional,
                                               std::optional<ScreenSignalingRouteScope> wireScope);
    static ScreenNativeEdge _edgeResult(std::shared_ptr<ScreenNativeHost> host,
                                        std::shared_ptr<ScreenNativeHostedSession> session,
                                        std::shared_ptr<ScreenNativeSessionLease> lease,
                                        std::shared_ptr<ScreenNativeHostedEdge> hosted, QString key,
                                        ScreenRouteAssignment assignment, bool reused, bool provisional,
                                        std::optional<ScreenSignalingRouteScope> wireScope,
                                        ScreenSourceDiagnosticCallback onDiagnostic);
    static QCoro::Task<ScreenNativeEdge> _edgeChange(std::shared_ptr<ScreenNativeHostedSession> session, QString key,
                                                     std::function<QCoro::Task<ScreenNativeEdge>()> action);
};
