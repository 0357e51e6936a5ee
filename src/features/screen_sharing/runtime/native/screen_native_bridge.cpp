/*
 * Runs the publishing side of a share through the local agent: a source peer in this process feeds
 * the agent, and the agent's other peers serve the watchers. start leads to rebuild, which
 * attaches a session, opens the agent's end, creates the source peer and waits until its tracks
 * arrive. Peer signals go out through _sourceSignal; agent events come back through _onEvent,
 * which settles that wait, passes candidates on and reports lost routes. _generation ties these
 * paths together: work begun for an earlier build finds another number after a wait and gives up.
 * close is final.
 */
#include "features/screen_sharing/runtime/native/screen_native_bridge.h"

#include "base/async/first_failure.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "core/screen_share_capture/capture_models.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/runtime/native/screen_native_host.h"
#include "features/screen_sharing/runtime/native/screen_native_text.h"
#include "shared/errors/format_error.h"
#include "shared/text/utf16.h"

using screen_native::text;

namespace {

constexpr char kNativeSessionEnded[] = "SCREEN_SHARE_NATIVE_SESSION_ENDED";

// A missing key or a value that is not a string counts as no match, so malformed events fall
// through without an exception.
bool textIs(const Json &data, const char *key, const QString &expected)
{
    const auto found = data.find(key);
    return found != data.end() && found->is_string() && found->get_ref<const std::string &>() == text(expected);
}

// None for a missing or non-string value; an empty optional equals no real id, so callers can
// compare it directly.
std::optional<QString> textOf(const Json &data, const char *key)
{
    const auto found = data.find(key);
    if (found == data.end() || !found->is_string()) {
        return std::nullopt;
    }
    return utf16::fromUtf8(found->get_ref<const std::string &>());
}

} // namespace

std::shared_ptr<ScreenNativeBridge> ScreenNativeBridge::create(
    std::shared_ptr<ScreenAgentLease> agentLease, ScreenParticipantBinding binding, ScreenShareConfig config,
    QString deviceId, std::shared_ptr<ScreenNativeHost> host, ScreenSourceDiagnosticCallback onDiagnostic,
    FailureCallback onFailure, RouteFailureCallback onRouteFailure, SignalSender sendSignal, ScreenShare share,
    ScreenPeerOpener openPeer)
{
    return std::shared_ptr<ScreenNativeBridge>(new ScreenNativeBridge(
        std::move(agentLease), std::move(binding), std::move(config), std::move(deviceId), std::move(host),
        std::move(onDiagnostic), std::move(onFailure), std::move(onRouteFailure), std::move(sendSignal),
        std::move(share), std::move(openPeer)));
}

ScreenNativeBridge::ScreenNativeBridge(std::shared_ptr<ScreenAgentLease> agentLease, ScreenParticipantBinding binding,
                                       ScreenShareConfig config, QString deviceId,
                                       std::shared_ptr<ScreenNativeHost> host,
                                       ScreenSourceDiagnosticCallback onDiagnostic, FailureCallback onFailure,
                                       RouteFailureCallback onRouteFailure, SignalSender sendSignal, ScreenShare share,
                                       ScreenPeerOpener openPeer)
    : _agentLease(std::move(agentLease)), _host(std::move(host)), _share(std::move(share)),
      _binding(std::move(binding)), _config(std::move(config)), _deviceId(std::move(deviceId)),
      _onDiagnostic(std::move(onDiagnostic)), _onFailure(std::move(onFailure)),
      _onRouteFailure(std::move(onRouteFailure)), _sendSignal(std::move(sendSignal)), _openPeer(std::move(openPeer))
{
}

// Reads _generation at the moment of the call. A request meant for the old session must therefore
// be built before rebuild raises the number.
Json ScreenNativeBridge::_session() const
{
    Json scope = Json::object();
    scope["shareId"] = text(_share.id);
    scope["generation"] = _generation;
    return scope;
}

QDateTime ScreenNativeBridge::now() const
{
    return _host->scheduler()->wallNow();
}

