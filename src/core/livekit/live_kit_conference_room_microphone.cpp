// LiveKitConferenceRoom: the microphone's track, published on the publisher's connection, muted,
// enabled and switched to another input.

#include "core/livekit/live_kit_conference_room.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "core/livekit/live_kit_conference_room_session.h"
#include "core/livekit/live_kit_conference_tracks.h"
#include "core/livekit/protocol/livekit_signal.pb.h"

#include <QUuid>

using namespace livekit_room;

namespace {

// The caller gets just the failure's kind; the underlying error survives in the debug log alone.
ConferenceFailure negotiationFailure(const std::exception_ptr &error)
{
    safeDebugLog("conference-negotiation", error);
    return ConferenceFailure(ConferenceFailureKind::negotiation);
}

} // namespace

// Goes through the session's queue because a negotiation keeps its awaited answer in the session's
// single pendingAnswer slot: a second one started meanwhile would replace it.
QCoro::Task<void> LiveKitConferenceRoom::publish(std::shared_ptr<Session> session, std::shared_ptr<LiveKitLocalAudioTrack> track)
{
    // The coroutine holds the room for as long as it is suspended, since the caller may drop its
    // own pointer during a wait. The other coroutines here do the same.
    const auto self = shared_from_this();
    // Named before the wait: GCC 12 destroys a std::function made inside a co_await expression
    // twice, and with it every shared pointer the lambda holds.
    const std::function<QCoro::Task<void>()> publishing = [self, session, track] { return self->publishNow(session, track); };
    co_await session->publisherQueue.enqueue<void>(publishing);
}

// Publishing takes two exchanges with the service: the add-track request, answered with the
// track's sid, then the publisher's offer, answered with its description. Each wait has its own
// kPublishLimit, so the two together may last 20 s. The publication is made after both have
// succeeded.
QCoro::Task<void> LiveKitConferenceRoom::publishNow(std::shared_ptr<Session> session, std::shared_ptr<LiveKitLocalAudioTrack> track)
{
    const auto self = shared_from_this();
    // Checked here and not in publish, because the session can close while this call stands in the
    // queue.
    if (session->closed || !session->publisher)
        throw ConferenceFailure(ConferenceFailureKind::unexpectedState);
    // One id ties the steps together: it is the key in pendingTracks, the cid of the request, the
    // id of the media stream and the track id given for the offer's media section.
    const QString cid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    async::SharedPromise<QString> published;
    // Registered before the request is sent, so that the reply finds its promise.
    session->pendingTracks.insert(cid, published);
    livekit::SignalRequest add;
    auto *request = add.mutable_add_track();
    request->set_cid(cid.toStdString());
    request->set_name("microphone");
    request->set_type(livekit::AUDIO);
    request->set_source(livekit::MICROPHONE);
    request->set_muted(!track->media()->enabled());
    session->signal.send(add);
    // A failure of this wait, whatever its cause, reaches the caller as timeout.
    const auto sid = co_await async::attempt(async::withTimeout(*_context.scheduler, published.future(), kPublishLimit));
    if (sid.failed())
        throw ConferenceFailure(ConferenceFailureKind::timeout);
    const auto negotiated = co_await async::attempt(offerPublisher(session, track, cid));
    if (negotiated.failed())
        throw negotiationFailure(negotiated.error());
    // The waits above leave time for the session to be closed or replaced. The sid then belongs to
    // a session that is no longer current, so the call ends without a publication, an event or a
    // failure.
    if (session->closed || _session != session || !_local)
        co_return;
    auto publication = std::make_shared<LiveKitPublication>(sid.value());
    publication->setClientId(cid);
    publication->setTrack(track);
    // Read anew, not reused from the request: the track may have been toggled during the waits.
    publication->setMuted(!track->media()->enabled());
    // A track published again, as on a new session, replaces its former publication instead of
    // being listed twice with different sids.
    _local->publications.removeIf([&](const auto &p) { return p->ownTrack() == track; });
    _local->publications.append(publication);
    // The room owns the session and the microphone's track; a strong pointer in the callback would
    // let them keep the room alive in turn.
    const std::weak_ptr<LiveKitConferenceRoom> weak = self;
    session->subscriptions.push_back(track->listenEnabled([weak, trackSid = sid.value()](bool enabled) {
        if (const auto room = weak.lock())
            room->sendMute(trackSid, !enabled);
    }));
    raise(conference_event::LocalTrackPublished{_local, publication});
}

