/*
 * Drives one viewer's watch attempt: it starts the agent lease, opens a local peer, attaches to
 * the hosted session, applies the route and exchanges SDP and ICE with the publisher for the input
 * peer. Attaching happens in start when the host already knows the share's audio setting,
 * otherwise on the first offer; it sets the generation and then applies the stored route, which
 * yields the input peer id. Generation, route epoch, key epoch and peer id are shared by
 * coroutines that interleave at each co_await, so these note the values first and drop their work
 * when they differ afterwards. Closing sets a flag that the waiting steps check.
 */
#include "features/screen_sharing/runtime/native/screen_native_receiver_bridge.h"

#include "base/async/first_failure.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/runtime/native/screen_native_failures.h"
#include "features/screen_sharing/runtime/native/screen_native_host.h"
#include "features/screen_sharing/runtime/native/screen_native_host_edges.h"
#include "features/screen_sharing/runtime/native/screen_native_text.h"
#include "features/screen_sharing/runtime/screen_audio_codec.h"
#include "features/screen_sharing/runtime/screen_sdp_text.h"
#include "shared/errors/format_error.h"
#include "shared/text/utf16.h"

using screen_native::text;

namespace {

// The candidate list of an "ice" payload: at most 8 entries.
const Json &candidatesOf(const Json &payload)
{
    // Returns a reference into the payload, so the payload must outlive it; the callers copy the
    // array before they wait. A missing key, a non-array or nine entries throw, while an empty
    // array passes and leads to no request.
    const auto found = payload.find("candidates");
    if (found == payload.end() || !found->is_array() || found->size() > ScreenNativeReceiverBridge::maxBatchCandidates) {
        throw FormatError("Invalid native screen ICE.");
    }
    return *found;
}

} // namespace

// The constructor is private, so make_shared could not reach it and new is used directly. The
// object must be owned by a shared_ptr from the beginning because the coroutines call
// shared_from_this.
std::shared_ptr<ScreenNativeReceiverBridge> ScreenNativeReceiverBridge::create(
    std::shared_ptr<ScreenAgentLease> agentLease, ScreenParticipantBinding binding, ScreenShareConfig config,
    std::shared_ptr<ScreenNativeHost> host, Callbacks callbacks, QString publisherDeviceId, ScreenShare share,
    ScreenPeerOpener openPeer)
{
    return std::shared_ptr<ScreenNativeReceiverBridge>(new ScreenNativeReceiverBridge(
        std::move(agentLease), std::move(binding), std::move(config), std::move(host), std::move(callbacks),
        std::move(publisherDeviceId), std::move(share), std::move(openPeer)));
}

// Only stores its arguments. Subscribing and opening peers is left to start, since
// shared_from_this does not work until a shared_ptr owns the object.
ScreenNativeReceiverBridge::ScreenNativeReceiverBridge(std::shared_ptr<ScreenAgentLease> agentLease,
                                                       ScreenParticipantBinding binding, ScreenShareConfig config,
                                                       std::shared_ptr<ScreenNativeHost> host, Callbacks callbacks,
                                                       QString publisherDeviceId, ScreenShare share,
                                                       ScreenPeerOpener openPeer)
    : _agentLease(std::move(agentLease)), _host(std::move(host)), _share(std::move(share)),
      _binding(std::move(binding)), _config(std::move(config)), _publisherDeviceId(std::move(publisherDeviceId)),
      _callbacks(std::move(callbacks)), _openPeer(std::move(openPeer))
{
}

// Reads the wall clock through the host's scheduler, so that the lease and route expiry checks
// share one time source.
QDateTime ScreenNativeReceiverBridge::now() const
{
    return _host->scheduler()->wallNow();
}

// Reads the generation at the moment of the call; a scope built before the session is attached
// carries the initial 1.
Json ScreenNativeReceiverBridge::_scope() const
{
    Json scope = Json::object();
    scope["shareId"] = text(_share.id);
    scope["generation"] = _generation;
    return scope;
}

// Generation 3 gives "local-receiver-3". The name changes with the generation, so a candidate for
// an earlier generation's local peer no longer matches.
QString ScreenNativeReceiverBridge::_localPeer() const
{
    return QStringLiteral("local-receiver-") + QString::number(_generation);
}