// Brings up the agent, subscribes to it and then builds the first session. A failure of any step
// reaches the caller.
QCoro::Task<void> ScreenNativeBridge::start(std::shared_ptr<ScreenCaptureSessionPort> capture, ScreenMediaKey key,
                                            QDateTime leaseExpiresAt)
{
    auto self = shared_from_this();
    auto agentLease = _agentLease;
    co_await agentLease->start(_deviceId, _host->stateDirectory(_deviceId));
    if (_closed) {
        co_return;
    }
    // Subscribed once and before the build, since tracks and candidates can arrive while rebuild
    // is still waiting.
    if (!_events) {
        std::weak_ptr<ScreenNativeBridge> weak = self;
        _events = agentLease->listen([weak](const Json &event) {
            if (auto bridge = weak.lock()) {
                bridge->_onEvent(event);
            }
        });
    }
    co_await rebuild(std::move(capture), std::move(key), leaseExpiresAt);
}

// Replaces the whole session: the old peer and agent session are closed, then a new one is
// attached under a new generation. After the longer waits it checks whether a close or another
// rebuild overtook it, and releases what it alone holds.
QCoro::Task<void> ScreenNativeBridge::rebuild(std::shared_ptr<ScreenCaptureSessionPort> capture, ScreenMediaKey key,
                                              QDateTime leaseExpiresAt)
{
    auto self = shared_from_this();
    _sessionPeers.clear();
    _peerOwners.clear();
    _routes.clear();
    _keyEpochFloor = 0;
    // Zero means nothing was built yet, so the first build has no session to close.
    if (_generation > 0) {
        // Taken out of the member first, so that _onEvent and close no longer find a peer that is
        // already closing.
        if (auto previous = std::exchange(_sourcePeer, nullptr)) {
            co_await previous->close();
        }
        auto agentLease = _agentLease;
        co_await agentLease->request(QStringLiteral("session.close"), _session());
    }
    if (_closed) {
        co_return;
    }
    // Raised before the attach, so signals and events of the old session no longer match while it
    // runs. The lease's own number then takes over: 4 becomes 5 here and, if the lease says 7, 7
    // below.
    ++_generation;
    _sourceKinds.clear();
    // Without a capture or without its system audio track, video alone makes the source ready.
    _audioExpected = capture && capture->systemAudioTrack() != nullptr;
    // A renewal that came before this build attached keeps its later time for the attach.
    if (!_leaseExpiry || *_leaseExpiry < leaseExpiresAt) {
        _leaseExpiry = leaseExpiresAt;
    }
    // Remembers which time the attach was given, because renew may move _leaseExpiry on during the
    // wait.
    const QDateTime attachedExpiry = *_leaseExpiry;
    _pendingSourceCandidates.clear();

    auto host = _host;
    auto lease = co_await host->attachSession(_audioExpected, _config, _deviceId, _binding.entryAttemptId,
                                              attachedExpiry, _share.islandId, QStringLiteral("publisher"), _share.id,
                                              _share.videoCodec, _share.voiceRoomId);
    // The new lease is not in _sessionLease yet, so close could not see it; it has to be released
    // here.
    if (_closed) {
        co_await lease->close();
        co_return;
    }
    _sessionLease = lease;
    _generation = lease->generation();
    const std::int64_t generation = _generation;
    _sourcePeerId = QStringLiteral("source-") + QString::number(generation);
    // Each build gets its own promise; one settled by an earlier build would end the wait below at
    // once.
    _sourceReady = async::SharedPromise<void>();
    // If the attach went out with 12:00:30 and a renewal asked for 12:01:00 meanwhile, the lease
    // is brought up to 12:01:00 here.
    if (_leaseExpiry && *_leaseExpiry > attachedExpiry) {
        co_await lease->renew(*_leaseExpiry);
    }

    Json open = _session();
    open["peerId"] = text(_sourcePeerId);
    open["role"] = "source";
    open["transport"] = "local";
    auto agentLease = _agentLease;
    // The agent's end is opened before the local peer exists, because that peer's offer is sent to
    // this peerId.
    co_await agentLease->request(QStringLiteral("peer.open"), std::move(open));
    if (_closed || _generation != generation) {
        co_return;
    }

    std::weak_ptr<ScreenNativeBridge> weak = self;
    ScreenPeerOpenRequest request;
    request.key = std::move(key);
    request.cleanupFailure = _onFailure;
    request.sourceDeviceId = _deviceId;
    request.shareId = _share.id;
    // Bound to this build's generation: a signal the old peer sends late is dropped in
    // _sourceSignal instead of reaching the new session.
    request.sendSignal = [weak, generation](QString kind, Json payload) -> QCoro::Task<void> {
        if (auto bridge = weak.lock()) {
            co_await bridge->_sourceSignal(generation, std::move(kind), std::move(payload));
        }
    };
    request.videoCodec = _share.videoCodec;
    request.capture = capture;
    auto openPeer = _openPeer;
    std::shared_ptr<ScreenRuntimePeer> peer = co_await openPeer(std::move(request));
    // The peer is still known to this coroutine alone, so an overtaken build closes it itself.
    if (_closed || _generation != generation) {
        co_await peer->close();
        co_return;
    }
    // Set before the held candidates are replayed, so those that arrive from now on go straight to
    // the peer and are not held with no one left to fetch them.
    _sourcePeer = peer;
    const auto pending = std::exchange(_pendingSourceCandidates, {});
    for (const Json &candidate : pending) {
        co_await peer->signal(QStringLiteral("ice"), screenIcePayload(candidate));
    }
    co_await peer->offer();
    // Waits for the tracks the agent must see, up to sourceReadyTimeout. The future is taken
    // beforehand, as a later rebuild puts another promise in _sourceReady.
    if (!_closed && _generation == generation && _sourceReady) {
        auto scheduler = _host->scheduler();
        auto ready = _sourceReady->future();
        co_await async::withTimeout(*scheduler, ready, sourceReadyTimeout);
    }
}

