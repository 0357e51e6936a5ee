// The publisher bridge's viewer outputs and routes: each viewer's route applied on the agent with
// its times clamped to the publisher lease, the output peer of its first edge opened (or bound,
// when viewers share that edge) and offered to the viewer, the viewer's answer and ICE passed on,
// routes renewed with the lease, outputs retired and routes revoked. Work on one watch session is
// serial (its route chain), work on one output peer too (its output chain).

#include "features/screen_sharing/runtime/native/screen_native_bridge.h"

#include "core/screen_share_agent/screen_share_agent_exception.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/domain/screen_peer_input_exception.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "features/screen_sharing/runtime/native/screen_native_failures.h"
#include "features/screen_sharing/runtime/native/screen_native_host.h"
#include "features/screen_sharing/runtime/native/screen_native_host_edges.h"
#include "shared/errors/format_error.h"
#include "shared/text/utf16.h"

namespace {

// Names the output chain after one edge in the viewer role: from A to B over transport t gives
// "A|B|t|viewer". Direction counts, so B to A is a different chain.
QString outputKey(const ScreenRouteEdge &edge)
{
    return edge.fromDeviceId + QLatin1Char('|') + edge.toDeviceId + QLatin1Char('|') + edge.transport
        + QStringLiteral("|viewer");
}

// Epochs for an error report, taken from the signaling scope; without a scope both stay at their
// defaults.
ScreenSourceErrorContext scopeEpochs(const std::optional<ScreenSignalingRouteScope> &scope)
{
    ScreenSourceErrorContext context;
    if (scope) {
        context.currentRouteEpoch = scope->currentRouteEpoch();
        context.currentKeyEpoch = scope->currentKeyEpoch();
    }
    return context;
}

// The same context taken from a stored route, for failures that come without a signaling scope; a
// null route leaves both epochs unset.
ScreenSourceErrorContext routeEpochs(const ScreenRouteAssignment *route)
{
    ScreenSourceErrorContext context;
    if (route) {
        context.currentRouteEpoch = route->routeEpoch;
        context.currentKeyEpoch = route->keyEpoch;
    }
    return context;
}

} // namespace

// Queues an action behind earlier work on the same key. With A, B and C queued in turn, B waits
// for A's step and C for B's, while other keys run independently. The action's failure reaches its
// own caller, not the next in line.
template <typename T>
QCoro::Task<T> ScreenNativeBridge::_ownedChange(std::map<QString, async::SharedFuture<void>> &chains, QString key,
                                                std::function<QCoro::Task<T>()> action)
{
    // Keeps the bridge, and with it the map behind the chains reference, alive across both waits.
    auto self = shared_from_this();
    const auto found = chains.find(key);
    const async::SharedFuture<void> previous = found == chains.end() ? async::SharedFuture<void>::ready() : found->second;
    async::SharedPromise<void> step;
    // The new tail must be stored before the first wait, or two calls could pick up the same
    // predecessor and run side by side.
    chains[key] = step.future();
    co_await previous; // tails always finish without error
    // The failure is held back here so that the step below is resolved on either path; otherwise
    // the followers of this key would wait forever.
    auto outcome = co_await async::attempt(action());
    step.resolve();
    // If a later call has queued meanwhile, the entry is its step and has to stay. When this step
    // is still the tail, erasing it keeps the map from growing with each key once used.
    if (const auto tail = chains.find(key); tail != chains.end() && tail->second.sameAs(step.future())) {
        chains.erase(tail);
    }
    if constexpr (std::is_void_v<T>) {
        outcome.rethrowIfFailed();
    } else {
        co_return std::move(outcome).value();
    }
}

// The template body is in this source file, so other translation units can link to just the result
// types instantiated here; a further type needs its own line.
template QCoro::Task<void> ScreenNativeBridge::_ownedChange<void>(std::map<QString, async::SharedFuture<void>> &, QString,
                                                                 std::function<QCoro::Task<void>()>);
template QCoro::Task<bool> ScreenNativeBridge::_ownedChange<bool>(std::map<QString, async::SharedFuture<void>> &, QString,
                                                                 std::function<QCoro::Task<bool>()>);

// Tells whether two assignments are the same route on the agent: both epochs and the path must
// match. Expiry is not compared here, and _renewOwnedRoute checks it separately.
bool ScreenNativeBridge::_sameNativeRoute(const ScreenRouteAssignment &a, const ScreenRouteAssignment &b)
{
    return a.routeEpoch == b.routeEpoch && a.keyEpoch == b.keyEpoch && a.samePath(b);
}

