// The receiver bridge's agent events and its local receiver: the input peer's tracks, connection
// state, ICE progress and candidates become the runtime's callbacks, and once the input carries
// video (and sound when the share has it, or the agent says the source is ready) the agent's
// output is offered to the local peer whose stream the runtime plays. Events are handled one at a
// time in arrival order; ICE progress bypasses the queue.

#include "features/screen_sharing/runtime/native/screen_native_receiver_bridge.h"

#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/runtime/native/screen_native_host.h"
#include "shared/errors/format_error.h"
#include "shared/text/utf16.h"

namespace {

constexpr char kMediaFailed[] = "SCREEN_SHARE_MEDIA_FAILED";

// A missing key, a null and a value of another type all give an empty result instead of an
// exception, so such a field simply fails the comparison with an expected value. The data must
// already be known to be an object.
std::optional<QString> textOf(const Json &data, const char *key)
{
    const auto found = data.find(key);
    if (found == data.end() || !found->is_string()) {
        return std::nullopt;
    }
    return utf16::fromUtf8(found->get_ref<const std::string &>());
}

std::optional<std::int64_t> integerOf(const Json &data, const char *key)
{
    const auto found = data.find(key);
    return found == data.end() ? std::nullopt : screenIntegerValue(*found);
}

} // namespace

void ScreenNativeReceiverBridge::_subscriptionEvent(const Json &event)
{
    auto self = shared_from_this();
    // Reports the failure as a state of the media path, and stays silent once the bridge is
    // closed.
    const auto failed = [self] {
        if (!self->_closed && self->_callbacks.onState) {
            self->_callbacks.onState(webrtc::PeerConnectionState::failed);
        }
    };
    // Handled at once because the queue may be held up by a handler waiting for the agent, for
    // example while the local receiver opens. Progress would then be reported late.
    if (event.value("event", std::string()) == "peer.ice-state") {
        // Turns an exception into a failed state, so that it does not escape into the agent's
        // listener call.
        if (async::attemptNow([&] { _observeInputIceProgress(event); }).failed()) {
            failed();
        }
        return;
    }
    // The event is copied because the handler may run after this call has returned and the
    // reference is gone.
    std::function<QCoro::Task<void>()> handle = [self, event]() { return self->_event(event); };
    auto handled = _eventChain.enqueue<void>(std::move(handle));
    handled.onSettled([handled, failed] {
        if (handled.hasFailed()) {
            failed();
        }
    });
}

void ScreenNativeReceiverBridge::_observeInputIceProgress(const Json &event)
{
    const auto dataAt = event.find("data");
    if (_closed || !_sessionOpen || dataAt == event.end() || !dataAt->is_object()) {
        return;
    }
    const Json &data = *dataAt;
    const std::optional<QString> state = textOf(data, "state");
    const std::optional<InputOwner> owner = _inputOwner();
    // Progress counts only if the event names the present input in full and both lease and route
    // are unexpired. A missing field is an empty optional and equals no set value. While the route
    // still carries an older key epoch than the bridge, nothing is reported.
    if (textOf(data, "shareId") != _share.id || integerOf(data, "generation") != _generation
        || !_inputPeerId || textOf(data, "peerId") != *_inputPeerId
        || !(state == QStringLiteral("connected") || state == QStringLiteral("completed")) || !owner
        || !_ownsInput(*owner) || !_route || _inputEdgeId != _route->edges.last().id
        || textOf(data, "edgeId") != _inputEdgeId || textOf(data, "watchSessionId") != _route->watchSessionId
        || integerOf(data, "routeEpoch") != _route->routeEpoch || integerOf(data, "keyEpoch") != _keyEpoch
        || _route->keyEpoch != _keyEpoch || !_leaseExpiry || !(now() < *_leaseExpiry)
        || !(now() < _route->expiresAt)) {
        return;
    }
    if (_callbacks.onNetworkProgress) {
        _callbacks.onNetworkProgress(_route->routeEpoch);
    }
}

