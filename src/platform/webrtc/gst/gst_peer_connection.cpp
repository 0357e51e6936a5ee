/*
 * Runs offer and answer negotiation over webrtcbin and keeps the signalling state, the
 * descriptions and the transceivers in step with it. A request goes to webrtcbin with a promise,
 * and the coroutine resumes with the checked reply; state changes here after webrtcbin has
 * accepted a description, not before. Sections of a description are matched to transceivers by
 * mid, first a pending one and then the negotiated one. Candidates and state changes from
 * webrtcbin are passed to listeners until the connection closes. Closing marks everything closed
 * at once and leaves the stopping of the pipeline to the worker.
 */
#include "platform/webrtc/gst/gst_peer_connection.h"

#include "base/async/scheduler.h"
#include "base/async/timeout.h"
#include "platform/webrtc/gst/audio_playout.h"
#include "platform/webrtc/gst/crypt_slot.h"
#include "platform/webrtc/gst/gst_rtp.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/gst/gst_track.h"
#include "platform/webrtc/gst/ice_text.h"
#include "platform/webrtc/gst/media_branches.h"
#include "platform/webrtc/gst/peer_stats.h"
#include "platform/webrtc/media_error.h"

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace webrtc::gst {

namespace {

// webrtcbin answers its promises within milliseconds; one that never answers is a failure.
constexpr async::Millis kEngineReplyLimit{10'000};

[[noreturn]] void closedError()
{
    throw MediaError(MediaErrorKind::invalidState, "The connection is closed.");
}

// Turns a direction written from the far side into ours: its recvonly is our sendonly. Sendrecv
// and inactive read the same from both sides.
TransceiverDirection reversed(TransceiverDirection direction)
{
    switch (direction) {
    case TransceiverDirection::sendonly:
        return TransceiverDirection::recvonly;
    case TransceiverDirection::recvonly:
        return TransceiverDirection::sendonly;
    default:
        return direction;
    }
}

bool sends(TransceiverDirection direction)
{
    return direction == TransceiverDirection::sendrecv || direction == TransceiverDirection::sendonly;
}

bool receives(TransceiverDirection direction)
{
    return direction == TransceiverDirection::sendrecv || direction == TransceiverDirection::recvonly;
}

// Changes the sending half and keeps the receiving half: recvonly with send becomes sendrecv, and
// sendrecv without it becomes recvonly.
TransceiverDirection withSending(TransceiverDirection direction, bool send)
{
    const bool receive = receives(direction);
    if (send) {
        return receive ? TransceiverDirection::sendrecv : TransceiverDirection::sendonly;
    }
    return receive ? TransceiverDirection::recvonly : TransceiverDirection::inactive;
}

// The mirror of withSending: sendrecv without receiving becomes sendonly, and recvonly without it
// becomes inactive.
TransceiverDirection withReceiving(TransceiverDirection direction, bool receive)
{
    const bool send = sends(direction);
    if (receive) {
        return send ? TransceiverDirection::sendrecv : TransceiverDirection::recvonly;
    }
    return send ? TransceiverDirection::sendonly : TransceiverDirection::inactive;
}

// The text of a description, and webrtcbin's form of it.
GstWebRTCSessionDescription *gstDescription(const SessionDescription &description)
{
    GstSDPMessage *message = nullptr;
    const QByteArray text = description.sdp.toUtf8();
    if (gst_sdp_message_new_from_text(text.constData(), &message) != GST_SDP_OK || !message) {
        // A failed parse can still leave an allocated message behind, which belongs to this
        // function.
        if (message) {
            gst_sdp_message_free(message);
        }
        throw MediaError(MediaErrorKind::syntax, "The session description is malformed.");
    }
    // The new description takes over the message, so the caller frees the description alone.
    return gst_webrtc_session_description_new(
        description.type == SdpType::offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
}

QString descriptionText(const PeerCore::Reply &reply, const char *field)
{
    GstWebRTCSessionDescription *description = nullptr;
    // The field comes out as a copy owned here, so it is freed below, separately from the reply.
    if (!reply || !gst_structure_get(reply.get(), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr)
        || !description) {
        throw MediaError(MediaErrorKind::operation, "The media engine could not create the description.");
    }
    // The text is allocated by GStreamer and copied into the QString before it is freed.
    gchar *text = gst_sdp_message_as_text(description->sdp);
    QString result = QString::fromUtf8(text);
    g_free(text);
    gst_webrtc_session_description_free(description);
    return result;
}

bool sameKind(const SdpSection &section, MediaKind kind)
{
    // The section's kind is optional; a section without one, such as a data section, equals
    // neither audio nor video.
    return section.kind() == kind;
}

} // namespace

std::shared_ptr<GstPeerConnection> GstPeerConnection::create(const PeerConnectionConfiguration &configuration, Services services)
{
    auto connection = std::make_shared<GstPeerConnection>(std::move(services));
    // The core needs a weak pointer to the connection, which exists once a shared pointer owns it.
    // That is why the core is made here and not in the constructor, and why an object built
    // directly has none.
    connection->_core = PeerCore::create(configuration, connection->_services.poster, connection->weak_from_this());
    return connection;
}

GstPeerConnection::GstPeerConnection(Services services) : _services(std::move(services)) {}

GstPeerConnection::~GstPeerConnection()
{
    // The core is missing if its creation threw. The stop is queued without waiting for it, as a
    // destructor cannot wait; close is the way to know that it has ended.
    if (!_closed && _core) {
        release();
        _services.worker->run(_core->stopJob());
    }
}

void GstPeerConnection::ensureOpen() const
{
    if (_closed) {
        closedError();
    }
}

// Turns webrtcbin's callback into a future that also ends in an error after the reply limit, so
// that a caller never waits without end.
async::SharedFuture<PeerCore::Reply> GstPeerConnection::call(const std::function<void(GstPromise *)> &action)
{
    async::SharedPromise<PeerCore::Reply> promise;
    _core->request(action, [promise](PeerCore::Reply reply) mutable { promise.resolve(std::move(reply)); });
    return async::withTimeout(*_services.scheduler, promise.future(), kEngineReplyLimit, [] {
        return std::make_exception_ptr(MediaError(MediaErrorKind::operation, "The media engine did not answer in time."));
    });
}

PeerCore::Reply GstPeerConnection::checkedReply(const PeerCore::Reply &reply, MediaErrorKind failure) const
{
    // Checked first, because the connection may have closed during the wait and its requests been
    // abandoned; the caller then learns of the close rather than of a dropped request.
    ensureOpen();
    if (!reply) {
        throw MediaError(MediaErrorKind::operation, "The media engine dropped the request.");
    }
    // webrtcbin reports a refusal as an error field in an otherwise valid reply. The caller picks
    // the kind: operation for creating a description, invalidAccess for applying one.
    if (gst_structure_has_field(reply.get(), "error")) {
        throw MediaError(failure, "The media engine refused the description.");
    }
    return reply;
}

std::shared_ptr<GstRtpTransceiver> GstPeerConnection::newTransceiver(MediaKind kind, TransceiverDirection direction)
{
    // The remote track exists from the start, before the other side sends anything, so receivers
    // can be handed out at once.
    auto remote = GstTrack::create({.kind = kind, .remote = true}, _services.poster);
    auto transceiver = std::make_shared<GstRtpTransceiver>(kind, direction, _core, _services.worker, remote);
    if (kind == MediaKind::audio && _services.playout) {
        // Playback of an audio track lasts as long as its entry here; release clears the entries.
        _playing.emplace(remote.get(), _services.playout->play(remote));
    }
    // The order of this list matters: refreshMids and adoptRemoteOffer give unnamed sections to
    // transceivers in the order they were added.
    _transceivers.append(transceiver);
    return transceiver;
}

std::shared_ptr<GstRtpTransceiver> GstPeerConnection::transceiverFor(const QString &mid) const
{
    for (const auto &transceiver : _transceivers) {
        // A pending mid counts as well, since a section has to be found before its negotiation is
        // complete.
        if (transceiver->mid() == mid || transceiver->pendingMid() == mid) {
            return transceiver;
        }
    }
    return nullptr;
}

void GstPeerConnection::applyOfferOptions(const OfferOptions &options)
{
    // The legacy options: true makes sure a section receives that kind, false stops receiving it.
    const auto apply = [&](MediaKind kind, std::optional<bool> receive) {
        // An absent option leaves the transceivers of that kind as they are.
        if (!receive) {
            return;
        }
        bool receiving = false;
        for (const auto &transceiver : _transceivers) {
            if (transceiver->kind() != kind) {
                continue;
            }
            // With two audio transceivers, false stops receiving on both, while true makes sure of
            // the first and leaves the second unchanged.
            if (!*receive) {
                transceiver->setDirection(withReceiving(transceiver->direction(), false));
            } else if (!receiving) {
                transceiver->setDirection(withReceiving(transceiver->direction(), true));
                receiving = true;
            }
        }
        // Nothing of this kind could receive, so a receive-only transceiver is added to give the
        // offer a section for it.
        if (*receive && !receiving) {
            (void)newTransceiver(kind, TransceiverDirection::recvonly);
        }
    };
    apply(MediaKind::audio, options.offerToReceiveAudio);
    apply(MediaKind::video, options.offerToReceiveVideo);
}

QCoro::Task<SessionDescription> GstPeerConnection::createOffer(OfferOptions options)
{
    // Holds the connection across the wait, as the caller may drop its own reference meanwhile.
    const auto self = shared_from_this();
    ensureOpen();
    // A local offer that is already pending does not stop a new one; it can be replaced while no
    // answer has come.
    if (_signalingState == SignalingState::haveRemoteOffer) {
        throw MediaError(MediaErrorKind::invalidState, "An offer cannot be made while a remote offer waits for its answer.");
    }
    applyOfferOptions(options);
    for (const auto &transceiver : _transceivers) {
        // Done before the request, as webrtcbin writes the offer from the transceivers as they
        // stand then.
        transceiver->prepareNegotiation();
    }
    GstElement *webrtc = _core->webrtc();
    const auto request = [webrtc](GstPromise *promise) { g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise); };
    const async::SharedFuture<PeerCore::Reply> pending = call(request);
    const PeerCore::Reply reply = checkedReply(
        co_await pending,
        MediaErrorKind::operation);
    // The signalling state does not move here: an offer takes effect when it is passed to
    // setLocalDescription.
    co_return SessionDescription{SdpType::offer, withoutRepeatedFmtp(withoutBundleOnly(descriptionText(reply, "offer")))};
}

QCoro::Task<SessionDescription> GstPeerConnection::createAnswer()
{
    const auto self = shared_from_this();
    ensureOpen();
    // In any other state there is no offer to answer. As with an offer, the state moves once the
    // answer is set as the local description.
    if (_signalingState != SignalingState::haveRemoteOffer) {
        throw MediaError(MediaErrorKind::invalidState, "An answer needs a remote offer.");
    }
    for (const auto &transceiver : _transceivers) {
        transceiver->prepareNegotiation();
    }
    GstElement *webrtc = _core->webrtc();
    const auto request = [webrtc](GstPromise *promise) { g_signal_emit_by_name(webrtc, "create-answer", nullptr, promise); };
    const async::SharedFuture<PeerCore::Reply> pending = call(request);
    const PeerCore::Reply reply = checkedReply(
        co_await pending,
        MediaErrorKind::operation);
    co_return SessionDescription{SdpType::answer, withoutRepeatedFmtp(descriptionText(reply, "answer"))};
}

QCoro::Task<void> GstPeerConnection::setLocalDescription(SessionDescription description)
{
    const auto self = shared_from_this();
    ensureOpen();
    // Parsed before the request, so the sections are ready to be stored as soon as webrtcbin
    // accepts the text.
    const QList<SdpSection> sections = parseSdpSections(description.sdp);
    const bool offer = description.type == SdpType::offer;
    // A local offer fits the stable state or replaces an earlier local offer; a local answer fits
    // a waiting remote offer and nothing else. An answer in the stable state, for example, is
    // refused.
    if (offer ? _signalingState == SignalingState::haveRemoteOffer : _signalingState != SignalingState::haveRemoteOffer) {
        throw MediaError(MediaErrorKind::invalidState, "The description does not fit the negotiation's state.");
    }
    // Despite its name, this holds an answer too when one is being set.
    GstWebRTCSessionDescription *gstOffer = gstDescription(description);
    GstElement *webrtc = _core->webrtc();
    const async::SharedFuture<PeerCore::Reply> pending = call([webrtc, gstOffer](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "set-local-description", gstOffer, promise);
    });
    // The action captured the raw pointer, so this relies on the signal having been emitted by the
    // time call returns.
    gst_webrtc_session_description_free(gstOffer);
    (void)checkedReply(co_await pending, MediaErrorKind::invalidAccess);
    // Reached after webrtcbin has accepted the description; a refusal throws above and leaves the
    // earlier sections and state in place. Local candidates look up their mid in this list by
    // index.
    _localSections = sections;
    refreshMids(sections);
    if (offer) {
        // An offer stays pending, beside the current description, until the answer arrives.
        _pendingLocal = description;
        _signalingState = SignalingState::haveLocalOffer;
        co_return;
    }
    // A local answer ends the round: it becomes current together with the remote offer it answers,
    // and both pending descriptions are cleared.
    _currentLocal = description;
    _pendingLocal.reset();
    _currentRemote = _pendingRemote;
    _pendingRemote.reset();
    _signalingState = SignalingState::stable;
    completeNegotiation(sections, true);
}

QCoro::Task<void> GstPeerConnection::setRemoteDescription(SessionDescription description)
{
    const auto self = shared_from_this();
    ensureOpen();
    const QList<SdpSection> sections = parseSdpSections(description.sdp);
    const bool offer = description.type == SdpType::offer;
    // The mirror of the local rule: a remote offer fits unless our own offer is waiting, and a
    // remote answer needs that waiting offer. When both sides offer at once, the remote offer is
    // refused here.
    if (offer ? _signalingState == SignalingState::haveLocalOffer : _signalingState != SignalingState::haveLocalOffer) {
        throw MediaError(MediaErrorKind::invalidState, "The description does not fit the negotiation's state.");
    }
    for (const SdpSection &section : sections) {
        // A section that carries no media needs no codec, so it is left out of these checks.
        if (!section.carriesMedia()) {
            continue;
        }
        // One codec in common is enough. The checks run before webrtcbin sees the description, so
        // a refusal changes neither side.
        const bool common = std::any_of(section.codecs.begin(), section.codecs.end(),
                                        [&](const SdpCodec &codec) { return negotiatedCodec(*section.kind(), codec).has_value(); });
        if (!common) {
            throw MediaError(MediaErrorKind::invalidAccess, "The description has a media section with no codec in common.");
        }
        // The mids of our own offer were assigned when it was set as the local description, so an
        // answer's section has to find one of them.
        if (!offer && !transceiverFor(section.mid)) {
            throw MediaError(MediaErrorKind::invalidAccess, "The answer has a media section that was not offered.");
        }
    }
    GstWebRTCSessionDescription *gstRemote = gstDescription(description);
    GstElement *webrtc = _core->webrtc();
    const async::SharedFuture<PeerCore::Reply> pending = call([webrtc, gstRemote](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "set-remote-description", gstRemote, promise);
    });
    gst_webrtc_session_description_free(gstRemote);
    (void)checkedReply(co_await pending, MediaErrorKind::invalidAccess);
    // Candidates from the remote side are mapped to their section by position in this list.
    _remoteSections = sections;
    if (offer) {
        _pendingRemote = description;
        _signalingState = SignalingState::haveRemoteOffer;
        adoptRemoteOffer(sections);
    } else {
        _currentRemote = description;
        _pendingRemote.reset();
        // The offer we made becomes current along with its answer. It must be copied before the
        // pending one is cleared.
        _currentLocal = _pendingLocal;
        _pendingLocal.reset();
        _signalingState = SignalingState::stable;
        // Mids are refreshed first, because completeNegotiation finds transceivers by them.
        refreshMids(sections);
        completeNegotiation(sections, false);
    }
    // Listeners run last, when state and transceivers are settled, so they may call back into the
    // connection.
    announceTracks(sections);
}

