/*
 * Turns route edges into peers on the device's agent, keeping one stored peer per edge key in the
 * hosted session so that a later open rebinds it instead of opening another. Opens of the same key
 * queue behind one another, and after its waits an open checks again that lease, session, agent
 * and caller are still current before it stores or returns anything. A provisional open hands back
 * an edge that must be committed or discarded; until then, the next open of that key waits if the
 * peer is new. A fresh peer that loses its purpose is closed on the agent.
 */
#include "features/screen_sharing/runtime/native/screen_native_host_edges.h"

#include "core/screen_share_agent/screen_share_agent_exception.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "features/screen_sharing/runtime/native/screen_native_failures.h"
#include "features/screen_sharing/runtime/native/screen_native_host.h"
#include "shared/text/utf16.h"

namespace {

// The epochs current when the error is reported, which may be newer than those the edge was opened
// with. Without a scope both stay unset.
ScreenSourceErrorContext wireEpochs(const std::optional<ScreenSignalingRouteScope> &wireScope)
{
    ScreenSourceErrorContext context;
    if (wireScope) {
        context.currentRouteEpoch = wireScope->currentRouteEpoch();
        context.currentKeyEpoch = wireScope->currentKeyEpoch();
    }
    return context;
}

} // namespace

// Empty functions mark an edge with nothing left to settle: commit and discard then do nothing.
ScreenNativeEdge::ScreenNativeEdge(QString peerId, bool reused, std::function<void()> commit,
                                   std::function<QCoro::Task<void>()> discard)
    : _peerId(std::move(peerId)), _reused(reused), _commit(std::move(commit)), _discard(std::move(discard))
{
}

void ScreenNativeEdge::commit() const
{
    if (_commit) {
        _commit();
    }
}

QCoro::Task<void> ScreenNativeEdge::discard() const
{
    if (_discard) {
        auto discard = _discard; // kept in this frame while it runs
        co_await discard();
    }
}

// The edge id and the epochs are left out on purpose: a new assignment joining the same devices
// finds the peer already open. Devices d1 and d2 with transport t and role r give "d1|d2|t|r".
QString ScreenNativeHostEdges::edgeKey(const ScreenRouteEdge &edge, const QString &role)
{
    return edge.fromDeviceId + QLatin1Char('|') + edge.toDeviceId + QLatin1Char('|') + edge.transport
        + QLatin1Char('|') + role;
}

QCoro::Task<ScreenNativeEdge> ScreenNativeHostEdges::openEdge(std::shared_ptr<ScreenNativeHost> host,
                                                              std::shared_ptr<ScreenNativeSessionLease> lease,
                                                              ScreenRouteAssignment assignment, ScreenRouteEdge edge,
                                                              QString role, std::function<bool()> isCurrent,
                                                              ScreenSourceDiagnosticCallback onDiagnostic,
                                                              bool provisional,
                                                              std::optional<ScreenSignalingRouteScope> wireScope)
{
    (void)lease->_liveProjection();
    // Fails early, before queueing. The wait in the queue can outlast the session, so _open
    // repeats the session and agent checks; share and codec are compared here alone, as the
    // assignment is a copy that cannot change.
    const auto session = host->hostedSession(lease->shareId());
    if (!session || session->generation != lease->generation() || assignment.shareId != lease->shareId()
        || assignment.videoCodec != lease->videoCodec() || host->agent() != lease->agent()) {
        throwNativeLeaseExpired();
    }
    const QString key = edgeKey(edge, role);
    std::function<QCoro::Task<ScreenNativeEdge>()> action = [host, lease, session, assignment, edge, role, key,
                                                             isCurrent, onDiagnostic, provisional, wireScope]() {
        return _open(host, lease, session, assignment, edge, role, key, isCurrent, onDiagnostic, provisional,
                     wireScope);
    };
    co_return co_await _edgeChange(session, key, std::move(action));
}

// Runs the action after the earlier ones of the same key. With A, B and C queued, B waits for A
// and C for B; A and B find a later tail in the map and leave it, and C removes its own.
QCoro::Task<ScreenNativeEdge> ScreenNativeHostEdges::_edgeChange(std::shared_ptr<ScreenNativeHostedSession> session,
                                                                 QString key,
                                                                 std::function<QCoro::Task<ScreenNativeEdge>()> action)
{
    const auto found = session->edgeOperations.find(key);
    const async::SharedFuture<void> previous =
        found == session->edgeOperations.end() ? async::SharedFuture<void>::ready() : found->second;
    async::SharedPromise<void> mine;
    // Registered before the first wait, so the next caller queues behind this one rather than
    // beside it.
    session->edgeOperations[key] = mine.future();
    co_await previous; // a tail: it never fails
    // A failure is held back until the tail is resolved and removed; thrown straight away, it
    // would leave later opens of the key waiting.
    auto outcome = co_await async::attempt(action());
    mine.resolve();
    if (const auto tail = session->edgeOperations.find(key);
        tail != session->edgeOperations.end() && tail->second.sameAs(mine.future())) {
        session->edgeOperations.erase(tail);
    }
    co_return std::move(outcome).value();
}