QCoro::Task<void> ScreenNativeReceiverBridge::_event(Json event)
{
    auto self = shared_from_this();
    const auto dataAt = event.find("data");
    if (_closed || dataAt == event.end() || !dataAt->is_object()) {
        co_return;
    }
    // Copied so that the fields stay readable across the waits below.
    const Json data = *dataAt;
    // Drops events of another share or an earlier generation: with generation 3 attached, an event
    // for 2 ends here.
    if (textOf(data, "shareId") != _share.id || integerOf(data, "generation") != _generation) {
        co_return;
    }
    const std::string name = event.value("event", std::string());
    const std::optional<QString> peerId = textOf(data, "peerId");
    // Needed before the comparisons below: two empty optionals are equal, so an event without a
    // peer id would otherwise match an input that is not open yet.
    if (!peerId) {
        co_return;
    }
    if (name == "source.track" && peerId == _inputPeerId) {
        // Kinds add up over several events, and a repeated kind changes nothing. Sound alone does
        // not open the receiver; video has to be there.
        if (const std::optional<QString> kind = textOf(data, "kind")) {
            _inputKinds.insert(*kind);
        }
        if (_localOpened || !_inputKinds.contains(QStringLiteral("video"))) {
            co_return;
        }
        const std::optional<InputOwner> owner = _inputOwner();
        auto lease = _sessionLease;
        const std::int64_t generation = _generation;
        if (!owner || !_ownsInput(*owner)) {
            co_return;
        }
        // Sound is expected but its track has not been seen, so the host is asked whether the
        // source is ready. If not, a later audio event finds both kinds present and opens the
        // receiver without asking.
        if (_audioEnabled && !_inputKinds.contains(QStringLiteral("audio"))) {
            const bool ready = co_await _negotiatedInputReady(generation, lease);
            if (!ready) {
                co_return;
            }
        }
        // The wait may have let another path open the receiver, or replaced the session or input,
        // so all of it is checked again.
        if (!_localOpened && _generation == generation && _sessionLease == lease && _ownsInput(*owner)) {
            co_await _openLocal(*owner);
        }
    } else if (name == "peer.candidate" && (peerId == _inputPeerId || *peerId == _localPeer())) {
        // A candidate that is not an object throws here; _subscriptionEvent then reports the path
        // as failed.
        const Json candidate = screenMap(data.value("candidate", Json()));
        if (peerId == _inputPeerId) {
            // Towards the publisher, not waited for; a failed send matters only for this input.
            const std::optional<QString> notedPeer = _inputPeerId;
            // Noted because the send may fail after the input has changed. A failure noted under
            // route epoch 4 is ignored once the route is at 5, so it does not bring down the new
            // input.
            const std::int64_t notedGeneration = _generation;
            const std::int64_t notedRouteEpoch = _route ? _route->routeEpoch : 0;
            const std::int64_t notedKeyEpoch = _keyEpoch;
            auto send = _callbacks.sendSignal;
            // Runs apart from the event queue, so slow signalling does not hold back the agent
            // events that follow.
            async::spawn(async::invokeTask([self, send, candidate, notedPeer, notedGeneration, notedRouteEpoch,
                                            notedKeyEpoch]() -> QCoro::Task<void> {
                if (!send) {
                    co_return;
                }
                const auto sent = co_await async::attempt(send(QStringLiteral("ice"), screenIcePayload(candidate)));
                if (sent.failed() && !self->_closed && self->_inputPeerId == notedPeer
                    && self->_generation == notedGeneration && self->_route
                    && self->_route->routeEpoch == notedRouteEpoch && self->_keyEpoch == notedKeyEpoch
                    && self->_callbacks.onState) {
                    self->_callbacks.onState(webrtc::PeerConnectionState::failed);
                }
            }));
            co_return;
        }
        // The agent's loopback candidates can arrive while start is still opening the peer. Up to
        // 64 are stored for start to pass on; further ones are dropped.
        if (!_localPeerObject) {
            if (_queuedLocal.size() < maxQueuedCandidates) {
                _queuedLocal.push_back(candidate);
            }
            co_return;
        }
        auto peer = _localPeerObject;
        co_await peer->signal(QStringLiteral("ice"), screenIcePayload(candidate));
    } else if (name == "peer.state" && peerId == _inputPeerId) {
        const std::optional<InputOwner> owner = _inputOwner();
        // States count only while the route's last edge is the open input, the key epochs agree
        // and neither lease nor route has expired.
        if (!owner || !_route || _inputEdgeId != _route->edges.last().id || _route->keyEpoch != _keyEpoch
            || !_leaseExpiry || !(now() < *_leaseExpiry) || !(now() < _route->expiresAt)) {
            co_return;
        }
        const std::optional<QString> state = textOf(data, "state");
        if (state == QStringLiteral("connected") && _ownsInput(*owner)) {
            // Clearing the noted loss lets a second loss of the same input be reported after it
            // has recovered.
            _lastReportedLoss.reset();
            if (_callbacks.onInputConnected) {
                _callbacks.onInputConnected(_route->routeEpoch);
            }
        }
        if (state == QStringLiteral("failed") || state == QStringLiteral("closed")) {
            // From here signal and _ownsInput refuse this peer until a new peer or generation
            // replaces it. "disconnected" does not mark the end, since such a connection can
            // recover.
            _endedInput = std::make_pair(_generation, *_inputPeerId);
            invalidateInboundIceForOffer();
        }
        // One loss is reported once per owner: "disconnected" followed by "failed" gives a single
        // callback, though the second event still marks the input as ended. Each of the three
        // states is passed on as disconnected.
        if ((state == QStringLiteral("failed") || state == QStringLiteral("closed")
             || state == QStringLiteral("disconnected"))
            && _lastReportedLoss != owner) {
            _lastReportedLoss = owner;
            if (_callbacks.onState) {
                _callbacks.onState(webrtc::PeerConnectionState::disconnected);
            }
        }
    }
}