// The publisher's offer with the new track, and the service's answer to it.
QCoro::Task<void> LiveKitConferenceRoom::offerPublisher(std::shared_ptr<Session> session, std::shared_ptr<LiveKitLocalAudioTrack> track, QString cid)
{
    const auto self = shared_from_this();
    auto stream = std::make_shared<webrtc::MediaStream>(cid);
    const auto transceiver = session->publisher->addTransceiver(track->media(), {webrtc::TransceiverDirection::sendonly, {stream}});
    const auto offer = co_await session->publisher->createOffer();
    co_await session->publisher->setLocalDescription(offer);
    async::SharedPromise<void> answered;
    // Set before the offer goes out, so that the answer has a promise to resolve.
    session->pendingAnswer = answered;
    livekit::SignalRequest request;
    request.mutable_offer()->set_type("offer");
    request.mutable_offer()->set_sdp(offer.sdp.toStdString());
    // The mid exists once the local description is set, so it cannot be read right after
    // addTransceiver.
    if (const auto mid = transceiver->mid())
        (*request.mutable_offer()->mutable_mid_to_track_id())[mid->toStdString()] = cid.toStdString();
    session->signal.send(request);
    co_await async::withTimeout(*_context.scheduler, answered.future(), kPublishLimit);
}

// Updates the local publication and tells the service. Without a session neither happens; for a
// sid with no local publication the request is still sent.
void LiveKitConferenceRoom::sendMute(const QString &trackSid, bool muted)
{
    if (!_session)
        return;
    if (_local) {
        if (const auto publication = _local->publication(trackSid))
            publication->setMuted(muted);
    }
    livekit::SignalRequest request;
    request.mutable_mute()->set_sid(trackSid.toStdString());
    request.mutable_mute()->set_muted(muted);
    _session->signal.send(request);
}

void LiveKitConferenceRoom::sendTrackEnabled(const QString &trackSid, bool enabled)
{
    if (!_session)
        return;
    livekit::SignalRequest request;
    request.mutable_track_setting()->add_track_sids(trackSid.toStdString());
    // The protocol carries the opposite flag: enabled = true is sent as disabled = false.
    request.mutable_track_setting()->set_disabled(!enabled);
    _session->signal.send(request);
}

// Turning off keeps the track and disables its media, so turning on again needs neither a new
// capture nor a new negotiation. A track is created and published when there is none yet or the
// present one has ended.
QCoro::Task<void> LiveKitConferenceRoom::setMicrophoneEnabled(bool enabled, ConferenceAudioCaptureOptions options)
{
    const auto self = shared_from_this();
    if (_disposed || !_local || _state == ConferenceRoomState::disconnected)
        throw ConferenceFailure(ConferenceFailureKind::unexpectedState);
    // Kept to notice, after the microphone has opened, that the local participant was replaced
    // meanwhile.
    const auto local = _local;
    if (!enabled) {
        local->microphoneEnabled = false;
        if (_microphone)
            _microphone->setMediaEnabled(false);
        co_return;
    }
    if (_microphone && _microphone->media()->readyState() == webrtc::TrackState::live) {
        _microphone->setMediaEnabled(true);
        local->microphoneEnabled = true;
        co_return;
    }
    // A device named by the caller wins over the one chosen through switchAudioInput.
    if (!options.deviceId)
        options.deviceId = _selectedInput;
    auto created = co_await _context.createMicrophone(std::move(options));
    auto track = std::dynamic_pointer_cast<LiveKitLocalAudioTrack>(created);
    if (!track || _local != local || !_session) {
        // The new track has no owner yet, so its capture is stopped here; otherwise it would keep
        // the device open.
        if (created)
            co_await created->stop();
        throw ConferenceFailure(ConferenceFailureKind::unexpectedState);
    }
    _microphone = track;
    local->microphoneEnabled = true;
    co_await publish(_session, track);
}