QCoro::Task<ScreenNativeEdge> ScreenNativeHostEdges::_open(std::shared_ptr<ScreenNativeHost> host,
                                                           std::shared_ptr<ScreenNativeSessionLease> lease,
                                                           std::shared_ptr<ScreenNativeHostedSession> session,
                                                           ScreenRouteAssignment assignment, ScreenRouteEdge edge,
                                                           QString role, QString key, std::function<bool()> isCurrent,
                                                           ScreenSourceDiagnosticCallback onDiagnostic,
                                                           bool provisional,
                                                           std::optional<ScreenSignalingRouteScope> wireScope)
{
    // Run again after waits, since each may let the host change. Sessions are compared by pointer,
    // so a share hosted anew under the same id counts as another session. An empty isCurrent means
    // the caller sets no condition.
    const auto check = [&] {
        (void)lease->_liveProjection();
        if (host->hostedSession(lease->shareId()) != session || host->agent() != lease->agent()) {
            throwNativeLeaseExpired();
        }
        if (isCurrent && !isCurrent()) {
            throw ScreenScopeSuperseded();
        }
    };
    const auto lookUp = [&]() -> std::shared_ptr<ScreenNativeHostedEdge> {
        const auto found = session->edges.find(key);
        return found == session->edges.end() ? nullptr : found->second;
    };
    const auto steps = [&]() -> QCoro::Task<ScreenNativeEdge> {
        check();
        auto existing = lookUp();
        // Another holder has yet to decide on this peer. Commit and discard run outside the queue,
        // so they can settle it while this open holds its turn. The entry is looked up again
        // because a discard removes it.
        if (existing && !existing->committed) {
            auto settled = existing->settled.future();
            co_await settled; // a settlement that failed fails this open
            check();
            existing = lookUp();
        }
        Json common = lease->scope();
        common["watchSessionId"] = utf16::toUtf8(assignment.watchSessionId);
        common["routeEpoch"] = assignment.routeEpoch;
        common["keyEpoch"] = assignment.keyEpoch;
        common["edgeId"] = utf16::toUtf8(edge.id);
        common["role"] = utf16::toUtf8(role);
        common["transport"] = utf16::toUtf8(edge.transport);
        auto agent = lease->agent();
        // The stored peer is kept and bound to the new edge id and epochs. Any failure other than
        // "peer_not_found" ends the open and leaves the entry in place.
        if (existing) {
            Json params = common;
            params["peerId"] = utf16::toUtf8(existing->peerId);
            const auto bound = co_await async::attempt(host->_request(agent, QStringLiteral("peer.bind-edge"), params));
            if (bound.succeeded()) {
                check();
                co_return _edgeResult(host, session, lease, existing, key, assignment, true, provisional, wireScope,
                                      onDiagnostic);
            }
            if (screenShareAgentCodeOf(bound.error()) != "peer_not_found") {
                bound.rethrowIfFailed();
            }
            // The map may have changed during the request, so an entry that is no longer this peer
            // is left alone.
            if (lookUp() == existing) {
                session->edges.erase(key); // the agent no longer knows it: a fresh peer replaces it
            }
            check();
        }
        // The counter belongs to the host, so ids do not repeat across its sessions: the first is
        // "edge-1", the next "edge-2". A failed open still uses up its number.
        const QString peerId = QStringLiteral("edge-") + QString::number(++host->_edgePeers);
        Json params = common;
        params["peerId"] = utf16::toUtf8(peerId);
        co_await host->_request(agent, QStringLiteral("peer.open"), params);
        // The agent now has a peer that no entry refers to. If the open is no longer current, the
        // peer is closed first and the check's error is thrown after; a failure of that cleanup
        // does not replace it.
        const auto stillCurrent = async::attemptNow(check);
        if (stillCurrent.failed()) {
            co_await async::attempt(
                _closeFreshEdge(host, session, lease, assignment, peerId, wireScope, onDiagnostic));
            stillCurrent.rethrowIfFailed();
        }
        auto hosted = std::make_shared<ScreenNativeHostedEdge>();
        hosted->peerId = peerId;
        hosted->committed = !provisional;
        // A peer opened for good has no holder to settle it, so later opens must find it settled
        // already.
        if (!provisional) {
            hosted->settled.resolve();
        }
        session->edges[key] = hosted;
        co_return _edgeResult(host, session, lease, hosted, key, assignment, false, provisional, wireScope,
                              onDiagnostic);
    };
    // Failures of all steps meet here, are reported once as edgeOpen and then passed on to the
    // caller.
    auto opened = co_await async::attempt(async::invokeTask(steps));
    if (opened.failed()) {
        reportScreenSourceError(onDiagnostic, ScreenSourceStage::edgeOpen, opened.error(), wireEpochs(wireScope));
    }
    co_return std::move(opened).value();
}