// Carries the source peer's signals to the agent. An offer is answered in the same request and the
// answer handed back to the peer; "ice" is passed on candidate by candidate; other kinds are
// ignored.
QCoro::Task<void> ScreenNativeBridge::_sourceSignal(std::int64_t generation, QString kind, Json payload)
{
    auto self = shared_from_this();
    if (_closed || _generation != generation) {
        co_return;
    }
    auto agentLease = _agentLease;
    const QString peerId = _sourcePeerId;
    if (kind == QLatin1String("offer")) {
        Json params = _session();
        params["peerId"] = text(peerId);
        params["sdp"] = payload.value("sdp", Json());
        const Json answer = co_await agentLease->request(QStringLiteral("peer.offer"), std::move(params));
        // The agent may answer after a rebuild, and the answer would then be applied to a peer
        // that never made the offer.
        if (!_closed && _generation == generation && _sourcePeer) {
            Json sdp = Json::object();
            sdp["sdp"] = answer.value("sdp", Json());
            auto peer = _sourcePeer;
            co_await peer->signal(QStringLiteral("answer"), std::move(sdp));
        }
    } else if (kind == QLatin1String("ice")) {
        const auto candidates = payload.find("candidates");
        if (candidates == payload.end() || !candidates->is_array()) {
            throw FormatError("Invalid native screen ICE.");
        }
        const Json list = *candidates;
        for (const Json &candidate : list) {
            // Checked before each candidate because every request is a wait; the rest of the list
            // is dropped once the session has changed. An empty list sends nothing.
            if (_closed || _generation != generation) {
                co_return;
            }
            Json params = _session();
            params["peerId"] = text(peerId);
            params["candidate"] = candidate;
            co_await agentLease->request(QStringLiteral("peer.ice"), std::move(params), kAgentRequestTimeout);
        }
    }
}