void GstPeerConnection::adoptRemoteOffer(const QList<SdpSection> &sections)
{
    // Each offered section takes the transceiver of its mid, else the first free one of its kind
    // (one added before the offer came), else a new receive-only one, as webrtcbin pairs them
    // when it answers.
    for (const SdpSection &section : sections) {
        if (!section.kind()) {
            continue;
        }
        std::shared_ptr<GstRtpTransceiver> transceiver = transceiverFor(section.mid);
        if (!transceiver) {
            for (const auto &candidate : _transceivers) {
                // Free means without a mid of either sort. If one audio transceiver was added
                // beforehand and the offer has two audio sections, the first section takes it and
                // the second gets a new one.
                if (!candidate->mid() && !candidate->pendingMid() && sameKind(section, candidate->kind())) {
                    transceiver = candidate;
                    break;
                }
            }
        }
        if (!transceiver) {
            transceiver = newTransceiver(*section.kind(), TransceiverDirection::recvonly);
        }
        // Set at once, so that the next section of the same kind does not take this transceiver
        // too.
        transceiver->setPendingMid(section.mid);
        const QList<NegotiatedCodec> codecs = transceiver->codecsForOffer(section.codecs);
        // With no usable codec in the section, the transceiver keeps the codecs it had.
        if (!codecs.isEmpty()) {
            transceiver->setSessionCodecs(codecs);
        }
    }
}

