// The viewer's side of a runtime: the key it unwraps, the receiving peer it opens for its route,
// signals to and from the previous hop, the renderer handoff across routes, and the proof of its
// first shown frames.

#include "features/screen_sharing/runtime/screen_share_runtime.h"

#include "base/async/outcome.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/runtime/native/screen_native_bridge.h"
#include "features/screen_sharing/runtime/native/screen_native_receiver_bridge.h"
#include "features/screen_sharing/runtime/native/screen_native_signal.h"
#include "features/screen_sharing/runtime/screen_share_runtime_support.h"
#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/video_renderer.h"
#include "shared/json/json.h"

using namespace screen_runtime;

namespace {

// Reads the signal kind straight from the raw event, before any full parse. A missing or non-text
// kind gives an empty string, which matches neither "offer" nor "ice", so callers treat such an
// event as neither.
QString signalKind(const ScreenSignalingEvent &event)
{
    const Json &kind = screenField(event.data, "kind");
    return kind.is_string() ? QString::fromStdString(kind.get<std::string>()) : QString();
}

} // namespace

// Looks the peer up under the viewer session id, the same key openViewerReceiver stores it under.
// Returns a shared pointer by value, so a caller that holds it across a suspension keeps the peer
// alive even if the map entry goes. Null without a viewer grant or before a peer is stored.
ScreenShareRuntime::PeerPtr ScreenShareRuntime::ownPeer() const
{
    const PeerPtr *peer = _viewerGrant ? _peers.find(_viewerGrant->viewerSession.id) : nullptr;
    return peer ? *peer : nullptr;
}

// Opens the receiving side for the current assignment and takes ownership of the key, which is
// moved into either the native receiver or the peer request. Without an assignment it returns
// quietly. Each call raises _viewerRevision, so an older call still waiting for its peer finds
// itself outdated and closes that peer instead of storing it.
QCoro::Task<void> ScreenShareRuntime::openViewerReceiver(ScreenMediaKey key, std::int64_t keyEpoch)
{
    const auto self = shared_from_this();
    const QString watch = ownWatchSession();
    const ScreenRouteAssignment *held = _assignments.find(watch);
    if (!held) {
        co_return;
    }
    // Copied, because the map entry may be replaced or removed while this coroutine is suspended
    // below.
    const ScreenRouteAssignment assignment = *held;
    const std::uint64_t revision = ++_viewerRevision;
    if (!_nativeReceiver) {
        auto handingOver = prepareViewerHandoff();
        co_await std::move(handingOver);
    }
    if (_stopped) {
        co_return;
    }
    if (_nativeMedia) {
        auto opening = openNativeReceiver(assignment, std::move(key), keyEpoch);
        co_await std::move(opening);
        co_return;
    }
    // Without native media the viewer can receive only over a last edge whose transport is
    // "public". Any other last hop, or a route with no edges, fails as unavailable before a peer
    // is opened.
    if (assignment.edges.isEmpty() || assignment.edges.last().transport != u"public") {
        failWith(kRouteUnavailable);
    }
    const QString edgeId = assignment.edges.last().id;
    const std::weak_ptr<ScreenShareRuntime> weak = self;
    // Holds the runtime weakly, since the peer keeps these callbacks and the runtime keeps the
    // peer: a strong capture would tie the two into a cycle. The revision check silences a
    // callback once a later open has begun.
    const auto currentRevision = [weak, revision] {
        const auto runtime = weak.lock();
        return runtime && !runtime->_stopped && runtime->_viewerRevision == revision;
    };
    ScreenPeerOpenRequest opening;
    opening.iceServers = _config->iceServers;
    opening.key = std::move(key);
    opening.cleanupFailure = [weak](const QString &code) {
        if (const auto runtime = weak.lock()) {
            runtime->fail(code);
        }
    };
    opening.sourceDeviceId = _viewerGrant->publisherDeviceId;
    opening.shareId = _share->id;
    // A plain lambda that returns a task, not a coroutine itself, so its captures need not outlive
    // the call. The sendSignal coroutine it starts holds its own reference to the runtime.
    opening.sendSignal = [weak, watch, routeEpoch = assignment.routeEpoch](QString kind, Json payload) -> QCoro::Task<void> {
        const auto runtime = weak.lock();
        const ScreenRouteAssignment *route = runtime ? runtime->_assignments.find(watch) : nullptr;
        if (!route || route->routeEpoch != routeEpoch) {
            // A receiver of an older route says nothing under the new one.
            return []() -> QCoro::Task<void> { co_return; }();
        }
        return runtime->sendSignal(watch, std::move(kind), std::move(payload));
    };
    opening.videoCodec = _share->videoCodec;
    opening.onStream = [weak, currentRevision](const std::shared_ptr<webrtc::MediaStream> &stream) {
        const auto runtime = weak.lock();
        if (runtime && currentRevision()) {
            runtime->acceptStream(stream);
        }
    };
    // Passes the peer and edge along instead of checking the revision here;
    // onViewerNetworkProgress compares both with the current route before it counts the
    // connection.
    opening.onOwnedIceConnected = [weak, routeEpoch = assignment.routeEpoch, edgeId](ScreenRuntimePeer &peer) {
        if (const auto runtime = weak.lock()) {
            runtime->onViewerNetworkProgress(routeEpoch, &peer, edgeId);
        }
    };
    opening.onOwnedState = [weak, edgeId](ScreenRuntimePeer &peer, ScreenRuntimePeer::ConnectionState state) {
        if (const auto runtime = weak.lock()) {
            runtime->onPeerState(state, &peer, edgeId);
        }
    };
    opening.onFrameRejected = [weak] {
        if (const auto runtime = weak.lock()) {
            runtime->onFrameRejected();
        }
    };
    opening.onDiagnostic = [weak, currentRevision, routeEpoch = assignment.routeEpoch](const ScreenDiagnosticEvent &event) {
        const auto runtime = weak.lock();
        if (runtime && currentRevision()) {
            ScreenDiagnosticDetails details = event.details;
            details.insert_or_assign(QStringLiteral("routeEpoch"), routeEpoch);
            runtime->observe(event.stage, std::move(details));
        }
    };
    auto open = _openPeer(std::move(opening));
    const PeerPtr peer = co_await std::move(open);
    // Looked up again after the wait, as the earlier pointer may no longer be valid. The peer is
    // kept only if the revision, route epoch and key epoch are all those it was opened for; for
    // example, a peer opened for route epoch 4 is closed when the assignment now says 5.
    const ScreenRouteAssignment *still = _assignments.find(watch);
    const bool keep = !_stopped && _viewerRevision == revision && still && still->routeEpoch == assignment.routeEpoch
        && still->keyEpoch == assignment.keyEpoch;
    if (!keep) {
        auto closing = peer->close();
        co_await std::move(closing);
        co_return;
    }
    // A peer that closed itself while opening, under a route that still holds, is a real media
    // failure, unlike the outdated case above, which ends quietly.
    if (peer->isClosed()) {
        auto closing = peer->close();
        co_await std::move(closing);
        failWith(kMediaFailed);
    }
    _peers.insertOrAssign(watch, peer);
    _peerRouteEpochs[watch] = assignment.routeEpoch;
    // The transport may have ended before the peer was stored. Its state is handed on once more
    // now that ownPeer can find the peer, so that the loss is not left to an event that has
    // already passed.
    if (endsTransport(peer->connectionState())) {
        onPeerState(peer->connectionState(), peer.get(), edgeId);
    }
}

