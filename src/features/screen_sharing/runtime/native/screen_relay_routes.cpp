// The relay's ASSISTED routes, publisher -> this relay -> viewer, one assignment per watch
// session and one share at a time: the relay role attached to the share's hosted session, each
// route applied, the input edge from the publisher opened, one output per viewer once the source
// is ready, offers, answers and candidates over the relay's socket, and routes removed when the
// service revokes them. Everything but the unawaited candidate sends runs on the serial chain.

#include "features/screen_sharing/runtime/native/screen_relay_runtime.h"

#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/runtime/native/screen_native_failures.h"
#include "features/screen_sharing/runtime/native/screen_native_host.h"
#include "features/screen_sharing/runtime/native/screen_native_host_edges.h"
#include "features/screen_sharing/runtime/native/screen_native_text.h"
#include "features/screen_sharing/runtime/screen_audio_codec.h"
#include "features/screen_sharing/runtime/screen_sdp_text.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"
#include "shared/text/utf16.h"

using screen_native::text;

namespace {

// An absent key and a value that isn't text both give nullopt, so _agentEvent can pass over a
// malformed event instead of failing on it.
std::optional<QString> textOf(const Json &data, const char *key)
{
    const auto found = data.find(key);
    if (found == data.end() || !found->is_string()) {
        return std::nullopt;
    }
    return utf16::fromUtf8(found->get_ref<const std::string &>());
}

} // namespace

// Without a session this is an empty object. _signal calls it only once a session is held, so its
// agent requests carry the real scope.
Json ScreenRelayRuntime::_sessionScope() const
{
    return _sessionLease ? _sessionLease->scope() : Json::object();
}

// The pointer leads into _assignments itself, which other steps replace and erase entries in. Use
// it before the next co_await, or copy the assignment first as _signal and _removeRoute do.
const ScreenRouteAssignment *ScreenRelayRuntime::_held(const QString &watchSessionId) const
{
    for (const auto &[watch, assignment] : _assignments) {
        if (watch == watchSessionId) {
            return &assignment;
        }
    }
    return nullptr;
}

void ScreenRelayRuntime::_queue(const ScreenNativeSignal &signal)
{
    // Once the queue holds maxQueuedSignals, further signals are dropped and the earliest stay.
    if (_queuedSignals.size() < maxQueuedSignals) {
        _queuedSignals.push_back(signal);
    }
}

// Forgets the routes and everything learned about their peers, but leaves _sessionLease alone:
// closing the session is up to the caller.
void ScreenRelayRuntime::_clearRoutes()
{
    _assignments.clear();
    _outputs.clear();
    _queuedSignals.clear();
    _sourceTrackKinds.clear();
    _inputPeerId.reset();
    _inputEdgeId.reset();
}

// Stores the assignment first and only then acts on it. With no session it opens one if the sound
// is known; with a session it applies the route, and opens the viewer's output at once if the
// source is already ready. Otherwise the output waits for the "source.track" event in _agentEvent.
QCoro::Task<void> ScreenRelayRuntime::_assignment(ScreenRouteAssignment assignment)
{
    // Holds the runtime for as long as this coroutine is suspended, since its members are used
    // again after each co_await. The other coroutines here do the same.
    auto self = shared_from_this();
    // An assignment for another device, lease or route kind is ignored without an error, and so is
    // one whose expiry equals now.
    if (_stopped || assignment.relayDeviceId != _deviceId || !_relayLease
        || assignment.relayLeaseId != _relayLease->id || assignment.route != ScreenRoute::assisted
        || !(now() < assignment.expiresAt)) {
        co_return;
    }
    if (!_assignments.empty()) {
        // Comparing with the first entry is enough: each entry had to match the one in front when
        // it was stored, so all held routes have the same share and codec.
        const ScreenRouteAssignment &first = _assignments.front().second;
        if (assignment.shareId != first.shareId) {
            throw StateError("Relay role cannot combine unrelated source shares.");
        }
        if (assignment.videoCodec != first.videoCodec) {
            throwNativeSuperseded();
        }
    }
    if (const ScreenRouteAssignment *held = _held(assignment.watchSessionId)) {
        // Neither epoch may go back. With route epoch 3 and key epoch 2 held, an assignment with 2
        // and 5 is dropped, 3 and 2 must keep the same path and can bring a new expiry, and 4 and
        // 2 may change the path.
        if (assignment.routeEpoch < held->routeEpoch || assignment.keyEpoch < held->keyEpoch) {
            co_return;
        }
        if (assignment.routeEpoch == held->routeEpoch && !assignment.samePath(*held)) {
            throw StateError("Relay route epoch changed path.");
        }
        for (auto &entry : _assignments) {
            if (entry.first == assignment.watchSessionId) {
                entry.second = assignment;
            }
        }
    } else {
        _assignments.emplace_back(assignment.watchSessionId, assignment);
    }
    if (!_sessionLease) {
        // With no hosted session yet the publisher's offer tells whether the share has sound.
        if (const std::optional<bool> audio = _host->audioForShare(assignment.shareId)) {
            co_await _openSession(assignment, *audio);
        }
        // No route is applied here: _openSession has already applied every held one, including
        // this. If the sound is still unknown, the assignment just stays stored until _signal sees
        // the publisher's offer.
        co_return;
    }
    co_await _applyRoute(assignment);
    auto host = _host;
    auto lease = _sessionLease;
    const bool ready = co_await host->sourceReady(lease);
    if (ready) {
        co_await _openOutput(assignment);
    }
}