Json ScreenNativeReceiverBridge::_inputScope() const
{
    Json scope = _scope();
    // Before an input is opened the peer id is sent as JSON null, and without a route the route
    // epoch is 0.
    scope["peerId"] = _inputPeerId ? Json(text(*_inputPeerId)) : Json(nullptr);
    scope["routeEpoch"] = _route ? _route->routeEpoch : 0;
    scope["keyEpoch"] = _keyEpoch;
    return scope;
}

std::optional<ScreenNativeReceiverBridge::InputOwner> ScreenNativeReceiverBridge::_inputOwner() const
{
    // An owner needs both a route and an input peer. A missing edge id does not prevent it and
    // becomes an empty string.
    if (!_route || !_inputPeerId) {
        return std::nullopt;
    }
    return InputOwner{_generation,           *_inputPeerId, _inputEdgeId.value_or(QString()), _route->watchSessionId,
                      _route->routeEpoch, _keyEpoch};
}

bool ScreenNativeReceiverBridge::_inputEnded(std::int64_t generation, const std::optional<QString> &peerId) const
{
    // Generation and peer id must both match the ended pair, so a new peer or a new generation
    // counts as live again without the mark being cleared.
    return _endedInput && peerId && _endedInput->first == generation && _endedInput->second == *peerId;
}

bool ScreenNativeReceiverBridge::_ownsInput(const InputOwner &owner) const
{
    // Compares all the fields of a snapshot taken before a wait with the present ones; a change of
    // the key epoch alone, say from 2 to 3, is enough to make the snapshot stale.
    return !_closed && _inputOwner() == owner && !_inputEnded(_generation, _inputPeerId);
}

std::optional<ScreenNativeReceiverBridge::InboundIceOwner> ScreenNativeReceiverBridge::inboundIceOwner() const
{
    // An owner exists only after an offer has been answered for this same peer and generation,
    // which is what sets _iceOwner. The expiry tests are strict: at the exact instant of expiry
    // there is no owner any more.
    if (_closed || !_sessionOpen || !_route || !_inputPeerId || !_iceOwner || _iceOwner->first != *_inputPeerId
        || _iceOwner->second != _generation || !(now() < _route->expiresAt) || !_leaseExpiry
        || !(now() < *_leaseExpiry)) {
        return std::nullopt;
    }
    return InboundIceOwner{_generation, *_inputPeerId, _route->watchSessionId, _route->routeEpoch, _keyEpoch,
                           _offerCounter};
}

void ScreenNativeReceiverBridge::invalidateInboundIceForOffer()
{
    // Raising the counter makes snapshots from inboundIceOwner unequal to later ones, which stops
    // batches already under way. Clearing the owner keeps new batches off the direct path until an
    // offer has been answered.
    ++_offerCounter;
    _iceOwner.reset();
}