// Sorts the agent's events by name after one shared filter: those without a data object, of
// another share or of another generation are dropped.
void ScreenNativeBridge::_onEvent(const Json &event)
{
    const auto dataAt = event.find("data");
    if (_closed || dataAt == event.end() || !dataAt->is_object()) {
        return;
    }
    const Json &data = *dataAt;
    const auto generation = data.find("generation");
    if (!textIs(data, "shareId", _share.id) || generation == data.end()
        || screenIntegerValue(*generation) != _generation) {
        return;
    }
    const std::string name = event.value("event", std::string());
    const std::optional<QString> peerId = textOf(data, "peerId");
    if (name == "source.track" && peerId == _sourcePeerId) {
        const std::optional<QString> kind = textOf(data, "kind");
        // Worked out before the insert below, after which the set would hold video in any case.
        const bool firstVideo = kind == QStringLiteral("video") && !_sourceKinds.contains(QStringLiteral("video"));
        if (kind) {
            _sourceKinds.insert(*kind);
        }
        // Audio alone never settles the wait. With audio expected, audio then video resolves on
        // the second event; video then audio asks the host after the first and resolves on the
        // second at the latest.
        if (!_sourceKinds.contains(QStringLiteral("video")) || !_sourceReady || _sourceReady->isSettled()) {
            return;
        }
        if (!_audioExpected || _sourceKinds.contains(QStringLiteral("audio"))) {
            _sourceReady->resolve();
            return;
        }
        // A repeated video event does not ask the host again.
        if (!firstVideo) {
            return;
        }
        // Video without the audio it should bring: the agent's own status may know better.
        auto self = shared_from_this();
        // Notes which build the question is about, as a rebuild may replace all of this before the
        // host answers.
        const std::int64_t noted = _generation;
        const QString notedPeer = _sourcePeerId;
        auto notedLease = _sessionLease;
        auto notedSignal = *_sourceReady;
        async::spawn(async::invokeTask([self, noted, notedPeer, notedLease, notedSignal]() mutable -> QCoro::Task<void> {
            const auto ready = co_await async::attempt(self->_negotiatedSourceReady(noted, notedLease));
            // The answer counts only if the session, peer, lease and promise are still the noted
            // ones. A failure or a false leaves the wait to the audio track or the timeout.
            if (ready.succeeded() && ready.value() && !self->_closed && self->_generation == noted
                && self->_sourcePeerId == notedPeer && self->_sessionLease == notedLease && self->_sourceReady
                && self->_sourceReady->future().sameAs(notedSignal.future())) {
                notedSignal.resolve();
            }
        }));
    } else if (name == "session.closed" || name == "quota.state") {
        // Both events are reported with the same code; the bridge does not close itself here.
        if (_onFailure) {
            _onFailure(QString::fromLatin1(kNativeSessionEnded));
        }
    } else if (name == "peer.state") {
        // The source peer has no watcher and no route to report, so its state is not handled in
        // this branch.
        if (!peerId || *peerId == _sourcePeerId) {
            return;
        }
        const auto owner = _peerOwners.find(*peerId);
        const std::optional<QString> state = textOf(data, "state");
        // The watch session named in the event must be the recorded owner of the peer, and just
        // the three states that mean a lost connection go further.
        if (owner == _peerOwners.end() || !textIs(data, "watchSessionId", owner->second)
            || !(state == QStringLiteral("closed") || state == QStringLiteral("failed")
                 || state == QStringLiteral("disconnected"))) {
            return;
        }
        // Collected first, since _unmap may change the map that is being walked. One output peer
        // can stand behind several watches.
        QStringList lost;
        for (const auto &[watch, peer] : _sessionPeers) {
            if (peer == *peerId) {
                lost.append(watch);
            }
        }
        // "closed" is the end of the peer, so its mappings go. After "failed" or "disconnected"
        // they are kept, and the route failure is still reported.
        if (state == QStringLiteral("closed")) {
            for (const QString &watch : lost) {
                _unmap(watch);
            }
            _forgetUnownedOutput(*peerId);
        }
        for (const QString &watch : lost) {
            if (const ScreenRouteAssignment *route = _routeOf(watch); route && _onRouteFailure) {
                _onRouteFailure(*route);
            }
        }
    } else if (name == "peer.candidate" && peerId) {
        const auto candidate = data.find("candidate");
        if (candidate == data.end() || !candidate->is_object()) {
            return; // no candidate object: the event is dropped
        }
        if (*peerId == _sourcePeerId) {
            if (!_sourcePeer) {
                // The agent can send candidates before openPeer has returned. They are held up to
                // a limit and replayed by rebuild; those beyond it are dropped.
                if (_pendingSourceCandidates.size() < maxPendingSourceCandidates) {
                    _pendingSourceCandidates.push_back(*candidate);
                }
                return;
            }
            // The task keeps its own reference, so the peer lives until the signal is done even if
            // a rebuild replaces it.
            auto peer = _sourcePeer;
            async::spawn(async::invokeTask([peer, payload = screenIcePayload(*candidate)]() -> QCoro::Task<void> {
                co_await async::attempt(peer->signal(QStringLiteral("ice"), payload));
            }));
            return;
        }
        // Candidates of an output peer go to the first watch mapped to it; if no watch is mapped,
        // the event ends without effect.
        for (const auto &[watch, peer] : _sessionPeers) {
            if (peer == *peerId) {
                auto send = _sendSignal;
                // Copied because the spawned task may outlive the map entry.
                const QString target = watch;
                async::spawn(async::invokeTask([send, target, payload = screenIcePayload(*candidate)]() -> QCoro::Task<void> {
                    if (send) {
                        co_await async::attempt(send(target, QStringLiteral("ice"), payload));
                    }
                }));
                return;
            }
        }
    }
}