// Assigns a pending mid to the transceivers in two passes: first the names webrtcbin already
// knows, then the remaining sections to the remaining transceivers.
void GstPeerConnection::refreshMids(const QList<SdpSection> &sections)
{
    // webrtcbin names a transceiver's mid once negotiated. Before that, an offer of its own has
    // a section for each new transceiver, in the order they were added, after those it knows.
    QStringList claimed;
    QList<std::shared_ptr<GstRtpTransceiver>> unnamed;
    for (const auto &transceiver : _transceivers) {
        gchar *mid = nullptr;
        // The property read gives a string owned here, or null while webrtcbin has not named the
        // transceiver.
        g_object_get(transceiver->handle(), "mid", &mid, nullptr);
        if (mid) {
            transceiver->setPendingMid(QString::fromUtf8(mid));
            g_free(mid);
        }
        if (transceiver->pendingMid()) {
            claimed.append(*transceiver->pendingMid());
        } else {
            unnamed.append(transceiver);
        }
    }
    // Say an audio and a video transceiver are unnamed and the offer has video as section 0 and
    // audio as section 1: the video one takes mid 0 and the audio one mid 1, as each section takes
    // the first unnamed transceiver of its own kind.
    for (const SdpSection &section : sections) {
        if (unnamed.isEmpty() || claimed.contains(section.mid) || !section.kind()) {
            continue;
        }
        const auto next = std::find_if(unnamed.begin(), unnamed.end(), [&](const auto &t) { return sameKind(section, t->kind()); });
        if (next != unnamed.end()) {
            (*next)->setPendingMid(section.mid);
            // Removed so that a second section of this kind goes to the next transceiver in line.
            unnamed.erase(next);
        }
    }
}