QCoro::Task<void> ScreenNativeReceiverBridge::start(ScreenRouteAssignment assignment, ScreenMediaKey key,
                                                    std::int64_t keyEpoch, QDateTime leaseExpiresAt)
{
    // Held in the coroutine frame so that the bridge outlives each wait even if its last outside
    // owner lets go.
    auto self = shared_from_this();
    auto agentLease = _agentLease;
    co_await agentLease->start(_binding.deviceId, _host->stateDirectory(_binding.deviceId));
    // close may have run during the wait; subscribing now would leave a listener that it had no
    // chance to remove.
    if (_closed) {
        co_return;
    }
    // Stored before any session exists, because _openSession applies whatever route it finds here.
    _route = assignment;
    ++_routeRevision;
    _keyEpoch = keyEpoch;
    _leaseExpiry = leaseExpiresAt;
    // The callbacks below are handed to the lease and the peer, both of which the bridge owns.
    // Strong captures there could form a cycle and keep the bridge alive.
    std::weak_ptr<ScreenNativeReceiverBridge> weak = self;
    _events = agentLease->listen([weak](const Json &event) {
        if (auto bridge = weak.lock()) {
            bridge->_subscriptionEvent(event);
        }
    });

    ScreenPeerOpenRequest request;
    request.key = std::move(key);
    request.cleanupFailure = _callbacks.onFailure;
    request.sourceDeviceId = _publisherDeviceId;
    request.shareId = _share.id;
    request.sendSignal = [weak](QString kind, Json payload) -> QCoro::Task<void> {
        if (auto bridge = weak.lock()) {
            co_await bridge->_localSignal(std::move(kind), std::move(payload));
        }
    };
    request.videoCodec = _share.videoCodec;
    request.onStream = _callbacks.onStream;
    request.onFrameRejected = _callbacks.onFrameRejected;
    request.onOwnedState = [weak](ScreenRuntimePeer &, ScreenRuntimePeer::ConnectionState state) {
        if (auto bridge = weak.lock(); bridge && bridge->_callbacks.onState) {
            bridge->_callbacks.onState(state);
        }
    };
    auto openPeer = _openPeer;
    std::shared_ptr<ScreenRuntimePeer> peer = co_await openPeer(std::move(request));
    // A close during the opening found no _localPeerObject to release, so the new peer has to be
    // closed here.
    if (_closed) {
        co_await peer->close();
        co_return;
    }
    _localPeerObject = peer;
    // The queue is emptied before the first wait. Since _localPeerObject is already set, agent
    // candidates that arrive meanwhile go straight to the peer rather than into the queue.
    const auto queued = std::exchange(_queuedLocal, {});
    for (const Json &candidate : queued) {
        co_await peer->signal(QStringLiteral("ice"), screenIcePayload(candidate));
    }
    // Without a value the session stays unattached, and the publisher's first offer decides about
    // audio through its SDP.
    if (const std::optional<bool> audio = _host->audioForShare(_share.id)) {
        co_await _openSession(*audio);
    }
}

// Attaches the viewer role, takes over the generation and applies the stored route. It runs from
// start or from the first offer, whichever first learns whether the share has audio.
QCoro::Task<void> ScreenNativeReceiverBridge::_openSession(bool audio)
{
    auto self = shared_from_this();
    _audioEnabled = audio;
    auto host = _host;
    auto lease = co_await host->attachSession(audio, _config, _binding.deviceId, _binding.entryAttemptId,
                                              _leaseExpiry.value_or(now()), _share.islandId, QStringLiteral("viewer"),
                                              _share.id, _share.videoCodec, _share.voiceRoomId);
    // The lease was not yet in _sessionLease when close ran, so nothing else would release it.
    if (_closed) {
        co_await lease->close();
        co_return;
    }
    _sessionLease = lease;
    // Must be set before applyRoute, which notes the generation at its beginning and puts it in
    // the agent's request.
    _generation = lease->generation();
    _sessionOpen = true;
    if (_route) {
        co_await applyRoute(*_route);
    }
}

// Stores the route, extends the lease if needed, tells the agent and opens the route's last edge
// as the input. It is also called from _openSession with the route already stored; the epochs are
// then equal and no input state is dropped.
QCoro::Task<void> ScreenNativeReceiverBridge::applyRoute(ScreenRouteAssignment assignment)
{
    auto self = shared_from_this();
    if (_closed) {
        co_return;
    }
    // Checked before any state is touched, so a refused route leaves the present one in place.
    if (assignment.videoCodec != _share.videoCodec) {
        throwNativeSuperseded();
    }
    const std::int64_t generation = _generation;
    const std::int64_t keyEpoch = _keyEpoch;
    // A different route epoch ends the present input. Its track kinds are cleared too, otherwise a
    // video track seen on the old peer would let the local receiver open before the new peer has
    // any.
    if (_route && _route->routeEpoch != assignment.routeEpoch) {
        invalidateInboundIceForOffer();
        _inputPeerId.reset();
        _inputEdgeId.reset();
        _inputKinds.clear();
    }
    _route = assignment;
    // Raised even when the epochs are equal, so of two overlapping calls only the later goes on.
    // If the first waits at revision 2 and the second makes it 3, the first finds same() false and
    // returns.
    const std::uint64_t revision = ++_routeRevision;
    // The route is kept and applied once _openSession has a session.
    if (!_sessionOpen) {
        co_return;
    }
    const auto same = [&] {
        return !_closed && _generation == generation && _keyEpoch == keyEpoch && _routeRevision == revision;
    };
    // The session lease is extended before the agent hears of a route that outlasts it. renew may
    // wait, so the route is checked again before it is sent.
    if (!_leaseExpiry || assignment.expiresAt > *_leaseExpiry) {
        co_await renew(assignment.expiresAt);
        if (!same()) {
            co_return;
        }
    }
    Json params = assignment.toJson();
    params["generation"] = generation;
    params["role"] = "viewer";
    params["entryAttemptId"] = text(_binding.entryAttemptId);
    auto agentLease = _agentLease;
    co_await agentLease->request(QString::fromLatin1(kAgentRouteApply), std::move(params));
    if (!same()) {
        co_return;
    }
    // The last edge is the one that ends at this viewer, so applying a route needs at least one
    // edge.
    const ScreenRouteEdge last = assignment.edges.last();
    if (_inputEdgeId == last.id) {
        co_return; // the same input edge: its peer stays
    }
    _inputEdgeId = last.id;
    auto host = _host;
    auto lease = _sessionLease;
    const ScreenNativeEdge edge =
        co_await ScreenNativeHostEdges::openEdge(host, lease, assignment, last, QStringLiteral("source"));
    if (!same()) {
        co_return;
    }
    _inputPeerId = edge.peerId();
    const std::optional<InputOwner> owner = _inputOwner();
    // A newly opened edge announces itself by source.track events, which open the local receiver
    // from _event. Only a reused edge goes on to ask the host here.
    if (!edge.reused() || _localOpened || !owner) {
        co_return;
    }
    // The agent already had this input: its source may be ready without any new track.
    const bool ready = co_await host->sourceReady(lease);
    // The input can change while the host answers, so both the route revision and the noted owner
    // are checked again.
    if (ready && same() && _ownsInput(*owner)) {
        co_await _openLocal(*owner);
    }
}

