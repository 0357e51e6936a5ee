/*
 * Implements the sending, receiving and combined ends of one media line on top of webrtcbin. The
 * transceiver requests a sink pad, takes the webrtcbin transceiver behind it, and builds a sender
 * and a receiver around them. Before a negotiation, prepareNegotiation() hands direction, codecs
 * and stream id to webrtcbin; afterwards negotiated() gives the sender a codec, for which it
 * builds a SendBranch. A track and a branch may arrive in either order, and media is connected
 * once both are there.
 */
#include "platform/webrtc/gst/gst_rtp.h"

#include "base/log/safe_debug_log.h"
#include "platform/webrtc/gst/crypt_slot.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/gst/gst_track.h"
#include "platform/webrtc/gst/media_branches.h"
#include "platform/webrtc/gst/peer_core.h"
#include "platform/webrtc/media_error.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <QRandomGenerator>
#include <QUuid>

#include <cmath>

namespace webrtc::gst {

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

GstWebRTCRTPTransceiverDirection gstDirection(TransceiverDirection direction)
{
    switch (direction) {
    case TransceiverDirection::sendrecv:
        return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
    case TransceiverDirection::sendonly:
        return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
    case TransceiverDirection::recvonly:
        return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
    case TransceiverDirection::inactive:
        return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
    }
    // Each enumerator returns above; a value outside the enum is treated as carrying no media.
    return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
}

bool sends(TransceiverDirection direction)
{
    return direction == TransceiverDirection::sendrecv || direction == TransceiverDirection::sendonly;
}

uint32_t newSsrc()
{
    uint32_t ssrc = 0;
    // Draws again on zero, so a sender's SSRC is never zero.
    while (ssrc == 0) {
        ssrc = QRandomGenerator::global()->generate();
    }
    return ssrc;
}

} // namespace

// The crypt slot reads the member _core, as the parameter has already been moved from; _core must
// therefore be declared before _crypt. The pad gets a reference of its own, because the
// transceiver's constructor drops its one on return. The parameters start with one default
// encoding, which later calls to first() rely on.
GstRtpSender::GstRtpSender(MediaKind kind, uint32_t ssrc, std::shared_ptr<PeerCore> core, std::shared_ptr<GstWorker> worker,
                           GstPad *webrtcSink)
    : _id(newId()),
      _kind(kind),
      _ssrc(ssrc),
      _core(std::move(core)),
      _worker(std::move(worker)),
      _webrtcSink(ref(webrtcSink)),
      _crypt(std::make_shared<CryptSlot>(_core->requiresFrameCryptor())),
      _counters(std::make_shared<FrameCounters>()),
      _parameters{{RtpEncodingParameters{}}}
{
}

GstRtpSender::~GstRtpSender()
{
    disconnectTrack();
}

std::shared_ptr<MediaStreamTrack> GstRtpSender::track() const
{
    return _track;
}

// Both checks come before the old track is disconnected, so a refused track leaves the current one
// sending. Null passes the checks and leaves the sender without a track.
void GstRtpSender::setTrack(std::shared_ptr<MediaStreamTrack> track)
{
    std::shared_ptr<GstTrack> own;
    if (track) {
        if (track->kind() != _kind) {
            throw MediaError(MediaErrorKind::invalidModification, "The track is of the other kind.");
        }
        own = std::dynamic_pointer_cast<GstTrack>(track);
        if (!own) {
            throw MediaError(MediaErrorKind::invalidArgument, "The track is not of this media engine.");
        }
    }
    disconnectTrack();
    _track = std::move(own);
    connectTrack();
}

// Swaps the feed on the existing branch without a new negotiation. Being a coroutine, it delivers
// its errors when the task is awaited.
QCoro::Task<void> GstRtpSender::replaceTrack(std::shared_ptr<MediaStreamTrack> track)
{
    if (_closed) {
        throw MediaError(MediaErrorKind::invalidState, "The connection is closed.");
    }
    setTrack(std::move(track));
    co_return;
}

QCoro::Task<void> GstRtpSender::setParameters(RtpParameters parameters)
{
    if (_closed) {
        throw MediaError(MediaErrorKind::invalidState, "The connection is closed.");
    }
    // Holds the list at the single encoding the constructor made, so first() has an element to
    // return.
    if (parameters.encodings.size() != _parameters.encodings.size()) {
        throw MediaError(MediaErrorKind::invalidModification, "The number of encodings cannot change.");
    }
    for (const RtpEncodingParameters &encoding : parameters.encodings) {
        const bool badBitrate = encoding.maxBitrate && *encoding.maxBitrate <= 0;
        const bool badRate = encoding.maxFramerate && *encoding.maxFramerate < 1;
        // A scale of 2 passes, while 0.5 would enlarge the picture and is refused. NaN needs the
        // finite test, since NaN < 1 is false. Unset values pass, and nothing is stored until
        // every encoding has been checked.
        const bool badScale = encoding.scaleResolutionDownBy
                              && (!std::isfinite(*encoding.scaleResolutionDownBy) || *encoding.scaleResolutionDownBy < 1);
        if (badBitrate || badRate || badScale) {
            throw MediaError(MediaErrorKind::invalidArgument, "An encoding parameter is out of range.");
        }
    }
    _parameters = std::move(parameters);
    // Without a branch the values just wait in _parameters; negotiated() passes them to the next
    // one.
    if (_branch) {
        _branch->apply(_parameters.encodings.first());
    }
    co_return;
}

