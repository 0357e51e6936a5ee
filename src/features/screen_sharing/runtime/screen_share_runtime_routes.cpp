// Route assignments of a runtime, the route failures it reports to the service and the viewer's
// reaction to its transport's state.

#include "features/screen_sharing/runtime/screen_share_runtime.h"

#include "base/async/outcome.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/runtime/native/screen_native_bridge.h"
#include "features/screen_sharing/runtime/native/screen_native_receiver_bridge.h"
#include "features/screen_sharing/runtime/screen_share_runtime_support.h"
#include "platform/webrtc/video_renderer.h"
#include "shared/json/json.h"

using namespace screen_runtime;

namespace {

// Expiry and allocation epoch count as well, so a renewal with unchanged epochs and path still
// differs from the assignment it replaced. Work resuming after a wait uses this to notice that a
// newer one has been stored.
bool sameAssignment(const ScreenRouteAssignment &a, const ScreenRouteAssignment &b)
{
    return sameEpochsAndPath(a, b) && a.expiresAt == b.expiresAt && a.allocationEpoch == b.allocationEpoch;
}

} // namespace

// Checks the assignment, stores it, then classes it against the one held before: renewed when both
// epochs match, advanced when the route epoch rose. With route 3 and key 5 held, 3/5 is renewed,
// 4/5 is advanced and 3/6 is neither. The publisher branch always returns; everything after it is
// the viewer's. Other work can run at each co_await, so state is checked again after most of them.
QCoro::Task<void> ScreenShareRuntime::applyAssignment(ScreenRouteAssignment assignment)
{
    const auto self = shared_from_this();
    if (_stopped || assignment.shareId != _share->id || assignment.voiceRoomId != _share->voiceRoomId) {
        co_return;
    }
    const QString &expectedPublisher = _viewerGrant ? _viewerGrant->publisherDeviceId : _binding->deviceId;
    // An assignment for another share or room is ignored quietly above; one for this share that
    // names the wrong codec, publisher, viewer or watch session goes to superseded().
    if (assignment.videoCodec != _share->videoCodec || assignment.publisherDeviceId != expectedPublisher
        || (_viewerGrant
            && (assignment.viewerDeviceId != _binding->deviceId
                || assignment.watchSessionId != _viewerGrant->viewerSession.id))) {
        superseded();
    }
    // The comparison is strict: an assignment that expires exactly now is already too old.
    if (!(now() < assignment.expiresAt)) {
        co_return;
    }
    const bool publisher = isPublisher();
    const ScreenParticipantBinding binding = *_binding;
    const std::shared_ptr<ScreenNativeBridge> bridge = _nativeBridge;
    std::optional<ScreenSignalingRouteScope> scope;
    if (publisher) {
        scope = _signaling->captureRouteScope(assignment.keyEpoch, assignment.routeEpoch, _share->id,
                                              assignment.watchSessionId);
    }
    const std::weak_ptr<ScreenShareRuntime> weak = self;
    // For a publisher this holds only while the binding, the bridge and the signalling scope are
    // the ones captured at the start. For a viewer it checks only that the runtime is alive; scope
    // is dereferenced only for a publisher, the one case where it was captured.
    const std::function<bool()> wireCurrent = [weak, publisher, binding, scope, bridge] {
        const auto runtime = weak.lock();
        return runtime
            && (!publisher
                || (!runtime->_stopped && runtime->_bound && runtime->_binding == binding
                    && runtime->_nativeBridge == bridge && scope->isCurrent()));
    };
    if (publisher) {
        if (!wireCurrent()) {
            co_return;
        }
        // The source allocation is awaited before the assignment is stored, so one that goes stale
        // during this wait leaves _assignments untouched.
        auto allocating = applySourceAllocation(assignment);
        co_await std::move(allocating);
        if (!wireCurrent()) {
            co_return;
        }
    }
    const QString watch = assignment.watchSessionId;
    // Looked up after the allocation wait, so the comparison is with whatever was stored
    // meanwhile. It is a copy because insertOrAssign below overwrites the entry.
    const std::optional<ScreenRouteAssignment> previous =
        _assignments.find(watch) ? std::optional<ScreenRouteAssignment>(*_assignments.find(watch)) : std::nullopt;
    if (previous) {
        // Neither epoch may go back: with route 4 and key 2 held, route 5 with key 1 is dropped.
        // Within one route epoch the path must not change; a different path needs a higher route
        // epoch.
        if (assignment.routeEpoch < previous->routeEpoch || assignment.keyEpoch < previous->keyEpoch) {
            co_return;
        }
        if (assignment.routeEpoch == previous->routeEpoch && !assignment.samePath(*previous)) {
            superseded();
        }
    }
    if (_stopped || !(now() < assignment.expiresAt)) {
        co_return;
    }
    _assignments.insertOrAssign(watch, assignment);
    if (!publisher) {
        _initialRoute.assignment(watch, assignment.routeEpoch, assignment.route == ScreenRoute::direct);
    }
    const bool advanced = previous && previous->routeEpoch < assignment.routeEpoch;
    if (advanced) {
        _playbackWatch.clear();
        // Only a viewer without media moves its revision here; one with media does so further
        // down, so an advance counts once either way.
        if (!publisher && !_mediaReady) {
            ++_viewerRevision;
        }
    }
    const bool renewed = previous && previous->routeEpoch == assignment.routeEpoch && previous->keyEpoch == assignment.keyEpoch;
    if (publisher) {
        if (renewed) {
            if (bridge) {
                auto applying = bridge->applyRoute(assignment, wireCurrent, scope);
                if (!co_await std::move(applying)) {
                    co_return;
                }
            }
            // Looked up only after the bridge wait, since requests and assignments may have been
            // replaced or removed during it. The held assignment must still be exactly this one,
            // under the current key epoch and unexpired.
            const RequestPtr *request = _viewers.find(watch);
            const ScreenRouteAssignment *held = _assignments.find(watch);
            if (_stopped || !wireCurrent() || !_bound || !held || !sameAssignment(*held, assignment)
                || assignment.keyEpoch != _keyEpoch || !(now() < assignment.expiresAt) || !request
                || (*request)->keyEpoch != _keyEpoch) {
                co_return;
            }
            // Nothing to bring up when the viewer's route stands (and its agent output is current).
            if ((*request)->routeEpoch >= assignment.routeEpoch && (!bridge || bridge->hasCurrentOutput(assignment))) {
                co_return;
            }
            auto admitting = admitOwnedViewer(**request);
            co_await std::move(admitting);
            co_return;
        }
        // The old peer and the bridge's viewer are removed before the new route is applied, so the
        // two routes do not overlap for this watch session.
        if (advanced) {
            auto dropping = dropPeer(watch);
            co_await std::move(dropping);
            if (bridge) {
                auto removing = bridge->removeViewer(watch, scope);
                co_await std::move(removing);
            }
        }
        if (_stopped || !wireCurrent()) {
            co_return;
        }
        const ScreenRouteAssignment *held = _assignments.find(watch);
        // The waits above may have let a newer assignment in; this one goes on only if it is still
        // the stored one.
        if (_bound && held && sameAssignment(*held, assignment) && assignment.keyEpoch == _keyEpoch
            && now() < assignment.expiresAt) {
            if (bridge) {
                auto applying = bridge->applyRoute(assignment, wireCurrent, scope);
                if (!co_await std::move(applying)) {
                    co_return;
                }
            }
            // With no request for this watch session yet, the bridge has its route but nobody is
            // admitted.
            if (const RequestPtr *request = _viewers.find(watch)) {
                const ScreenViewerRequest viewer = **request;
                auto admitting = admitOwnedViewer(viewer);
                co_await std::move(admitting);
            }
        }
        co_return;
    }
    // A renewal changes neither the path nor the epochs, so the receiver gets the new assignment
    // while the peer, baseline and polling stay as they are.
    if (renewed) {
        if (const auto receiver = _nativeReceiver) {
            auto applying = receiver->applyRoute(assignment);
            co_await std::move(applying);
        }
        co_return;
    }
    // No picture has been shown yet, so no recovery window is opened. The baseline is marked
    // unknown until the receiver's count arrives, and a changed revision or receiver during the
    // wait abandons the rest of this assignment.
    if (advanced && !_mediaReady && _nativeReceiver) {
        const std::uint64_t revision = _viewerRevision;
        const auto receiver = _nativeReceiver;
        _awaitingFreshFrames = true;
        _decodedBaseline = kUnknownBaseline;
        auto counting = receiver->decodedFrameCount();
        const std::int64_t count = co_await std::move(counting);
        if (_stopped || _viewerRevision != revision || _nativeReceiver != receiver) {
            co_return;
        }
        _decodedBaseline = count;
    } else if (advanced && _mediaReady) {
        // The picture was already running, so the route change counts as a disruption: readings
        // tied to the old revision become stale, the receiver's current count becomes the
        // baseline, and the recovery window opens. With no native receiver the baseline stays 0.
        ++_viewerRevision;
        _awaitingFreshFrames = true;
        _decodedBaseline = 0;
        if (const auto receiver = _nativeReceiver) {
            auto counting = receiver->decodedFrameCount();
            _decodedBaseline = co_await std::move(counting);
            if (_stopped) {
                co_return;
            }
        }
        setFramePolling(fastFramePolling, true);
        openRecoveryWindow();
        ScreenRuntimeUpdate disrupted;
        disrupted.recovering = true;
        disrupted.mediaReady = true;
        emitUpdate(std::move(disrupted));
    }
    _routeEpoch = assignment.routeEpoch;
    // A native receiver takes the new route in place. Only a viewer without one goes on to replace
    // its peer below.
    if (const auto receiver = _nativeReceiver) {
        auto applying = receiver->applyRoute(assignment);
        co_await std::move(applying);
        co_return;
    }
    // Reached with an existing peer when, for example, only the key epoch rose; the route still
    // stands, so the peer is kept.
    if (!advanced && _peers.find(watch)) {
        co_return;
    }
    auto handingOver = prepareViewerHandoff();
    // The outcome is held back so that the old peer is dropped even if the handoff fails.
    // Rethrowing afterwards keeps a new receiver from being opened on top of a failed handoff.
    const auto handedOver = co_await async::attempt(std::move(handingOver));
    auto dropping = dropPeer(watch);
    co_await std::move(dropping);
    handedOver.rethrowIfFailed();
    if (_mediaKey && !_stopped) {
        auto opening = openViewerReceiver(_mediaKey->copy(), _keyEpoch);
        co_await std::move(opening);
    }
}

