// The publisher's side of a runtime: admitting viewers along their routes, one media peer per first
// hop, the media key in an envelope for each viewer, key epochs, and what it accepts from viewers.

#include "features/screen_sharing/runtime/screen_share_runtime.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/domain/screen_peer_input_exception.h"
#include "features/screen_sharing/runtime/native/screen_native_bridge.h"
#include "features/screen_sharing/runtime/native/screen_native_signal.h"
#include "features/screen_sharing/runtime/screen_share_runtime_support.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"

#include <algorithm>

using namespace screen_runtime;

namespace {

// Admits viewers to a publisher's share and keeps keys, routes and peers in step. A request
// becomes an Admission, a snapshot whose isCurrent is asked again after waits; the key envelope
// goes out first, then a bridge output or a peer is opened. Sessions with the same first edge
// share one peer, which closes with its last holder. A key epoch change replaces the key, restamps
// the routes and rekeys the transports before new envelopes are sent. Bad viewer input fails the
// affected routes, not the share.
QString textOf(const Json &map, const char *key)
{
    const Json &value = screenField(map, key);
    // A value of another type reads as an empty string instead of throwing, so the address checks
    // can run before the message is parsed.
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

} // namespace

// Records what a viewer's admission rests on: share, binding, key object, request object, route
// and bridge. Replacing one of them makes isCurrent false for good or until the same state
// returns, so work begun earlier can notice and stop.
ScreenShareRuntime::Admission ScreenShareRuntime::publisherAdmission(const RequestPtr &request,
                                                                     const ScreenRouteAssignment &assignment)
{
    const QString shareId = _share->id;
    const ScreenParticipantBinding binding = *_binding;
    // Weak, so that an admission does not keep a replaced key or request alive. A key that is gone
    // counts as replaced.
    const std::weak_ptr<const ScreenMediaKey> key = _mediaKey;
    const std::weak_ptr<const ScreenViewerRequest> viewer = request;
    // Kept as an untyped address because it is only compared, never dereferenced.
    const void *bridge = _nativeBridge.get();
    Admission admission;
    admission.wireScope =
        _signaling->captureRouteScope(assignment.keyEpoch, assignment.routeEpoch, shareId, assignment.watchSessionId);
    admission.isCurrent = [weak = weak_from_this(), shareId, binding, key, viewer, assignment, bridge,
                           scope = admission.wireScope] {
        const auto runtime = weak.lock();
        const auto request = viewer.lock();
        if (!runtime || !request || runtime->_stopped || !runtime->_bound || runtime->_viewerGrant) {
            return false;
        }
        // The key object is compared as well as the epoch, so a new key ends the admission even
        // before the epoch number is looked at.
        const auto heldKey = key.lock();
        if (runtime->_share->id != shareId || runtime->_binding != binding || runtime->_nativeBridge.get() != bridge
            || !heldKey || heldKey != runtime->_mediaKey || runtime->_keyEpoch != assignment.keyEpoch) {
            return false;
        }
        // The request is compared by pointer. Storing a new request for the same watch session
        // therefore retires earlier admissions, even if its contents are equal.
        const RequestPtr *stored = runtime->_viewers.find(assignment.watchSessionId);
        const ScreenRouteAssignment *held = runtime->_assignments.find(assignment.watchSessionId);
        return stored && stored->get() == request.get() && held && sameEpochsAndPath(*held, assignment)
            && runtime->now() < held->expiresAt && runtime->leaseAlive() && scope.isCurrent();
    };
    return admission;
}

// Decides what a viewer's request leads to. Depending on key epoch, capacity and route it is
// dropped, answered with a renewal, stored for later, or admitted on a peer or the bridge.
QCoro::Task<void> ScreenShareRuntime::admitOwnedViewer(ScreenViewerRequest request)
{
    const auto self = shared_from_this();
    if (_stopped || !_bound) {
        co_return;
    }
    // With _keyEpoch at 3, a request for epoch 2 is ignored, one for 4 starts a renewal because
    // this side is behind, and one for 3 goes on.
    if (request.keyEpoch < _keyEpoch) {
        co_return;
    }
    if (request.keyEpoch > _keyEpoch) {
        auto renewing = renew();
        co_await std::move(renewing);
        co_return;
    }
    const QString watch = request.watchSessionId;
    // A session already in _viewers passes even when the share is full, since it takes no further
    // place.
    if (!_viewers.contains(watch) && _viewers.size() >= maxViewers) {
        // A fifth watch session is refused alone: the share and its four viewers go on.
        safeDebugLog("screen-share-viewer-limit");
        co_return;
    }
    const ScreenRouteAssignment *held = _assignments.find(watch);
    // Key delivery and the transport both need an assignment, so without one the request is just
    // remembered.
    if (!held) {
        _viewers.insertOrAssign(watch, std::make_shared<const ScreenViewerRequest>(request));
        co_return;
    }
    const ScreenRouteAssignment assignment = *held;
    if (assignment.viewerDeviceId != request.deviceId) {
        superseded();
    }
    if (_nativeBridge) {
        // The agent's output for this viewer is already being brought up under the same key.
        const auto running = _admissions.find(watch);
        // Restarting would retire the running admission, because the request pointer would change.
        // A different device, public key or key epoch does need a fresh admission and falls
        // through.
        const RequestPtr *stored = _viewers.find(watch);
        if (running != _admissions.end() && running->second.owner->isCurrent() && stored
            && (*stored)->deviceId == request.deviceId && (*stored)->keyAgreementPublicKey == request.keyAgreementPublicKey
            && (*stored)->keyEpoch == request.keyEpoch) {
            co_return;
        }
    }
    auto admitted = std::make_shared<ScreenViewerRequest>(request);
    // The route epoch comes from the stored assignment, not from what the request says.
    admitted->routeEpoch = assignment.routeEpoch;
    // If the stored request has route epoch 7 and the assignment 6, this call is late and must not
    // overwrite the newer request.
    if (const RequestPtr *stored = _viewers.find(watch); stored && (*stored)->routeEpoch > admitted->routeEpoch) {
        co_return;
    }
    const RequestPtr current = admitted;
    // Stored before the admission is built, because isCurrent looks for exactly this pointer in
    // _viewers.
    _viewers.insertOrAssign(watch, current);
    const auto admission = std::make_shared<const Admission>(publisherAdmission(current, assignment));
    if (!_nativeBridge) {
        auto admitting = admitPublisherViewer(current, assignment, *admission);
        co_await std::move(admitting);
        co_return;
    }
    // On the agent an admission is not awaited: one of the same watch session may overlap the
    // next, and each checks its own currency after every wait.
    auto admitting = async::SharedFuture<void>::fromTask(admitPublisherViewer(current, assignment, *admission));
    const std::weak_ptr<ScreenShareRuntime> weak = self;
    // Nobody awaits this future, so its failure is handed to queueFailure. The condition is
    // constant because admitPublisherViewer already swallows supersession errors of stale
    // admissions.
    admitting.onSettled([weak, admitting] {
        const auto runtime = weak.lock();
        if (runtime && admitting.hasFailed()) {
            runtime->queueFailure(admitting.failure(), [] { return true; });
        }
    });
    const auto previous = _admissions.find(watch);
    const async::SharedFuture<void> before =
        previous != _admissions.end() ? previous->second.done : async::SharedFuture<void>::ready();
    // The stored future settles only after the earlier chain and this admission have both ended.
    // If A still runs when B arrives, B's entry covers both. Errors are dropped here because the
    // callback above already queues them.
    auto done = async::SharedFuture<void>::fromTask(
        [](async::SharedFuture<void> earlier, async::SharedFuture<void> own) -> QCoro::Task<void> {
            (void)co_await async::attempt(earlier);
            (void)co_await async::attempt(own);
        }(before, admitting));
    _admissions.insert_or_assign(watch, NativeAdmission{admission, done});
    done.onSettled([weak, watch, admission] {
        const auto runtime = weak.lock();
        if (!runtime) {
            return;
        }
        const auto entry = runtime->_admissions.find(watch);
        // A newer admission may have taken the entry meanwhile. Comparing the owner keeps an older
        // chain from erasing it.
        if (entry != runtime->_admissions.end() && entry->second.owner == admission) {
            runtime->_admissions.erase(entry);
        }
    });
}

// Runs one admission in order: key envelope, transport, offer, viewer count. Each step may
// suspend, so currency is tested before going on, and a peer opened for a stale admission is given
// up here.
QCoro::Task<void> ScreenShareRuntime::admitPublisherViewer(RequestPtr request, ScreenRouteAssignment assignment,
                                                           Admission admission)
{
    const auto self = shared_from_this();
    // Shared with the inner coroutine, so that after a failure the report can name the last stage
    // reached.
    auto stage = std::make_shared<ScreenSourceStage>(ScreenSourceStage::keyEnvelope);
    // The lambda captures nothing and takes its state as parameters, which stay valid in the
    // coroutine frame across its waits.
    auto steps = [](std::shared_ptr<ScreenShareRuntime> runtime, RequestPtr viewer, ScreenRouteAssignment route,
                    Admission owner, std::shared_ptr<ScreenSourceStage> reached) -> QCoro::Task<void> {
        const QString watch = viewer->watchSessionId;
        if (!owner.isCurrent()) {
            co_return;
        }
        // The envelope goes out before the transport is opened; if it was not delivered, no peer
        // or output is created for this viewer.
        auto delivering = runtime->deliverOwnedKey(viewer, owner);
        const bool delivered = co_await std::move(delivering);
        if (!delivered || !owner.isCurrent()) {
            co_return;
        }
        const QString edgeId = route.edges.first().id;
        const PeerPtr *held = runtime->_peers.find(watch);
        const auto epoch = runtime->_peerRouteEpochs.find(watch);
        // A peer counts as up only at the same route epoch. One opened for epoch 4 is dropped and
        // replaced when the route is at 5; one already at 5 is kept without a new offer.
        const bool up = held && epoch != runtime->_peerRouteEpochs.end() && epoch->second == route.routeEpoch;
        if (const auto bridge = runtime->_nativeBridge) {
            *reached = ScreenSourceStage::edgeOpen;
            auto opening = bridge->openViewer(watch, route, owner.isCurrent, owner.wireScope);
            co_await std::move(opening);
            if (!owner.isCurrent()) {
                co_return;
            }
        } else if (!up) {
            auto dropping = runtime->dropPeer(watch);
            co_await std::move(dropping);
            if (!owner.isCurrent()) {
                co_return;
            }
            // Looked up after the drop above, so the session cannot find its own old peer. With
            // two sessions on one first edge, the second takes over the first one's peer.
            for (const auto &[other, otherRoute] : runtime->_assignments.entries()) {
                const PeerPtr *sibling = runtime->_peers.find(other);
                if (other != watch && sibling && !otherRoute.edges.isEmpty() && otherRoute.edges.first().id == edgeId) {
                    // One first hop, one peer: the relay fans out what this peer sends.
                    const PeerPtr shared = *sibling;
                    runtime->_peers.insertOrAssign(watch, shared);
                    runtime->_peerRouteEpochs[watch] = route.routeEpoch;
                    co_return;
                }
            }
            *reached = ScreenSourceStage::peerOpen;
            const std::weak_ptr<ScreenShareRuntime> weak = runtime;
            ScreenPeerOpenRequest opening;
            opening.iceServers = runtime->_config->iceServers;
            opening.key = runtime->_mediaKey->copy();
            opening.cleanupFailure = [weak](const QString &code) {
                if (const auto of = weak.lock()) {
                    of->fail(code);
                }
            };
            opening.sourceDeviceId = runtime->_binding->deviceId;
            opening.shareId = runtime->_share->id;
            // Signals are addressed by edge, not by the watch session that opened the peer. A
            // shared peer can outlive that viewer, and sendEdgeSignal then picks another one on
            // the same edge.
            opening.sendSignal = [weak, edgeId](QString kind, Json payload) -> QCoro::Task<void> {
                const auto of = weak.lock();
                if (!of) {
                    return []() -> QCoro::Task<void> { co_return; }();
                }
                return of->sendEdgeSignal(edgeId, std::move(kind), std::move(payload));
            };
            opening.videoCodec = runtime->_share->videoCodec;
            opening.capture = runtime->_capture;
            opening.onOwnedState = [weak, edgeId](ScreenRuntimePeer &peer, ScreenRuntimePeer::ConnectionState state) {
                if (const auto of = weak.lock()) {
                    of->onPublisherPeerState(&peer, edgeId, state);
                }
            };
            auto open = runtime->_openPeer(std::move(opening));
            const PeerPtr peer = co_await std::move(open);
            // The peer is not in _peers yet, so no other cleanup can reach it and it has to be
            // closed here.
            if (!owner.isCurrent()) {
                auto closing = peer->close();
                co_await std::move(closing);
                co_return;
            }
            if (peer->isClosed()) {
                auto closing = peer->close();
                co_await std::move(closing);
                failWith(kMediaFailed);
            }
            // Registered before the remaining steps, because onPublisherPeerState searches _peers
            // and would find no session for an unregistered peer.
            runtime->_peers.insertOrAssign(watch, peer);
            runtime->_peerRouteEpochs[watch] = route.routeEpoch;
            // The transport may have ended before the peer was registered, when its state callback
            // had nothing to match. The state is therefore replayed once by hand.
            if (endsTransport(peer->connectionState())) {
                runtime->onPublisherPeerState(peer.get(), edgeId, peer->connectionState());
                co_return;
            }
            // The limit is set before the offer, so the peer does not begin negotiation without
            // the current source allocation.
            auto limiting = peer->setSourceBitrate(runtime->_sourceAllocation.sourceMaxBitsPerSecond());
            co_await std::move(limiting);
            if (!owner.isCurrent()) {
                const PeerPtr *still = runtime->_peers.find(watch);
                // If the map still holds this peer, dropPeer removes it and closes it when
                // unshared. If another path has already taken the entry, the peer is closed only
                // when no other session uses it.
                if (still && still->get() == peer.get()) {
                    runtime->_peerRouteEpochs.erase(watch);
                    auto dropping = runtime->dropPeer(watch);
                    co_await std::move(dropping);
                } else if (!runtime->peerShared(peer.get(), QString())) {
                    auto closing = peer->close();
                    co_await std::move(closing);
                }
                co_return;
            }
            *reached = ScreenSourceStage::offerSend;
            auto offering = peer->offer();
            co_await std::move(offering);
            if (!owner.isCurrent()) {
                auto dropping = runtime->dropPeer(watch);
                co_await std::move(dropping);
                co_return;
            }
        }
        // Reached by a new peer, a bridge output and a peer that was already up, so the update
        // carries the current viewer count in each of these cases.
        if (owner.isCurrent()) {
            ScreenRuntimeUpdate counted;
            counted.viewerCount = static_cast<int>(runtime->_viewers.size());
            runtime->emitUpdate(std::move(counted));
        }
    };
    auto running = steps(self, request, assignment, admission, stage);
    const auto ran = co_await async::attempt(std::move(running));
    if (ran.succeeded()) {
        co_return;
    }
    // Supersession is the expected end of a stale admission and is swallowed. If the admission is
    // still current, the error is real and is thrown on.
    if (isScopeSuperseded(ran.error())) {
        if (admission.isCurrent()) {
            ran.rethrowIfFailed();
        }
        co_return;
    }
    // Reported with the stage and the scope's present epochs, then thrown on to the awaiting
    // caller or, on the bridge path, to the settled callback.
    reportScreenSourceError(_onSourceDiagnostic, *stage, ran.error(),
                            {.currentRouteEpoch = admission.wireScope.currentRouteEpoch(),
                             .currentKeyEpoch = admission.wireScope.currentKeyEpoch(),
                             .bound = _bound});
    ran.rethrowIfFailed();
}

// Sends one signal for a first edge that several viewers may share. The first assignment on that
// edge with an admitted viewer names the watch session; if there is none, the signal is dropped.
QCoro::Task<void> ScreenShareRuntime::sendEdgeSignal(QString edgeId, QString kind, Json payload)
{
    for (const auto &[watch, assignment] : _assignments.entries()) {
        if (!assignment.edges.isEmpty() && assignment.edges.first().id == edgeId && _viewers.contains(watch)) {
            // Copied because the map entry may be erased while the send is suspended. The loop
            // ends after that wait, so its iterator is not used again.
            const QString target = watch;
            auto sending = sendSignal(target, std::move(kind), std::move(payload));
            co_await std::move(sending);
            co_return;
        }
    }
}

// Compares by address whether a session other than the excepted one holds the peer. The sessions
// act as a reference count that decides when a shared peer may be closed.
bool ScreenShareRuntime::peerShared(const ScreenRuntimePeer *peer, const QString &exceptWatchSession) const
{
    return std::any_of(_peers.entries().begin(), _peers.entries().end(), [&](const auto &entry) {
        return entry.first != exceptWatchSession && entry.second.get() == peer;
    });
}

QCoro::Task<void> ScreenShareRuntime::dropPeer(QString watchSessionId)
{
    const PeerPtr *held = _peers.find(watchSessionId);
    if (!held) {
        co_return;
    }
    const PeerPtr peer = *held;
    // Erased before the close is awaited, so code running meanwhile no longer finds the peer, and
    // the check below counts just the remaining holders. With two sessions on a peer, the first
    // drop leaves it open and the second closes it.
    _peers.erase(watchSessionId);
    if (!peerShared(peer.get(), QString())) {
        auto closing = peer->close();
        co_await std::move(closing);
    }
}

// Forgets a viewer and releases its transport. The maps are cleared before the first wait, which
// makes running admissions of this session stale at their next check.
QCoro::Task<void> ScreenShareRuntime::removeViewer(QString watchSessionId)
{
    const auto self = shared_from_this();
    _viewers.erase(watchSessionId);
    _assignments.erase(watchSessionId);
    _peerRouteEpochs.erase(watchSessionId);
    // A QCoro task starts when it is called, so the peer is already being dropped while the bridge
    // removes its output. Both have ended before a normal return.
    auto dropping = async::SharedFuture<void>::fromTask(dropPeer(watchSessionId));
    if (const auto bridge = _nativeBridge) {
        auto removing = bridge->removeViewer(watchSessionId);
        co_await std::move(removing);
    }
    co_await dropping;
}

QCoro::Task<void> ScreenShareRuntime::applySourceAllocation(ScreenRouteAssignment assignment)
{
    const auto self = shared_from_this();
    // The allocation object decides by epoch and limit whether this is news; if it refuses, no
    // peer is touched.
    if (!_sourceAllocation.accept(assignment.allocationEpoch, assignment.sourceMaxBitsPerSecond)) {
        co_return;
    }
    // Collects each peer once, since sessions can share one. The separate list also keeps the loop
    // below valid if _peers changes during a wait.
    std::vector<PeerPtr> distinct;
    for (const auto &[watch, peer] : _peers.entries()) {
        if (std::find(distinct.begin(), distinct.end(), peer) == distinct.end()) {
            distinct.push_back(peer);
        }
    }
    for (const PeerPtr &peer : distinct) {
        // The limit is read again for each peer, so an allocation accepted during a previous wait
        // is applied instead of the older value.
        auto limiting = peer->setSourceBitrate(_sourceAllocation.sourceMaxBitsPerSecond());
        co_await std::move(limiting);
    }
    if (const auto bridge = _nativeBridge) {
        auto limiting = bridge->setSourceBitrate(_sourceAllocation.sourceMaxBitsPerSecond());
        co_await std::move(limiting);
    }
}

// Reports a route failure for the sessions a finished transport carried. States that do not end
// the transport are ignored.
void ScreenShareRuntime::onPublisherPeerState(const ScreenRuntimePeer *peer, const QString &edgeId,
                                              ScreenRuntimePeer::ConnectionState state)
{
    if (_stopped || !endsTransport(state)) {
        return;
    }
    // A shared peer can take several viewers down at once, so each session is looked at and gets
    // its own report if currentPeerRoute still yields a route.
    for (const QString &watch : _peers.keys()) {
        if (const auto route = currentPeerRoute(watch, peer, edgeId)) {
            RouteFailure failure{.owner = peer, .edgeId = edgeId, .observedRoute = route, .initialDeadline = false};
            async::spawn(reportRouteFailure(watch, std::move(failure)));
        }
    }
}

// ---- key epochs ---------------------------------------------------------------------------------

QCoro::Task<bool> ScreenShareRuntime::deliverOwnedKey(RequestPtr request, std::optional<Admission> owner)
{
    // Wraps the media key for one viewer and sends the envelope. The result is true only if it was
    // sent and the admission is still current afterwards; false tells the caller to go no further.
    const auto self = shared_from_this();
    const ScreenRouteAssignment *held = _assignments.find(request->watchSessionId);
    if (!held) {
        co_return false;
    }
    const ScreenRouteAssignment assignment = *held;
    // admitPublisherViewer passes its own admission, so delivery ends with it. rotate passes none
    // and gets a fresh one for the stored route.
    const Admission admission = owner ? *owner : publisherAdmission(request, assignment);
    if (!admission.isCurrent()) {
        co_return false;
    }
    // The context ties the envelope to one key epoch, publisher, recipient, share and watch
    // session.
    const ScreenKeyContext context({.keyEpoch = assignment.keyEpoch,
                                    .publisherDeviceId = _binding->deviceId,
                                    .recipientDeviceId = request->deviceId,
                                    .shareId = assignment.shareId,
                                    .watchSessionId = request->watchSessionId});
    const auto wrapped = async::attemptNow<FormatError>(
        [&] { return wrapScreenMediaKey(context, _mediaKey->bytes(), request->keyAgreementPublicKey); });
    // A public key that cannot be used is this viewer's problem: its route is failed and false is
    // returned, while the share and its other viewers go on.
    if (wrapped.failure()) {
        reportScreenSourceError(_onSourceDiagnostic, ScreenSourceStage::keyEnvelope, wrapped.error(),
                                {.currentRouteEpoch = admission.wireScope.currentRouteEpoch(),
                                 .currentKeyEpoch = admission.wireScope.currentKeyEpoch(),
                                 .bound = _bound});
        auto failing = failPublisherRoute(assignment, false);
        co_await std::move(failing);
        co_return false;
    }
    Json message{{"shareId", assignment.shareId.toStdString()},
                 {"watchSessionId", request->watchSessionId.toStdString()},
                 {"keyEpoch", assignment.keyEpoch},
                 {"recipientDeviceId", request->deviceId.toStdString()},
                 {"envelope", wrapped.value().toJson()}};
    auto sending = _signaling->send(QStringLiteral("screen.key-envelope"), std::move(message));
    const auto sent = co_await async::attempt(std::move(sending));
    if (sent.succeeded()) {
        // The key or route may have changed during the send, so a sent envelope alone is not
        // success.
        co_return admission.isCurrent();
    }
    if (isScopeSuperseded(sent.error())) {
        if (admission.isCurrent()) {
            sent.rethrowIfFailed();
        }
        co_return false;
    }
    // A session replaced on the signaling side means not delivered, not broken. Other errors are
    // thrown on.
    if (signalingCode(sent.error()) == QLatin1String(kScreenShareSessionSuperseded)) {
        co_return false;
    }
    sent.rethrowIfFailed();
    co_return false;
}

// Moves the share to a new key. Epochs only go forward, so a repeated or older epoch changes
// nothing.
QCoro::Task<void> ScreenShareRuntime::advancePublisherKeyEpoch(std::int64_t epoch)
{
    const auto self = shared_from_this();
    if (_stopped || !_bound || _keyEpoch >= epoch) {
        co_return;
    }
    // Key, epoch and assignments change together without a wait, so no other code sees a mix of
    // old and new. Earlier admissions turn stale because they compare the key object.
    const auto previous = std::exchange(_mediaKey, std::make_shared<ScreenMediaKey>(newScreenMediaKey()));
    _keyEpoch = epoch;
    if (previous) {
        previous->wipe();
    }
    // The routes themselves stay, only their key epoch moves. With epoch 4 going to 5, a route at
    // route epoch 7 stays at 7, and checks against _keyEpoch match again.
    for (auto &[watch, assignment] : _assignments.entries()) {
        Json restamped = assignment.toJson();
        restamped["keyEpoch"] = epoch;
        assignment = ScreenRouteAssignment::fromJson(restamped);
    }
    std::vector<PeerPtr> distinct;
    // A shared peer must be rekeyed once, not once for each session that holds it.
    for (const auto &[watch, peer] : _peers.entries()) {
        if (std::find(distinct.begin(), distinct.end(), peer) == distinct.end()) {
            distinct.push_back(peer);
        }
    }
    const auto key = _mediaKey;
    for (const PeerPtr &peer : distinct) {
        auto rekeying = peer->replaceKey(key->bytes());
        co_await std::move(rekeying);
        // Stop or unbinding during a rekey ends the loop; the remaining peers are left to that
        // path.
        if (_stopped || !_bound) {
            co_return;
        }
    }
    if (const auto bridge = _nativeBridge) {
        auto rekeying = bridge->replaceKey(key->copy());
        co_await std::move(rekeying);
    }
}

// Brings viewers and key in line with an epoch message. Unlisted viewers go first, then the key
// changes and is sent to those listed, and finally each is admitted on its route.
QCoro::Task<void> ScreenShareRuntime::rotate(Json message)
{
    const auto self = shared_from_this();
    const std::int64_t keyEpoch = screenInt(message, "keyEpoch");
    // An older epoch is ignored. An equal one still goes on, since the viewer list may have
    // changed under the same key.
    if (keyEpoch < _keyEpoch) {
        co_return;
    }
    const Json &listed = screenField(message, "viewers");
    if (!listed.is_array() || listed.size() > maxViewers) {
        throw FormatError("Invalid screen epoch recipients.");
    }
    const std::int64_t routeEpoch = screenInt(message, "routeEpoch");
    // All entries are parsed before anything is changed, so a malformed one throws while the
    // current viewers and key are intact.
    std::vector<ScreenViewerRequest> viewers;
    for (const Json &entry : listed) {
        viewers.push_back(ScreenViewerRequest::fromJson(screenMap(entry), keyEpoch, routeEpoch));
    }
    // Removal comes before the key change, so a viewer missing from the list has no place left
    // when the new key is handed out.
    for (const QString &watch : _viewers.keys()) {
        const bool named = std::any_of(viewers.begin(), viewers.end(),
                                       [&](const ScreenViewerRequest &viewer) { return viewer.watchSessionId == watch; });
        if (!named) {
            auto removing = removeViewer(watch);
            co_await std::move(removing);
        }
    }
    if (_stopped || !_bound) {
        co_return;
    }
    // With _keyEpoch at 4, a message for 5 makes a new key and sends envelopes; a message for 4
    // skips this block and goes straight to admission.
    if (_keyEpoch < keyEpoch) {
        auto advancing = advancePublisherKeyEpoch(keyEpoch);
        co_await std::move(advancing);
        if (_stopped || !_bound) {
            co_return;
        }
        // The peers already use the new key here, so all listed viewers get their envelopes before
        // the slower admissions begin. A viewer without a route gets none yet, which is why the
        // result is ignored.
        for (const ScreenViewerRequest &viewer : viewers) {
            const RequestPtr stored = std::make_shared<const ScreenViewerRequest>(viewer);
            _viewers.insertOrAssign(viewer.watchSessionId, stored);
            auto delivering = deliverOwnedKey(stored, std::nullopt);
            (void)co_await std::move(delivering);
            if (_stopped || !_bound) {
                co_return;
            }
        }
    }
    // Admission opens what is missing and leaves a peer at the right route epoch as it is. If the
    // key epoch moved on during a wait, admitOwnedViewer drops these requests as old.
    for (const ScreenViewerRequest &viewer : viewers) {
        auto admitting = admitOwnedViewer(viewer);
        co_await std::move(admitting);
        if (_stopped || !_bound) {
            co_return;
        }
    }
}

// ---- what the publisher accepts from viewers ------------------------------------------------------

QCoro::Task<void> ScreenShareRuntime::receivePublisherInput(Json message, std::function<bool()> isCurrent)
{
    // Takes a viewer's signal to the bridge or the peer. A message that does not fit the current
    // route is dropped without effect; one that fits but has bad content fails the route. An empty
    // isCurrent means the caller sets no extra condition.
    const auto self = shared_from_this();
    if (isCurrent && !isCurrent()) {
        co_return;
    }
    const QString watch = textOf(message, "watchSessionId");
    const ScreenRouteAssignment *held = _assignments.find(watch);
    if (!held || !_bound || held->edges.isEmpty()) {
        co_return;
    }
    const ScreenRouteAssignment assignment = *held;
    // The sender must be the device at the end of the first edge. On a path from publisher to
    // relay to viewer that is the relay, so a signal sent directly by the viewer is not accepted.
    const bool addressed = textOf(message, "shareId") == assignment.shareId && now() < assignment.expiresAt
        && leaseAlive() && textOf(message, "publisherDeviceId") == _binding->deviceId
        && textOf(message, "senderDeviceId") == assignment.edges.first().toDeviceId
        && screenIntegerIs(screenField(message, "routeEpoch"), assignment.routeEpoch)
        && screenIntegerIs(screenField(message, "keyEpoch"), _keyEpoch) && _viewers.contains(watch);
    if (!addressed) {
        co_return;
    }
    const ScreenVideoCodec codec = _share->videoCodec;
    // The payload is checked against the share's codec before a transport sees it.
    const auto parsed = async::attemptNow([&] {
        ScreenSignal signal = ScreenSignal::fromJson(message);
        validateScreenPublisherPayload(signal, codec);
        return signal;
    });
    std::exception_ptr refused;
    bool physicalPeer = false;
    if (parsed.failed()) {
        const auto kind = screenDiagnosticErrorOf(parsed.error());
        // Only format and type errors count as bad input from the other side. Anything else is
        // thrown on as a failure of this side.
        if (kind != ScreenDiagnosticError::format && kind != ScreenDiagnosticError::type) {
            parsed.rethrowIfFailed();
        }
        // The message never reached a transport, so physicalPeer stays false and just this
        // viewer's route is failed.
        refused = std::make_exception_ptr(ScreenPeerInputException(false));
    } else {
        const auto bridge = _nativeBridge;
        // The bridge is used only when the caller supplied a currency check, as
        // tryApplyNativePublisherInput does; otherwise the signal goes through receiveSignal.
        auto receiving = bridge && isCurrent ? bridge->signal(nativeSignalOf(parsed.value()), isCurrent)
                                             : receiveSignal(parsed.value());
        const auto received = co_await async::attempt(std::move(receiving));
        if (received.failed()) {
            // Also fills physicalPeer, which decides whether sessions sharing the transport fail
            // too.
            if (!isPeerInput(received.error(), &physicalPeer)) {
                received.rethrowIfFailed();
            }
            refused = received.error();
        }
    }
    // Input that became stale while it was applied must not bring down the route that replaced it.
    if (!refused || (isCurrent && !isCurrent())) {
        co_return;
    }
    const ScreenRouteAssignment *current = _assignments.find(watch);
    reportSource(ScreenSourceStage::remoteSignal, refused, current ? std::optional(current->routeEpoch) : std::nullopt);
    auto failing = failPublisherRoute(assignment, physicalPeer);
    co_await std::move(failing);
}

// Fails one route, or all routes on the same transport when physicalPeer is set. If sessions A and
// B share a first hop and its transport is at fault, both fail; a malformed message for A fails A
// alone.
QCoro::Task<void> ScreenShareRuntime::failPublisherRoute(ScreenRouteAssignment assignment, bool physicalPeer)
{
    const auto self = shared_from_this();
    const QString watch = assignment.watchSessionId;
    const auto scope = _signaling->captureRouteScope(assignment.keyEpoch, assignment.routeEpoch, _share->id, watch);
    const ScreenRouteAssignment *stored = _assignments.find(watch);
    if (_stopped || !_bound || !stored || !sameEpochsAndPath(*stored, assignment) || !scope.isCurrent()) {
        co_return;
    }
    const auto bridge = _nativeBridge;
    std::vector<ScreenRouteAssignment> affected;
    if (physicalPeer && bridge) {
        for (const ScreenRouteAssignment &output : bridge->outputRoutesFor(watch)) {
            const ScreenRouteAssignment *route = _assignments.find(output.watchSessionId);
            // An output can lag behind the assignments. A session that has moved to another route
            // epoch or path is left out, so its new route survives.
            if (route && route->routeEpoch == output.routeEpoch && route->samePath(output)) {
                affected.push_back(*route);
            }
        }
    } else if (physicalPeer) {
        if (const PeerPtr *peer = _peers.find(watch)) {
            for (const auto &[other, otherPeer] : _peers.entries()) {
                const ScreenRouteAssignment *route = _assignments.find(other);
                if (otherPeer.get() == peer->get() && route) {
                    affected.push_back(*route);
                }
            }
        }
    }
    // No match on the transport still leaves the route that was found at fault.
    if (affected.empty()) {
        affected.push_back(assignment);
    }
    for (const ScreenRouteAssignment &route : affected) {
        // The list was made for this bridge. If a wait let another one take its place, the
        // remaining entries no longer describe its outputs.
        if (_nativeBridge != bridge) {
            co_return;
        }
        auto failing = failPublisherRouteAlias(route, bridge);
        co_await std::move(failing);
    }
}

// Takes one route off its transport and then reports it. Each step needs the route to be current,
// so a replacement that arrives in between is neither closed nor reported.
QCoro::Task<void> ScreenShareRuntime::failPublisherRouteAlias(ScreenRouteAssignment assignment,
                                                              std::shared_ptr<ScreenNativeBridge> bridge)
{
    const auto self = shared_from_this();
    const QString watch = assignment.watchSessionId;
    const auto scope = _signaling->captureRouteScope(assignment.keyEpoch, assignment.routeEpoch, _share->id, watch);
    const std::weak_ptr<ScreenShareRuntime> weak = self;
    const std::function<bool()> current = [weak, watch, assignment, scope] {
        const auto runtime = weak.lock();
        const ScreenRouteAssignment *stored = runtime ? runtime->_assignments.find(watch) : nullptr;
        return runtime && !runtime->_stopped && runtime->_bound && stored && sameEpochsAndPath(*stored, assignment)
            && runtime->now() < stored->expiresAt && runtime->leaseAlive() && scope.isCurrent();
    };
    if (!current()) {
        co_return;
    }
    if (bridge) {
        // The output is retired before the report, and the bridge gets the same check and scope so
        // that it can stop when the route changes.
        auto retiring = bridge->retireOutput(watch, assignment, current, scope);
        co_await std::move(retiring);
        if (!current() || _nativeBridge != bridge) {
            co_return;
        }
    }
    // Does nothing when the session has no peer, as on the bridge path.
    auto dropping = dropPeer(watch);
    co_await std::move(dropping);
    if (current()) {
        // Spawned and not awaited, so the loop in failPublisherRoute can go on to the next
        // affected route.
        async::spawn(reportRouteFailure(watch, RouteFailure()));
    }
}