// Queued work captures the generation and lease when it is requested and asks this after waits. A
// change of either one, or closing the bridge, makes that work stale.
bool ScreenNativeBridge::_sameBuild(std::int64_t generation, const std::shared_ptr<ScreenNativeSessionLease> &lease) const
{
    return !_closed && _generation == generation && _sessionLease == lease;
}

std::optional<QString> ScreenNativeBridge::_peerOf(const QString &watchSessionId) const
{
    for (const auto &[watch, peer] : _sessionPeers) {
        if (watch == watchSessionId) {
            return peer;
        }
    }
    return std::nullopt;
}

// The pointer leads into _routes, which other work may change during a wait. Copy the route or
// look it up again after a co_await instead of keeping the pointer.
const ScreenRouteAssignment *ScreenNativeBridge::_routeOf(const QString &watchSessionId) const
{
    for (const auto &[watch, route] : _routes) {
        if (watch == watchSessionId) {
            return &route;
        }
    }
    return nullptr;
}

// Removes just the viewer's link to its peer. The route stays in _routes, and the owner entry
// stays until _forgetUnownedOutput is called.
void ScreenNativeBridge::_unmap(const QString &watchSessionId)
{
    std::erase_if(_sessionPeers, [&](const auto &entry) { return entry.first == watchSessionId; });
}

// Call this after _unmap: the departing viewer's own link would otherwise count as a remaining
// user and keep the owner entry.
void ScreenNativeBridge::_forgetUnownedOutput(const QString &peerId)
{
    for (const auto &[watch, peer] : _sessionPeers) {
        if (peer == peerId) {
            return;
        }
    }
    _peerOwners.erase(peerId);
}

// Builds the agent's form of a route with its times cut to the bound. For a route ending 12:10, a
// bound of 12:05 and edges ending 12:07 and 12:03, the route and first edge end at 12:05 and the
// second edge keeps 12:03.
ScreenNativeBridge::RouteParameters ScreenNativeBridge::_routeParameters(const ScreenRouteAssignment &assignment,
                                                                         const QDateTime &bound,
                                                                         std::int64_t generation) const
{
    RouteParameters out;
    out.expiresAt = std::min(assignment.expiresAt, bound);
    out.params = assignment.toJson();
    out.params["expiresAt"] = screenIsoText(out.expiresAt);
    Json edges = Json::array();
    for (const ScreenRouteEdge &edge : assignment.edges) {
        Json wire = edge.toJson();
        // Uses the already clamped route end, so an edge cannot outlive its route.
        wire["leaseExpiresAt"] = screenIsoText(std::min(edge.leaseExpiresAt, out.expiresAt));
        edges.push_back(std::move(wire));
    }
    out.params["edges"] = std::move(edges);
    out.params["generation"] = generation;
    out.params["role"] = "publisher";
    out.params["entryAttemptId"] = utf16::toUtf8(_binding.entryAttemptId);
    return out;
}

// Routes -------------------------------------------------------------------------------------------

QCoro::Task<bool> ScreenNativeBridge::applyRoute(ScreenRouteAssignment assignment, std::function<bool()> isCurrent,
                                                 std::optional<ScreenSignalingRouteScope> scope)
{
    // Generation and lease are taken before queueing, so a call that waited through a rebuild
    // finds itself stale instead of acting on the new build.
    auto self = shared_from_this();
    // A codec mismatch is refused before anything is queued or sent to the agent.
    if (assignment.videoCodec != _share.videoCodec) {
        throwNativeSuperseded();
    }
    const std::int64_t generation = _generation;
    auto lease = _sessionLease;
    const QString watch = assignment.watchSessionId;
    std::function<QCoro::Task<bool>()> apply = [self, assignment, isCurrent, scope, generation, lease]() {
        return self->_applyRouteNow(assignment, isCurrent, scope, generation, lease);
    };
    co_return co_await _ownedChange<bool>(_routeChains, watch, std::move(apply));
}