QCoro::Task<void> ScreenRelayRuntime::_openSession(ScreenRouteAssignment assignment, bool audioEnabled)
{
    auto self = shared_from_this();
    if (!_relayLease) {
        co_return;
    }
    _relayAudio = audioEnabled;
    // A copy, because _relayLease can change while the session is being attached.
    const ScreenRelayLease relay = *_relayLease;
    auto host = _host;
    auto lease = co_await host->attachSession(audioEnabled, _config, _deviceId, relay.id, relay.expiresAt, _islandId,
                                              QStringLiteral("relay"), assignment.shareId, assignment.videoCodec,
                                              assignment.voiceRoomId, relay.id);
    // The runtime stopped while attaching. The new lease is not stored in the runtime yet, so it
    // has to be closed here.
    if (_stopped) {
        co_await lease->close();
        co_return;
    }
    // Must be set before the loops below: _applyRoute returns at once without a session, and
    // _signal would queue its signal again.
    _sessionLease = lease;
    // Iterates over a copy, since each pass suspends and _assignments may change meanwhile.
    const auto held = _assignments;
    for (const auto &[watch, route] : held) {
        co_await _applyRoute(route);
    }
    // The queue is emptied before the replay, so a signal that still finds no peer goes into the
    // fresh queue and does not disturb this loop.
    const auto queued = std::exchange(_queuedSignals, {});
    for (const ScreenNativeSignal &signal : queued) {
        co_await _signal(signal);
    }
}

// Tells the agent about the route, then opens its first edge as the source and remembers that
// edge's peer. _signal needs the peer to pass on what the publisher sends, and _agentEvent needs
// it to recognise incoming tracks. The session lease is renewed first, up to the relay lease's
// expiry.
QCoro::Task<void> ScreenRelayRuntime::_applyRoute(ScreenRouteAssignment assignment)
{
    auto self = shared_from_this();
    auto lease = _sessionLease;
    if (!lease || !_relayLease) {
        co_return;
    }
    co_await lease->renew(_relayLease->expiresAt);
    Json params = assignment.toJson();
    const Json scope = lease->scope();
    // The session's own shareId and generation replace whatever the assignment's JSON holds, so
    // that the request names the session the agent is hosting.
    params["shareId"] = scope.at("shareId");
    params["generation"] = scope.at("generation");
    params["role"] = "relay";
    auto agentLease = _agentLease;
    co_await agentLease->request(QString::fromLatin1(kAgentRouteApply), std::move(params));
    auto host = _host;
    const ScreenNativeEdge input =
        co_await ScreenNativeHostEdges::openEdge(host, lease, assignment, assignment.edges.first(), QStringLiteral("source"));
    _inputPeerId = input.peerId();
    _inputEdgeId = assignment.edges.first().id;
}