// Applies an answer, ours or theirs, to the transceivers: direction, codecs, and what the sender
// may send. Both setLocalDescription and setRemoteDescription end a round here.
void GstPeerConnection::completeNegotiation(const QList<SdpSection> &answer, bool localIsAnswer)
{
    for (const SdpSection &section : answer) {
        const std::shared_ptr<GstRtpTransceiver> transceiver = section.kind() ? transceiverFor(section.mid) : nullptr;
        if (!transceiver) {
            continue;
        }
        // The direction is written from the view of the side that answered. A remote answer of
        // recvonly therefore means that we send; our own answer is taken as it stands.
        TransceiverDirection current = localIsAnswer ? section.direction : reversed(section.direction);
        if (!section.carriesMedia()) {
            // A section without media counts as inactive, whatever direction its text still names.
            current = TransceiverDirection::inactive;
        }
        transceiver->setNegotiated(section.mid, current);
        QList<NegotiatedCodec> codecs;
        for (const SdpCodec &codec : section.codecs) {
            if (const std::optional<NegotiatedCodec> own = negotiatedCodec(transceiver->kind(), codec)) {
                codecs.append(*own);
            }
        }
        // An empty list leaves the session codecs of an earlier round in place, but the sender is
        // told below that it has none to send with.
        if (!codecs.isEmpty()) {
            transceiver->setSessionCodecs(codecs);
            transceiver->applySessionCodecs();
        }
        // The first common codec in the answer's order is the one sent. Without a sending
        // direction or a common codec the sender gets nullopt.
        transceiver->rtpSender()->negotiated(sends(current) && !codecs.isEmpty() ? std::optional(codecs.first()) : std::nullopt);
    }
}

