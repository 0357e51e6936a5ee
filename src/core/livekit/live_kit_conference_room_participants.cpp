// LiveKitConferenceRoom: the remote participants as the service describes them, their tracks as
// the subscriber receives them, and who speaks.

#include "core/livekit/live_kit_conference_room.h"

#include "core/livekit/live_kit_conference_room_session.h"
#include "core/livekit/live_kit_conference_tracks.h"
#include "core/livekit/protocol/livekit_signal.pb.h"

#include <QSet>

#include <algorithm>

using namespace livekit_room;

// Brings one remote participant in line with the service's description, which replaces the whole
// publication list. Publications are matched by track sid: with A and B held and a description
// listing B and C, B is reused, C is created and A's track is stopped. A description of the local
// participant is ignored.
void LiveKitConferenceRoom::updateParticipant(const livekit::ParticipantInfo &info)
{
    if (!fits(info.sid()) || !fits(info.identity()))
        return;
    const QString sid = text(info.sid());
    if (_local && sid == _local->sid())
        return;
    if (info.state() == livekit::ParticipantInfo_State_DISCONNECTED) {
        removeParticipant(sid);
        return;
    }
    auto it = std::find_if(_remote.begin(), _remote.end(), [&](const auto &p) { return p->sid() == sid; });
    std::shared_ptr<LiveKitRemoteParticipant> participant;
    const bool fresh = it == _remote.end();
    // The limit holds only for newcomers, so participants already in the list are still updated
    // when the room is full.
    if (fresh) {
        if (_remote.size() >= kMaxParticipants)
            return;
        participant = std::make_shared<LiveKitRemoteParticipant>(sid, text(info.identity()));
        _remote.append(participant);
    } else {
        participant = *it;
    }
    QList<std::shared_ptr<LiveKitPublication>> kept;
    // The room owns its participants and they own their publications, so a strong pointer in the
    // publication's callback would form a cycle and the room would never be freed.
    const std::weak_ptr<LiveKitConferenceRoom> weak = weak_from_this();
    for (const auto &track : info.tracks()) {
        if (track.type() != livekit::AUDIO || !fits(track.sid()))
            continue;
        if (kept.size() >= kMaxPublications)
            break;
        // Reusing the object keeps its track and the client's own enabled switch; a new one would
        // start without a track and enabled again.
        auto publication = participant->publication(text(track.sid()));
        if (!publication) {
            publication = std::make_shared<LiveKitPublication>(text(track.sid()), [weak](const QString &trackSid, bool enabled) {
                if (const auto self = weak.lock())
                    self->sendTrackEnabled(trackSid, enabled);
            });
        }
        publication->setMuted(track.muted());
        kept.append(publication);
    }
    // This must run before the list is replaced, while the dropped publications can still be
    // reached to stop their tracks.
    for (const auto &old : participant->publications) {
        if (!kept.contains(old) && old->ownTrack())
            async::spawn(old->ownTrack()->stop());
    }
    // The list is set before the event, so the participant handed out already has its
    // publications. Attaching comes last because it reads this list, and so ParticipantConnected
    // is raised ahead of the participant's first TrackSubscribed.
    participant->publications = kept;
    if (fresh)
        raise(conference_event::ParticipantConnected{participant});
    attachPendingTracks(*participant);
}

// Hands over tracks that reached remoteTrack before the service described their publication. The
// event needs a shared pointer, so the participant is looked up by address in _remote and must
// already be there.
void LiveKitConferenceRoom::attachPendingTracks(LiveKitRemoteParticipant &participant)
{
    std::shared_ptr<LiveKitRemoteParticipant> shared;
    for (const auto &candidate : _remote) {
        if (candidate.get() == &participant)
            shared = candidate;
    }
    for (const auto &publication : participant.publications) {
        if (publication->ownTrack() || !_unclaimedTracks.contains(publication->sid()))
            continue;
        // Taking the track out of the map means it is delivered once, however often the
        // participant is updated afterwards.
        auto track = _unclaimedTracks.take(publication->sid());
        publication->setTrack(track);
        raise(conference_event::TrackSubscribed{shared, publication, track});
    }
}