// Records that the network path of the viewer's route came up, which is separate from proof that
// frames are shown. Exactly one of peer and receiver must be given: both null or both set is
// ignored. The bound session, key, lease, expiry and both epochs must still hold, so a late event
// from an older route cannot mark the new one as connected.
void ScreenShareRuntime::onViewerNetworkProgress(std::int64_t routeEpoch, const ScreenRuntimePeer *peer,
                                                 const QString &edgeId, const ScreenNativeReceiverBridge *receiver)
{
    const ScreenRouteAssignment *assignment = ownAssignment();
    if (_stopped || !_bound || !_viewerGrant || !_mediaKey || _signalingInterrupted || !assignment
        || assignment->routeEpoch != routeEpoch || routeEpoch != _routeEpoch || assignment->keyEpoch != _keyEpoch
        || !leaseAlive() || !(now() < assignment->expiresAt) || (peer == nullptr) == (receiver == nullptr)) {
        return;
    }
    // The reporting object must also be the one in use now; matching epochs alone would let a
    // replaced peer or receiver of the same route through.
    if (peer && (peer->isClosed() || !currentPeerRoute(ownWatchSession(), peer, edgeId))) {
        return;
    }
    if (receiver && (receiver->isClosed() || _nativeReceiver.get() != receiver)) {
        return;
    }
    _initialRoute.connected(ownWatchSession(), routeEpoch, true);
}

void ScreenShareRuntime::acceptStream(const std::shared_ptr<webrtc::MediaStream> &stream)
{
    if (_stopped || !_renderer) {
        return;
    }
    _renderer->setSource(stream);
    observe(ScreenDiagnosticStage::snapshot, screenDiagnosticDetails(playbackDiagnostic(*_renderer)));
    // Stays silent while an earlier renderer is held on screen; releaseHeldRenderer sets the
    // player's volume when the handoff ends.
    _renderer->setVolume(_heldRenderer ? 0 : _playerVolume);
    emitScreenPlayback();
}

// Sends one signal for a watch session, in either direction. Does nothing when stopped, unbound or
// without a route. On the publisher's side a route that is no longer current throws
// ScreenScopeSuperseded, so the caller can tell an outdated send from a delivered one.
QCoro::Task<void> ScreenShareRuntime::sendSignal(QString watchSessionId, QString kind, Json payload)
{
    const auto self = shared_from_this();
    if (_stopped || !_bound) {
        co_return;
    }
    QString watch = watchSessionId;
    const ScreenRouteAssignment *held = _assignments.find(watch);
    if (!held || held->edges.isEmpty()) {
        co_return;
    }
    const bool publisher = isPublisher();
    if (publisher) {
        const auto scope = _signaling->captureRouteScope(held->keyEpoch, held->routeEpoch, _share->id, watch);
        if (!scope.isCurrent()) {
            // A shared first hop still wants its candidates: they go out for a sibling session.
            const ScreenRouteAssignment *sibling = nullptr;
            // Say sessions A and B share the same first edge id and A's scope has lapsed: a
            // candidate for A is then sent under B's watch session and B's route epoch. Offers and
            // other kinds are not moved to another session and end in the throw below.
            if (kind == u"ice") {
                for (const auto &[other, route] : _assignments.entries()) {
                    if (other != watch && !route.edges.isEmpty() && route.edges.first().id == held->edges.first().id
                        && _viewers.contains(other)
                        && _signaling->captureRouteScope(route.keyEpoch, route.routeEpoch, _share->id, other).isCurrent()) {
                        watch = other;
                        sibling = &route;
                        break;
                    }
                }
            }
            if (!sibling) {
                throw ScreenScopeSuperseded();
            }
            held = sibling;
        }
    }
    const ScreenRouteAssignment assignment = *held;
    // The two ends talk only to their neighbour on the route: the publisher to the device its
    // first edge leads to, the viewer to the device its last edge comes from.
    const QString target = publisher ? assignment.edges.first().toDeviceId : assignment.edges.last().fromDeviceId;
    // The check above used the key epoch of the route, while the message carries _keyEpoch. If the
    // route says 3 and the runtime is already at 4, the scope for 4 has to be current as well.
    if (publisher && !_signaling->captureRouteScope(_keyEpoch, assignment.routeEpoch, _share->id, watch).isCurrent()) {
        throw ScreenScopeSuperseded();
    }
    Json message{{"shareId", _share->id.toStdString()},
                 {"watchSessionId", watch.toStdString()},
                 {"routeEpoch", assignment.routeEpoch},
                 {"keyEpoch", _keyEpoch},
                 {"targetDeviceId", target.toStdString()},
                 {"kind", kind.toStdString()},
                 {"payload", std::move(payload)}};
    auto sending = _signaling->send(QStringLiteral("screen.signal"), std::move(message));
    co_await std::move(sending);
}