QCoro::Task<void> LiveKitConferenceRoom::switchAudioInput(QString deviceId)
{
    const auto self = shared_from_this();
    if (_disposed)
        throw ConferenceFailure(ConferenceFailureKind::unexpectedState);
    const auto old = _microphone;
    // With nothing live to replace, the choice is just remembered, and setMicrophoneEnabled uses
    // it when it next opens a microphone.
    if (!old || old->media()->readyState() != webrtc::TrackState::live || !_session || !_session->publisher) {
        _selectedInput = deviceId;
        co_return;
    }
    const auto session = _session;
    // Read before the stop, which mutes the old track. A microphone muted before the switch thus
    // stays muted on the new device.
    const bool enabled = old->media()->enabled();
    // The echo canceller's reference (what the speakers play) serves one microphone at a time:
    // the old capture is released before the new one opens, and opens again when the new one
    // cannot, so that the call keeps a microphone.
    co_await old->stop();
    ConferenceAudioCaptureOptions options;
    options.deviceId = deviceId;
    auto opening = _context.createMicrophone(options);
    // The failure is held as a value, so that the previous device can be reopened before the
    // caller hears of it.
    const auto opened = co_await async::attempt(std::move(opening));
    auto fresh = opened.succeeded() ? std::dynamic_pointer_cast<LiveKitLocalAudioTrack>(opened.value()) : nullptr;
    if (!fresh) {
        ConferenceAudioCaptureOptions previous;
        previous.deviceId = old->deviceId();
        auto reopening = _context.createMicrophone(previous);
        const auto reopened = co_await async::attempt(std::move(reopening));
        if (const auto restored = reopened.succeeded() ? std::dynamic_pointer_cast<LiveKitLocalAudioTrack>(reopened.value()) : nullptr) {
            restored->media()->setEnabled(enabled);
            co_await adoptMicrophone(session, old, restored);
        }
        // The switch is reported as failed even when the old device came back. If opening
        // succeeded but gave another type of track, there is nothing to rethrow and the next line
        // throws instead.
        opened.rethrowIfFailed();
        throw ConferenceFailure(ConferenceFailureKind::other);
    }
    fresh->media()->setEnabled(enabled);
    co_await adoptMicrophone(session, old, fresh);
    // Set last, so that a failed switch leaves the former choice in place for later openings.
    _selectedInput = deviceId;
}

// `fresh` takes the place of `old` in the publisher's sender and in the microphone's publication.
QCoro::Task<void> LiveKitConferenceRoom::adoptMicrophone(std::shared_ptr<Session> session, std::shared_ptr<LiveKitLocalAudioTrack> old,
                                                         std::shared_ptr<LiveKitLocalAudioTrack> fresh)
{
    const auto self = shared_from_this();
    const QList<std::shared_ptr<webrtc::RtpSender>> senders = session->publisher ? session->publisher->senders()
                                                                                 : QList<std::shared_ptr<webrtc::RtpSender>>{};
    for (const auto &sender : senders) {
        // Replacing the sender's track needs no new offer, so the publication keeps its sid.
        if (sender->track() == old->media())
            co_await sender->replaceTrack(fresh->media());
    }
    // The room may have been disposed or joined anew during the replacement. Nothing else owns the
    // fresh track at this point, so it is stopped here.
    if (_disposed || _session != session) {
        co_await fresh->stop();
        throw ConferenceFailure(ConferenceFailureKind::unexpectedState);
    }
    _microphone = fresh;
    if (_local) {
        for (const auto &publication : _local->publications) {
            if (publication->ownTrack() == old) {
                publication->setTrack(fresh);
                const std::weak_ptr<LiveKitConferenceRoom> weak = self;
                // The earlier listener is bound to the old track; without this one, toggling the
                // fresh track would not reach the service.
                session->subscriptions.push_back(fresh->listenEnabled([weak, trackSid = publication->sid()](bool enabled) {
                    if (const auto room = weak.lock())
                        room->sendMute(trackSid, !enabled);
                }));
                sendMute(publication->sid(), !fresh->media()->enabled()); // the old one's stop said muted
            }
        }
    }
}