// Stops the participant's tracks and forgets it as a speaker; an unknown sid changes nothing. The
// loop returns right after the removal, so the shifted indices are not used.
void LiveKitConferenceRoom::removeParticipant(const QString &sid)
{
    for (qsizetype i = 0; i < _remote.size(); ++i) {
        if (_remote[i]->sid() != sid)
            continue;
        for (const auto &publication : _remote[i]->publications) {
            if (publication->ownTrack())
                async::spawn(publication->ownTrack()->stop());
        }
        _speakers.remove(sid);
        _remote.removeAt(i);
        return;
    }
}

void LiveKitConferenceRoom::clearRemoteParticipants()
{
    // The copy keeps the loop valid while removeParticipant shrinks _remote, and keeps alive the
    // participant whose sid is passed by reference.
    const auto all = _remote;
    for (const auto &participant : all)
        removeParticipant(participant->sid());
    for (const auto &track : std::as_const(_unclaimedTracks))
        async::spawn(track->stop());
    _unclaimedTracks.clear();
    _speakers.clear();
}

// Matches a received audio track to its publication by track sid. Media and signalling arrive
// independently, so a track without a publication waits in _unclaimedTracks until
// updateParticipant claims it.
void LiveKitConferenceRoom::remoteTrack(const std::shared_ptr<Session> &session, const webrtc::RtpTrackEvent &event)
{
    if (!event.track || event.track->kind() != webrtc::MediaKind::audio)
        return;
    QString trackSid;
    if (event.transceiver && event.transceiver->mid())
        trackSid = session->subscriberMids.value(*event.transceiver->mid());
    // The mid map has priority and the stream id is the fallback: "PA1|TR2" gives "TR2". An id
    // without a separator gives an empty sid, and the track is ignored.
    if (trackSid.isEmpty() && !event.streams.isEmpty()) {
        const QString stream = event.streams.first()->id(); // "<participant sid>|<track sid>"
        trackSid = stream.section(u'|', 1, 1);
    }
    if (trackSid.isEmpty())
        return;
    auto track = std::make_shared<LiveKitRemoteAudioTrack>(event.track);
    for (const auto &participant : _remote) {
        if (const auto publication = participant->publication(trackSid)) {
            if (publication->ownTrack() && publication->ownTrack() != track)
                async::spawn(publication->ownTrack()->stop());
            // setTrack comes before the event because it also switches the track off if the client
            // disabled this publication, so listeners get it in the right state.
            publication->setTrack(track);
            raise(conference_event::TrackSubscribed{participant, publication, track});
            return;
        }
    }
    if (_unclaimedTracks.size() < kMaxParticipants)
        _unclaimedTracks.insert(trackSid, track);
}

// The response carries changes only, so _speakers keeps the levels of those it doesn't mention.
// With A at 0.2 and B at 0.5 held, an update with B inactive and C at 0.7 raises the list C, A.
void LiveKitConferenceRoom::speakersChanged(const livekit::SignalResponse &response)
{
    QSet<QString> present;
    if (_local)
        present.insert(_local->sid());
    for (const auto &participant : _remote)
        present.insert(participant->sid());
    for (const auto &speaker : response.speakers_changed().speakers()) {
        const QString sid = text(speaker.sid());
        if (!present.contains(sid))
            continue; // only who is in the room speaks
        if (speaker.active())
            _speakers.insert(sid, double(speaker.level()));
        else
            _speakers.remove(sid);
    }
    QList<ConferenceSpeaker> speakers;
    for (auto it = _speakers.cbegin(); it != _speakers.cend(); ++it) {
        std::shared_ptr<ConferenceParticipant> participant;
        if (_local && _local->sid() == it.key())
            participant = _local;
        for (const auto &remote : _remote) {
            if (remote->sid() == it.key())
                participant = remote;
        }
        // An entry that matches no current participant is left out of the event.
        if (participant)
            speakers.append({participant, it.value()});
    }
    // Loudest first; speakers with equal levels come in no fixed order. The event is raised for an
    // empty list too, which tells listeners that nobody speaks any more.
    std::sort(speakers.begin(), speakers.end(), [](const auto &a, const auto &b) { return a.audioLevel > b.audioLevel; });
    raise(conference_event::ActiveSpeakersChanged{speakers});
}