// Gives the assignment only if the peer is the one held for the watch session, was recorded under
// the assignment's route epoch and sits on this side's edge. With edges a, b, c the publisher's is
// a and the viewer's is c. Callbacks from replaced peers therefore get nullopt.
std::optional<ScreenRouteAssignment> ScreenShareRuntime::currentPeerRoute(const QString &watchSessionId,
                                                                          const ScreenRuntimePeer *peer,
                                                                          const QString &edgeId) const
{
    const PeerPtr *held = _peers.find(watchSessionId);
    const ScreenRouteAssignment *assignment = _assignments.find(watchSessionId);
    if (_stopped || !held || held->get() != peer || !assignment || assignment->edges.isEmpty()) {
        return std::nullopt;
    }
    const auto epoch = _peerRouteEpochs.find(watchSessionId);
    if (epoch == _peerRouteEpochs.end() || epoch->second != assignment->routeEpoch) {
        return std::nullopt;
    }
    const QString &expectedEdge = isPublisher() ? assignment->edges.first().id : assignment->edges.last().id;
    return edgeId == expectedEdge ? std::optional<ScreenRouteAssignment>(*assignment) : std::nullopt;
}

// Takes a snapshot of the current state, decides whether this failure may be reported, sends it,
// and queues any replacement assignment from the answer. The replacement is applied only if the
// snapshot still matches when its turn comes.
QCoro::Task<void> ScreenShareRuntime::reportRouteFailure(QString watchSessionId, RouteFailure failure)
{
    const auto self = shared_from_this();
    const ScreenRouteAssignment *heldNow = _assignments.find(watchSessionId);
    if (_stopped || !_bound || !heldNow) {
        co_return;
    }
    const ScreenRouteAssignment held = *heldNow;
    const QString shareId = _share->id;
    const ScreenParticipantBinding binding = *_binding;
    const std::uint64_t revision = _recoveryRevision;
    // Kept as plain addresses for comparing identity later; they are not dereferenced.
    const void *bridge = _nativeBridge.get();
    const void *receiver = _nativeReceiver.get();
    // A failure tied to a peer must come from the current one and have been observed under the
    // epochs held now, so a late event cannot condemn a newer route.
    if (failure.owner) {
        const auto route = currentPeerRoute(watchSessionId, failure.owner, failure.edgeId.value_or(QString()));
        if (!route || !failure.observedRoute || failure.observedRoute->routeEpoch != held.routeEpoch
            || failure.observedRoute->keyEpoch != held.keyEpoch) {
            co_return;
        }
    }
    if (failure.initialDeadline && !(now() < held.expiresAt)) {
        co_return;
    }
    const bool own = watchSessionId == ownWatchSession() && !isPublisher();
    const bool direct = held.route == ScreenRoute::direct;
    // The initial-route tracker applies only to the viewer's own direct route before media is
    // ready. There it must grant the probe or the failure before anything is sent; other ordinary
    // failures pass without asking it, and a deadline report outside this case is dropped.
    const bool tracked = !_mediaReady && own && direct && _initialRoute.owns(watchSessionId, held.routeEpoch);
    const bool probe = failure.initialDeadline && tracked;
    if (failure.initialDeadline) {
        if (!probe || !_initialRoute.takeProbe(trackerNow(), watchSessionId, held.routeEpoch)) {
            co_return;
        }
    } else if (tracked && !_initialRoute.takeFailure(watchSessionId, held.routeEpoch)) {
        co_return;
    }
    // A probe is not recorded as a failed epoch, since it only asks about a route that is still
    // being tried.
    if (!probe && !_mediaReady && own) {
        _lastFailedRouteEpoch = held.routeEpoch;
    }
    Json report{{"watchSessionId", watchSessionId.toStdString()},
                {"routeEpoch", held.routeEpoch},
                {"route", screenRouteWireValue(held.route)},
                {"failed", true}};
    if (probe) {
        report["initialProbe"] = true;
    }
    report["meshReady"] = _meshReady;
    auto sending = _signaling->send(QStringLiteral("screen.route-state"), std::move(report));
    const auto sent = co_await async::attempt(std::move(sending));
    // A failed send ends here without an error to the caller. A probe is also dropped if media
    // became ready during the wait, because the route has then proved itself.
    if (sent.failed() || _stopped || !_bound || (probe && _mediaReady)) {
        co_return;
    }
    const Json &replacement = screenField(sent.value(), "assignment");
    if (replacement.is_null()) {
        co_return;
    }
    // Copied because the reference points into the send result, which is gone by the time the
    // queued work runs.
    const Json carried = replacement;
    queueWork([this, carried, held, shareId, binding, revision, watchSessionId, bridge, receiver]() {
        // The values are passed as parameters, not captured: a coroutine keeps its parameters in
        // its own frame, while captures live in the lambda object and would be lost with it after
        // the first suspension.
        return [](std::shared_ptr<ScreenShareRuntime> runtime, Json next, ScreenRouteAssignment was, QString share,
                  ScreenParticipantBinding who, std::uint64_t at, QString watch, const void *bridgeWas,
                  const void *receiverWas) -> QCoro::Task<void> {
            const ScreenRouteAssignment *still = runtime->_assignments.find(watch);
            // If another assignment was applied while this waited in the queue, the held one no
            // longer equals the snapshot and the older answer is discarded.
            if (runtime->_stopped || !runtime->_bound || runtime->_recoveryRevision != at || runtime->_share->id != share
                || runtime->_binding != who || runtime->_nativeBridge.get() != bridgeWas
                || runtime->_nativeReceiver.get() != receiverWas || !still || !sameAssignment(*still, was)) {
                co_return;
            }
            auto applying = runtime->applyAssignment(ScreenRouteAssignment::fromJson(screenMap(next)));
            co_await std::move(applying);
        }(shared_from_this(), carried, held, shareId, binding, revision, watchSessionId, bridge, receiver);
    });
}