// Applies one route and remembers it once the agent has accepted it. False means the request was
// stale, refused or expired; an agent failure is reported and then thrown.
QCoro::Task<bool> ScreenNativeBridge::_applyRouteNow(ScreenRouteAssignment assignment, std::function<bool()> isCurrent,
                                                     std::optional<ScreenSignalingRouteScope> scope,
                                                     std::int64_t generation,
                                                     std::shared_ptr<ScreenNativeSessionLease> lease)
{
    auto self = shared_from_this();
    // A missing callback counts as current.
    const auto current = [&] { return !isCurrent || isCurrent(); };
    // A null captured lease can equal a null _sessionLease, so it is tested separately before use.
    // The key epoch may repeat but not go back: with a floor of 5, a route with epoch 4 is refused
    // and one with 5 passes.
    if (!_sameBuild(generation, lease) || !lease || !current() || assignment.keyEpoch < _keyEpochFloor) {
        co_return false;
    }
    (void)lease->_liveProjection();
    // Without a known lease end there is nothing to clamp the route to.
    if (!_leaseExpiry) {
        co_return false;
    }
    const RouteParameters route = _routeParameters(assignment, *_leaseExpiry, generation);
    // Raised before the wait, so a route with an older key that starts during this request is
    // already refused. The floor stays raised even if the request fails.
    _keyEpochFloor = std::max(_keyEpochFloor, assignment.keyEpoch);
    const auto steps = [&]() -> QCoro::Task<bool> {
        const bool applied = co_await lease->applyRoute(route.params);
        // The wait may have outlived the build, and a route accepted for an old generation must
        // not enter the current table.
        if (!applied || !_sameBuild(generation, lease)) {
            co_return false;
        }
        (void)lease->_liveProjection();
        // The table holds the assignment with its own expiry, not the clamped one, so a later
        // renewal can extend it up to a longer lease.
        const auto stored = std::find_if(_routes.begin(), _routes.end(),
                                         [&](const auto &entry) { return entry.first == assignment.watchSessionId; });
        if (stored != _routes.end()) {
            stored->second = assignment;
        } else {
            _routes.emplace_back(assignment.watchSessionId, assignment);
        }
        // The route is stored by now even if this answers false; the caller learns just that it
        // should not go on with it.
        co_return current() && now() < route.expiresAt;
    };
    auto applied = co_await async::attempt(async::invokeTask(steps));
    if (applied.failed()) {
        // The caller's scope is preferred for the epochs; without one, those of the route stored
        // for this viewer are used, if there is one.
        reportScreenSourceError(_onDiagnostic, ScreenSourceStage::routeApply, applied.error(),
                                scope ? scopeEpochs(scope) : routeEpochs(_routeOf(assignment.watchSessionId)));
    }
    co_return std::move(applied).value();
}

// True when the viewer is linked to a peer that still has an owner and its stored route matches
// the assignment. Expiry is not tested here.
bool ScreenNativeBridge::hasCurrentOutput(const ScreenRouteAssignment &assignment) const
{
    if (_closed) {
        return false;
    }
    const std::optional<QString> peer = _peerOf(assignment.watchSessionId);
    const ScreenRouteAssignment *route = _routeOf(assignment.watchSessionId);
    return peer && _peerOwners.contains(*peer) && route && _sameNativeRoute(*route, assignment);
}

// Lists the routes of the viewers on the same peer as this one, itself included, in the order they
// were linked. A linked viewer without a stored route is skipped; a closed bridge or an unlinked
// viewer gives an empty list.
QList<ScreenRouteAssignment> ScreenNativeBridge::outputRoutesFor(const QString &watchSessionId) const
{
    QList<ScreenRouteAssignment> routes;
    const std::optional<QString> peer = _peerOf(watchSessionId);
    if (_closed || !peer) {
        return routes;
    }
    for (const auto &[watch, output] : _sessionPeers) {
        if (output == *peer) {
            if (const ScreenRouteAssignment *route = _routeOf(watch)) {
                routes.append(*route);
            }
        }
    }
    return routes;
}

// Sends a route again after the lease end moved from previous to time. With a move from 12:05 to
// 12:10, a route ending 12:20 was clamped to 12:05 and now goes out with 12:10.
QCoro::Task<void> ScreenNativeBridge::_renewOwnedRoute(ScreenRouteAssignment route, std::int64_t generation,
                                                       std::shared_ptr<ScreenNativeSessionLease> lease, QDateTime time,
                                                       QDateTime previous)
{
    auto self = shared_from_this();
    const ScreenRouteAssignment *stored = _routeOf(route.watchSessionId);
    // Skips a route that was replaced or given another expiry since the renewal was planned, and
    // one ending by the previous lease end, which that lease never shortened. A further change of
    // the lease end also voids this renewal.
    if (!_sameBuild(generation, lease) || _leaseExpiry != time || !stored || !_sameNativeRoute(*stored, route)
        || stored->expiresAt != route.expiresAt || route.expiresAt <= previous || route.keyEpoch < _keyEpochFloor) {
        co_return;
    }
    (void)lease->_liveProjection();
    const RouteParameters parameters = _routeParameters(route, time, generation);
    co_await lease->applyRoute(parameters.params);
}