// No codec means that this side stops sending. An unchanged codec keeps the running branch, so a
// renegotiation does not interrupt media.
void GstRtpSender::negotiated(std::optional<NegotiatedCodec> codec)
{
    if (_closed) {
        return;
    }
    if (!codec) {
        dropBranch();
        return;
    }
    if (_branch && _branch->codec() == *codec) {
        return;
    }
    // The old branch goes first, because both are given the same webrtcbin sink pad and a pad can
    // have only one peer.
    dropBranch();
    try {
        _branch = std::make_unique<SendBranch>(_core->pipeline(), _webrtcSink.get(),
                                               SendBranch::Config{_kind, *codec, _ssrc, _parameters.encodings.first(), _worker},
                                               _crypt, _counters);
    } catch (const MediaError &error) {
        // The failure is logged and not passed on: the sender stays without a branch, codec() is
        // empty, and a later negotiated() tries again.
        safeDebugLog("media-sender-branch", error);
        return;
    }
    _core->receiverReports().listen(_ssrc, _branch->reportListener());
    connectTrack();
}

void GstRtpSender::prepareNegotiation()
{
    // webrtcbin gets only the first stream id; "-" is the SDP notation for a track in no stream.
    // The temporary UTF-8 bytes live until the call ends, which is long enough as GObject copies
    // the string.
    g_object_set(_webrtcSink.get(), "msid", streamIds.isEmpty() ? "-" : streamIds.first().toUtf8().constData(), nullptr);
}

std::optional<NegotiatedCodec> GstRtpSender::codec() const
{
    return _branch ? std::optional(_branch->codec()) : std::nullopt;
}

// Called by setTrack() and negotiated(); whichever supplies the missing half makes the connection.
void GstRtpSender::connectTrack()
{
    if (_branch && _track) {
        _branch->connect(_track->feed());
    }
}

void GstRtpSender::disconnectTrack()
{
    if (_branch) {
        _branch->disconnect();
    }
}

// The feed and the report listener are cut off before the branch is taken down. The work that
// detach() returns goes to the worker, and it has to be fetched before reset() destroys the
// branch.
void GstRtpSender::dropBranch()
{
    if (!_branch) {
        return;
    }
    disconnectTrack();
    _core->receiverReports().listen(_ssrc, nullptr);
    _worker->run(_branch->detach());
    _branch.reset();
}

void GstRtpSender::close()
{
    // The connection's pipeline stops as a whole; the branch goes with it.
    disconnectTrack();
    _core->receiverReports().listen(_ssrc, nullptr);
    _branch.reset();
    // From here on replaceTrack() and setParameters() throw and negotiated() returns early, so no
    // new branch is built.
    _closed = true;
}

// The track must not be null, as its feed is read at once. The slot's crypt is filled in
// afterwards by the transceiver.
GstRtpReceiver::GstRtpReceiver(MediaKind kind, std::shared_ptr<GstTrack> track)
    : _id(newId()), _kind(kind), _track(std::move(track)), _slot(std::make_shared<ReceiveSlot>())
{
    _slot->kind = kind;
    _slot->feed = _track->feed();
}

std::shared_ptr<MediaStreamTrack> GstRtpReceiver::track() const
{
    return _track;
}

GstRtpTransceiver::GstRtpTransceiver(MediaKind kind, TransceiverDirection direction, std::shared_ptr<PeerCore> core,
                                     std::shared_ptr<GstWorker> worker, std::shared_ptr<GstTrack> remoteTrack)
    : _kind(kind), _direction(direction)
{
    // Requesting a sink pad makes webrtcbin create a transceiver; "%u" lets it choose the number.
    const PadPtr pad(gst_element_request_pad_simple(core->webrtc(), "sink_%u"));
    if (!pad) {
        throw MediaError(MediaErrorKind::operation, "The connection could not add a transceiver.");
    }
    // g_object_get returns a new reference, which the destructor drops.
    g_object_get(pad.get(), "transceiver", &_handle, nullptr);
    if (!_handle) {
        throw MediaError(MediaErrorKind::operation, "The connection could not add a transceiver.");
    }
    if (kind == MediaKind::video) {
        // Lost packets are asked for again (and webrtcbin offers retransmission for them).
        g_object_set(_handle, "do-nack", TRUE, nullptr);
    }
    _sender = std::make_shared<GstRtpSender>(kind, newSsrc(), core, std::move(worker), pad.get());
    _receiver = std::make_shared<GstRtpReceiver>(kind, std::move(remoteTrack));
    _receiver->slot()->crypt = std::make_shared<CryptSlot>(core->requiresFrameCryptor());
    // The slot is handed over only once its kind, feed and crypt are set, so the core does not get
    // a half-filled one.
    core->setReceiveSlot(_handle, _receiver->slot());
    prepareNegotiation();
}