// Decides whether a signal belongs to the viewer's present route: same share, key epoch and watch
// session, sent by the previous hop, with the granted publisher and the runtime's route epoch.
// Returns a copy of the assignment, which callers can compare after a suspension to see whether
// the route moved.
std::optional<ScreenRouteAssignment> ScreenShareRuntime::currentViewerSignalRoute(const ScreenSignal &signal) const
{
    if (!_viewerGrant || signal.shareId != _share->id || signal.keyEpoch != _keyEpoch
        || signal.watchSessionId != _viewerGrant->viewerSession.id) {
        return std::nullopt;
    }
    const ScreenRouteAssignment *held = _assignments.find(signal.watchSessionId);
    if (!held || held->edges.isEmpty() || signal.senderDeviceId != held->edges.last().fromDeviceId
        || signal.publisherDeviceId != _viewerGrant->publisherDeviceId || signal.routeEpoch != _routeEpoch) {
        return std::nullopt;
    }
    return *held;
}

// Applies a signal to whichever transport is in use, native or peer. Signals for another share,
// epoch, session or sender are dropped without an error, since late ones are normal when routes
// change. Errors from applying a signal go to the caller, except on the viewer's peer path when
// the route has moved on.
QCoro::Task<void> ScreenShareRuntime::receiveSignal(ScreenSignal signal)
{
    const auto self = shared_from_this();
    if (signal.shareId != _share->id || signal.keyEpoch != _keyEpoch) {
        co_return;
    }
    const QString watch = signal.watchSessionId;
    if (isPublisher()) {
        const ScreenRouteAssignment *held = _assignments.find(watch);
        const PeerPtr *peer = _peers.find(watch);
        if (!_viewers.contains(watch) || !held || held->edges.isEmpty() || signal.senderDeviceId != held->edges.first().toDeviceId
            || signal.publisherDeviceId != _binding->deviceId || signal.routeEpoch != held->routeEpoch) {
            co_return;
        }
        if (const auto bridge = _nativeBridge) {
            auto applying = bridge->signal(nativeSignalOf(signal));
            co_await std::move(applying);
            co_return;
        }
        if (!peer) {
            co_return;
        }
        // A copy of the shared pointer, so the peer survives the wait even if its map entry is
        // removed meanwhile.
        const PeerPtr target = *peer;
        auto applying = target->signal(signal.kind, signal.payload);
        co_await std::move(applying);
        co_return;
    }
    const auto route = currentViewerSignalRoute(signal);
    if (!route) {
        co_return;
    }
    if (const auto receiver = _nativeReceiver) {
        auto applying = receiver->signal(nativeSignalOf(signal));
        co_await std::move(applying);
        // The offer is reported to _initialRoute only after it was applied without an error; a
        // rejected offer throws at the wait above and does not get here.
        if (!_stopped && signal.kind == u"offer") {
            _initialRoute.offerAccepted(trackerNow(), watch, signal.routeEpoch);
        }
        co_return;
    }
    const PeerPtr peer = ownPeer();
    // receiveKey opens the receiver once it has a key, so a valid signal that finds no peer is
    // reported as a missing key.
    if (!peer) {
        failWith(kKeyRequired);
    }
    // Captured before the signal is applied, so that after the wait it can still tell whether this
    // very route scope holds.
    const auto scope = _signaling->captureRouteScope(route->keyEpoch, route->routeEpoch, _share->id, watch);
    auto applying = peer->signal(signal.kind, signal.payload);
    const auto applied = co_await async::attempt(std::move(applying));
    if (_stopped) {
        co_return;
    }
    if (applied.failed()) {
        const auto movedOn = [&] {
            const auto now = currentViewerSignalRoute(signal);
            return !_bound || peer->isClosed() || ownPeer() != peer || !now || now->routeEpoch != route->routeEpoch
                || now->keyEpoch != route->keyEpoch || !scope.isCurrent();
        };
        // Both conditions are needed to drop the error. A superseded code while peer, route and
        // scope are unchanged is still a failure, and so is any other error after the route has
        // moved.
        if (signalingCode(applied.error()) == QLatin1String(kScreenShareSessionSuperseded) && movedOn()) {
            co_return;
        }
        applied.rethrowIfFailed();
    }
    if (signal.kind == u"offer") {
        _initialRoute.offerAccepted(trackerNow(), watch, signal.routeEpoch);
    }
}