// Opens the last edge towards the viewer, sends an offer if the edge is new, and records the peer
// in _outputs. The route can be replaced or revoked during any wait, so current() is asked again
// after the requests, and an edge that did not get as far as commit is discarded.
QCoro::Task<void> ScreenRelayRuntime::_openOutput(ScreenRouteAssignment assignment)
{
    auto self = shared_from_this();
    if (_stopped || !_active || !_sessionLease || !_relayOperation || !_relayLease) {
        co_return;
    }
    const auto scope = _signaling->captureRouteScope(assignment.keyEpoch, assignment.routeEpoch, assignment.shareId,
                                                     assignment.watchSessionId);
    const auto lease = _sessionLease;
    const auto operation = _relayOperation;
    const QString relayLeaseId = _relayLease->id;
    // The callback is handed to openEdge, so it holds the runtime weakly and does not keep it
    // alive. A runtime that is gone counts as no longer current.
    std::weak_ptr<ScreenRelayRuntime> weak = self;
    const std::function<bool()> current = [weak, lease, operation, relayLeaseId, scope, assignment] {
        auto runtime = weak.lock();
        if (!runtime || runtime->_stopped || !runtime->_active || runtime->_sessionLease != lease
            || runtime->_relayOperation != operation || !runtime->_relayLease || runtime->_relayLease->id != relayLeaseId
            || !(runtime->now() < runtime->_relayLease->expiresAt) || !scope.isCurrent()) {
            return false;
        }
        const ScreenRouteAssignment *held = runtime->_held(assignment.watchSessionId);
        // The expiry is read from the held assignment and not from the captured one, so a refresh
        // with the same epochs and path keeps this opening current for longer.
        return held && held->routeEpoch == assignment.routeEpoch && held->keyEpoch == assignment.keyEpoch
            && held->samePath(assignment) && runtime->now() < held->expiresAt;
    };
    if (!current()) {
        co_return;
    }
    auto host = _host;
    const ScreenSourceDiagnosticCallback noDiagnostics;
    const ScreenNativeEdge edge = co_await ScreenNativeHostEdges::openEdge(
        host, lease, assignment, assignment.edges.last(), QStringLiteral("viewer"), current, noDiagnostics, true, scope);
    // Gives true only after commit and false when the route went stale on the way. The reference
    // captures hold because this coroutine awaits steps before its own locals end.
    const auto steps = [&]() -> QCoro::Task<bool> {
        if (!current()) {
            co_return false;
        }
        // A reused edge gets no new offer and goes straight to being recorded and committed.
        if (!edge.reused()) {
            Json params = lease->scope();
            params["peerId"] = text(edge.peerId());
            params["routeEpoch"] = assignment.routeEpoch;
            params["keyEpoch"] = assignment.keyEpoch;
            auto agentLease = self->_agentLease;
            const Json offer = co_await agentLease->request(QStringLiteral("peer.makeOffer"), std::move(params));
            if (!current()) {
                co_return false;
            }
            Json sdp = Json::object();
            sdp["sdp"] = offer.value("sdp", Json());
            co_await self->_send(assignment, assignment.viewerDeviceId, QStringLiteral("offer"), std::move(sdp));
            if (!current()) {
                co_return false;
            }
        }
        // Any older entry of this watch session goes first, which keeps one output per session and
        // lets the lookups take whichever entry matches.
        std::erase_if(self->_outputs, [&](const auto &entry) { return entry.first == assignment.watchSessionId; });
        self->_outputs.emplace_back(assignment.watchSessionId, edge.peerId());
        edge.commit();
        co_return true;
    };
    // The failure is caught as a value because C++ does not allow co_await inside a catch block,
    // and discard has to be awaited. value() is read only when the attempt succeeded.
    const auto opened = co_await async::attempt(async::invokeTask(steps));
    if (!opened.succeeded() || !opened.value()) {
        co_await edge.discard();
    }
    // An error goes on to the caller after the edge is discarded, while a route that merely went
    // stale ends quietly.
    opened.rethrowIfFailed();
}