QCoro::Task<void> ScreenNativeBridge::retireOutput(QString watchSessionId, ScreenRouteAssignment assignment,
                                                   std::function<bool()> isCurrent,
                                                   std::optional<ScreenSignalingRouteScope> scope)
{
    // Takes one viewer off its output while its route remains, and closes the peer when no other
    // viewer uses it. It runs on the viewer's route chain, so it cannot overlap applyRoute or
    // removeViewer for that viewer.
    auto self = shared_from_this();
    const std::int64_t generation = _generation;
    auto lease = _sessionLease;
    std::function<QCoro::Task<void>()> retire = [self, watchSessionId, assignment, isCurrent, scope, generation,
                                                 lease]() -> QCoro::Task<void> {
        const ScreenRouteAssignment *stored = self->_routeOf(watchSessionId);
        // Unlike in applyRoute, a missing isCurrent means that nothing is done.
        if (!self->_sameBuild(generation, lease) || !isCurrent || !isCurrent() || !stored
            || !_sameNativeRoute(*stored, assignment)) {
            co_return;
        }
        const ScreenRouteAssignment route = *stored; // stays applied until removeViewer
        const std::optional<QString> peer = self->_peerOf(watchSessionId);
        self->_unmap(watchSessionId);
        if (!peer) {
            co_return;
        }
        // Looked up after _unmap, so this viewer no longer counts. With viewers A and B on one
        // peer, retiring A finds B and leaves the peer open; retiring B then closes it.
        const bool shared = static_cast<bool>(std::find_if(self->_sessionPeers.begin(), self->_sessionPeers.end(),
                                                           [&](const auto &entry) { return entry.second == *peer; })
                                              != self->_sessionPeers.end());
        self->_forgetUnownedOutput(*peer);
        if (shared) {
            co_return;
        }
        Json params = self->_session();
        params["generation"] = generation;
        params["peerId"] = utf16::toUtf8(*peer);
        params["routeEpoch"] = route.routeEpoch;
        params["keyEpoch"] = route.keyEpoch;
        auto agentLease = self->_agentLease;
        const auto closed = co_await async::attempt(agentLease->request(QStringLiteral("peer.close"), params));
        const std::string code = screenShareAgentCodeOf(closed.error());
        // A peer that is already gone is the wanted result. A stale generation is expected once
        // the caller has been superseded, but while the caller is still current it is reported as
        // a failure.
        if (closed.succeeded() || code == "peer_not_found" || (code == "stale_generation" && !isCurrent())) {
            co_return;
        }
        reportScreenSourceError(self->_onDiagnostic, ScreenSourceStage::outputRetire, closed.error(), scopeEpochs(scope));
        closed.rethrowIfFailed();
    };
    co_await _ownedChange<void>(_routeChains, watchSessionId, std::move(retire));
}

// Forgets the viewer's route and output, then revokes the route on the agent. The local state goes
// first, so a failed revoke does not bring the viewer back, and a second call finds no route and
// does nothing.
QCoro::Task<void> ScreenNativeBridge::removeViewer(QString watchSessionId, std::optional<ScreenSignalingRouteScope> wireScope)
{
    auto self = shared_from_this();
    const std::int64_t generation = _generation;
    auto lease = _sessionLease;
    std::function<QCoro::Task<void>()> remove = [self, watchSessionId, wireScope, generation,
                                                 lease]() -> QCoro::Task<void> {
        const ScreenRouteAssignment *stored = self->_routeOf(watchSessionId);
        if (!self->_sameBuild(generation, lease) || !stored) {
            co_return;
        }
        // Copied because the erase below destroys the stored entry, while the revoke still needs
        // its route epoch.
        const ScreenRouteAssignment route = *stored;
        const std::optional<QString> peer = self->_peerOf(watchSessionId);
        self->_unmap(watchSessionId);
        std::erase_if(self->_routes, [&](const auto &entry) { return entry.first == watchSessionId; });
        if (peer) {
            self->_forgetUnownedOutput(*peer);
        }
        Json params = self->_session();
        params["generation"] = generation;
        params["watchSessionId"] = utf16::toUtf8(watchSessionId);
        params["routeEpoch"] = route.routeEpoch;
        auto agentLease = self->_agentLease;
        const auto revoked = co_await async::attempt(agentLease->request(QStringLiteral("route.revoke"), params));
        if (revoked.failed()) {
            reportScreenSourceError(self->_onDiagnostic, ScreenSourceStage::routeRevoke, revoked.error(),
                                    scopeEpochs(wireScope));
            revoked.rethrowIfFailed();
        }
    };
    co_await _ownedChange<void>(_routeChains, watchSessionId, std::move(remove));
}