// Signals must match the present route and key epochs exactly: one with route epoch 4 is dropped
// without an error once the route is at 5. Signals for an ended input are dropped as well.
QCoro::Task<void> ScreenNativeReceiverBridge::signal(ScreenNativeSignal signal)
{
    auto self = shared_from_this();
    if (_closed || !_route || signal.routeEpoch != _route->routeEpoch || signal.keyEpoch != _keyEpoch
        || _inputEnded(_generation, _inputPeerId)) {
        co_return;
    }
    auto agentLease = _agentLease;
    if (signal.kind == QLatin1String("offer")) {
        // Comes before any wait, so candidates belonging to the previous offer stop at once. The
        // counter noted next identifies this offer when the answer arrives.
        invalidateInboundIceForOffer();
        const std::int64_t counter = _offerCounter;
        const QString sdp = screenSdpField(signal.payload);
        // The first offer may have to attach the session. That wait can outlast the route or key
        // it was sent for, hence the second epoch check.
        if (!_sessionOpen) {
            co_await _openSession(screenSdpSendsAudio(sdp));
            if (_closed || !_route || _route->routeEpoch != signal.routeEpoch || _keyEpoch != signal.keyEpoch) {
                co_return;
            }
        }
        // Noted after _openSession, because attaching sets the generation and normally the input
        // peer. Values noted earlier would differ from the present ones and the answer would be
        // dropped.
        const std::optional<QString> peerId = _inputPeerId;
        const std::int64_t generation = _generation;
        const std::int64_t routeEpoch = _route->routeEpoch;
        const std::int64_t keyEpoch = _keyEpoch;
        const auto currentInput = [&] {
            return !_closed && !_inputEnded(generation, peerId) && _inputPeerId == peerId && _generation == generation
                && _route && _route->routeEpoch == routeEpoch && _keyEpoch == keyEpoch;
        };
        Json params = _inputScope();
        params["sdp"] = text(sdp);
        const auto answered = co_await async::attempt(agentLease->request(QStringLiteral("peer.offer"), params));
        if (answered.failed()) {
            // A failed request matters only while the input is still the one the offer was for.
            if (currentInput()) {
                answered.rethrowIfFailed();
            }
            co_return; // an offer for an input that moved on
        }
        if (!currentInput()) {
            co_return;
        }
        // With nothing queued, direct candidate batches may begin before the answer has been sent.
        // With candidates waiting, the owner is set only after the loop below, so that later
        // batches do not overtake them.
        if (_offerCounter == counter && _queuedInbound.empty() && peerId) {
            _iceOwner = std::make_pair(*peerId, generation);
        }
        Json answer = Json::object();
        answer["sdp"] = answered.value().value("sdp", Json());
        auto send = _callbacks.sendSignal;
        co_await send(QStringLiteral("answer"), std::move(answer));
        if (currentInput()) {
            // Taken out in one step so that the waits in the loop cannot see or send the same
            // entries twice.
            const auto queued = std::exchange(_queuedInbound, {});
            const Json scope = _inputScope();
            for (const Json &candidate : queued) {
                Json ice = scope;
                ice["candidate"] = candidate;
                co_await agentLease->request(QStringLiteral("peer.ice"), std::move(ice), kAgentRequestTimeout);
            }
            // Checked again after the requests: if another offer raised the counter from 1 to 2
            // meanwhile, this one must not claim the owner.
            if (_offerCounter == counter && peerId && currentInput()) {
                _iceOwner = std::make_pair(*peerId, generation);
            }
        }
    } else if (signal.kind == QLatin1String("ice")) {
        // With an answered offer the batch goes through the serial queue. Otherwise its candidates
        // are stored, or sent directly if the input peer already exists.
        if (const std::optional<InboundIceOwner> owner = inboundIceOwner()) {
            co_await applyInboundIce(signal.payload, *owner);
            co_return;
        }
        const Json candidates = candidatesOf(signal.payload);
        for (const Json &candidate : candidates) {
            // Tested for each candidate because the request below waits and the route may drop the
            // input peer in between. Once 64 are stored, further ones are discarded without an
            // error.
            if (!_sessionOpen || !_inputPeerId) {
                if (_queuedInbound.size() < maxQueuedCandidates) {
                    _queuedInbound.push_back(screenMap(candidate));
                }
                continue;
            }
            Json ice = _inputScope();
            ice["candidate"] = candidate;
            co_await agentLease->request(QStringLiteral("peer.ice"), std::move(ice), kAgentRequestTimeout);
        }
    }
}