std::shared_ptr<MediaStream> GstPeerConnection::stream(const QString &id)
{
    // The lookup inserts an empty entry for a new id, which is filled below. The same id gives the
    // same stream object in later rounds, so its tracks gather in one place.
    auto &held = _streams[id];
    if (!held) {
        held = std::make_shared<MediaStream>(id);
    }
    return held;
}

void GstPeerConnection::announceTracks(const QList<SdpSection> &remote)
{
    QList<RtpTrackEvent> events;
    for (const SdpSection &section : remote) {
        const std::shared_ptr<GstRtpTransceiver> transceiver = section.kind() ? transceiverFor(section.mid) : nullptr;
        // The direction is read from the remote side's view here, so sends means that the other
        // side sends to us.
        if (!transceiver || !section.carriesMedia() || !sends(section.direction)) {
            continue;
        }
        // A repeated negotiation with the same streams announces nothing; a change in the stream
        // ids announces the track again.
        if (transceiver->trackAnnounced && transceiver->announcedStreams == section.streamIds) {
            continue;
        }
        transceiver->trackAnnounced = true;
        transceiver->announcedStreams = section.streamIds;
        RtpTrackEvent event{transceiver->rtpReceiver()->remoteTrack(), transceiver->rtpReceiver(), transceiver, {}};
        for (const QString &id : section.streamIds) {
            const std::shared_ptr<MediaStream> held = stream(id);
            held->addTrack(event.track);
            event.streams.append(held);
        }
        events.append(std::move(event));
    }
    // Listeners are called after all events are built, so each finds the streams complete. One of
    // them may close the connection, which ends the loop.
    for (const RtpTrackEvent &event : events) {
        if (_closed) {
            return;
        }
        _trackListeners.notify(event);
    }
}