// Outputs ------------------------------------------------------------------------------------------

QCoro::Task<void> ScreenNativeBridge::openViewer(QString watchSessionId, ScreenRouteAssignment assignment,
                                                 std::function<bool()> isCurrent,
                                                 std::optional<ScreenSignalingRouteScope> scope)
{
    // Queues the open by the first edge, so viewers sharing that edge go one after another and a
    // later one can bind to the peer the earlier one committed.
    auto self = shared_from_this();
    if (assignment.edges.isEmpty()) {
        throw FormatError("Invalid screen route edges.");
    }
    const QString key = outputKey(assignment.edges.first());
    const std::int64_t generation = _generation;
    auto lease = _sessionLease;
    std::function<QCoro::Task<void>()> open = [self, watchSessionId, assignment, isCurrent, scope, generation,
                                               lease]() {
        return self->_openViewerNow(watchSessionId, assignment, isCurrent, scope, generation, lease);
    };
    // The open waits on a route chain while holding this output chain. Route work in this file
    // does not wait on output chains; adding such a wait could deadlock the two.
    co_await _ownedChange<void>(_outputChains, key, std::move(open));
}

// Applies the route, opens a provisional peer, links the viewer to it, sends an offer if the peer
// is new and then commits. Ownership is checked again between the waits, and leaving before the
// commit undoes the link and discards the edge.
QCoro::Task<void> ScreenNativeBridge::_openViewerNow(QString watchSessionId, ScreenRouteAssignment assignment,
                                                     std::function<bool()> isCurrent,
                                                     std::optional<ScreenSignalingRouteScope> scope,
                                                     std::int64_t generation,
                                                     std::shared_ptr<ScreenNativeSessionLease> lease)
{
    auto self = shared_from_this();
    // The callbacks hold the bridge weakly, so a copy kept by the host or by queued work does not
    // extend its life; once the bridge is gone they answer false.
    std::weak_ptr<ScreenNativeBridge> weak = self;
    const std::function<bool()> current = [weak, generation, lease, isCurrent] {
        auto bridge = weak.lock();
        return bridge && bridge->_sameBuild(generation, lease) && (!isCurrent || isCurrent());
    };
    // Stricter than current: the stored route must also still be this one and not have expired. It
    // is therefore used after the route has been applied.
    const std::function<bool()> owns = [weak, current, assignment] {
        auto bridge = weak.lock();
        if (!bridge || !current()) {
            return false;
        }
        const ScreenRouteAssignment *stored = bridge->_routeOf(assignment.watchSessionId);
        return stored && _sameNativeRoute(*stored, assignment) && bridge->now() < stored->expiresAt;
    };
    if (!current()) {
        co_return;
    }
    const bool applied = co_await applyRoute(assignment, current, scope);
    if (!applied || !current()) {
        co_return;
    }

    // Records the step in progress, so a failure can be reported under the right stage after the
    // steps have unwound.
    ScreenSourceStage stage = ScreenSourceStage::edgeOpen;
    std::optional<ScreenNativeEdge> edge;
    bool committed = false;
    // The steps borrow this coroutine's locals by reference, so they have to be awaited before it
    // returns.
    const auto steps = [&]() -> QCoro::Task<void> {
        auto host = self->_host;
        ScreenNativeEdge opened = co_await ScreenNativeHostEdges::openEdge(
            host, lease, assignment, assignment.edges.first(), QStringLiteral("viewer"), owns, self->_onDiagnostic, true,
            scope);
        // Kept outside the steps before the first check, so that the cleanup can discard the edge
        // on an early return as well as on an exception.
        edge = opened;
        if (!owns()) {
            co_return;
        }
        // The viewer may still be linked to another peer from an earlier route. That link goes
        // first, so the viewer has one output at a time.
        if (const std::optional<QString> previous = self->_peerOf(watchSessionId); previous && *previous != opened.peerId()) {
            self->_unmap(watchSessionId);
            self->_forgetUnownedOutput(*previous);
        }
        if (!self->_peerOf(watchSessionId)) {
            self->_sessionPeers.emplace_back(watchSessionId, opened.peerId());
        }
        self->_peerOwners.emplace(opened.peerId(), watchSessionId); // the first opener owns it
        // A reused peer was bound to this route by the open itself, so the offer is made just for
        // a new one.
        if (!opened.reused()) {
            stage = ScreenSourceStage::makeOffer;
            Json params = self->_session();
            params["generation"] = generation;
            params["peerId"] = utf16::toUtf8(opened.peerId());
            params["routeEpoch"] = assignment.routeEpoch;
            params["keyEpoch"] = assignment.keyEpoch;
            auto agentLease = self->_agentLease;
            const Json offer = co_await agentLease->request(QStringLiteral("peer.makeOffer"), std::move(params));
            if (!owns()) {
                co_return;
            }
            stage = ScreenSourceStage::offerSend;
            Json sdp = Json::object();
            // A reply without an sdp field passes on a null value.
            sdp["sdp"] = offer.value("sdp", Json());
            auto send = self->_sendSignal;
            co_await send(watchSessionId, QStringLiteral("offer"), std::move(sdp));
            if (!owns()) {
                co_return;
            }
        }
        // Committing last keeps other opens of this edge waiting until the offer is out, so they
        // do not bind to a peer that may yet be discarded.
        opened.commit();
        committed = true;
    };
    const auto outcome = co_await async::attempt(async::invokeTask(steps));
    // Reached after a failure and also after an early return for lost ownership, which counts as
    // success in the outcome.
    if (edge && !committed) {
        // During the waits the viewer may have been unlinked or moved to another peer, and that
        // newer link must not be removed.
        if (self->_peerOf(watchSessionId) == edge->peerId()) {
            self->_unmap(watchSessionId);
            self->_forgetUnownedOutput(edge->peerId());
        }
        // A failure of the discard is dropped here, so the outcome of the open itself decides what
        // the caller sees.
        co_await async::attempt(edge->discard());
    }
    if (outcome.succeeded()) {
        co_return;
    }
    // Being superseded is a quiet end if the route was really lost. If this call still owns it,
    // the exception goes on to the caller without a report from here.
    if (isScopeSuperseded(outcome.error())) {
        if (!owns()) {
            co_return;
        }
        outcome.rethrowIfFailed();
    }
    // The signaling side can refuse the offer because the session was replaced. That is ignored
    // just when ownership is gone too; otherwise it is reported and thrown.
    if (stage == ScreenSourceStage::offerSend && signalingCode(outcome.error()) == QLatin1String(kScreenShareSessionSuperseded) && !owns()) {
        co_return;
    }
    if (stage != ScreenSourceStage::edgeOpen) {
        // An edge that failed to open has reported itself.
        reportScreenSourceError(_onDiagnostic, stage, outcome.error(), scopeEpochs(scope));
    }
    outcome.rethrowIfFailed();
}