// Takes a key delivery addressed to this device, share and watch session and sent by the granted
// publisher itself. With _keyEpoch at 3, a delivery for 2 is dropped; one for 3 opens a receiver
// if there is none and otherwise just replaces the stored key; one for 4 also rekeys a receiver
// that already exists.
QCoro::Task<void> ScreenShareRuntime::receiveKey(ScreenKeyDelivery delivery)
{
    const auto self = shared_from_this();
    const QString &publisherDevice = _viewerGrant->publisherDeviceId;
    if (delivery.shareId != _share->id || delivery.watchSessionId != _viewerGrant->viewerSession.id
        || delivery.publisherDeviceId != publisherDevice || delivery.senderDeviceId != publisherDevice
        || delivery.recipientDeviceId != _binding->deviceId || delivery.keyEpoch < _keyEpoch || !_keyAgreement) {
        co_return;
    }
    // Reported as false before the attempt and true after it, so an unwrap that throws leaves
    // false as the last state in the diagnostics.
    observe(ScreenDiagnosticStage::key, {{QStringLiteral("keyUnwrapped"), false}});
    // The context ties the unwrap to this epoch, both devices, the share and the watch session.
    // The local device id and the publisher from the grant are used, which the check above has
    // matched with the delivery.
    const ScreenKeyContext context({.keyEpoch = delivery.keyEpoch,
                                    .publisherDeviceId = publisherDevice,
                                    .recipientDeviceId = _binding->deviceId,
                                    .shareId = delivery.shareId,
                                    .watchSessionId = delivery.watchSessionId});
    // Wiped when this frame ends, whatever the outcome.
    const ScreenMediaKey unwrapped = _keyAgreement->unwrap(delivery.envelope, context);
    observe(ScreenDiagnosticStage::key, {{QStringLiteral("keyUnwrapped"), true}});
    const std::int64_t epoch = delivery.keyEpoch;
    const bool newer = epoch > _keyEpoch;
    // Once frames have been shown, the recovery is started before the key changes, so that it is
    // in place when the receiver switches keys.
    if (newer && _mediaReady) {
        auto recovering = beginCryptoRecovery(epoch);
        co_await std::move(recovering);
    }
    if (const auto receiver = _nativeReceiver) {
        if (newer) {
            auto rekeying = receiver->replaceKey(unwrapped.copy(), epoch);
            co_await std::move(rekeying);
        }
    } else if (const PeerPtr peer = ownPeer()) {
        if (newer) {
            auto rekeying = peer->replaceKey(unwrapped.bytes());
            co_await std::move(rekeying);
        }
    } else {
        auto opening = openViewerReceiver(unwrapped.copy(), epoch);
        co_await std::move(opening);
    }
    // The old key is wiped in place. Dropping the pointer alone would leave its bytes in memory
    // for as long as another holder kept the shared object.
    const auto previous = std::exchange(_mediaKey, std::make_shared<ScreenMediaKey>(unwrapped.copy()));
    if (previous) {
        previous->wipe();
    }
    // Written last: if the unwrap, rekeying or opening throws, this line is skipped and the epoch
    // is not advanced here for a key that was not put to use.
    _keyEpoch = epoch;
}