std::optional<SessionDescription> GstPeerConnection::localDescription() const
{
    // During a round the pending description is the newer one and hides the current one.
    return _pendingLocal ? _pendingLocal : _currentLocal;
}

std::optional<SessionDescription> GstPeerConnection::remoteDescription() const
{
    return _pendingRemote ? _pendingRemote : _currentRemote;
}

QCoro::Task<void> GstPeerConnection::addIceCandidate(IceCandidate candidate)
{
    const auto self = shared_from_this();
    ensureOpen();
    const QString line = checkedCandidateLine(candidate.candidate);
    // Without a remote description there are no sections to place the candidate in. This is
    // checked even for the empty line that ends the candidates.
    if (!remoteDescription()) {
        throw MediaError(MediaErrorKind::invalidState, "A candidate needs the remote description first.");
    }
    if (line.isEmpty()) {
        co_return; // the end of the remote side's candidates
    }
    int index = -1;
    // The mid wins over the index, and there is no falling back: an unknown mid is an error even
    // if an index came with it.
    if (candidate.sdpMid) {
        for (int i = 0; i < _remoteSections.size(); ++i) {
            if (_remoteSections[i].mid == *candidate.sdpMid) {
                index = i;
                break;
            }
        }
    } else if (candidate.sdpMLineIndex) {
        // With two sections, index 1 is kept and index 5 becomes -1; a negative index stays
        // negative. Both of the latter are refused below.
        index = *candidate.sdpMLineIndex < _remoteSections.size() ? *candidate.sdpMLineIndex : -1;
    } else {
        throw MediaError(MediaErrorKind::invalidArgument, "A candidate needs its media section.");
    }
    if (index < 0) {
        throw MediaError(MediaErrorKind::invalidAccess, "The candidate's media section does not exist.");
    }
    // webrtcbin takes the position of the section rather than its mid. The UTF-8 copy lives until
    // the end of this statement, and no reply is waited for.
    g_signal_emit_by_name(_core->webrtc(), "add-ice-candidate", static_cast<guint>(index), line.toUtf8().constData());
    co_return;
}

void GstPeerConnection::onLocalCandidate(int mlineIndex, const QString &candidate)
{
    // A candidate can still be on its way when the connection closes, and must not reach the
    // listeners then.
    if (_closed) {
        return;
    }
    IceCandidate event{candidate, std::nullopt, mlineIndex, std::nullopt};
    // The mid is added when the section is known; otherwise the event goes out with the index
    // alone.
    if (mlineIndex >= 0 && mlineIndex < _localSections.size() && !_localSections[mlineIndex].mid.isEmpty()) {
        event.sdpMid = _localSections[mlineIndex].mid;
    }
    _candidateListeners.notify(event);
}

void GstPeerConnection::onStatesChanged()
{
    if (_closed) {
        return;
    }
    GstWebRTCPeerConnectionState connection = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    GstWebRTCICEConnectionState ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    GstWebRTCICEGatheringState gathering = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    // The states are read as they are now, not as they were when the change was noticed, so
    // several quick changes may show up as one.
    g_object_get(_core->webrtc(), "connection-state", &connection, "ice-connection-state", &ice, "ice-gathering-state",
                 &gathering, nullptr);
    // The tables are indexed by webrtcbin's numeric values, so their order must match its
    // enumerations, and these differ: 5 is closed for the connection but disconnected for ICE. A
    // value beyond the end is clamped to the last entry.
    static constexpr PeerConnectionState connectionStates[] = {
        PeerConnectionState::fresh,        PeerConnectionState::connecting, PeerConnectionState::connected,
        PeerConnectionState::disconnected, PeerConnectionState::failed,     PeerConnectionState::closed};
    static constexpr IceConnectionState iceStates[] = {IceConnectionState::fresh,     IceConnectionState::checking,
                                                       IceConnectionState::connected, IceConnectionState::completed,
                                                       IceConnectionState::failed,    IceConnectionState::disconnected,
                                                       IceConnectionState::closed};
    static constexpr IceGatheringState gatheringStates[] = {IceGatheringState::fresh, IceGatheringState::gathering,
                                                            IceGatheringState::complete};
    // The gathering state is stored without telling a listener.
    _iceGatheringState = gatheringStates[std::clamp<int>(gathering, 0, 2)];
    const IceConnectionState nextIce = iceStates[std::clamp<int>(ice, 0, 6)];
    const PeerConnectionState nextConnection = connectionStates[std::clamp<int>(connection, 0, 5)];
    if (nextIce != _iceConnectionState) {
        _iceConnectionState = nextIce;
        _iceListeners.notify(nextIce);
    }
    // An ICE listener may have closed the connection just above. Without this second check the
    // closed state would be overwritten and reported as an older one.
    if (!_closed && nextConnection != _connectionState) {
        _connectionState = nextConnection;
        _connectionListeners.notify(nextConnection);
    }
}