QCoro::Task<void> ScreenNativeBridge::signal(ScreenNativeSignal signal, std::function<bool()> isCurrent)
{
    // Passes a viewer's answer or ICE to its peer. A signal must match both stored epochs: with
    // route epoch 7 and key epoch 3 stored, one carrying 6 and 3 is dropped without an error.
    auto self = shared_from_this();
    const std::optional<QString> peer = _peerOf(signal.watchSessionId);
    const ScreenRouteAssignment *stored = _routeOf(signal.watchSessionId);
    if (_closed || !peer || !stored || stored->routeEpoch != signal.routeEpoch || stored->keyEpoch != signal.keyEpoch) {
        co_return;
    }
    const std::int64_t generation = _generation;
    auto lease = _sessionLease;
    const ScreenRouteAssignment route = *stored;
    // The same key as in openViewer, so a signal arriving while the offer is still being sent
    // waits until that open has finished.
    const QString key = outputKey(route.edges.first());
    std::weak_ptr<ScreenNativeBridge> weak = self;
    const QString watch = signal.watchSessionId;
    const QString peerId = *peer;
    // Also compares the peer, because a viewer that moved to another output while the signal was
    // queued must not have it applied to the old one.
    const std::function<bool()> current = [weak, generation, lease, isCurrent, watch, peerId, route] {
        auto bridge = weak.lock();
        if (!bridge || !bridge->_sameBuild(generation, lease) || (isCurrent && !isCurrent())
            || bridge->_peerOf(watch) != peerId) {
            return false;
        }
        const ScreenRouteAssignment *now = bridge->_routeOf(watch);
        return now && _sameNativeRoute(*now, route);
    };
    std::function<QCoro::Task<void>()> apply = [self, signal, current, peerId]() {
        return self->_signalNow(signal, current, peerId);
    };
    co_await _ownedChange<void>(_outputChains, key, std::move(apply));
}