GstRtpTransceiver::~GstRtpTransceiver()
{
    if (_handle) {
        gst_object_unref(_handle);
    }
}

// Only remembers the direction; webrtcbin learns of it at the next prepareNegotiation().
void GstRtpTransceiver::setDirection(TransceiverDirection direction)
{
    _direction = direction;
}

void GstRtpTransceiver::setCodecPreferences(const QList<RtpCodecCapability> &codecs)
{
    for (const RtpCodecCapability &codec : codecs) {
        const std::optional<EngineCodec> own = engineCodec(codec);
        // Opus counts as the one audio codec: Opus on a video transceiver gives true != false and
        // is refused, as is any other codec on an audio one. The whole list is checked before it
        // is stored, and the unguarded engineCodec() dereferences elsewhere depend on that.
        if (!own || (own->id == CodecId::opus) != (_kind == MediaKind::audio)) {
            throw MediaError(MediaErrorKind::invalidModification, "A preferred codec is none the engine has.");
        }
    }
    _preferences = codecs;
    // A new preference reorders what the next offer or answer gives.
    if (!_sessionCodecs.isEmpty()) {
        // Narrows as well as reorders: session codecs A, B with the preferences B, A become B, A,
        // but with B alone A is dropped.
        QList<NegotiatedCodec> ordered;
        for (const RtpCodecCapability &preferred : _preferences) {
            for (const NegotiatedCodec &codec : _sessionCodecs) {
                if (engineCodec(preferred)->id == codec.id && !ordered.contains(codec)) {
                    ordered.append(codec);
                }
            }
        }
        // With no preferences, or none that match, the session list stays as it was.
        if (!ordered.isEmpty()) {
            _sessionCodecs = ordered;
        }
    }
}

// Codecs already settled for the session win, then the preferences in their order, then all engine
// codecs of this kind.
QList<NegotiatedCodec> GstRtpTransceiver::codecsToOffer() const
{
    if (!_sessionCodecs.isEmpty()) {
        return _sessionCodecs;
    }
    QList<NegotiatedCodec> codecs;
    if (_preferences.isEmpty()) {
        for (const EngineCodec &codec : engineCodecs(_kind)) {
            codecs.append(offeredCodec(codec));
        }
        return codecs;
    }
    for (const RtpCodecCapability &preferred : _preferences) {
        if (const std::optional<EngineCodec> own = engineCodec(preferred)) {
            codecs.append(offeredCodec(*own));
        }
    }
    return codecs;
}

// Keeps the offer's order, skips codecs the engine lacks and takes the first entry per codec id:
// A1, B, A2 with A1 and A2 sharing an id gives A1, B. Preferences then filter and reorder that, so
// the result is empty if they share nothing with the offer.
QList<NegotiatedCodec> GstRtpTransceiver::codecsForOffer(const QList<SdpCodec> &offered) const
{
    QList<NegotiatedCodec> accepted;
    for (const SdpCodec &codec : offered) {
        const std::optional<NegotiatedCodec> own = negotiatedCodec(_kind, codec);
        const bool seen = own && std::any_of(accepted.begin(), accepted.end(), [&](const auto &c) { return c.id == own->id; });
        if (own && !seen) {
            accepted.append(*own);
        }
    }
    if (_preferences.isEmpty()) {
        return accepted;
    }
    QList<NegotiatedCodec> ordered;
    for (const RtpCodecCapability &preferred : _preferences) {
        const CodecId id = engineCodec(preferred)->id;
        for (const NegotiatedCodec &codec : accepted) {
            // The contains() test matters when two preferences map to the same engine codec.
            if (codec.id == id && !ordered.contains(codec)) {
                ordered.append(codec);
            }
        }
    }
    return ordered;
}

// Must run after the sender exists, since the caps carry its SSRC. The caps reference held here is
// dropped on return; the property keeps its own.
void GstRtpTransceiver::prepareNegotiation()
{
    const CapsPtr caps(codecPreferenceCaps(_kind, codecsToOffer(), _sender->ssrc()));
    g_object_set(_handle, "direction", gstDirection(_direction), "codec-preferences", caps.get(), nullptr);
    _sender->prepareNegotiation();
}

// Updates the codecs alone, leaving direction and stream id as webrtcbin has them.
void GstRtpTransceiver::applySessionCodecs()
{
    const CapsPtr caps(codecPreferenceCaps(_kind, codecsToOffer(), _sender->ssrc()));
    g_object_set(_handle, "codec-preferences", caps.get(), nullptr);
}

void GstRtpTransceiver::setNegotiated(const QString &mid, TransceiverDirection current)
{
    _mid = mid;
    _pendingMid.reset();
    _currentDirection = current;
    // Stays true once set: sendrecv followed by recvonly still counts as having sent.
    _hasSent = _hasSent || sends(current);
}

} // namespace webrtc::gst