// Asks the host whether the session has its source. The generation is not used here: the caller
// compares it after the wait.
QCoro::Task<bool> ScreenNativeBridge::_negotiatedSourceReady(std::int64_t, std::shared_ptr<ScreenNativeSessionLease> lease)
{
    auto host = _host;
    co_return co_await host->sourceReady(std::move(lease));
}

// Extends the session lease first and then the routes. With 12:00:30 in force, 12:00:20 is
// ignored, 12:00:30 renews the session alone, and 12:01:00 renews the session and the routes.
QCoro::Task<void> ScreenNativeBridge::renew(QDateTime leaseExpiresAt)
{
    auto self = shared_from_this();
    if (_closed || (_leaseExpiry && leaseExpiresAt < *_leaseExpiry)) {
        co_return; // the lease never shortens
    }
    const std::int64_t generation = _generation;
    auto lease = _sessionLease;
    if (!lease) {
        // Before the first attach returned: the build attaches with the later time.
        _leaseExpiry = leaseExpiresAt;
        co_return;
    }
    co_await lease->renew(leaseExpiresAt);
    // A rebuild, a close or a later renewal may have overtaken this one; the later one then looks
    // after the routes.
    if (_closed || _generation != generation || _sessionLease != lease
        || (_leaseExpiry && *_leaseExpiry > leaseExpiresAt)) {
        co_return;
    }
    (void)lease->_liveProjection();
    // The new time is stored after the lease took it, so a failed renewal leaves the old time and
    // can be repeated.
    const std::optional<QDateTime> previous = _leaseExpiry;
    _leaseExpiry = leaseExpiresAt;
    if (!previous || leaseExpiresAt <= *previous) {
        co_return; // the same time again renews no route
    }
    // A copy, since _routes can change during the waits in the loop.
    const auto routes = _routes;
    for (const auto &[watch, route] : routes) {
        std::function<QCoro::Task<void>()> renewRoute = [self, route, generation, lease, leaseExpiresAt,
                                                         previous]() {
            return self->_renewOwnedRoute(route, generation, lease, leaseExpiresAt, *previous);
        };
        // Goes through _routeChains under the route's watch and is awaited before the next route.
        // A failure ends the loop and reaches the caller.
        co_await _ownedChange<void>(_routeChains, watch, std::move(renewRoute));
    }
}

// Without a source peer nothing happens; a build hands its own key to the peer it opens. The local
// pointer keeps the peer alive during the wait.
QCoro::Task<void> ScreenNativeBridge::replaceKey(ScreenMediaKey key)
{
    if (auto peer = _sourcePeer) {
        co_await peer->replaceKey(key.bytes());
    }
}

QCoro::Task<void> ScreenNativeBridge::setSourceBitrate(std::optional<std::int64_t> limit)
{
    if (auto peer = _sourcePeer) {
        co_await peer->setSourceBitrate(limit);
    }
}

// The first call starts the release and later ones wait for the same result, a failure included.
QCoro::Task<void> ScreenNativeBridge::close()
{
    auto self = shared_from_this();
    if (!_closing) {
        // Set before the release begins, so builds, signals and renewals that are waiting give up
        // when they resume.
        _closed = true;
        auto release = [self]() -> QCoro::Task<void> {
            // Each step runs even if an earlier one failed, so a peer that cannot close does not
            // leave the leases held. The failure is thrown at the end.
            async::FirstFailure failure;
            auto peer = std::exchange(self->_sourcePeer, nullptr);
            auto peerClosed = peer ? async::SharedFuture<void>::fromTask(peer->close())
                                   : async::SharedFuture<void>::ready();
            // The subscription goes once the peer's close has been started, and no agent event is
            // handled from here on.
            self->_events.reset();
            const auto closedPeer = co_await async::attempt(peerClosed);
            failure.keep(closedPeer.error());
            if (auto lease = self->_sessionLease) {
                const auto detached = co_await async::attempt(lease->close());
                failure.keep(detached.error());
            }
            self->_sessionLease.reset();
            auto agentLease = self->_agentLease;
            // The agent lease goes last, after the peer and the session that were built on it.
            const auto released = co_await async::attempt(agentLease->close());
            failure.keep(released.error());
            failure.rethrowIfAny();
        };
        _closing = async::SharedFuture<void>::fromTask(async::invokeTask(release));
    }
    auto closing = *_closing;
    co_await closing;
}