// Fast path that applies a candidate at once instead of waiting its turn in the queue. False means
// nothing was applied and the event still needs the ordinary path; true means it was taken over,
// though it may not have finished. The kind is not looked at, so the caller must pass only ICE
// events. A queued offer closes this path, because its candidates must not be applied ahead of it.
bool ScreenShareRuntime::tryApplyViewerInboundIce(const ScreenSignalingEvent &event)
{
    if (_stopped || !_bound || !_viewerGrant || !_mediaKey || _signalingInterrupted || _queuedViewerOffers > 0) {
        return false;
    }
    // A malformed event gives false rather than an exception, which leaves the error to the
    // ordinary path.
    const auto parsed = async::attemptNow([&] { return ScreenSignal::fromJson(event.data); });
    if (parsed.failed()) {
        return false;
    }
    const ScreenSignal signal = parsed.value();
    const auto route = currentViewerSignalRoute(signal);
    // currentViewerSignalRoute compares the signal with the runtime's epochs, not with those in
    // the assignment, so the assignment's own epochs are compared here, along with its expiry and
    // the lease.
    if (!route || route->routeEpoch != signal.routeEpoch || route->keyEpoch != signal.keyEpoch
        || !(now() < route->expiresAt) || !leaseAlive()) {
        return false;
    }
    const std::weak_ptr<ScreenShareRuntime> weak = weak_from_this();
    if (const auto receiver = _nativeReceiver; receiver && receiver->inboundIceOwner()) {
        // The owner marks the ICE state this candidate was accepted for. The check below compares
        // it again, so a candidate whose owner has changed in the meantime no longer counts as
        // current.
        const auto owner = *receiver->inboundIceOwner();
        const std::weak_ptr<ScreenNativeReceiverBridge> weakReceiver = receiver;
        const std::uint64_t revision = _viewerRevision;
        // Evaluated later, while the candidate is being applied, so it rebuilds everything from
        // weak references: the same receiver, revision, epochs and owner, with the lease and route
        // unexpired. It keeps neither the runtime nor the receiver alive.
        const std::function<bool()> current = [weak, weakReceiver, revision, signal, route, owner] {
            const auto runtime = weak.lock();
            const auto held = weakReceiver.lock();
            if (!runtime || !held || runtime->_stopped || !runtime->_bound || runtime->_signalingInterrupted
                || runtime->_viewerRevision != revision || runtime->_nativeReceiver != held || !runtime->leaseAlive()) {
                return false;
            }
            const auto now = runtime->currentViewerSignalRoute(signal);
            return now && now->routeEpoch == route->routeEpoch && now->keyEpoch == route->keyEpoch
                && runtime->now() < now->expiresAt && held->inboundIceOwner() == owner;
        };
        // Everything is passed as parameters because those are stored in the coroutine frame.
        // Captures would belong to the temporary lambda, which is gone by the time the coroutine
        // resumes.
        async::spawn([](std::shared_ptr<ScreenShareRuntime> runtime, std::shared_ptr<ScreenNativeReceiverBridge> target,
                        Json payload, ScreenNativeReceiverBridge::InboundIceOwner iceOwner,
                        std::function<bool()> isCurrent) -> QCoro::Task<void> {
            auto applying = target->applyInboundIce(std::move(payload), iceOwner, isCurrent);
            const auto applied = co_await async::attempt(std::move(applying));
            if (applied.failed()) {
                // No caller is left to receive the error, so it is queued together with the check,
                // which tells whether it still concerns the current route.
                runtime->queueFailure(applied.error(), isCurrent);
            }
        }(shared_from_this(), receiver, signal.payload, owner, current));
        return true;
    }
    // The same steps for the ordinary peer. Without a peer, or with one that has no ICE owner yet,
    // the candidate goes back to the ordinary path.
    const PeerPtr peer = ownPeer();
    const auto owner = peer ? peer->inboundIceOwner() : std::nullopt;
    if (!owner) {
        return false;
    }
    const std::weak_ptr<ScreenRuntimePeer> weakPeer = peer;
    const std::uint64_t revision = _viewerRevision;
    const std::function<bool()> current = [weak, weakPeer, revision, signal, route, owner] {
        const auto runtime = weak.lock();
        const auto held = weakPeer.lock();
        if (!runtime || !held || runtime->_stopped || !runtime->_bound || runtime->_signalingInterrupted
            || runtime->_viewerRevision != revision || runtime->ownPeer() != held || !runtime->leaseAlive()) {
            return false;
        }
        const auto now = runtime->currentViewerSignalRoute(signal);
        return now && now->routeEpoch == route->routeEpoch && now->keyEpoch == route->keyEpoch
            && runtime->now() < now->expiresAt && held->inboundIceOwner() == owner;
    };
    async::spawn([](std::shared_ptr<ScreenShareRuntime> runtime, PeerPtr target, Json payload,
                    ScreenRuntimePeer::InboundIceOwner iceOwner, std::function<bool()> isCurrent) -> QCoro::Task<void> {
        auto applying = target->applyInboundIce(std::move(payload), iceOwner, isCurrent);
        const auto applied = co_await async::attempt(std::move(applying));
        if (applied.failed()) {
            runtime->queueFailure(applied.error(), isCurrent);
        }
    }(shared_from_this(), peer, signal.payload, *owner, current));
    return true;
}

// Keeps count of the viewer signals waiting in the queue, with a positive delta on entry and a
// negative one on removal. The offer count is what blocks tryApplyViewerInboundIce. Other events
// and the publisher's side are not counted.
void ScreenShareRuntime::registerQueuedViewerSignal(const ScreenSignalingEvent &event, int delta)
{
    if (isPublisher() || event.event != u"screen.signal") {
        return;
    }
    const QString kind = signalKind(event);
    if (kind == u"offer") {
        if (delta > 0) {
            // ICE captured for an earlier offer must not overtake this one.
            const auto parsed = async::attemptNow([&] { return ScreenSignal::fromJson(event.data); });
            // Only an offer for the present route invalidates the ICE owner; an outdated one must
            // not disturb a working connection. It is still counted below, so the fast path stays
            // closed until it leaves the queue.
            if (parsed.succeeded() && currentViewerSignalRoute(parsed.value())) {
                if (const auto receiver = _nativeReceiver) {
                    (void)async::attemptNow([&] { receiver->invalidateInboundIceForOffer(); });
                }
                if (const PeerPtr peer = ownPeer()) {
                    (void)async::attemptNow([&] { peer->invalidateInboundIceForOffer(); });
                }
            }
        }
        // Held at zero or above: a removal without a matching entry would otherwise give -1, and
        // the next offer would bring the count to 0 and leave the fast path open.
        _queuedViewerOffers = std::max(0, _queuedViewerOffers + delta);
    } else if (kind == u"ice") {
        _queuedViewerIce = std::max(0, _queuedViewerIce + delta);
    }
}

// Applies one queued event and keeps the counts in step. The kind is read first, because the event
// is moved away before the ICE count is lowered.
QCoro::Task<void> ScreenShareRuntime::applyQueuedViewerSignal(ScreenSignalingEvent event)
{
    const auto self = shared_from_this();
    const bool viewerSignal = !isPublisher() && event.event == u"screen.signal";
    const QString kind = viewerSignal ? signalKind(event) : QString();
    // An offer leaves the count before it is applied, since from here on it is no longer waiting.
    // A candidate is counted until its application has ended.
    if (kind == u"offer") {
        _queuedViewerOffers = std::max(0, _queuedViewerOffers - 1);
    }
    auto applying = applyEvent(std::move(event));
    // The error is caught and thrown again at the end, so the ICE count is lowered on failure too.
    const auto applied = co_await async::attempt(std::move(applying));
    if (kind == u"ice") {
        _queuedViewerIce = std::max(0, _queuedViewerIce - 1);
    }
    applied.rethrowIfFailed();
}