QCoro::Task<void> ScreenNativeReceiverBridge::applyInboundIce(Json payload, InboundIceOwner owner,
                                                              std::function<bool()> isCurrent)
{
    auto self = shared_from_this();
    const Json candidates = candidatesOf(payload);
    // The whole batch is checked before anything is sent, so a malformed last entry means that
    // none of its candidates reach the agent.
    for (const Json &candidate : candidates) {
        (void)screenMap(candidate);
    }
    const int size = static_cast<int>(candidates.size());
    // Counts the candidates of batches that are waiting or being sent. With 60 pending, a batch of
    // 4 is accepted, while one of 5 would make 65 and throws.
    if (_pendingInbound + size > static_cast<int>(maxQueuedCandidates)) {
        throw FormatError("Native screen ICE queue full.");
    }
    const Json scope = _inputScope();
    _pendingInbound += size;
    // Captures by value, since the batch may have to wait for earlier ones in the chain before it
    // runs.
    std::function<QCoro::Task<void>()> batch = [self, candidates, owner, isCurrent, scope]() -> QCoro::Task<void> {
        for (const Json &candidate : candidates) {
            // Asked before each candidate: a new offer, route, key or expiry drops the rest of the
            // batch, and the batch still counts as successful.
            if (self->inboundIceOwner() != owner || (isCurrent && !isCurrent())) {
                co_return;
            }
            Json ice = scope;
            ice["candidate"] = candidate;
            auto agentLease = self->_agentLease;
            co_await agentLease->request(QStringLiteral("peer.ice"), std::move(ice), kAgentRequestTimeout);
        }
    };
    auto sent = _inboundIceChain.enqueue<void>(std::move(batch));
    // The failure is caught first so that the pending count goes down on either outcome; otherwise
    // failed batches would use up the limit of 64.
    const auto outcome = co_await async::attempt(sent);
    _pendingInbound -= size;
    outcome.rethrowIfFailed();
}

QCoro::Task<void> ScreenNativeReceiverBridge::renew(QDateTime leaseExpiresAt)
{
    auto self = shared_from_this();
    // The expiry does not move backwards: with 12:05 stored, 12:03 is ignored, while 12:05 again
    // is still passed on to the session lease.
    if (_closed || (_leaseExpiry && leaseExpiresAt < *_leaseExpiry)) {
        co_return;
    }
    _leaseExpiry = leaseExpiresAt; // kept for a later attach when no session is open yet
    if (auto lease = _sessionLease) {
        co_await lease->renew(leaseExpiresAt);
    }
}