ScreenNativeEdge ScreenNativeHostEdges::_edgeResult(std::shared_ptr<ScreenNativeHost> host,
                                                    std::shared_ptr<ScreenNativeHostedSession> session,
                                                    std::shared_ptr<ScreenNativeSessionLease> lease,
                                                    std::shared_ptr<ScreenNativeHostedEdge> hosted, QString key,
                                                    ScreenRouteAssignment assignment, bool reused, bool provisional,
                                                    std::optional<ScreenSignalingRouteScope> wireScope,
                                                    ScreenSourceDiagnosticCallback onDiagnostic)
{
    if (!provisional) {
        return ScreenNativeEdge(hosted->peerId, reused);
    }
    // The token stands for this caller's claim on the peer. Both functions share one flag, so the
    // first call of either decides and later calls do nothing, even through copies of the edge.
    const std::uint64_t token = ++hosted->nextHolder;
    hosted->holders.insert(token);
    auto settledOnce = std::make_shared<bool>(false);
    auto commit = [hosted, token, settledOnce] {
        if (std::exchange(*settledOnce, true)) {
            return;
        }
        hosted->holders.erase(token);
        // Set before resolving, so a waiting open that resumes sees a committed peer.
        hosted->committed = true;
        hosted->settled.resolve();
    };
    // Closes the peer if nobody committed it, no holder remains and it is still the stored one.
    // Discarding a provisional reuse of a committed peer therefore leaves that peer open. The
    // coroutine reads its captures through the closure, which must outlive the waits.
    auto discard = [host, session, lease, hosted, key, assignment, token, settledOnce, wireScope,
                    onDiagnostic]() -> QCoro::Task<void> {
        if (std::exchange(*settledOnce, true)) {
            co_return;
        }
        hosted->holders.erase(token);
        const auto stored = session->edges.find(key);
        if (!hosted->committed && hosted->holders.empty() && stored != session->edges.end()
            && stored->second == hosted) {
            // Removed before the wait, so that an open arriving meanwhile does not bind to a peer
            // being closed.
            session->edges.erase(stored);
            const auto closed = co_await async::attempt(
                _closeFreshEdge(host, session, lease, assignment, hosted->peerId, wireScope, onDiagnostic));
            if (closed.failed()) {
                // An open waiting on this peer fails with the same error.
                hosted->settled.reject(closed.error());
                closed.rethrowIfFailed();
            }
        }
        hosted->settled.resolve();
    };
    return ScreenNativeEdge(hosted->peerId, reused, std::move(commit), std::move(discard));
}

QCoro::Task<void> ScreenNativeHostEdges::_closeFreshEdge(std::shared_ptr<ScreenNativeHost> host,
                                                         std::shared_ptr<ScreenNativeHostedSession> session,
                                                         std::shared_ptr<ScreenNativeSessionLease> lease,
                                                         ScreenRouteAssignment assignment, QString peerId,
                                                         std::optional<ScreenSignalingRouteScope> wireScope,
                                                         ScreenSourceDiagnosticCallback onDiagnostic)
{
    // Once the host has another session or agent, no request is sent and the close counts as done.
    if (host->hostedSession(lease->shareId()) != session || host->agent() != lease->agent()) {
        co_return;
    }
    auto agent = lease->agent();
    Json params = lease->scope();
    params["peerId"] = utf16::toUtf8(peerId);
    params["routeEpoch"] = assignment.routeEpoch;
    params["keyEpoch"] = assignment.keyEpoch;
    auto closed = co_await async::attempt(host->_request(agent, QStringLiteral("peer.close"), params));
    // Either code means the peer no longer exists, which is the result wanted.
    const auto gone = [](const std::string &code) { return code == "peer_not_found" || code == "session_closed"; };
    if (closed.succeeded() || gone(screenShareAgentCodeOf(closed.error()))) {
        co_return;
    }
    if (screenShareAgentCodeOf(closed.error()) == "stale_generation" && wireScope) {
        // The route moved on while the peer was opened: close it under the epochs now current.
        const auto routeEpoch = wireScope->currentRouteEpoch();
        const auto keyEpoch = wireScope->currentKeyEpoch();
        // One retry, and just when both epochs are known and at least one differs. Opened under
        // route 4 and key 7 with route 5 now current, it sends 5 and 7; with 4 and 7 still
        // current, a repeat would send the same request.
        if (routeEpoch && keyEpoch && (*routeEpoch != assignment.routeEpoch || *keyEpoch != assignment.keyEpoch)) {
            params["routeEpoch"] = *routeEpoch;
            params["keyEpoch"] = *keyEpoch;
            closed = co_await async::attempt(host->_request(agent, QStringLiteral("peer.close"), params));
            if (closed.succeeded() || gone(screenShareAgentCodeOf(closed.error()))) {
                co_return;
            }
        }
    }
    // Reported here because _open drops this error, while a discard passes it on.
    reportScreenSourceError(onDiagnostic, ScreenSourceStage::freshPeerCleanup, closed.error(), wireEpochs(wireScope));
    closed.rethrowIfFailed();
}