// Readies the renderer for a change of route. If nothing is playing there is nothing to hand over.
// Before media is ready the renderer is kept and just loses its source; afterwards the old one is
// frozen and held while a new one is opened.
QCoro::Task<void> ScreenShareRuntime::prepareViewerHandoff()
{
    const auto self = shared_from_this();
    if (_stopped || !_renderer || !_renderer->source()) {
        co_return;
    }
    if (!_mediaReady) {
        _renderer->setSource(nullptr);
        co_return;
    }
    _rendererFirstFrame.cancel();
    if (!_heldRenderer) {
        // The last picture stays up until the next route shows one.
        _renderer->setVolume(0);
        _renderer->freezeLastFrame();
        _heldRenderer = std::exchange(_renderer, nullptr);
    } else {
        // A second change before the new route has shown a picture: with renderer 1 held and
        // renderer 2 still waiting, 2 is discarded and 1 stays on screen, as only 1 has a picture
        // to hold.
        const auto discarded = std::exchange(_renderer, nullptr);
        discarded->setSource(nullptr);
    }
    openRenderer(nullptr, false);
    if (!_stopped) {
        // Reports recovering and media ready together, along with the held renderer, so the
        // receiver of the update can go on showing the frozen picture.
        ScreenRuntimeUpdate handoff;
        handoff.recovering = true;
        handoff.mediaReady = true;
        handoff.handoffRenderer = _heldRenderer;
        emitUpdate(std::move(handoff));
    }
    co_return;
}

void ScreenShareRuntime::releaseHeldRenderer()
{
    if (!_heldRenderer) {
        return;
    }
    // Cleared before the source is dropped, so that acceptStream, if reached from here, no longer
    // sees a held renderer and does not mute the new one.
    const auto held = std::exchange(_heldRenderer, nullptr);
    held->setSource(nullptr);
    if (_renderer && _renderer->source()) {
        _renderer->setVolume(_playerVolume);
    }
}

// ---- readiness ----------------------------------------------------------------------------------

void ScreenShareRuntime::setFramePolling(std::optional<async::Millis> interval, bool restart)
{
    // Asking again for the interval that is already running leaves the timer alone; restarting it
    // on each request could push the next check back again and again.
    if (!restart && interval == _framePollInterval && _framePollTimer.isActive()) {
        return;
    }
    _framePollTimer.cancel();
    _framePollInterval = interval;
    if (!interval || _stopped) {
        return;
    }
    // The function has to rearm itself, so it lives on the heap. It refers to itself weakly, and
    // the pending timer holds the strong reference; a strong reference to itself would never be
    // freed.
    auto tick = std::make_shared<std::function<void()>>();
    std::weak_ptr<ScreenShareRuntime> weak = weak_from_this();
    const async::Millis period = *interval;
    *tick = [weak, period, tickRef = std::weak_ptr<std::function<void()>>(tick)] {
        const auto runtime = weak.lock();
        const auto next = tickRef.lock();
        if (!runtime || !next || runtime->_stopped) {
            return;
        }
        // Rearmed before the check begins. The check may stop or change the polling, and rearming
        // afterwards would overwrite that decision.
        runtime->_framePollTimer = runtime->_scheduler->after(period, [next] { (*next)(); });
        async::spawn(runtime->checkFirstFrame());
    };
    _framePollTimer = _scheduler->after(period, [tick] { (*tick)(); });
}

// One polling step: it looks for expired deadlines, then reads the decoded-frame count and decides
// whether it proves media ready or ends a wait for fresh frames. Each wait is followed by a new
// look at the proof, because the route may have changed meanwhile.
QCoro::Task<void> ScreenShareRuntime::checkFirstFrame()
{
    const auto self = shared_from_this();
    if (!_viewerGrant || _stopped) {
        co_return;
    }
    async::spawn(readDiagnostic(false));
    // The reservation limits only the time up to the first proof. The deadline itself already
    // counts as expired.
    if (!_mediaReady && _reservationDeadline && !(now() < *_reservationDeadline)) {
        fail(QString::fromLatin1(kReservationExpired));
        co_return;
    }
    const QString watch = ownWatchSession();
    // A direct route that has not proved itself by its initial deadline is reported as a route
    // failure, flagged as such. The check goes on, so frames that arrive just now can still count.
    if (const ScreenRouteAssignment *held = ownAssignment(); !_mediaReady && _bound && held
        && held->route == ScreenRoute::direct && now() < held->expiresAt
        && _initialRoute.due(trackerNow(), watch, held->routeEpoch)) {
        RouteFailure probe;
        probe.initialDeadline = true;
        async::spawn(reportRouteFailure(watch, std::move(probe)));
    }
    const auto proof = captureFrameProof();
    // Ticks may come faster than reads finish. The mark allows one read at a time per revision,
    // while a new revision need not wait for the read of an old one.
    if (!proof || _progressReadRevision == proof->revision) {
        co_return;
    }
    _progressReadRevision = proof->revision;
    auto reading = readVideoProgress(proof->revision, proof);
    const ScreenVideoProgress progress = co_await std::move(reading);
    // Cleared only if it is still this read's own mark; a newer revision may have set its own
    // during the wait.
    if (_progressReadRevision == proof->revision) {
        _progressReadRevision.reset();
    }
    if (_stopped || !frameProofCurrent(*proof) || !progress.measured) {
        co_return;
    }
    _lastProgress = progress;
    if (_frameRecovery.running()) {
        // A decryption recovery is judged at its deadline, not by the first fresh frames.
        if (_renderer && _renderer->videoWidth() > 0) {
            _frameRecovery.observe(_keyEpoch, progress, trackerNow());
        }
        co_return;
    }
    observeNativePlayback(progress);
    if (!_renderer || _renderer->videoWidth() <= 0 || _renderer->videoHeight() <= 0) {
        co_return;
    }
    // While fresh frames are awaited, the count must pass the baseline: with a baseline of 120, a
    // count of 120 is not enough but 121 is. Otherwise one decoded frame will do. A baseline of
    // kUnknownBaseline holds back any realistic count.
    const std::int64_t baseline = _awaitingFreshFrames ? _decodedBaseline : 0;
    if (progress.framesDecoded <= baseline) {
        co_return;
    }
    // Media was proved earlier, so no new proof is sent; the fresh frames just end the wait and
    // close the recovery window. While _recovering is set, the connected update is held back.
    if (_awaitingFreshFrames && _mediaReady) {
        _awaitingFreshFrames = false;
        resumeReadyVideoObservation();
        closeRecoveryWindow();
        if (!_recovering) {
            ScreenRuntimeUpdate resumed;
            resumed.connected = true;
            resumed.mediaReady = true;
            emitUpdate(std::move(resumed));
        }
        co_return;
    }
    // Also reached on later ticks once media is ready, when markMediaReady returns at once.
    auto marking = markMediaReady(*proof);
    co_await std::move(marking);
}