// Sends the queued signal to the agent, one request per ICE candidate or a single one for an
// answer. Other kinds do nothing.
QCoro::Task<void> ScreenNativeBridge::_signalNow(ScreenNativeSignal signal, std::function<bool()> current, QString peerId)
{
    auto self = shared_from_this();
    if (!current()) {
        co_return;
    }
    const auto steps = [&]() -> QCoro::Task<void> {
        // Builds fresh parameters for each request, since they are moved away on sending.
        const auto scope = [&] {
            Json params = self->_session();
            params["peerId"] = utf16::toUtf8(peerId);
            return params;
        };
        if (signal.kind == QLatin1String("ice")) {
            // The whole list is checked before the first candidate goes out, so a malformed or too
            // long one is refused without being partly applied.
            const auto candidates = signal.payload.find("candidates");
            if (candidates == signal.payload.end() || !candidates->is_array()
                || candidates->size() > maxViewerCandidates) {
                throw ScreenPeerInputException(false, "Invalid viewer ICE.");
            }
            const Json list = *candidates;
            for (const Json &candidate : list) {
                // Each request is a wait during which the route can change, so the remaining
                // candidates are dropped once it has.
                if (!current()) {
                    co_return;
                }
                Json params = scope();
                params["candidate"] = candidate;
                params["routeEpoch"] = signal.routeEpoch;
                params["keyEpoch"] = signal.keyEpoch;
                co_await self->_remotePeerRequest(QStringLiteral("peer.ice"), std::move(params));
            }
        } else if (signal.kind == QLatin1String("answer") && current()) {
            Json params = scope();
            params["sdp"] = signal.payload.value("sdp", Json());
            params["routeEpoch"] = signal.routeEpoch;
            params["keyEpoch"] = signal.keyEpoch;
            co_await self->_remotePeerRequest(QStringLiteral("peer.answer"), std::move(params));
        }
    };
    const auto outcome = co_await async::attempt(async::invokeTask(steps));
    if (outcome.failed()) {
        // The exception is rethrown locally just to learn its type. It then reaches the caller in
        // either case; the flag decides only whether it is reported here.
        bool refusedByAgent = false;
        try {
            outcome.rethrowIfFailed();
        } catch (const ScreenPeerInputException &failure) {
            refusedByAgent = failure.physicalPeer(); // reported where the agent refused it
        } catch (...) {
        }
        if (!refusedByAgent) {
            reportScreenSourceError(_onDiagnostic, ScreenSourceStage::remoteSignal, outcome.error(),
                                    routeEpochs(_routeOf(signal.watchSessionId)));
        }
        outcome.rethrowIfFailed();
    }
}

// Sends one signal request and separates faults in the viewer's input from other agent failures by
// the error code. Codes not handled here are passed on unchanged.
QCoro::Task<void> ScreenNativeBridge::_remotePeerRequest(QString method, Json params)
{
    auto self = shared_from_this();
    auto agentLease = _agentLease;
    const auto answered = co_await async::attempt(agentLease->request(std::move(method), std::move(params)));
    const auto code = screenShareAgentCodeOf(answered.error());
    // Reported before the throw because the new exception does not carry the agent's error. Its
    // true flag tells _signalNow not to report it a second time.
    if (code == "operation_failed") {
        reportScreenSourceError(_onDiagnostic, ScreenSourceStage::remoteSignal, answered.error());
        throw ScreenPeerInputException(true);
    }
    if (code == "agent_frame_size") {
        // The viewer's input no longer fits one agent frame once wrapped with its scope: that
        // viewer's input is at fault, not the agent, whose channel stays open.
        throw ScreenPeerInputException(false, "Viewer signal does not fit an agent frame.");
    }
    answered.rethrowIfFailed();
}