// Sends only while the route is held with exactly these epochs. Otherwise it returns normally
// without sending, which callers cannot tell from a delivered signal.
QCoro::Task<void> ScreenRelayRuntime::_send(ScreenRouteAssignment assignment, QString targetDeviceId, QString kind,
                                            Json payload)
{
    auto self = shared_from_this();
    const ScreenRouteAssignment *held = _held(assignment.watchSessionId);
    if (_stopped || !_active || !held || held->routeEpoch != assignment.routeEpoch
        || held->keyEpoch != assignment.keyEpoch) {
        co_return;
    }
    Json body = Json::object();
    body["shareId"] = text(assignment.shareId);
    body["watchSessionId"] = text(assignment.watchSessionId);
    body["routeEpoch"] = assignment.routeEpoch;
    body["keyEpoch"] = assignment.keyEpoch;
    body["targetDeviceId"] = text(targetDeviceId);
    body["kind"] = text(kind);
    body["payload"] = std::move(payload);
    auto signaling = _signaling;
    co_await signaling->send(QStringLiteral("screen.signal"), std::move(body));
}

// Passes a signal from the publisher to the input peer and one from the viewer to that session's
// output peer. It must match the held route in share, publisher and both epochs, so a signal of an
// epoch not yet assigned is dropped, not queued.
QCoro::Task<void> ScreenRelayRuntime::_signal(ScreenNativeSignal signal)
{
    auto self = shared_from_this();
    const ScreenRouteAssignment *found = _held(signal.watchSessionId);
    if (_stopped || !found || signal.shareId != found->shareId || signal.publisherDeviceId != found->publisherDeviceId
        || signal.keyEpoch != found->keyEpoch || signal.routeEpoch != found->routeEpoch
        || (signal.senderDeviceId != found->publisherDeviceId && signal.senderDeviceId != found->viewerDeviceId)) {
        co_return;
    }
    // Copied because found points into _assignments, which can change while the calls below are
    // suspended.
    const ScreenRouteAssignment assignment = *found;
    const bool fromPublisher = signal.senderDeviceId == assignment.publisherDeviceId;
    if (!_sessionLease) {
        // Only the publisher's offer can open the session, as its SDP shows whether audio is sent.
        // Anything else waits in the queue, which _openSession replays.
        if (!(fromPublisher && signal.kind == QLatin1String("offer"))) {
            _queue(signal);
            co_return;
        }
        const QString sdp = screenSdpField(signal.payload);
        co_await _openSession(assignment, screenSdpSendsAudio(sdp));
        // The session is open: the offer that opened it is handled below, in its turn.
        if (_stopped || !_sessionLease) {
            co_return;
        }
    }
    // One input peer serves all watch sessions, whereas each viewer has an output of its own,
    // looked up by watch session.
    std::optional<QString> peer;
    if (fromPublisher) {
        peer = _inputPeerId;
    } else {
        for (const auto &[watch, output] : _outputs) {
            if (watch == signal.watchSessionId) {
                peer = output;
            }
        }
    }
    if (!peer) {
        _queue(signal);
        co_return;
    }
    Json params = _sessionScope();
    params["peerId"] = text(*peer);
    params["routeEpoch"] = signal.routeEpoch;
    params["keyEpoch"] = signal.keyEpoch;
    auto agentLease = _agentLease;
    if (signal.kind == QLatin1String("ice")) {
        const auto candidates = signal.payload.find("candidates");
        // The whole list is checked before anything is sent, so an oversized one reaches the agent
        // not even in part. An empty list is valid and sends nothing.
        if (candidates == signal.payload.end() || !candidates->is_array() || candidates->size() > maxRelayCandidates) {
            throw FormatError("Invalid relay ICE.");
        }
        const Json list = *candidates;
        for (const Json &candidate : list) {
            // Each candidate is its own request, sent in list order, with a fresh copy of the
            // shared fields because the request consumes its parameters.
            Json ice = params;
            ice["candidate"] = candidate;
            co_await agentLease->request(QStringLiteral("peer.ice"), std::move(ice));
        }
    } else if (signal.kind == QLatin1String("offer") && fromPublisher) {
        params["sdp"] = signal.payload.value("sdp", Json());
        const Json answer = co_await agentLease->request(QStringLiteral("peer.offer"), std::move(params));
        Json sdp = Json::object();
        sdp["sdp"] = answer.value("sdp", Json());
        co_await _send(assignment, assignment.publisherDeviceId, QStringLiteral("answer"), std::move(sdp));
    } else if (signal.kind == QLatin1String("answer") && !fromPublisher) {
        params["sdp"] = signal.payload.value("sdp", Json());
        co_await agentLease->request(QStringLiteral("peer.answer"), std::move(params));
    }
}