// Takes a snapshot of what ties the shown stream to this session, route, key and transport, or
// nothing if a link is broken. The other methods here capture it again after each wait and
// compare, so a new condition added here applies to all of them.
std::optional<ScreenFrameReadinessProof> ScreenShareRuntime::captureFrameProof() const
{
    if (_stopped || !_bound || !_viewerGrant || !_renderer) {
        return std::nullopt;
    }
    const ScreenRouteAssignment *assignment = ownAssignment();
    if (!assignment || assignment->keyEpoch != _keyEpoch) {
        return std::nullopt;
    }
    const auto deadline = _initialRoute.deadline();
    // Before the first proof, the route must not be the one that last failed, and its initial
    // deadline must be set and still ahead. Once media is ready, neither matters.
    const bool provable = _mediaReady
        || (assignment->routeEpoch != _lastFailedRouteEpoch && deadline && trackerNow() < *deadline);
    const std::shared_ptr<webrtc::MediaStream> &stream = _renderer->source();
    if (!provable || !stream) {
        return std::nullopt;
    }
    // Typed as void so that a native receiver and a peer can both serve as owner. The stream must
    // be a live one of that owner; a stream left over from an earlier transport proves nothing,
    // and an error while asking counts as no.
    std::shared_ptr<const void> owner;
    if (_nativeReceiver) {
        const auto owns = async::attemptNow([&] { return _nativeReceiver->ownsLiveVideoStream(stream); });
        if (owns.failed() || !owns.value()) {
            return std::nullopt;
        }
        owner = _nativeReceiver;
    } else {
        const PeerPtr peer = ownPeer();
        const auto owns = async::attemptNow([&] { return peer && peer->ownsLiveVideoStream(stream); });
        if (owns.failed() || !owns.value()) {
            return std::nullopt;
        }
        owner = peer;
    }
    ScreenFrameReadinessProof proof;
    proof.shareId = assignment->shareId;
    proof.watchSessionId = assignment->watchSessionId;
    proof.deviceId = _binding->deviceId;
    proof.routeEpoch = assignment->routeEpoch;
    proof.keyEpoch = _keyEpoch;
    proof.revision = static_cast<std::int64_t>(_viewerRevision);
    proof.owner = owner;
    proof.stream = stream;
    return proof;
}

// Captures a new proof and compares, so expiry of a condition counts as a change just as a new
// route does.
bool ScreenShareRuntime::frameProofCurrent(const ScreenFrameReadinessProof &proof) const
{
    return proof.matches(captureFrameProof());
}

// Reads the video progress of the transport that the proof belongs to, capturing a proof if none
// is given. Without one, or with a different revision than expected, the result is zero progress.
// Errors do not reach the caller: they are recorded, and they fail the runtime only if the proof
// still holds.
QCoro::Task<ScreenVideoProgress> ScreenShareRuntime::readVideoProgress(std::optional<std::uint64_t> expectedRevision,
                                                                       std::optional<ScreenFrameReadinessProof> proof)
{
    const auto self = shared_from_this();
    if (!proof) {
        proof = captureFrameProof();
    }
    if (!proof || (expectedRevision && static_cast<std::int64_t>(*expectedRevision) != proof->revision)) {
        co_return ScreenVideoProgress::zero();
    }
    const PeerPtr peer = ownPeer();
    const auto receiver = _nativeReceiver;
    const std::weak_ptr<ScreenShareRuntime> weak = self;
    ScreenReadinessProofSource current = [weak]() -> std::optional<ScreenFrameReadinessProof> {
        const auto runtime = weak.lock();
        return runtime ? runtime->captureFrameProof() : std::nullopt;
    };
    // Holds the transport chosen now, so the read stays with it even if the runtime switches to
    // another one in the meantime.
    ScreenVideoProgressReader reader = [peer, receiver]() -> QCoro::Task<ScreenVideoProgress> {
        if (receiver) {
            return receiver->videoProgress();
        }
        if (!peer) {
            return []() -> QCoro::Task<ScreenVideoProgress> { co_return ScreenVideoProgress::zero(); }();
        }
        return peer->videoProgress();
    };
    auto reading = readScopedScreenVideoProgress(*proof, std::move(current), std::move(reader));
    const auto read = co_await async::attempt(std::move(reading));
    if (read.succeeded()) {
        co_return read.value();
    }
    observe(ScreenDiagnosticStage::snapshot,
            {{QStringLiteral("statsAvailable"), false},
             {QStringLiteral("errorClass"), screenDiagnosticValue(screenDiagnosticErrorOf(read.error()))}});
    // A read that broke because its route was replaced says nothing about the new route, so only a
    // proof that is still current turns the error into a time-out.
    if (frameProofCurrent(*proof)) {
        fail(QString::fromLatin1(kConnectionTimeout));
    }
    co_return ScreenVideoProgress::zero();
}