QCoro::Task<bool> ScreenNativeReceiverBridge::_negotiatedInputReady(std::int64_t,
                                                                    std::shared_ptr<ScreenNativeSessionLease> lease)
{
    auto host = _host;
    co_return co_await host->sourceReady(std::move(lease));
}

// Has the agent open a loopback peer and make an offer, then gives that offer to the local peer.
// The local peer's answer and candidates return to the agent through _localSignal.
QCoro::Task<void> ScreenNativeReceiverBridge::_openLocal(InputOwner owner)
{
    auto self = shared_from_this();
    if (_localOpened || !_ownsInput(owner)) {
        co_return;
    }
    auto peer = _localPeerObject;
    const std::int64_t generation = _generation;
    // Without a live local peer the call returns before claiming _localOpened, so a later track
    // event can still try.
    if (!peer || peer->isClosed()) {
        co_return;
    }
    // Set before the first wait, because applyRoute and a track event can both get here and the
    // second must stop at the check above. close also reads it to decide whether the agent has a
    // peer to close.
    _localOpened = true; // at most once per bridge
    const auto current = [&] {
        return !_closed && _generation == generation && _localPeerObject == peer && !peer->isClosed();
    };
    // Capturing by reference works because this coroutine waits for the steps to finish, which
    // keeps its locals alive.
    const auto steps = [&]() -> QCoro::Task<void> {
        auto agentLease = self->_agentLease;
        Json open = self->_scope();
        open["peerId"] = utf16::toUtf8(self->_localPeer());
        open["role"] = "viewer";
        open["transport"] = "local";
        open["watchSessionId"] = self->_route ? Json(utf16::toUtf8(self->_route->watchSessionId)) : Json(nullptr);
        co_await agentLease->request(QStringLiteral("peer.open"), std::move(open));
        // A close or a new generation during the request makes the remaining steps pointless, so
        // they end without an error.
        if (!current()) {
            co_return;
        }
        Json makeOffer = self->_scope();
        makeOffer["peerId"] = utf16::toUtf8(self->_localPeer());
        const Json offer = co_await agentLease->request(QStringLiteral("peer.makeOffer"), std::move(makeOffer));
        if (!current()) {
            co_return;
        }
        Json sdp = Json::object();
        sdp["sdp"] = offer.value("sdp", Json());
        co_await peer->signal(QStringLiteral("offer"), std::move(sdp));
    };
    const auto opened = co_await async::attempt(async::invokeTask(steps));
    // The callback is told only while the attempt is current, but the error is rethrown in either
    // case: to the event queue, or to the caller of applyRoute.
    if (opened.failed() && current() && _callbacks.onFailure) {
        _callbacks.onFailure(QString::fromLatin1(kMediaFailed));
    }
    opened.rethrowIfFailed();
}

// Carries what the local peer produces to the agent's loopback peer. Kinds other than "answer" and
// "ice" are ignored.
QCoro::Task<void> ScreenNativeReceiverBridge::_localSignal(QString kind, Json payload)
{
    auto self = shared_from_this();
    if (_closed) {
        co_return;
    }
    auto agentLease = _agentLease;
    if (kind == QLatin1String("answer")) {
        Json params = _scope();
        params["peerId"] = utf16::toUtf8(_localPeer());
        params["sdp"] = payload.value("sdp", Json());
        co_await agentLease->request(QStringLiteral("peer.answer"), std::move(params));
    } else if (kind == QLatin1String("ice")) {
        const auto candidates = payload.find("candidates");
        // A missing or non-array list throws back to the local peer's send, while an empty one
        // sends nothing. The candidates go out one at a time, each after the previous request has
        // completed, which keeps their order.
        if (candidates == payload.end() || !candidates->is_array()) {
            throw FormatError("Invalid native screen ICE.");
        }
        const Json list = *candidates;
        for (const Json &candidate : list) {
            Json params = _scope(); // the generation current at each request
            params["peerId"] = utf16::toUtf8(_localPeer());
            params["candidate"] = candidate;
            co_await agentLease->request(QStringLiteral("peer.ice"), std::move(params), kAgentRequestTimeout);
        }
    }
}
