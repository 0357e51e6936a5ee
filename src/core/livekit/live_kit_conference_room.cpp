// LiveKitConferenceRoom: the signal session, from connecting and joining through what the service
// signals and the subscriber's answers to recovery and the end. Its participants and microphone
// have files of their own.

#include "core/livekit/live_kit_conference_room.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "core/livekit/live_kit_conference_room_session.h"
#include "core/livekit/live_kit_conference_tracks.h"
#include "core/livekit/protocol/livekit_signal.pb.h"
#include "platform/webrtc/media_engine.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <algorithm>

namespace {

// Translates the service's rating for participants. A value the switch does not name becomes
// unknown instead of an error.
ConferenceQuality qualityOf(livekit::ConnectionQuality quality)
{
    switch (quality) {
    case livekit::EXCELLENT:
        return ConferenceQuality::excellent;
    case livekit::GOOD:
        return ConferenceQuality::good;
    case livekit::POOR:
        return ConferenceQuality::poor;
    case livekit::LOST:
        return ConferenceQuality::lost;
    default:
        return ConferenceQuality::unknown;
    }
}

// Used for the reason in a leave message; ends that this client decides itself pass their own
// reason to ended(). A deleted and a closed room are reported alike, and a value not named here
// becomes unknown.
ConferenceDisconnectReason reasonOf(livekit::DisconnectReason reason)
{
    switch (reason) {
    case livekit::CLIENT_INITIATED:
        return ConferenceDisconnectReason::clientInitiated;
    case livekit::DUPLICATE_IDENTITY:
        return ConferenceDisconnectReason::duplicateIdentity;
    case livekit::SERVER_SHUTDOWN:
        return ConferenceDisconnectReason::serverShutdown;
    case livekit::PARTICIPANT_REMOVED:
        return ConferenceDisconnectReason::participantRemoved;
    case livekit::ROOM_DELETED:
    case livekit::ROOM_CLOSED:
        return ConferenceDisconnectReason::roomDeleted;
    case livekit::JOIN_FAILURE:
        return ConferenceDisconnectReason::joinFailure;
    default:
        return ConferenceDisconnectReason::unknown;
    }
}

// "candidate:…" with its media section, as the service's trickle carries it (JSON text).
std::string candidateJson(const webrtc::IceCandidate &candidate)
{
    // The optional keys are written only when set, so the reader can tell a missing index from
    // index 0. A candidate with mid "0" and index 0 becomes
    // {"candidate":"candidate:…","sdpMLineIndex":0,"sdpMid":"0"}.
    QJsonObject object{{QStringLiteral("candidate"), candidate.candidate}};
    if (candidate.sdpMid)
        object.insert(QStringLiteral("sdpMid"), *candidate.sdpMid);
    if (candidate.sdpMLineIndex)
        object.insert(QStringLiteral("sdpMLineIndex"), *candidate.sdpMLineIndex);
    if (candidate.usernameFragment)
        object.insert(QStringLiteral("usernameFragment"), *candidate.usernameFragment);
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Reads the reverse of candidateJson from the service. Text over 8192 bytes, text that is no JSON
// object and an absent or empty candidate line all yield nothing. An optional key of the wrong
// type is ignored while the candidate is kept: {"candidate":"candidate:1","sdpMid":0} gives a
// candidate without a mid, since 0 is not a string.
std::optional<webrtc::IceCandidate> candidateOf(const std::string &json)
{
    if (json.size() > 8192)
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    const QString line = object.value(QStringLiteral("candidate")).toString();
    if (line.isEmpty())
        return std::nullopt;
    webrtc::IceCandidate candidate{line, std::nullopt, std::nullopt, std::nullopt};
    if (object.value(QStringLiteral("sdpMid")).isString())
        candidate.sdpMid = object.value(QStringLiteral("sdpMid")).toString();
    if (object.value(QStringLiteral("sdpMLineIndex")).isDouble())
        candidate.sdpMLineIndex = object.value(QStringLiteral("sdpMLineIndex")).toInt();
    return candidate;
}

} // namespace

using namespace livekit_room;

// One subscriber's set of handlers. The caller of createListener owns it and the room refers to it
// weakly, so dropping it ends delivery just as dispose does.
class LiveKitConferenceRoom::Listener final : public ConferenceRoomListener {
public:
    void listen(Handler handler) override { _handlers.append(std::move(handler)); }
    QCoro::Task<void> dispose() override
    {
        _handlers.clear();
        co_return;
    }
    // Runs the handlers in the order they were added. Those in the copy still get the current
    // event after one of them disposes the listener; later events reach nobody.
    void deliver(const ConferenceRoomEvent &event) const
    {
        const QList<Handler> handlers = _handlers; // a handler may dispose this listener
        for (const Handler &handler : handlers)
            handler(event);
    }

private:
    QList<Handler> _handlers;
};

LiveKitConferenceRoom::LiveKitConferenceRoom(Context context) : _context(std::move(context)) {}

// Leaves the service when the owner drops the room without dispose. closeSession must stay free of
// shared_from_this, which throws once destruction has begun.
LiveKitConferenceRoom::~LiveKitConferenceRoom()
{
    if (_session)
        closeSession(_session, true);
}

std::shared_ptr<ConferenceLocalParticipant> LiveKitConferenceRoom::localParticipant() const
{
    return _local;
}

QList<std::shared_ptr<ConferenceParticipant>> LiveKitConferenceRoom::remoteParticipants() const
{
    QList<std::shared_ptr<ConferenceParticipant>> all;
    for (const auto &participant : _remote)
        all.append(participant);
    return all;
}

std::shared_ptr<ConferenceRoomListener> LiveKitConferenceRoom::createListener()
{
    auto listener = std::make_shared<Listener>();
    // Entries of dropped listeners are removed here, so the list does not grow with each listener
    // ever created.
    _listeners.removeIf([](const std::weak_ptr<Listener> &weak) { return weak.expired(); });
    _listeners.append(listener);
    return listener;
}

void LiveKitConferenceRoom::raise(const ConferenceRoomEvent &event)
{
    // A handler may release the last outside reference to the room, so it is held until delivery
    // ends. The listeners are collected before the first one is called, as a handler may create
    // another and change the list under the loop; the new one does not get this event.
    const auto self = shared_from_this();
    QList<std::shared_ptr<Listener>> listeners;
    for (const auto &weak : _listeners) {
        if (auto listener = weak.lock())
            listeners.append(std::move(listener));
    }
    for (const auto &listener : listeners)
        listener->deliver(event);
}

QCoro::Task<void> LiveKitConferenceRoom::prepareConnection(QString url)
{
    // The signal connection's first step ahead of the join: the service's address. Qt keeps what
    // it looked up for a while, and the WebSocket's connect takes it from there.
    const QString host = LiveKitSignalClient::signalUrl(url, QString(), {}).host();
    if (host.isEmpty() || !QHostAddress(host).isNull())
        co_return;
    // The lookup calls back only while this object exists. It lives in the coroutine's frame, so
    // it lasts until the wait is over. A failed lookup resolves the promise too: the error is left
    // for connect to meet.
    const auto context = std::make_shared<QObject>();
    async::SharedPromise<void> looked;
    QHostInfo::lookupHost(host, context.get(), [looked](const QHostInfo &) mutable { looked.resolve(); });
    co_await looked.future();
}

// Makes a session whose signal listeners are wired but whose connection is not yet open. Both
// listeners act only while their session is the room's current one and not closed, so a late
// message from a replaced session is dropped. They hold it weakly, because the session owns the
// subscriptions and a strong reference would keep it alive through itself.
std::shared_ptr<LiveKitConferenceRoom::Session> LiveKitConferenceRoom::newSession()
{
    auto session = std::make_shared<Session>(_context.scheduler);
    const std::weak_ptr<LiveKitConferenceRoom> weak = weak_from_this();
    const std::weak_ptr<Session> weakSession = session;
    session->subscriptions.push_back(session->signal.listenMessage([weak, weakSession](const livekit::SignalResponse &response) {
        const auto self = weak.lock();
        const auto alive = weakSession.lock();
        if (self && alive && self->_session == alive && !alive->closed)
            self->handle(alive, response);
    }));
    session->subscriptions.push_back(session->signal.listenLost([weak, weakSession] {
        const auto self = weak.lock();
        const auto alive = weakSession.lock();
        if (self && alive && self->_session == alive && !alive->closed)
            self->signalLost(alive);
    }));
    return session;
}

// Runs the first connection: get the engine, join, then publish the microphone handed in, if there
// is one. It is accepted only when disconnected and not disposed. A failure puts the state back to
// disconnected, so the caller may try again unless the room was disposed meanwhile.
QCoro::Task<void> LiveKitConferenceRoom::connect(QString url, QString token, std::optional<ConferenceFastConnect> fastConnect)
{
    const auto self = shared_from_this();
    if (_disposed)
        throw ConferenceFailure(ConferenceFailureKind::unexpectedState);
    if (_state != ConferenceRoomState::disconnected)
        throw ConferenceFailure(ConferenceFailureKind::unexpectedConnectionState);
    _state = ConferenceRoomState::connecting;
    _url = url;
    _token = token;
    // A new connection starts with the full allowance of recoveries; what an earlier one used up
    // does not count.
    _recoveries = 0;
    _lastRecovered.reset();
    if (!_engine) {
        auto loaded = async::attemptNow([&] { return _context.engine(); });
        if (loaded.failed() || !loaded.value()) {
            _state = ConferenceRoomState::disconnected;
            safeDebugLog("conference-media-engine", loaded.error());
            throw ConferenceFailure(ConferenceFailureKind::mediaConnect);
        }
        _engine = loaded.value();
    }
    auto session = newSession();
    // Has to be set before join: the signal listeners ignore a session that is not the current
    // one, so the join response would be dropped.
    _session = session;
    const auto outcome = co_await async::attempt(join(session));
    if (outcome.failed() || _disposed || _session != session) {
        // If the room no longer holds this session, whoever took it away, such as dispose, has
        // already closed it. Otherwise the clean-up is done here, without a leave message. A join
        // that succeeded for a session since taken away is reported as cancelled.
        if (_session == session) {
            closeSession(session, false);
            _session.reset();
        }
        if (!_disposed)
            _state = ConferenceRoomState::disconnected;
        if (outcome.failed())
            outcome.rethrowIfFailed();
        throw ConferenceConnectError(ConferenceConnectFailureReason::cancelled);
    }
    _state = ConferenceRoomState::connected;
    if (fastConnect && fastConnect->microphone) {
        // _local exists by now, because joined() creates it before it resolves the promise that
        // join waits for.
        _local->microphoneEnabled = true;
        if (auto track = std::dynamic_pointer_cast<LiveKitLocalAudioTrack>(fastConnect->microphone)) {
            _microphone = track;
            // Publishing runs on its own, so connect returns without waiting for it, and a failure
            // is logged but does not end the connection. The values are passed as parameters, not
            // captured: the lambda object is gone after this statement, while its coroutine may
            // still be suspended.
            async::spawn([](std::shared_ptr<LiveKitConferenceRoom> room, std::shared_ptr<Session> joinedSession,
                            std::shared_ptr<LiveKitLocalAudioTrack> microphone) -> QCoro::Task<void> {
                const auto published = co_await async::attempt(room->publish(joinedSession, microphone));
                if (published.failed())
                    safeDebugLog("conference-publish", published.error());
            }(self, session, track));
        }
    }
}

// Opens the signal connection and waits until joined() has processed the service's response. An
// error from open goes to the caller as it is. Used both for the first connection and for each
// full reconnect.
QCoro::Task<void> LiveKitConferenceRoom::join(std::shared_ptr<Session> session)
{
    const auto self = shared_from_this();
    const LiveKitSignalClient::OpenOptions first;
    co_await session->signal.open(_url, _token, first);
    const auto outcome = co_await async::attempt(async::withTimeout(*_context.scheduler, session->joinedPromise.future(), kJoinLimit));
    if (outcome.failed()) {
        // Tells a refusal from silence. A settled promise means that someone rejected it, and that
        // reason is passed on; an unsettled one means the limit ran out, which is reported as a
        // timeout. unreachable() depends on this difference.
        if (session->joinedPromise.isSettled())
            outcome.rethrowIfFailed();
        throw ConferenceConnectError(ConferenceConnectFailureReason::timeout);
    }
}

// Builds the room's state from the join response: the peer connections and their listeners, the
// local participant, the remote ones and the pings. It reports failure by rejecting joinedPromise,
// not by throwing, and leaves closing the session to the code waiting in connect or recover.
void LiveKitConferenceRoom::joined(const std::shared_ptr<Session> &session, const livekit::JoinResponse &join)
{
    // Names and counts from the service are bounded before anything is created from them; a
    // response beyond the bounds fails the join as a whole.
    if (!fits(join.participant().sid()) || !fits(join.participant().identity()) || !fits(join.room().name()) ||
        join.other_participants_size() > kMaxParticipants) {
        session->joinedPromise.reject(std::make_exception_ptr(ConferenceConnectError(ConferenceConnectFailureReason::internal)));
        return;
    }
    webrtc::PeerConnectionConfiguration configuration;
    for (const auto &server : join.ice_servers()) {
        if (configuration.iceServers.size() >= kMaxIceServers)
            break;
        webrtc::IceServer ice;
        for (const auto &url : server.urls()) {
            // Over-long or surplus addresses are left out one by one, while the server keeps its
            // others.
            if (ice.urls.size() < kMaxIceServers && url.size() <= 2048)
                ice.urls.append(text(url));
        }
        // A server with oversized credentials is skipped whole, and the rest of the list is still
        // used.
        if (server.username().size() > 2048 || server.credential().size() > 2048)
            continue;
        ice.username = text(server.username());
        ice.credential = text(server.credential());
        configuration.iceServers.append(ice);
    }
    // If the second creation throws, the first connection is already stored in the session, so
    // closeSession closes it when the failed join is cleaned up.
    auto created = async::attemptNow([&] {
        session->publisher = _engine->createPeerConnection(configuration);
        session->subscriber = _engine->createPeerConnection(configuration);
    });
    if (created.failed()) {
        session->joinedPromise.reject(std::make_exception_ptr(ConferenceFailure(ConferenceFailureKind::mediaConnect)));
        return;
    }
    const std::weak_ptr<LiveKitConferenceRoom> weak = weak_from_this();
    const std::weak_ptr<Session> weakSession = session;
    // Both connections are wired alike; the target tells the service which of the two a candidate
    // belongs to.
    for (const auto &[pc, target] : {std::pair{session->publisher, livekit::PUBLISHER}, std::pair{session->subscriber, livekit::SUBSCRIBER}}) {
        // Each local candidate is sent as soon as it is found. The closure holds the session
        // weakly, since the session owns both the connection and this subscription.
        session->subscriptions.push_back(pc->listenIceCandidate([weakSession, target](const webrtc::IceCandidate &candidate) {
            if (const auto alive = weakSession.lock(); alive && !alive->closed) {
                livekit::SignalRequest request;
                request.mutable_trickle()->set_candidateinit(candidateJson(candidate));
                request.mutable_trickle()->set_target(target);
                alive->signal.send(request);
            }
        }));
        session->subscriptions.push_back(pc->listenConnectionState([weak, weakSession](webrtc::PeerConnectionState state) {
            const auto self = weak.lock();
            const auto alive = weakSession.lock();
            // Acts only while connected: a failure during a recovery does not start another one.
            // The failed media rules out a resume, so a full reconnect is asked for.
            if (self && alive && self->_session == alive && !alive->closed && state == webrtc::PeerConnectionState::failed &&
                self->_state == ConferenceRoomState::connected) {
                safeDebugNotice("conference-media: a peer connection failed");
                async::spawn(self->recover(alive, false));
            }
        }));
    }
    session->subscriptions.push_back(session->subscriber->listenTrack([weak, weakSession](const webrtc::RtpTrackEvent &event) {
        const auto self = weak.lock();
        const auto alive = weakSession.lock();
        if (self && alive && self->_session == alive)
            self->remoteTrack(alive, event);
    }));

    // Kept with the session because a later resume has to name the participant it continues.
    session->participantSid = text(join.participant().sid());
    _roomName = text(join.room().name());
    // A new local participant is made at each join, so the microphone flag and publications of the
    // former one do not carry over by themselves; recover restores them. It reaches the room
    // through a weak reference, as the room owns it.
    _local = std::make_shared<LiveKitLocalParticipant>(
        session->participantSid, text(join.participant().identity()),
        [weak](bool enabled, ConferenceAudioCaptureOptions options) -> QCoro::Task<void> {
            const auto self = weak.lock();
            if (!self)
                throw ConferenceFailure(ConferenceFailureKind::unexpectedState);
            co_await self->setMicrophoneEnabled(enabled, std::move(options));
        });
    // On a full reconnect the room still lists the former session's participants. The response
    // names those present now, so the list is built afresh.
    clearRemoteParticipants();
    for (const auto &info : join.other_participants())
        updateParticipant(info);
    // The service gives seconds. The clamp keeps a missing or extreme value usable: an interval of
    // 0 becomes 1 second, stored as 1000 ms, and a timeout of 500 becomes 120 seconds, stored as
    // 120000 ms. Both stay in the session, since a resume restarts the pings without another join
    // response.
    session->pingInterval = async::Millis(std::clamp(join.ping_interval(), 1, 60) * 1000);
    session->pingTimeout = async::Millis(std::clamp(join.ping_timeout(), 2, 120) * 1000);
    session->signal.startPings(session->pingInterval, session->pingTimeout);
    // Resolved last, because the code waiting for it uses the local participant and the
    // connections straight away.
    session->joinedPromise.resolve();
}

// Dispatches one message of the current session; newSession's listener has already checked that it
// is current and open. Counts are bounded before lists are read. Most oversized messages are
// ignored, while too many waiting offers end the session through overflow(). Slow work is spawned
// or queued, so this function does not wait.
void LiveKitConferenceRoom::handle(const std::shared_ptr<Session> &session, const livekit::SignalResponse &response)
{
    switch (response.message_case()) {
    case livekit::SignalResponse::kJoin:
        // A second join response in the same session is ignored: it would replace connections
        // already in use.
        if (!session->joinedPromise.isSettled())
            joined(session, response.join());
        return;
    case livekit::SignalResponse::kReconnect:
        // Wakes recover, which waits for this after it has reopened the signal connection for a
        // resume.
        session->resumedPromise.resolve();
        return;
    case livekit::SignalResponse::kOffer:
        // Each offer describes the whole subscriber connection: its mapping replaces the last.
        if (response.offer().mid_to_track_id_size() > kMaxMediaSections)
            return;
        // An offer that carries no mapping leaves the one from the previous offer in place.
        if (response.offer().mid_to_track_id_size() > 0) {
            session->subscriberMids.clear();
            for (const auto &[mid, trackSid] : response.offer().mid_to_track_id()) {
                if (fits(mid) && fits(trackSid))
                    session->subscriberMids.insert(text(mid), text(trackSid));
            }
        }
        if (session->queuedOffers >= kMaxQueuedOffers) {
            overflow(session);
            return;
        }
        // Counted here and released by answerSubscriber when it finishes. The queue takes one
        // offer at a time, so the descriptions of two offers are not applied across each other.
        ++session->queuedOffers;
        (void)session->subscriberQueue.enqueue<void>([self = shared_from_this(), session, sdp = text(response.offer().sdp())] {
            return self->answerSubscriber(session, sdp);
        });
        return;
    case livekit::SignalResponse::kAnswer:
        // An answer nobody waits for is ignored. The promise is taken out before the description
        // is applied, so a second answer arriving meanwhile finds none and cannot be applied on
        // top.
        if (session->pendingAnswer && session->publisher) {
            auto promise = *std::exchange(session->pendingAnswer, std::nullopt);
            async::spawn([](std::weak_ptr<LiveKitConferenceRoom> weakRoom, std::shared_ptr<Session> alive, QString sdp,
                            async::SharedPromise<void> answered) -> QCoro::Task<void> {
                const webrtc::SessionDescription answer{webrtc::SdpType::answer, sdp};
                const auto applied = co_await async::attempt(alive->publisher->setRemoteDescription(answer));
                if (applied.failed()) {
                    answered.reject(applied.error());
                } else {
                    // The description is in place now, so candidates that came before the answer
                    // can be added; after that the waiting publisher is told.
                    if (const auto room = weakRoom.lock(); room && !alive->closed)
                        room->described(alive, true);
                    answered.resolve();
                }
            }(weak_from_this(), session, text(response.answer().sdp()), promise));
        }
        return;
    case livekit::SignalResponse::kTrickle:
        // A target other than PUBLISHER is taken as the subscriber. Text that candidateOf cannot
        // read is dropped without ending the session.
        if (auto candidate = candidateOf(response.trickle().candidateinit()))
            trickle(session, response.trickle().target() == livekit::PUBLISHER, std::move(*candidate));
        return;
    case livekit::SignalResponse::kTrackPublished:
        if (!fits(response.track_published().track().sid()))
            return;
        // The service repeats the client id the track was announced with, which finds the waiting
        // publish call. For an unknown id take() returns a newly made promise, and resolving that
        // wakes nobody.
        if (auto promise = session->pendingTracks.take(text(response.track_published().cid())); !promise.isSettled())
            promise.resolve(text(response.track_published().track().sid()));
        return;
    case livekit::SignalResponse::kUpdate:
        // An update of more participants than a room holds is refused whole, before any is read.
        if (response.update().participants_size() > kMaxParticipants) {
            safeDebugNotice("conference-signal: an over-long participant update was refused");
            return;
        }
        for (const auto &info : response.update().participants())
            updateParticipant(info);
        return;
    case livekit::SignalResponse::kSpeakersChanged:
        // One more than the limit on remote participants, as the local one may be in the list too.
        if (response.speakers_changed().speakers_size() <= kMaxParticipants + 1)
            speakersChanged(response);
        return;
    case livekit::SignalResponse::kConnectionQuality:
        if (response.connection_quality().updates_size() > kMaxParticipants + 1)
            return;
        for (const auto &update : response.connection_quality().updates()) {
            const QString sid = text(update.participant_sid());
            const ConferenceQuality quality = qualityOf(update.quality());
            // A change for the local participant is also raised as a room event here; for a remote
            // one it is handed to the participant alone.
            if (_local && _local->sid() == sid) {
                _local->setQuality(quality);
                raise(conference_event::ConnectionQualityChanged{_local, quality});
            }
            for (const auto &participant : _remote) {
                if (participant->sid() == sid)
                    participant->setQuality(quality);
            }
        }
        return;
    case livekit::SignalResponse::kMute:
        // The service muted our track (an administrator's global mute).
        if (_local && response.mute().muted()) {
            // Looked up by the track id in the message, so a mute for a track that is not
            // published here changes nothing. The publication, the captured media and the
            // participant's flag are changed together, so that none of them still claims an open
            // microphone. An unmute from the service is not acted on.
            if (const auto publication = _local->publication(text(response.mute().sid()))) {
                publication->setMuted(true);
                if (_microphone)
                    _microphone->media()->setEnabled(false);
                _local->microphoneEnabled = false;
            }
        }
        return;
    case livekit::SignalResponse::kRefreshToken:
        // Takes effect at the next open, whether for a resume or a full reconnect. An empty or
        // oversized token leaves the former one in use.
        if (!response.refresh_token().empty() && response.refresh_token().size() <= 8192)
            _token = text(response.refresh_token());
        return;
    case livekit::SignalResponse::kRoomMoved: {
        const auto &moved = response.room_moved();
        if (!fits(moved.room().name()))
            return; // no room this client could name
        if (!moved.token().empty() && moved.token().size() <= 8192)
            _token = text(moved.token());
        if (moved.other_participants_size() > kMaxParticipants)
            return;
        // The session and its peer connections go on; only the name and the remote participants
        // are replaced, and the event follows once both are in place.
        _roomName = text(moved.room().name());
        clearRemoteParticipants();
        for (const auto &info : moved.other_participants())
            updateParticipant(info);
        raise(conference_event::RoomMoved{_roomName});
        return;
    }
    case livekit::SignalResponse::kLeave: {
        const auto &leave = response.leave();
        // Before the join is done, a leave means that it was refused. Rejecting the promise is
        // enough, as the code waiting for it closes the session.
        if (!session->joinedPromise.isSettled()) {
            session->joinedPromise.reject(std::make_exception_ptr(ConferenceConnectError(ConferenceConnectFailureReason::internal)));
            return;
        }
        // The service asks this client to come back: RESUME keeps the session if the media allows
        // it, RECONNECT joins anew. If a resume is already being tried, its promise is rejected,
        // so recover gives up on it and goes over to a full reconnect.
        if (leave.action() == livekit::LeaveRequest_Action_RESUME || leave.action() == livekit::LeaveRequest_Action_RECONNECT) {
            if (_state == ConferenceRoomState::connected)
                async::spawn(recover(session, leave.action() == livekit::LeaveRequest_Action_RESUME));
            else if (!session->resumedPromise.isSettled())
                session->resumedPromise.reject(std::make_exception_ptr(ConferenceFailure(ConferenceFailureKind::unexpectedState)));
            return;
        }
        // The service has ended the room itself, so no leave is sent back.
        closeSession(session, false);
        _session.reset();
        ended(reasonOf(leave.reason()));
        return;
    }
    default:
        return;
    }
}

// Applies one offer to the subscriber connection and sends the answer. It runs from
// subscriberQueue, possibly well after the offer arrived, and therefore checks first whether the
// session is still open. A failure is logged and the session goes on.
QCoro::Task<void> LiveKitConferenceRoom::answerSubscriber(std::shared_ptr<Session> session, QString sdp)
{
    const auto self = shared_from_this();
    // Gives the queue slot back on each way out, including the early return and a failure. Without
    // it the count would only rise, and handle would end up treating ordinary offers as an
    // overrun.
    const auto dequeued = qScopeGuard([session] { --session->queuedOffers; });
    if (session->closed || !session->subscriber)
        co_return;
    const auto pc = session->subscriber;
    const auto answered = co_await async::attempt([](std::weak_ptr<LiveKitConferenceRoom> weakRoom, std::shared_ptr<Session> alive,
                                                     std::shared_ptr<webrtc::PeerConnection> target, QString offer) -> QCoro::Task<QString> {
        const webrtc::SessionDescription description{webrtc::SdpType::offer, offer};
        co_await target->setRemoteDescription(description);
        // The candidates held back go in as soon as the offer is applied; they need not wait for
        // the answer.
        if (const auto room = weakRoom.lock(); room && !alive->closed)
            room->described(alive, false);
        const auto answer = co_await target->createAnswer();
        co_await target->setLocalDescription(answer);
        co_return answer.sdp;
    }(weak_from_this(), session, pc, sdp));
    if (answered.failed()) {
        safeDebugLog("conference-subscriber-answer", answered.error());
        co_return;
    }
    livekit::SignalRequest request;
    request.mutable_answer()->set_type("answer");
    request.mutable_answer()->set_sdp(answered.value().toStdString());
    session->signal.send(request);
}

// Adds a candidate from the service to one of the two connections, or holds it back. A connection
// can take remote candidates only once it has a remote description, yet the service may send them
// earlier. One that cannot be added is logged, and the others can still bring up the link.
void LiveKitConferenceRoom::trickle(const std::shared_ptr<Session> &session, bool toPublisher, webrtc::IceCandidate candidate)
{
    const auto pc = toPublisher ? session->publisher : session->subscriber;
    if (!pc)
        return;
    if (!(toPublisher ? session->publisherDescribed : session->subscriberDescribed)) {
        auto &early = toPublisher ? session->earlyPublisherCandidates : session->earlySubscriberCandidates;
        // The store is bounded, since candidates could go on arriving without a description ever
        // following. The one that finds it full ends the session.
        if (early.size() >= std::size_t(kMaxEarlyCandidates)) {
            overflow(session);
            return;
        }
        early.push_back(std::move(candidate));
        return;
    }
    async::spawn([](std::shared_ptr<webrtc::PeerConnection> target, webrtc::IceCandidate line) -> QCoro::Task<void> {
        const auto added = co_await async::attempt(target->addIceCandidate(std::move(line)));
        if (added.failed())
            safeDebugLog("conference-trickle", added.error());
    }(pc, std::move(candidate)));
}

// The connection has the service's description: the candidates that came before it are added.
void LiveKitConferenceRoom::described(const std::shared_ptr<Session> &session, bool publisher)
{
    bool &flag = publisher ? session->publisherDescribed : session->subscriberDescribed;
    // Only the first description matters here; after a renegotiation there is nothing held back
    // any more.
    if (flag)
        return;
    // Set before the loop, because trickle looks at this flag and would otherwise put each
    // candidate straight back into the store.
    flag = true;
    auto early = std::exchange(publisher ? session->earlyPublisherCandidates : session->earlySubscriberCandidates, {});
    for (auto &candidate : early)
        trickle(session, publisher, std::move(candidate));
}

// The service sent more than this client queues: it is not followed any further.
void LiveKitConferenceRoom::overflow(const std::shared_ptr<Session> &session)
{
    // Does nothing for a session already closed or replaced, so a further message cannot end a
    // room that has moved on.
    if (session->closed || _session != session)
        return;
    safeDebugNotice("conference-signal: the service overran the client's queues");
    const bool joining = !session->joinedPromise.isSettled();
    // Rejected ahead of closeSession, which would otherwise settle the promise first and report
    // the join as cancelled.
    if (joining)
        session->joinedPromise.reject(std::make_exception_ptr(ConferenceConnectError(ConferenceConnectFailureReason::internal)));
    closeSession(session, true);
    _session.reset();
    if (!joining && _state != ConferenceRoomState::disconnected)
        ended(ConferenceDisconnectReason::signalOverflow);
}

// Asks the service to move this client, as a test of the recovery paths. It does not wait for the
// effect, which comes back as ordinary signal messages, and without a session it does nothing.
QCoro::Task<void> LiveKitConferenceRoom::simulateMigration()
{
    if (_session) {
        livekit::SignalRequest request;
        request.mutable_simulate()->set_migration(true);
        _session->signal.send(request);
    }
    co_return;
}

// Before the join is done, the loss fails it as serverUnreachable, which a full reconnect may try
// again. When connected, a resume is tried first, since the peer connections do not depend on the
// signal link. In the reconnecting state nothing is started, because recover is already at work.
void LiveKitConferenceRoom::signalLost(const std::shared_ptr<Session> &session)
{
    if (!session->joinedPromise.isSettled()) {
        session->joinedPromise.reject(std::make_exception_ptr(ConferenceConnectError(ConferenceConnectFailureReason::serverUnreachable)));
        return;
    }
    if (_state == ConferenceRoomState::connected)
        async::spawn(recover(session, true));
}

// A resume opens the signal connection again for the same session and tells the service what
// this client holds of it; a full reconnect joins anew with the newest token and publishes the
// microphone again. The media layer restarts no ICE: a resume whose media is gone too (a failed
// connection, or a link silent past kMediaConsentLapse, also while the resume is being tried) is
// a full reconnect. Recoveries in a row are bounded (kMaxRecoveries) and spaced out.
QCoro::Task<void> LiveKitConferenceRoom::recover(std::shared_ptr<Session> session, bool resume)
{
    const auto self = shared_from_this();
    // One recovery at a time: a lost signal link and two failing peer connections can each ask for
    // one. The flag is set before the first wait, so a later request sees it.
    if (_recovering || _disposed || _session != session)
        co_return;
    _recovering = true;
    _state = ConferenceRoomState::reconnecting;
    const async::Millis now = _context.scheduler->monotonicNow();
    // The count is not cleared by a success alone. Only a recovery that has held for kRecoveryCalm
    // makes the next one start from zero, so a connection that keeps breaking soon after each
    // repair still reaches the limit.
    if (_lastRecovered && now - *_lastRecovered >= kRecoveryCalm)
        _recoveries = 0;
    if (++_recoveries > kMaxRecoveries) {
        safeDebugNotice("conference-reconnect: the service keeps the session from settling");
        _recovering = false;
        closeSession(session, true);
        _session.reset();
        ended(ConferenceDisconnectReason::joinFailure);
        co_return;
    }
    // The wait doubles with each recovery in a row: the first waits the base time, the second 2
    // times that, the fourth 8 times. The exponent stops at 8, a factor of 256, which keeps the
    // shift in range, and kRecoveryBackoffLimit caps the result.
    const async::Millis backoff = std::min(kRecoveryBackoff * (1 << std::min(_recoveries - 1, 8)), kRecoveryBackoffLimit);
    if (resume && !mediaConnected(session))
        resume = false;
    if (resume) {
        raise(conference_event::Resuming{});
        for (int attempt = 0; attempt < kResumeAttempts && !_disposed && _session == session; ++attempt) {
            session->signal.close();
            // A promise settles only once, so each attempt needs its own. It is in place before
            // the connection opens, so the service's reply cannot settle the old one.
            session->resumedPromise = async::SharedPromise<void>();
            // The first attempt waits the backoff worked out above, the second 2 times the base
            // and the third, if allowed, 3 times.
            co_await _context.scheduler->sleep(attempt == 0 ? backoff : kRecoveryBackoff * (attempt + 1));
            // Looked at again after the wait, as the media may have failed or the link may have
            // been silent for too long by now. Leaving the loop leads to the full reconnect below.
            if (_disposed || _session != session || !mediaConnected(session))
                break;
            const LiveKitSignalClient::OpenOptions resuming{.reconnect = true, .participantSid = session->participantSid};
            const auto opened = co_await async::attempt(session->signal.open(_url, _token, resuming));
            // A connection that could not be opened is worth another attempt; one that opened but
            // brought no confirmation is not, and ends the loop further down.
            if (opened.failed())
                continue;
            const auto resumed = co_await async::attempt(async::withTimeout(*_context.scheduler, session->resumedPromise.future(), kJoinLimit));
            if (_disposed || _session != session)
                break;
            if (resumed.succeeded()) {
                // The session continues with the ping values of its join. The state turns to
                // connected before the event is raised, so that a handler sees the room usable
                // again.
                session->signal.startPings(session->pingInterval, session->pingTimeout);
                sendSyncState(session);
                _recovering = false;
                _lastRecovered = _context.scheduler->monotonicNow();
                _state = ConferenceRoomState::connected;
                raise(conference_event::Reconnected{});
                co_return;
            }
            break; // the service does not know the session any more: join anew
        }
    } else {
        co_await _context.scheduler->sleep(backoff);
    }
    // Whoever disposed the room or took the session away during the waits has dealt with it; only
    // the flag is left to clear.
    if (_disposed || _session != session) {
        _recovering = false;
        co_return;
    }
    raise(conference_event::Reconnecting{});
    // Closing also rejects the publish calls still waiting on the old session, so that none of
    // them waits for a reply that cannot come.
    closeSession(session, false);
    // The captured track outlives the session and is published again below. The publications do
    // not: their ids belong to the session that was just closed.
    const auto microphone = _microphone;
    if (_local)
        _local->publications.clear();
    // A service that cannot be reached yet (the link is still down) is tried again, within the
    // same bound of recoveries in a row; a refusal ends the room at once.
    std::shared_ptr<Session> fresh;
    for (;;) {
        fresh = newSession();
        // Current before join starts, for the same reason as in connect: the listeners would
        // otherwise drop the join response.
        _session = fresh;
        const auto rejoined = co_await async::attempt(join(fresh));
        if (_disposed || _session != fresh) {
            _recovering = false;
            co_return;
        }
        if (rejoined.succeeded())
            break;
        safeDebugLog("conference-reconnect", rejoined.error());
        closeSession(fresh, false);
        _session.reset();
        // A refusal ends the room without another try. If the service was not reached, the attempt
        // counts as a further recovery: after a first recovery whose join times out the count is
        // 2, and the next wait is twice the base.
        if (!unreachable(rejoined.error()) || ++_recoveries > kMaxRecoveries) {
            _recovering = false;
            _lastRecovered = _context.scheduler->monotonicNow();
            ended(ConferenceDisconnectReason::joinFailure);
            co_return;
        }
        co_await _context.scheduler->sleep(std::min(kRecoveryBackoff * (1 << std::min(_recoveries - 1, 8)), kRecoveryBackoffLimit));
        // The session was cleared before the wait, so one that is present now was started by
        // someone else and is left alone.
        if (_disposed || _session) {
            _recovering = false;
            co_return;
        }
    }
    _recovering = false;
    _lastRecovered = _context.scheduler->monotonicNow();
    _state = ConferenceRoomState::connected;
    bool microphoneLost = false;
    // A track whose device has gone is no longer live and is not published again.
    if (microphone && microphone->media()->readyState() == webrtc::TrackState::live) {
        _microphone = microphone;
        // joined() has made a new local participant, so its flag is taken from the track: a
        // microphone that was muted before the break comes back muted.
        _local->microphoneEnabled = microphone->media()->enabled();
        const auto published = co_await async::attempt(publish(fresh, microphone));
        if (_disposed || _session != fresh)
            co_return;
        if (published.failed()) {
            // The service holds no track of ours: the microphone is not left capturing for nobody.
            safeDebugLog("conference-republish", published.error());
            microphoneLost = true;
            // The microphone may have been replaced while publishing was under way; only the one
            // that failed is let go.
            if (_microphone == microphone) {
                _microphone.reset();
                co_await microphone->stop();
            }
            if (_local)
                _local->microphoneEnabled = false;
        }
    }
    // Raised after the microphone has been dealt with, so the event can tell whether it was lost
    // on the way.
    if (!_disposed && _session == fresh)
        raise(conference_event::Reconnected{microphoneLost});
}

// A join that failed because the service was not reached (rather than refused).
bool LiveKitConferenceRoom::unreachable(const std::exception_ptr &failure)
{
    // An exception_ptr shows its type only when rethrown. timeout and serverUnreachable count as
    // not reached; other reasons and other exception types count as a refusal, so recover does not
    // try again.
    try {
        std::rethrow_exception(failure);
    } catch (const ConferenceConnectError &error) {
        return error.reason == ConferenceConnectFailureReason::timeout || error.reason == ConferenceConnectFailureReason::serverUnreachable;
    } catch (...) {
        return false;
    }
}

// Whether both peer connections may still carry media (a resume keeps them).
bool LiveKitConferenceRoom::mediaConnected(const std::shared_ptr<Session> &session) const
{
    // A long silence on the signal link counts as lost media even while both connections still
    // report a good state.
    if (_context.scheduler->monotonicNow() - session->signal.lastHeard() > kMediaConsentLapse)
        return false;
    for (const auto &pc : {session->publisher, session->subscriber}) {
        // A connection that is not there does not count against the media, and one that is merely
        // disconnected or still connecting may yet recover; only failed and closed rule out a
        // resume.
        if (!pc)
            continue;
        const auto state = pc->connectionState();
        if (state == webrtc::PeerConnectionState::failed || state == webrtc::PeerConnectionState::closed)
            return false;
    }
    return true;
}

// What a resuming participant tells the service: the subscriber's last offer and answer, the
// tracks it receives (all, as it subscribes automatically) and those it muted for itself, and
// the tracks it publishes.
void LiveKitConferenceRoom::sendSyncState(const std::shared_ptr<Session> &session)
{
    livekit::SignalRequest request;
    auto *sync = request.mutable_sync_state();
    if (session->subscriber) {
        // On the subscriber connection the service makes the offers, so the local description is
        // the answer and the remote one is the offer. Each is left out if it does not exist yet.
        if (const auto answer = session->subscriber->localDescription()) {
            sync->mutable_answer()->set_type("answer");
            sync->mutable_answer()->set_sdp(answer->sdp.toStdString());
        }
        if (const auto offer = session->subscriber->remoteDescription()) {
            sync->mutable_offer()->set_type("offer");
            sync->mutable_offer()->set_sdp(offer->sdp.toStdString());
        }
    }
    auto *subscription = sync->mutable_subscription();
    subscription->set_subscribe(false); // no track is wanted otherwise than the automatic subscription has it
    for (const auto &participant : _remote) {
        for (const auto &publication : participant->publications) {
            // Only the exceptions are listed: a remote track missing from this list is still
            // wanted.
            if (!publication->enabled())
                sync->add_track_sids_disabled(publication->sid().toStdString());
        }
    }
    if (_local) {
        for (const auto &publication : _local->publications) {
            auto *published = sync->add_publish_tracks();
            // The client id goes with the service's track id, so that the service can match each
            // publication to the track it already knows.
            published->set_cid(publication->clientId().toStdString());
            auto *track = published->mutable_track();
            track->set_sid(publication->sid().toStdString());
            track->set_type(livekit::AUDIO);
            track->set_name("microphone");
            track->set_source(livekit::MICROPHONE);
            track->set_muted(publication->muted());
        }
    }
    session->signal.send(request);
}

// Brings the room to its end after a session that is not coming back. Callers close and clear the
// session first. The event is raised last, so a handler finds the state disconnected and the
// participants gone, and may call connect again. The local participant object stays, without
// publications.
void LiveKitConferenceRoom::ended(ConferenceDisconnectReason reason)
{
    _state = ConferenceRoomState::disconnected;
    clearRemoteParticipants();
    // A room the service ended holds no device open until it is disposed: its microphone goes
    // as it goes on a leave.
    if (const auto microphone = std::exchange(_microphone, nullptr))
        async::spawn(microphone->stop());
    if (_local) {
        _local->microphoneEnabled = false;
        _local->publications.clear();
    }
    raise(conference_event::Disconnected{reason});
}

// Closes a session for good and fails whatever still waits on it. Repeated calls do nothing. It
// does not touch the room's state or _session, which callers handle themselves, and it does not
// wait for the peer connections to finish closing.
void LiveKitConferenceRoom::closeSession(const std::shared_ptr<Session> &session, bool leave)
{
    if (session->closed)
        return;
    // Set before anything else, so that callbacks and queued work that run during or after the
    // closing see it and stop.
    session->closed = true;
    // The leave has to go out before the signal connection is closed. With it the service hears
    // that the participant has gone on purpose; a full reconnect and a leave from the service
    // itself go without.
    if (leave) {
        livekit::SignalRequest request;
        request.mutable_leave()->set_reason(livekit::CLIENT_INITIATED);
        request.mutable_leave()->set_action(livekit::LeaveRequest_Action_DISCONNECT);
        session->signal.send(request);
    }
    session->signal.close();
    session->subscriptions.clear();
    // Code suspended on these promises would otherwise wait for messages that can no longer
    // arrive. A join ends as cancelled, and publish calls fail with unexpectedState.
    if (!session->joinedPromise.isSettled())
        session->joinedPromise.reject(std::make_exception_ptr(ConferenceConnectError(ConferenceConnectFailureReason::cancelled)));
    for (auto promise : std::as_const(session->pendingTracks))
        promise.reject(std::make_exception_ptr(ConferenceFailure(ConferenceFailureKind::unexpectedState)));
    session->pendingTracks.clear();
    if (session->pendingAnswer)
        std::exchange(session->pendingAnswer, std::nullopt)->reject(std::make_exception_ptr(ConferenceFailure(ConferenceFailureKind::unexpectedState)));
    // Closing takes time and this function is no coroutine, so it runs on its own; the coroutine's
    // parameter keeps the connection alive until it is done.
    for (const auto &pc : {session->publisher, session->subscriber}) {
        if (pc)
            async::spawn([](std::shared_ptr<webrtc::PeerConnection> closing) -> QCoro::Task<void> { co_await closing->close(); }(pc));
    }
}

// Ends the room for good at the owner's request and waits until connections and microphone are
// released. No Disconnected event is raised, unlike when the room ends through ended().
QCoro::Task<void> LiveKitConferenceRoom::dispose()
{
    const auto self = shared_from_this();
    if (_disposed)
        co_return;
    // Set before the first wait: a second call returns at once, and a connect or recover that is
    // suspended stops when it wakes instead of setting up a new session.
    _disposed = true;
    // Taken out of the room first, so that code running during the waits below no longer finds a
    // current session.
    const auto session = std::exchange(_session, nullptr);
    if (session) {
        closeSession(session, true);
        // Named locals: a temporary list would not live in the coroutine's frame across the waits.
        const std::shared_ptr<webrtc::PeerConnection> publisher = session->publisher;
        const std::shared_ptr<webrtc::PeerConnection> subscriber = session->subscriber;
        if (publisher)
            co_await publisher->close();
        if (subscriber)
            co_await subscriber->close();
    }
    clearRemoteParticipants();
    // The member is emptied before the wait, so no one else picks up a microphone that is already
    // stopping.
    if (const auto microphone = std::exchange(_microphone, nullptr))
        co_await microphone->stop();
    _local.reset();
    _state = ConferenceRoomState::disconnected;
}