QCoro::Task<void> ScreenRelayRuntime::_agentEvent(Json event)
{
    auto self = shared_from_this();
    const auto dataAt = event.find("data");
    if (!_sessionLease || dataAt == event.end() || !dataAt->is_object()) {
        co_return;
    }
    const Json data = *dataAt;
    const Json scope = _sessionLease->scope();
    // The generation is compared as well as the share, so an event left over from another session
    // of the same share is ignored.
    if (data.value("shareId", Json()) != scope.at("shareId") || data.value("generation", Json()) != scope.at("generation")) {
        co_return;
    }
    const std::string name = event.value("event", std::string());
    const std::optional<QString> peerId = textOf(data, "peerId");
    if (name == "source.track" && peerId && peerId == _inputPeerId) {
        if (const std::optional<QString> kind = textOf(data, "kind")) {
            _sourceTrackKinds.insert(*kind);
        }
        // No output is opened before the video track is there; an audio track arriving first is
        // only remembered.
        if (!_sourceTrackKinds.contains(QStringLiteral("video"))) {
            co_return;
        }
        // Everything the decision rests on is noted before the wait below, to be compared with the
        // members afterwards.
        const auto operation = _relayOperation;
        const std::optional<QString> leaseId = _relayLease ? std::optional<QString>(_relayLease->id) : std::nullopt;
        const auto lease = _sessionLease;
        const std::optional<QString> inputPeer = _inputPeerId;
        const std::optional<QString> inputEdge = _inputEdgeId;
        // With sound, video alone is not enough: after "video" the host is asked whether the
        // source is ready, and once "audio" has arrived too the answer is yes without asking.
        // Without sound, video alone is enough.
        bool ready = !_relayAudio || _sourceTrackKinds.contains(QStringLiteral("audio"));
        if (!ready) {
            auto host = _host;
            ready = co_await host->sourceReady(lease);
        }
        // If the role, lease, session or input edge changed during the wait, this event belongs to
        // a source that is no longer in use.
        if (!ready || _stopped || !_active || _relayOperation != operation || !_relayLease || _relayLease->id != leaseId
            || !(now() < _relayLease->expiresAt) || _sessionLease != lease || _inputPeerId != inputPeer
            || _inputEdgeId != inputEdge) {
            co_return;
        }
        // A copy again, as opening an output suspends. Every held route is tried; those whose edge
        // is reused send no second offer.
        const auto held = _assignments;
        for (const auto &[watch, assignment] : held) {
            co_await _openOutput(assignment);
        }
    } else if (name == "peer.candidate" && peerId) {
        const Json candidate = screenMap(data.value("candidate", Json()));
        if (peerId == _inputPeerId) {
            // The input edge is shared, so its candidate goes to the publisher once, under the
            // assignment whose first edge is the open one, and not once per viewer.
            for (const auto &[watch, assignment] : _assignments) {
                if (assignment.edges.first().id == _inputEdgeId) {
                    _sendCandidate(assignment, assignment.publisherDeviceId, candidate);
                    break;
                }
            }
            co_return;
        }
        // The peer id leads back to its watch session and from there to the viewer. A candidate of
        // an unknown peer is ignored.
        for (const auto &[watch, output] : _outputs) {
            if (output == *peerId) {
                if (const ScreenRouteAssignment *assignment = _held(watch)) {
                    _sendCandidate(*assignment, assignment->viewerDeviceId, candidate);
                }
                break;
            }
        }
    } else if (name == "quota.state" || name == "session.closed") {
        co_await _withdrawRoles();
    }
}