std::shared_ptr<RtpSender> GstPeerConnection::addTrack(std::shared_ptr<MediaStreamTrack> track,
                                                       const QList<std::shared_ptr<MediaStream>> &streams)
{
    ensureOpen();
    if (!track) {
        throw MediaError(MediaErrorKind::invalidArgument, "There is no track to add.");
    }
    for (const auto &transceiver : _transceivers) {
        // A track is sent once per connection; a second sender for it is refused.
        if (transceiver->sender()->track() == track) {
            throw MediaError(MediaErrorKind::invalidAccess, "The track is already sent on this connection.");
        }
    }
    std::shared_ptr<GstRtpTransceiver> transceiver;
    for (const auto &candidate : _transceivers) {
        // A transceiver whose sender has no track and has never sent is reused, such as the
        // receive-only one made for a remote offer. The track then goes out in that section
        // instead of needing a new one.
        if (candidate->kind() == track->kind() && !candidate->sender()->track() && !candidate->hasSent()) {
            transceiver = candidate;
            break;
        }
    }
    if (!transceiver) {
        transceiver = newTransceiver(track->kind(), TransceiverDirection::sendrecv);
    } else {
        // Adds sending and keeps receiving as it was: a recvonly transceiver becomes sendrecv.
        transceiver->setDirection(withSending(transceiver->direction(), true));
    }
    transceiver->rtpSender()->setTrack(track);
    QStringList ids;
    for (const auto &held : streams) {
        if (held) {
            ids.append(held->id());
        }
    }
    // Replaces the ids rather than adding to them, so a reused transceiver carries those of this
    // call; null streams are passed over.
    transceiver->rtpSender()->streamIds = ids;
    return transceiver->sender();
}

std::shared_ptr<RtpTransceiver> GstPeerConnection::addTransceiver(MediaKind kind, TransceiverInit init)
{
    ensureOpen();
    // Unlike addTrack, this makes a new transceiver each time and does not look for a free one.
    const auto transceiver = newTransceiver(kind, init.direction);
    for (const auto &held : init.streams) {
        if (held) {
            transceiver->rtpSender()->streamIds.append(held->id());
        }
    }
    return transceiver;
}

std::shared_ptr<RtpTransceiver> GstPeerConnection::addTransceiver(std::shared_ptr<MediaStreamTrack> track, TransceiverInit init)
{
    ensureOpen();
    if (!track) {
        throw MediaError(MediaErrorKind::invalidArgument, "There is no track to add.");
    }
    // The cast holds because the overload called here returns what newTransceiver made, a
    // GstRtpTransceiver.
    const auto transceiver = std::static_pointer_cast<GstRtpTransceiver>(addTransceiver(track->kind(), std::move(init)));
    transceiver->rtpSender()->setTrack(std::move(track));
    return transceiver;
}

void GstPeerConnection::removeTrack(const std::shared_ptr<RtpSender> &sender)
{
    ensureOpen();
    for (const auto &transceiver : _transceivers) {
        if (transceiver->sender() == sender) {
            transceiver->rtpSender()->setTrack(nullptr);
            // The transceiver stays in the list with its sending half off, so its section keeps
            // its place: sendrecv becomes recvonly, and sendonly becomes inactive.
            transceiver->setDirection(withSending(transceiver->direction(), false));
            return;
        }
    }
    throw MediaError(MediaErrorKind::invalidAccess, "The sender is not of this connection.");
}