// Turns the first decoded frames into the ready state. The proof is sent, the answer must be
// accepted as a renewal, and only then is _mediaReady set. The proof is checked again after each
// of these steps, and if it has lapsed the method leaves without failing the route that replaced
// it.
QCoro::Task<void> ScreenShareRuntime::markMediaReady(ScreenFrameReadinessProof proof)
{
    const auto self = shared_from_this();
    if (_mediaReady || !frameProofCurrent(proof)) {
        co_return;
    }
    if (_reservationDeadline && !(now() < *_reservationDeadline)) {
        fail(QString::fromLatin1(kReservationExpired));
        co_return;
    }
    // Decoded frames show that the network path works, so the route is marked connected even if no
    // ICE event has said so.
    _initialRoute.connected(proof.watchSessionId, proof.routeEpoch, true);
    const std::weak_ptr<ScreenShareRuntime> weak = self;
    ScreenMediaReadyAttempts::CurrentProof current = [weak]() -> std::optional<ScreenFrameReadinessProof> {
        const auto runtime = weak.lock();
        return runtime ? runtime->captureFrameProof() : std::nullopt;
    };
    ScreenMediaReadyAttempts::Send send = [weak, proof]() -> QCoro::Task<Json> {
        const auto runtime = weak.lock();
        if (!runtime) {
            // The co_return after the throw makes this lambda a coroutine, so the exception
            // travels inside the task like any other send error instead of escaping from the call
            // itself.
            return []() -> QCoro::Task<Json> { throw ScreenMediaReadySuperseded(); co_return Json(); }();
        }
        return runtime->sendMediaReadyProof(proof);
    };
    auto sending = _mediaReadyAttempts.sendCurrent(proof, std::move(current), std::move(send));
    const auto sent = co_await async::attempt(std::move(sending));
    if (sent.failed()) {
        if (!isMediaReadySuperseded(sent.error()) && frameProofCurrent(proof)) {
            fail(QString::fromLatin1(kReservationExpired));
        }
        co_return;
    }
    // An empty result leaves the state as it was, and a later polling step may try again.
    if (!sent.value() || !frameProofCurrent(proof)) {
        co_return;
    }
    const auto accepted = async::attemptNow([&] { acceptRenewal(*sent.value()); });
    if (accepted.failed()) {
        if (frameProofCurrent(proof)) {
            fail(QString::fromLatin1(kReservationExpired));
        }
        co_return;
    }
    if (!frameProofCurrent(proof)) {
        co_return;
    }
    // Set before the calls below, which act on a viewer whose media is ready. From here the
    // reservation and initial route deadlines no longer apply, and the connect timer is cancelled
    // so that it cannot fire on a working session.
    _mediaReady = true;
    if (_nativeReceiver) {
        prepareMesh();
    }
    _awaitingFreshFrames = false;
    _initialRoute.finish();
    _connectTimer.cancel();
    closeRecoveryWindow();
    resumeReadyVideoObservation();
    if (!_recovering) {
        ScreenRuntimeUpdate ready;
        ready.connected = true;
        ready.mediaReady = true;
        emitUpdate(std::move(ready));
    }
}

// Hands the signaling layer a check along with the proof's context, so that whether the proof
// still holds can be judged at a later moment than this call.
QCoro::Task<Json> ScreenShareRuntime::sendMediaReadyProof(ScreenFrameReadinessProof proof)
{
    const std::weak_ptr<ScreenShareRuntime> weak = weak_from_this();
    ScreenMediaReadyProof stillCurrent = [weak, proof] {
        const auto runtime = weak.lock();
        return runtime && runtime->frameProofCurrent(proof);
    };
    auto sending = _signaling->sendMediaReady(proof.localContext(), std::move(stillCurrent));
    co_return co_await std::move(sending);
}

// Sends the proof again for media that is still flowing. It is skipped while fresh frames are
// awaited or a decryption recovery runs, since frames counted earlier would then vouch for a
// picture that is not yet back.
QCoro::Task<void> ScreenShareRuntime::reaffirmMediaReady()
{
    const auto self = shared_from_this();
    const auto proof = captureFrameProof();
    if (!proof || _awaitingFreshFrames || _frameRecovery.running()) {
        co_return;
    }
    auto reading = readVideoProgress(std::nullopt, proof);
    const ScreenVideoProgress progress = co_await std::move(reading);
    // Needs a real measurement with at least one decoded frame; zero progress from a failed read
    // stops here.
    if (!frameProofCurrent(*proof) || !progress.measured || progress.framesDecoded <= 0) {
        co_return;
    }
    auto sending = sendMediaReadyProof(*proof);
    const auto sent = co_await async::attempt(std::move(sending));
    if (sent.failed()) {
        // A superseded send ends quietly. Other errors go to the caller, unlike in markMediaReady,
        // which fails the runtime itself.
        if (isMediaReadySuperseded(sent.error())) {
            co_return;
        }
        sent.rethrowIfFailed();
    }
    // The answer extends the lease only if the proof still holds and recognises the answer as its
    // own, so one that belongs to another route or session is not taken as a renewal.
    if (frameProofCurrent(*proof) && proof->acceptsAck(sent.value())) {
        acceptRenewal(sent.value());
    }
}