// Starts the send without waiting for it, so a slow socket does not hold up the serial chain. The
// peer, edge and leases are noted now, because by the time a failure shows they may belong to
// another route.
void ScreenRelayRuntime::_sendCandidate(const ScreenRouteAssignment &assignment, const QString &targetDeviceId,
                                        const Json &candidate)
{
    auto self = shared_from_this();
    const bool towardsPublisher = targetDeviceId == assignment.publisherDeviceId;
    const std::optional<QString> peer = towardsPublisher ? _inputPeerId : [&]() -> std::optional<QString> {
        for (const auto &[watch, output] : _outputs) {
            if (watch == assignment.watchSessionId) {
                return output;
            }
        }
        return std::nullopt;
    }();
    const ScreenRouteEdge edge = towardsPublisher ? assignment.edges.first() : assignment.edges.last();
    const auto lease = _sessionLease;
    const QString relayLeaseId = _relayLease ? _relayLease->id : QString();
    // Captured by value, since the caller's references may be gone while the send is still
    // running.
    async::spawn(async::invokeTask([self, assignment, targetDeviceId, candidate, peer, edge, lease, relayLeaseId,
                                    towardsPublisher]() -> QCoro::Task<void> {
        const auto sent = co_await async::attempt(
            self->_send(assignment, targetDeviceId, QStringLiteral("ice"), screenIcePayload(candidate)));
        // A send that _send skipped because the route had changed counts as not failed, so it
        // leads to no check.
        if (!sent.failed()) {
            co_return;
        }
        // A failed send counts only while the route it was for is still live.
        std::function<QCoro::Task<void>()> check = [self, assignment, peer, edge, lease, relayLeaseId,
                                                    towardsPublisher]() -> QCoro::Task<void> {
            const ScreenRouteAssignment *held = self->_held(assignment.watchSessionId);
            std::optional<QString> currentPeer = towardsPublisher ? self->_inputPeerId : std::nullopt;
            if (!towardsPublisher) {
                for (const auto &[watch, output] : self->_outputs) {
                    if (watch == assignment.watchSessionId) {
                        currentPeer = output;
                    }
                }
            }
            // Towards a viewer no current edge id is stored, so the comparison below holds by
            // itself and the output peer and epochs decide.
            const std::optional<QString> currentEdge = towardsPublisher ? self->_inputEdgeId
                                                                        : std::optional<QString>(edge.id);
            // Everything must still match for the loss to matter. If the route was held at epoch 3
            // when the candidate left and is now at 4, the failure is dropped.
            const bool live = self->_active && self->_relayLease && self->_relayLease->id == relayLeaseId
                && relayLeaseId == assignment.relayLeaseId && self->_sessionLease == lease && currentPeer == peer
                && held && held->routeEpoch == assignment.routeEpoch && held->keyEpoch == assignment.keyEpoch
                && self->now() < held->expiresAt && self->now() < self->_relayLease->expiresAt
                && currentEdge == edge.id && self->now() < edge.leaseExpiresAt;
            if (live) {
                throw StateError("Relay candidate not delivered.");
            }
            co_return;
        };
        // The check takes its turn on the serial chain instead of running here, so it does not
        // read the routes in the middle of another step, and its StateError surfaces there.
        self->_enqueue(std::move(check));
    }));
}

QCoro::Task<void> ScreenRelayRuntime::_removeRoute(QString watchSessionId)
{
    auto self = shared_from_this();
    const ScreenRouteAssignment *held = _held(watchSessionId);
    // Copied before the erase below, which would leave held dangling; the revoke request still
    // needs the route epoch.
    const std::optional<ScreenRouteAssignment> removed = held ? std::optional<ScreenRouteAssignment>(*held) : std::nullopt;
    std::erase_if(_assignments, [&](const auto &entry) { return entry.first == watchSessionId; });
    std::erase_if(_outputs, [&](const auto &entry) { return entry.first == watchSessionId; });
    auto lease = _sessionLease;
    // A watch session that was not held sends no revoke, as there is no epoch to name.
    if (lease && removed) {
        Json params = lease->scope();
        params["watchSessionId"] = text(watchSessionId);
        params["routeEpoch"] = removed->routeEpoch;
        auto agentLease = _agentLease;
        co_await agentLease->request(QStringLiteral("route.revoke"), std::move(params));
    }
    // With the last route gone the session has no more use. The members are cleared before close
    // is awaited, so whatever runs during that wait finds no session instead of one that is
    // closing.
    if (_assignments.empty()) {
        _sessionLease.reset();
        _inputPeerId.reset();
        _inputEdgeId.reset();
        _sourceTrackKinds.clear();
        _queuedSignals.clear();
        if (lease) {
            co_await lease->close();
        }
    }
}