void ScreenShareRuntime::onPeerState(ScreenRuntimePeer::ConnectionState state, const ScreenRuntimePeer *owner,
                                     QString edgeId, std::optional<std::int64_t> transportRouteEpoch,
                                     bool remoteTransport)
{
    if (_stopped || isPublisher()) {
        return;
    }
    const QString watch = ownWatchSession();
    std::optional<ScreenRouteAssignment> route;
    std::optional<std::int64_t> routeEpoch = transportRouteEpoch;
    if (owner) {
        // An event from a peer that no longer carries the route is ignored. For a current peer,
        // the epoch of its assignment replaces the one passed in.
        route = currentPeerRoute(watch, owner, edgeId);
        if (!route) {
            return;
        }
        routeEpoch = route->routeEpoch;
    }
    if (state == webrtc::PeerConnectionState::connected && routeEpoch) {
        _initialRoute.connected(watch, *routeEpoch, remoteTransport);
    }
    // A closed state counts as a loss only when it comes from a peer; without an owner it is not
    // treated as a failure.
    const bool lost = state == webrtc::PeerConnectionState::failed || state == webrtc::PeerConnectionState::disconnected
        || (state == webrtc::PeerConnectionState::closed && owner);
    if (lost) {
        // Only the first loss starts a new wait for frames; repeated events keep the baseline
        // already taken. The revision must rise before readDecodedBaseline, which captures it to
        // tell whether its result is still wanted.
        if (_mediaReady && !_awaitingFreshFrames) {
            _awaitingFreshFrames = true;
            ++_viewerRevision;
            readDecodedBaseline();
            _playbackWatch.clear();
            setFramePolling(fastFramePolling, true);
        }
        ScreenRuntimeUpdate disrupted;
        disrupted.recovering = true;
        disrupted.mediaReady = _mediaReady;
        emitUpdate(std::move(disrupted));
        openRecoveryWindow();
        RouteFailure failure;
        if (owner) {
            failure = RouteFailure{.owner = owner, .edgeId = edgeId, .observedRoute = route, .initialDeadline = false};
        }
        async::spawn(reportRouteFailure(watch, std::move(failure)));
        return;
    }
    // A connected transport does not prove that pictures decode again, so the window stays open
    // while fresh frames are awaited or a frame recovery runs.
    if (state == webrtc::PeerConnectionState::connected && !_awaitingFreshFrames && !_frameRecovery.running()) {
        closeRecoveryWindow();
        if (!_recovering) {
            ScreenRuntimeUpdate connected;
            connected.connected = true;
            connected.mediaReady = _mediaReady;
            emitUpdate(std::move(connected));
        }
    }
}

// The baseline is unknown until the read completes, and a failed read counts as 0. The result is
// stored only if frames are still awaited under the same revision, so a slow read cannot overwrite
// a later disruption's baseline. The shared pointer parameter keeps the runtime alive until then.
void ScreenShareRuntime::readDecodedBaseline()
{
    _decodedBaseline = kUnknownBaseline;
    const std::uint64_t revision = _viewerRevision;
    async::spawn([](std::shared_ptr<ScreenShareRuntime> runtime, std::uint64_t at) -> QCoro::Task<void> {
        auto reading = runtime->receiverDecodedFrames();
        const auto read = co_await async::attempt(std::move(reading));
        const std::int64_t count = read.succeeded() ? read.value() : 0;
        if (!runtime->_stopped && runtime->_awaitingFreshFrames && runtime->_viewerRevision == at) {
            runtime->_decodedBaseline = count;
        }
    }(shared_from_this(), revision));
}