QCoro::Task<void> ScreenNativeReceiverBridge::replaceKey(ScreenMediaKey key, std::int64_t keyEpoch)
{
    auto self = shared_from_this();
    // An older epoch is ignored, while a repeat of the present one is accepted and replaces the
    // key again.
    if (_closed || keyEpoch < _keyEpoch) {
        co_return;
    }
    if (auto peer = _localPeerObject) {
        co_await peer->replaceKey(key.bytes());
    }
    // Another replacement may have finished during the wait. If this call brought epoch 6 and the
    // other has already set 7, the maximum keeps 7.
    _keyEpoch = std::max(_keyEpoch, keyEpoch);
}

QCoro::Task<void> ScreenNativeReceiverBridge::close()
{
    auto self = shared_from_this();
    // The first call starts the release; later calls wait for the same future and get the same
    // result. _closed is set before the release begins, so coroutines that resume during it stop
    // at their next check.
    if (!_closing) {
        _closed = true;
        auto release = [self]() -> QCoro::Task<void> {
            async::FirstFailure failure;
            // Taken out of the member first, so progress queries made during the release get zero
            // instead of using a closing peer.
            auto peer = std::exchange(self->_localPeerObject, nullptr);
            auto peerClosed = peer ? async::SharedFuture<void>::fromTask(peer->close())
                                   : async::SharedFuture<void>::ready();
            self->_events.reset();
            // Failures are collected rather than thrown, so that a failed step does not skip those
            // after it.
            failure.keep((co_await async::attempt(peerClosed)).error());
            if (auto lease = std::exchange(self->_sessionLease, nullptr)) {
                // The agent can have the loopback peer only if _openLocal claimed it. The result
                // of this request is ignored, and the role is released either way.
                if (self->_localOpened) {
                    Json params = self->_scope();
                    params["peerId"] = text(self->_localPeer());
                    auto agentLease = self->_agentLease;
                    co_await async::attempt(agentLease->request(QStringLiteral("peer.close"), params));
                }
                // The role is released within 2 s: a stalled agent does not hold the watch's end.
                auto scheduler = self->_host->scheduler();
                const auto released = co_await async::attempt(
                    async::withTimeout(*scheduler, lease->close(), sessionReleaseTimeout));
                if (released.failed()) {
                    // The stored error is rethrown locally just to learn its type. A timeout is
                    // logged and does not fail close; another error is kept for the end.
                    bool timedOut = false;
                    try {
                        released.rethrowIfFailed();
                    } catch (const async::TimeoutError &) {
                        timedOut = true;
                    } catch (...) {
                    }
                    if (timedOut) {
                        safeDebugLog("screen-native-receiver-close", released.error());
                    } else {
                        failure.keep(released.error());
                    }
                }
            }
            // Released even when an earlier step failed, so that the agent is not held.
            auto agentLease = self->_agentLease;
            failure.keep((co_await async::attempt(agentLease->close())).error());
            failure.rethrowIfAny();
        };
        _closing = async::SharedFuture<void>::fromTask(async::invokeTask(release));
    }
    // Copied into the frame, so the wait does not depend on the member.
    auto closing = *_closing;
    co_await closing;
}

QCoro::Task<ScreenVideoProgress> ScreenNativeReceiverBridge::videoProgress()
{
    // The local pointer keeps the peer alive if close takes it out of the member during the wait.
    // Before the peer is opened, and after close, the result is zero.
    auto peer = _localPeerObject;
    if (!peer) {
        co_return ScreenVideoProgress::zero();
    }
    co_return co_await peer->videoProgress();
}

QCoro::Task<std::int64_t> ScreenNativeReceiverBridge::decodedFrameCount()
{
    auto peer = _localPeerObject;
    if (!peer) {
        co_return 0;
    }
    co_return co_await peer->decodedFrameCount();
}

bool ScreenNativeReceiverBridge::ownsLiveVideoStream(const std::shared_ptr<webrtc::MediaStream> &stream) const
{
    // Turns false as soon as close is called, before the peer itself has finished closing.
    return !_closed && _localPeerObject && _localPeerObject->ownsLiveVideoStream(stream);
}