QList<std::shared_ptr<RtpTransceiver>> GstPeerConnection::transceivers() const
{
    return {_transceivers.begin(), _transceivers.end()};
}

QList<std::shared_ptr<RtpSender>> GstPeerConnection::senders() const
{
    QList<std::shared_ptr<RtpSender>> result;
    for (const auto &transceiver : _transceivers) {
        result.append(transceiver->sender());
    }
    return result;
}

QList<std::shared_ptr<RtpReceiver>> GstPeerConnection::receivers() const
{
    QList<std::shared_ptr<RtpReceiver>> result;
    for (const auto &transceiver : _transceivers) {
        result.append(transceiver->receiver());
    }
    return result;
}

QCoro::Task<QList<RtcStatsReport>> GstPeerConnection::stats()
{
    const auto self = shared_from_this();
    ensureOpen();
    GstElement *webrtc = _core->webrtc();
    const auto request = [webrtc](GstPromise *promise) { g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise); };
    const async::SharedFuture<PeerCore::Reply> pending = call(request);
    const PeerCore::Reply reply = checkedReply(
        co_await pending,
        MediaErrorKind::operation);
    StatsContext context;
    // All four descriptions are searched, because during a round the current and the pending ones
    // may name different repair streams.
    for (const auto *description : {&_currentLocal, &_pendingLocal, &_currentRemote, &_pendingRemote}) {
        if (*description) {
            context.repairStreams.unite(repairSsrcs((*description)->sdp));
        }
    }
    for (const auto &transceiver : _transceivers) {
        const auto &sender = transceiver->rtpSender();
        // The counters are atomics loaded here, as the frames are counted elsewhere while this
        // runs.
        context.streams.insert(sender->ssrc(), {transceiver->kind(), true, sender->counters()->frames.load(),
                                                sender->counters()->framesSent.load()});
        const auto &counters = transceiver->rtpReceiver()->slot()->counters;
        // Zero means that no stream has been seen on this receiver, so it gets no entry.
        if (const uint32_t ssrc = counters->ssrc.load()) {
            context.streams.insert(ssrc, {transceiver->kind(), false, counters->frames.load(), 0});
        }
        // The first transceiver that has a DTLS state supplies it for the whole connection.
        if (context.dtlsState.isEmpty()) {
            context.dtlsState = dtlsStateText(transceiver->handle());
        }
    }
    co_return statsReports(reply.get(), context);
}

async::Subscription GstPeerConnection::listenIceCandidate(std::function<void(const IceCandidate &)> listener)
{
    return _candidateListeners.add(std::move(listener));
}

async::Subscription GstPeerConnection::listenConnectionState(std::function<void(PeerConnectionState)> listener)
{
    return _connectionListeners.add(std::move(listener));
}

async::Subscription GstPeerConnection::listenIceConnectionState(std::function<void(IceConnectionState)> listener)
{
    return _iceListeners.add(std::move(listener));
}

async::Subscription GstPeerConnection::listenTrack(std::function<void(const RtpTrackEvent &)> listener)
{
    return _trackListeners.add(std::move(listener));
}

// The part of closing that happens at once, shared by close and the destructor; the stop job is
// queued separately. No state listener is called from here.
void GstPeerConnection::release()
{
    // Set first, so that whatever the steps below set off finds the connection closed and returns
    // early.
    _closed = true;
    _signalingState = SignalingState::closed;
    _connectionState = PeerConnectionState::closed;
    _iceConnectionState = IceConnectionState::closed;
    // Playback ends before the remote tracks it plays are stopped.
    _playing.clear();
    for (const auto &transceiver : _transceivers) {
        transceiver->rtpSender()->close();
        transceiver->rtpReceiver()->remoteTrack()->stop();
    }
    // Requests still waiting are given up; a coroutine resumed by this finds the connection closed
    // in checkedReply.
    _core->abandonRequests();
}

QCoro::Task<void> GstPeerConnection::close()
{
    const auto self = shared_from_this();
    // The first call releases and queues the stop, and later calls wait for that same stop. The
    // future is stored before any wait, so two overlapping calls cannot queue it twice.
    if (!_closing) {
        release();
        async::SharedPromise<void> stopped;
        _closing = stopped.future();
        _services.worker->run(_core->stopJob(), [stopped]() mutable { stopped.resolve(); });
    }
    // A local copy keeps the shared future in the coroutine itself for the length of the wait.
    const async::SharedFuture<void> closing = *_closing;
    co_await closing;
}

} // namespace webrtc::gst
