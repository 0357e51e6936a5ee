/*
 * Runs one peer connection of a screen share: it sends or receives tracks, attaches encryption to
 * each, negotiates through the caller's signal function and reports states and diagnostics. open
 * builds the connection and encryption; openWith hooks up callbacks and adds the capture tracks
 * before the peer is handed out. Descriptions pass one at a time through the signal chain; ICE
 * waits in that chain until an offer is answered, then takes a chain of its own. _closed,
 * _answered and _offerGeneration steer these paths and are read again after waits, because a close
 * or a new offer can come in between.
 */
#include "features/screen_sharing/runtime/screen_media_peer.h"

#include "base/async/first_failure.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "core/screen_share_capture/capture_models.h"
#include "core/screen_share_capture/frame_encryption.h"
#include "core/screen_share_capture/runtime_native.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/domain/screen_peer_input_exception.h"
#include "features/screen_sharing/runtime/screen_audio_codec.h"
#include "features/screen_sharing/runtime/screen_media_rtp_stack.h"
#include "features/screen_sharing/runtime/screen_peer_streams.h"
#include "features/screen_sharing/runtime/screen_sdp_text.h"
#include "features/screen_sharing/runtime/screen_source_bitrate.h"
#include "features/screen_sharing/runtime/screen_video_codec.h"
#include "platform/webrtc/frame_cryptor.h"
#include "platform/webrtc/media_engine.h"
#include "platform/webrtc/media_error.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/text/utf16.h"

#include <algorithm>

namespace {

using webrtc::FrameCryptorState;
using webrtc::IceConnectionState;
using webrtc::MediaKind;
using webrtc::PeerConnectionState;
using webrtc::SessionDescription;

// Bounds two separate counts: candidates held until a remote description is applied (_pendingIce)
// and candidates in flight on the owned ICE chain (_ownedIceInFlight).
constexpr int kMaxHeldIce = 64;
constexpr async::Millis kLevelProbeLimit{2000};

const QString kOffer = QStringLiteral("offer");
const QString kAnswer = QStringLiteral("answer");
const QString kIce = QStringLiteral("ice");

Json sdpPayload(const QString &sdp)
{
    Json payload = Json::object();
    payload["sdp"] = utf16::toUtf8(sdp);
    return payload;
}

// What the engine refused of remote input is the physical peer's refusal; everything else (the
// rules' format errors) passes as it is.
[[noreturn]] void rethrowRemoteInput(const std::exception_ptr &error)
{
    // Only MediaError is translated. Any other exception type leaves this try block unchanged, so
    // a FormatError still reaches the caller as a FormatError.
    try {
        std::rethrow_exception(error);
    } catch (const webrtc::MediaError &refused) {
        throw ScreenPeerInputException(true, refused.what());
    }
}

// Starts every task at once and waits for them all; the first failure is raised after the last.
QCoro::Task<void> awaitAll(QList<async::SharedFuture<void>> started)
{
    // First means first in list order, not in time. With three futures of which the second and
    // third fail, the loop still waits for the third, then raises the second's error and drops the
    // other.
    std::exception_ptr first;
    for (const auto &future : started) {
        const auto outcome = co_await async::attempt(future);
        if (!first && outcome.failed()) {
            first = outcome.error();
        }
    }
    if (first) {
        rethrowRemoteInput(first);
    }
}

} // namespace

// The constructor's arguments in one bundle. open fills it by position, so a new or moved field
// must be matched in that initialiser.
struct ScreenMediaPeer::Parts {
    std::shared_ptr<webrtc::PeerConnection> connection;
    ScreenVideoCodec codec = ScreenVideoCodec::vp8;
    std::shared_ptr<ScreenFrameEncryption> encryption;
    SendSignal sendSignal;
    Options options;
    CleanupFailure cleanupFailure;
    Platform platform;
};

QCoro::Task<std::shared_ptr<ScreenMediaPeer>> ScreenMediaPeer::open(Platform platform, QList<ScreenIceServer> iceServers,
                                                                     std::span<const std::uint8_t> mediaKey,
                                                                     CleanupFailure cleanupFailure, QString sourceDeviceId,
                                                                     QString shareId, SendSignal sendSignal,
                                                                     ScreenVideoCodec videoCodec, Options options)
{
    webrtc::PeerConnectionConfiguration configuration;
    for (const ScreenIceServer &server : iceServers) {
        // Only the URLs are taken from the server entry; the other two fields of the engine's
        // entry stay empty.
        configuration.iceServers.append({server.urls, {}, {}});
    }
    configuration.iceTransportPolicy = webrtc::IceTransportPolicy::all;
    configuration.bundlePolicy = webrtc::BundlePolicy::maxBundle;
    // Lets the frame cryptors work on encoded frames, between codec and transport.
    configuration.encodedInsertableStreams = true;
    std::shared_ptr<webrtc::PeerConnection> connection = platform.engine->createPeerConnection(configuration);

    // Before the first wait: the caller's key is read here and nowhere later.
    const auto encryption = async::attemptNow([&] {
        return ScreenFrameEncryption::open(platform.engine, mediaKey, screenFrameSalt(shareId, sourceDeviceId), sourceDeviceId);
    });
    // The failure is kept as a value because C++ does not allow co_await in a catch handler, and
    // the connection just created has to be closed before the error goes on.
    if (encryption.failed()) {
        auto closing = connection->close();
        const auto closed = co_await async::attempt(std::move(closing));
        // The caller gets the encryption error, so a failed close is told through cleanupFailure
        // alone; an exception from that callback is swallowed to keep it from replacing the first
        // error.
        if (closed.failed() && cleanupFailure) {
            (void)async::attemptNow([&] { cleanupFailure(QString::fromLatin1(kScreenSharePeerCleanupFailed)); });
        }
        encryption.rethrowIfFailed();
    }
    // The peer must be owned by a shared_ptr before openWith runs: the callbacks attached there
    // use weak_from_this, which is empty during construction.
    auto peer = std::make_shared<ScreenMediaPeer>(Parts{connection, videoCodec, encryption.value(), std::move(sendSignal),
                                                        std::move(options), std::move(cleanupFailure), std::move(platform)});
    co_return co_await openWith(std::move(peer));
}

// Members are initialised in the order the class declares them, not in the order of this list.
// _sends reads parts.options and so must come before _options, which moves it away; _codecControl
// reads _engine and _connection and must come after both.
ScreenMediaPeer::ScreenMediaPeer(Parts parts)
    : _connection(std::move(parts.connection)),
      _codec(parts.codec),
      _sends(static_cast<bool>(parts.options.capture)),
      _encryption(std::move(parts.encryption)),
      _sendSignal(std::move(parts.sendSignal)),
      _options(std::move(parts.options)),
      _cleanupFailure(std::move(parts.cleanupFailure)),
      _scheduler(std::move(parts.platform.scheduler)),
      _engine(std::move(parts.platform.engine)),
      _codecControl(screenPeerCodecControl(_engine, _connection)),
      _streams(std::make_shared<ScreenPeerStreams>())
{
}

ScreenMediaPeer::~ScreenMediaPeer() = default;

QCoro::Task<std::shared_ptr<ScreenMediaPeer>> ScreenMediaPeer::openWith(std::shared_ptr<ScreenMediaPeer> peer)
{
    // The observer belongs to the peer, so its callback holds the peer weakly; a strong pointer
    // would keep both alive for good. It reports the failed state but does not close the peer:
    // that is left to the owner.
    peer->_dtls = std::make_unique<ScreenDtlsObserver>([weak = std::weak_ptr<ScreenMediaPeer>(peer)] {
        const auto self = weak.lock();
        if (self && !self->_closed) {
            self->notifyState(PeerConnectionState::failed);
        }
    });
    peer->attachStackCallbacks();
    auto sending = peer->sendCapture();
    // A peer that could not add its capture tracks is never handed out. It is closed first, a
    // failed close goes to the cleanup callback, and the caller gets the original error.
    const auto sent = co_await async::attempt(std::move(sending));
    if (sent.failed()) {
        auto closing = peer->close();
        const auto closed = co_await async::attempt(std::move(closing));
        if (closed.failed()) {
            peer->reportCleanupFailure();
        }
        sent.rethrowIfFailed();
    }
    co_return peer;
}

void ScreenMediaPeer::attachStackCallbacks()
{
    // The peer holds the connection and these registrations, so the callbacks keep only a weak
    // pointer. The locked self also keeps the peer alive while a handler runs, even if the owner
    // lets go of it meanwhile. close clears the list, which ends these events.
    const std::weak_ptr<ScreenMediaPeer> weak = weak_from_this();
    _stackCallbacks.push_back(_connection->listenIceCandidate([weak](const webrtc::IceCandidate &candidate) {
        if (const auto self = weak.lock()) {
            self->onLocalCandidate(candidate);
        }
    }));
    _stackCallbacks.push_back(_connection->listenIceConnectionState([weak](IceConnectionState state) {
        if (const auto self = weak.lock()) {
            self->onIceConnectionState(state);
        }
    }));
    _stackCallbacks.push_back(_connection->listenConnectionState([weak](PeerConnectionState state) {
        if (const auto self = weak.lock()) {
            self->onConnectionState(state);
        }
    }));
    _stackCallbacks.push_back(_connection->listenTrack([weak](const webrtc::RtpTrackEvent &event) {
        if (const auto self = weak.lock()) {
            self->onTrack(event);
        }
    }));
}

QCoro::Task<void> ScreenMediaPeer::sendCapture()
{
    // Keeps the peer alive while the coroutine is suspended, since the frame itself holds only a
    // raw this pointer. The other coroutines that use members after a wait do the same.
    const auto self = shared_from_this();
    const std::shared_ptr<ScreenCaptureSessionPort> capture = _options.capture;
    if (!capture) {
        co_return;
    }
    // Either track may be null, for example a capture without system audio; it is skipped and the
    // other one is still sent.
    for (const auto &track : {capture->videoTrack(), capture->systemAudioTrack()}) {
        if (!track) {
            continue;
        }
        const auto sender = _connection->addTrack(track, {capture->stream()});
        // The cryptor is attached as soon as the sender exists. This runs before open returns the
        // peer, so before offer can negotiate the track.
        const auto encrypted = _encryption->attachSender(sender);
        watchCryptor(encrypted, false);
        if (track->kind() == MediaKind::video) {
            // Kept so that updateVideoCodec can tell the cryptor which codec was negotiated. Audio
            // tracks need no such update.
            _encryptedVideoTracks.append(encrypted);
        }
    }
    // The video sender starts with the whole budget.
    auto limiting = applyScreenSourceBitrate(screenRtpSenders(*_connection), std::nullopt, true);
    co_await std::move(limiting);
}

void ScreenMediaPeer::watchCryptor(const std::shared_ptr<EncryptedScreenTrack> &track, bool receivingVideo)
{
    // receivingVideo is fixed when the watch is made, because the state event does not say which
    // track or direction it comes from.
    _cryptorWatches.push_back(track->listenStates([weak = weak_from_this(), receivingVideo](FrameCryptorState state) {
        if (const auto self = weak.lock()) {
            self->onCryptorState(state, receivingVideo);
        }
    }));
}

void ScreenMediaPeer::onCryptorState(FrameCryptorState state, bool receivingVideo)
{
    if (_closed) {
        return;
    }
    observe(ScreenDiagnosticStage::snapshot, {{QStringLiteral("authenticated"), false},
                                              {QStringLiteral("keyGeneration"), ScreenDiagnosticValue()}});
    // A frame that cannot be decrypted is not fatal: the owner is told for received video only,
    // and the peer stays open. Failures to encrypt and internal errors, below, close it.
    const bool rejected = state == FrameCryptorState::decryptionFailed || state == FrameCryptorState::missingKey;
    if (receivingVideo && rejected && _options.onFrameRejected) {
        _options.onFrameRejected();
    }
    if (state == FrameCryptorState::encryptionFailed || state == FrameCryptorState::internalError) {
        // The peer is passed as a parameter, not captured: parameters live in the coroutine frame,
        // while captures would die with this temporary lambda at the first wait.
        async::spawn([](std::shared_ptr<ScreenMediaPeer> self) -> QCoro::Task<void> {
            auto closing = self->close();
            const auto closed = co_await async::attempt(std::move(closing));
            if (closed.failed()) {
                safeDebugLog("screen-media-peer-close", closed.error());
            }
            // notifyState does not test _closed, so the owner still hears of the failure after the
            // close. The diagnostic inside it is dropped, because observe does test it.
            self->notifyState(PeerConnectionState::failed);
        }(shared_from_this()));
    }
}

void ScreenMediaPeer::onLocalCandidate(const webrtc::IceCandidate &candidate)
{
    // An empty candidate string marks the end of gathering and is not sent.
    if (_closed || candidate.candidate.isEmpty()) {
        return;
    }
    _localCandidates.count(screenCandidateKind(candidate.candidate));
    // Each candidate alone, never batched; a failed send is not retried.
    async::spawn([](SendSignal send, Json payload) -> QCoro::Task<void> {
        auto sending = async::invokeTask(send, kIce, std::move(payload));
        (void)co_await async::attempt(std::move(sending));
    }(_sendSignal, screenLocalIcePayload(candidate)));
}

void ScreenMediaPeer::onConnectionState(ConnectionState state)
{
    if (_closed) {
        return;
    }
    // The DTLS observer is notified before the owner hears of the new state.
    if (state == PeerConnectionState::connected) {
        _dtls->notify();
    }
    notifyState(state);
}

void ScreenMediaPeer::notifyState(ConnectionState state)
{
    // The order is diagnostic, onState, onOwnedState. The last one gets a reference to this peer,
    // so callers must hold a shared pointer during the call, as the stack callbacks do through
    // their locked self.
    observe(ScreenDiagnosticStage::dtls,
            {{QStringLiteral("connectionState"), ScreenDiagnosticEnum{webrtc::peerConnectionStateText(state)}}});
    if (_options.onState) {
        _options.onState(state);
    }
    if (_options.onOwnedState) {
        _options.onOwnedState(*this, state);
    }
}

void ScreenMediaPeer::onIceConnectionState(IceConnectionState state)
{
    observe(ScreenDiagnosticStage::ice, {{QStringLiteral("iceState"), ScreenDiagnosticEnum{webrtc::iceConnectionStateText(state)}}});
    // Both states count as connected, so a run from connected to completed calls
    // onOwnedIceConnected twice. The owner's callback has to bear repeated calls.
    const bool connected = state == IceConnectionState::connected || state == IceConnectionState::completed;
    if (!_closed && connected && _options.onOwnedIceConnected) {
        _options.onOwnedIceConnected(*this);
    }
}

void ScreenMediaPeer::observe(ScreenDiagnosticStage stage, ScreenDiagnosticDetails details)
{
    if (_closed || !_options.onDiagnostic) {
        return;
    }
    // An exception from the diagnostic callback is dropped here, so that reporting cannot break
    // negotiation or media handling.
    const auto reported = async::attemptNow([&] { _options.onDiagnostic(ScreenDiagnosticEvent(stage, std::move(details))); });
    (void)reported;
}

void ScreenMediaPeer::onTrack(const webrtc::RtpTrackEvent &event)
{
    if (_closed) {
        return;
    }
    _dtls->notify();
    // Before the answer is set a remote track stays disabled; answerOffer enables the stream's
    // tracks later. A track that arrives after that, in a renegotiation, is left as it is.
    if (!_answered && event.track) {
        event.track->setEnabled(false);
    }
    // The event is copied to the heap because the engine's reference is good only during the
    // callback, while acceptTrack goes on after it.
    async::spawn(acceptTrack(std::make_shared<webrtc::RtpTrackEvent>(event)));
}

QCoro::Task<void> ScreenMediaPeer::acceptTrack(std::shared_ptr<webrtc::RtpTrackEvent> event)
{
    const auto self = shared_from_this();
    const std::shared_ptr<webrtc::MediaStreamTrack> track = event->track;
    // The same track can be announced again by a later offer. The id set gives each video track
    // one end listener, whose result ownsLiveVideoStream reads.
    if (track && track->kind() == MediaKind::video && !_seenVideoTracks.contains(track->id())) {
        const QString id = track->id();
        _seenVideoTracks.insert(id);
        _trackEndWatches.push_back(track->listenEnded([weak = weak_from_this(), id] {
            if (const auto peer = weak.lock()) {
                peer->_endedVideoTracks.insert(id);
            }
        }));
    }
    const auto accepting = _streams->accept(*event);
    const auto accepted = co_await async::attempt(accepting);
    // This coroutine is spawned with nobody waiting for it, so a failure ends as a diagnostic and
    // not as an exception.
    if (accepted.failed()) {
        observe(ScreenDiagnosticStage::negotiation,
                {{QStringLiteral("errorClass"), screenDiagnosticValue(screenDiagnosticErrorOf(accepted.error()))}});
        co_return;
    }
    const std::shared_ptr<webrtc::MediaStream> stream = accepted.value();
    // Covers streams that become ready after the answer. If acceptance finishes earlier, _answered
    // is still false here and answerOffer enables the tracks and publishes the stream itself.
    // Either path may run for one stream, so onStream can be called more than once.
    if (stream && !_closed && _answered) {
        if (track) {
            track->setEnabled(true);
        }
        if (_options.onStream) {
            _options.onStream(stream);
        }
    }
}

QCoro::Task<void> ScreenMediaPeer::offer()
{
    const auto self = shared_from_this();
    if (_closed) {
        co_return;
    }
    observe(ScreenDiagnosticStage::negotiation);
    // Codec preferences go on the transceivers before createOffer, since the offer's codec lists
    // are made from them.
    auto video = preferScreenVideoCodecs(_codecControl, _codec);
    co_await std::move(video);
    auto audio = preferScreenAudioCodec(_codecControl);
    co_await std::move(audio);
    webrtc::OfferOptions options;
    // A peer with a capture only sends, so its offer does not ask for audio or video in return.
    if (_sends) {
        options.offerToReceiveAudio = false;
        options.offerToReceiveVideo = false;
    }
    auto creating = _connection->createOffer(options);
    const auto created = co_await async::attempt(std::move(creating));
    // Closed is tested before the outcome is used: a createOffer that fails because the peer was
    // closed ends quietly.
    if (_closed) {
        co_return;
    }
    auto setting = setLocalDescription(created.value());
    const SessionDescription local = co_await std::move(setting);
    if (_closed) {
        co_return;
    }
    // The text sent is the one setLocalDescription returns, with the stereo and video rewrites in
    // it, not the one createOffer made.
    auto sending = async::invokeTask(_sendSignal, kOffer, sdpPayload(local.sdp));
    co_await std::move(sending);
}

// Rewrites a created description by the audio and video rules, sets it, and returns the text to
// send to the other side. When there is audio or the codec is H264 that text is read back from the
// engine; otherwise it is the rewritten one.
QCoro::Task<SessionDescription> ScreenMediaPeer::setLocalDescription(SessionDescription description)
{
    const auto self = shared_from_this();
    if (_codec == ScreenVideoCodec::h264) {
        // The probe is started once and its future kept, so a renegotiation waits on the same
        // result. The 2000 ms limit applies to each wait, not to the probe as a whole.
        if (!_level42) {
            _level42 = async::SharedFuture<bool>::fromTask(screenH264Level42Supported(_codecControl, _sends));
        }
        const auto probe = async::withTimeout(*_scheduler, *_level42, kLevelProbeLimit);
        const bool supported = co_await probe;
        if (!supported) {
            throw FormatError("Screen H264 Level42 is unavailable.");
        }
    }
    // What is returned here is not sent: offer and answerOffer both test _closed right after this
    // call.
    if (_closed) {
        co_return description;
    }
    const SessionDescription rewritten{description.type,
                                       configureScreenLocalVideo(configureScreenAudioStereo(description.sdp), _codec)};
    // Run before the engine sees the text, so a description without proper stereo Opus is refused
    // while the connection is still unchanged.
    const bool hasAudio = validateScreenAudioStereo(rewritten.sdp);
    auto setting = _connection->setLocalDescription(rewritten);
    const auto set = co_await async::attempt(std::move(setting));
    if (_closed) {
        co_return rewritten;
    }
    set.rethrowIfFailed();
    _dtls->notify();
    // VP8 without audio, for example, has nothing to check again. VP8 with audio gets the audio
    // check below, and H264 gets both checks even without audio.
    if (!hasAudio && _codec != ScreenVideoCodec::h264) {
        co_return rewritten;
    }
    // What the engine took must still carry stereo Opus and the share's codec.
    const auto readBack = async::attemptNow([&] {
        const std::optional<SessionDescription> local = _connection->localDescription();
        if (!local || local->sdp.isEmpty()) {
            throw FormatError("Missing accepted screen audio SDP.");
        }
        (void)validateScreenAudioStereo(local->sdp);
        if (_codec == ScreenVideoCodec::h264) {
            (void)screenVideoCodecFromAnswer(local->sdp, ScreenVideoCodec::h264);
        }
        return *local;
    });
    // The engine already holds a description that broke the rules, so the peer is closed before
    // the error goes on. Waiting for the close is possible inside a signal step because
    // finishClose does not wait for the signal chain.
    if (readBack.failed()) {
        auto closing = close();
        const auto closed = co_await async::attempt(std::move(closing));
        if (closed.failed()) {
            reportCleanupFailure();
        }
    }
    co_return readBack.value();
}

QCoro::Task<void> ScreenMediaPeer::signal(QString kind, Json payload)
{
    const auto self = shared_from_this();
    // Done on arrival, not when the offer's turn comes: ICE that follows this offer must queue
    // behind it and not take the direct path of the previous negotiation.
    if (kind == kOffer) {
        invalidateInboundIceForOffer();
    }
    // Read after the increase above. If the count was 3, this offer carries 4; should another
    // offer arrive while it is being answered, the count is 5 and the older step no longer opens
    // the direct ICE path.
    const std::int64_t generation = _offerGeneration;
    if (kind == kIce) {
        if (const auto owner = inboundIceOwner()) {
            auto applying = applyInboundIce(std::move(payload), *owner);
            co_await std::move(applying);
            co_return;
        }
    }
    // The chain runs one step at a time, so ICE queued here is applied after the description it
    // followed.
    const auto step = _signalChain.enqueue<void>([weak = weak_from_this(), kind, payload, generation]() -> QCoro::Task<void> {
        if (const auto peer = weak.lock()) {
            return peer->applySignal(kind, payload, generation);
        }
        return []() -> QCoro::Task<void> { co_return; }();
    });
    co_await step;
}

QCoro::Task<void> ScreenMediaPeer::applySignal(QString kind, Json payload, std::int64_t generation)
{
    const auto self = shared_from_this();
    if (_closed) {
        co_return;
    }
    if (kind == kIce) {
        auto applying = applyQueuedIce(std::move(payload));
        co_await std::move(applying);
        co_return;
    }
    if (kind != kOffer && kind != kAnswer) {
        throw FormatError("Invalid screen SDP kind.");
    }
    const bool isOffer = kind == kOffer;
    const QString sdp = screenSdpField(payload);
    if (_codec == ScreenVideoCodec::h264) {
        (void)screenVideoCodecFromAnswer(sdp, ScreenVideoCodec::h264);
    }
    // An answer settles the codec at once, so the cryptors are updated before it is applied. For
    // an offer the codec is known only from our own answer, and answerOffer updates them then.
    if (!isOffer) {
        (void)validateScreenAudioStereo(sdp);
        updateVideoCodec(sdp);
    }
    auto setting = _connection->setRemoteDescription({isOffer ? webrtc::SdpType::offer : webrtc::SdpType::answer, sdp});
    const auto set = co_await async::attempt(std::move(setting));
    // An error caused by closing during the wait is not reported. On an open peer an engine
    // refusal is turned into a remote input error.
    if (_closed) {
        co_return;
    }
    if (set.failed()) {
        rethrowRemoteInput(set.error());
    }
    _dtls->notify();
    if (isOffer) {
        auto answering = answerOffer(sdp, generation);
        const bool answered = co_await std::move(answering);
        if (!answered) {
            co_return;
        }
    }
    // Set before the drain and not cleared by a later offer: candidates queued from now on are
    // added directly, without being held.
    _remoteDescriptionApplied = true;
    auto draining = drainPendingIce();
    co_await std::move(draining);
    // The direct path opens only after the held candidates have gone in. For an offer it also
    // needs the generation to be current, or ICE meant for a newer offer could overtake that
    // offer.
    if (_answered && (!isOffer || generation == _offerGeneration)) {
        _iceOwnerOpen = true;
    }
}

QCoro::Task<bool> ScreenMediaPeer::answerOffer(QString offer, std::int64_t generation)
{
    const auto self = shared_from_this();
    // Cryptors are attached to the receivers before the answer is created, so decryption is in
    // place before the other side can act on the answer.
    attachReceivers();
    if (_closed) {
        co_return false;
    }
    auto video = preferScreenVideoCodecs(_codecControl, _codec, offer);
    co_await std::move(video);
    auto audio = preferScreenAudioCodec(_codecControl, offer);
    co_await std::move(audio);
    auto creating = _connection->createAnswer();
    const auto created = co_await async::attempt(std::move(creating));
    if (_closed) {
        co_return false;
    }
    auto setting = setLocalDescription(created.value());
    const SessionDescription local = co_await std::move(setting);
    if (_closed) {
        co_return false;
    }
    updateVideoCodec(local.sdp);
    // From here on onTrack leaves new tracks enabled and acceptTrack publishes streams itself.
    _answered = true;
    // Opened before the answer is sent, because the other side's ICE may arrive while the send is
    // still waiting. With candidates held back it stays shut, and applySignal opens it after
    // draining them.
    if (generation == _offerGeneration && _pendingIce.isEmpty()) {
        _iceOwnerOpen = true;
    }
    const std::shared_ptr<webrtc::MediaStream> stream = _streams->stream();
    if (stream) {
        for (const auto &track : stream->tracks()) {
            track->setEnabled(true);
        }
    }
    auto sending = async::invokeTask(_sendSignal, kAnswer, sdpPayload(local.sdp));
    co_await std::move(sending);
    // The stream is published only after the answer has been sent, and not if the peer was closed
    // during the send.
    if (stream && !_closed && _options.onStream) {
        _options.onStream(stream);
    }
    co_return true;
}

void ScreenMediaPeer::attachReceivers()
{
    // A renegotiating offer keeps the cryptor a receiver already has.
    for (const auto &receiver : _connection->receivers()) {
        if (_encryptedReceivers.contains(receiver->id())) {
            continue;
        }
        const auto encrypted = _encryption->attachReceiver(receiver);
        _encryptedReceivers.insert(receiver->id());
        // A receiver without a track counts as not video: its rejected frames are not reported and
        // it gets no codec updates.
        const bool video = receiver->track() && receiver->track()->kind() == MediaKind::video;
        watchCryptor(encrypted, video);
        if (video) {
            _encryptedVideoTracks.append(encrypted);
        }
        // Stops between receivers once the peer is closed, so that no further cryptors are
        // attached to it.
        if (_closed) {
            return;
        }
    }
}

void ScreenMediaPeer::updateVideoCodec(const QString &sdp)
{
    // The list holds sent and received video tracks alike, so one description updates both
    // directions.
    const QString name = screenVideoCodecName(screenVideoCodecFromAnswer(sdp, _codec));
    for (const auto &track : _encryptedVideoTracks) {
        track->updateCodec(name);
    }
}

QCoro::Task<void> ScreenMediaPeer::applyQueuedIce(Json payload)
{
    const auto self = shared_from_this();
    if (_closed) {
        co_return;
    }
    // Every entry is read before anything counts: one bad entry refuses the whole message.
    QList<webrtc::IceCandidate> candidates;
    for (const Json &entry : screenIceEntries(payload)) {
        candidates.append(screenIceCandidate(entry));
    }
    for (const auto &candidate : candidates) {
        _remoteCandidates.count(screenCandidateKind(candidate.candidate));
    }
    if (_remoteDescriptionApplied) {
        auto adding = addRemoteCandidates(std::move(candidates));
        co_await std::move(adding);
        co_return;
    }
    // The message is held whole or refused whole: with 60 held, 4 more make 64 and fit, while 5
    // more make 65 and none of them is kept.
    if (_pendingIce.size() + candidates.size() > kMaxHeldIce) {
        throw FormatError("Screen ICE queue full.");
    }
    _pendingIce.append(candidates);
}

QCoro::Task<void> ScreenMediaPeer::addRemoteCandidates(QList<webrtc::IceCandidate> candidates)
{
    const auto self = shared_from_this();
    QList<async::SharedFuture<void>> started;
    for (const auto &candidate : candidates) {
        if (_closed) {
            break;
        }
        // The additions are started without waiting for one another. If the peer closes midway no
        // more are started, but those already begun are still awaited.
        started.append(async::SharedFuture<void>::fromTask(_connection->addIceCandidate(candidate)));
    }
    auto waiting = awaitAll(std::move(started));
    co_await std::move(waiting);
}

QCoro::Task<void> ScreenMediaPeer::drainPendingIce()
{
    const auto self = shared_from_this();
    // The member is emptied before the first wait, so no candidate can be drained twice. If one
    // batch fails, the error ends the drain and the later batches are not added.
    const QList<webrtc::IceCandidate> pending = std::exchange(_pendingIce, {});
    for (qsizetype start = 0; start < pending.size(); start += kScreenIceEntriesPerMessage) {
        if (_closed) {
            co_return;
        }
        auto adding = addRemoteCandidates(pending.mid(start, kScreenIceEntriesPerMessage));
        co_await std::move(adding);
    }
}

// The token names this peer and the current offer generation. It no longer matches after a close
// or a new offer, which is how runOwnedIce notices that its candidates are stale.
std::optional<ScreenMediaPeer::InboundIceOwner> ScreenMediaPeer::inboundIceOwner() const
{
    if (_closed || !_iceOwnerOpen) {
        return std::nullopt;
    }
    return InboundIceOwner{this, _offerGeneration};
}

void ScreenMediaPeer::invalidateInboundIceForOffer()
{
    // Both lines are needed: the new generation stops candidates already on the owned chain, and
    // the closed flag sends new ones to the signal chain.
    ++_offerGeneration;
    _iceOwnerOpen = false;
}

QCoro::Task<void> ScreenMediaPeer::applyInboundIce(Json payload, InboundIceOwner owner, std::function<bool()> isCurrent)
{
    const auto self = shared_from_this();
    const QList<Json> entries = screenIceEntries(payload);
    const int count = static_cast<int>(entries.size());
    // Places are taken before queueing, so waiting messages count as well. With 50 in flight, a
    // message of 20 would make 70 and is refused before any of it is queued.
    if (_ownedIceInFlight + count > kMaxHeldIce) {
        throw FormatError("Screen ICE queue full.");
    }
    _ownedIceInFlight += count;
    const auto step = _ownedIceChain.enqueue<void>([weak = weak_from_this(), entries, owner, isCurrent]() -> QCoro::Task<void> {
        if (const auto peer = weak.lock()) {
            return peer->runOwnedIce(entries, owner, isCurrent);
        }
        return []() -> QCoro::Task<void> { co_return; }();
    });
    // The places are given back when the step settles, not when the caller resumes. The peer is
    // held weakly, as there is nothing to count once it is gone.
    step.onSettled([weak = weak_from_this(), count] {
        if (const auto peer = weak.lock()) {
            peer->_ownedIceInFlight -= count;
        }
    });
    co_await step;
}

QCoro::Task<void> ScreenMediaPeer::runOwnedIce(QList<Json> entries, InboundIceOwner owner, std::function<bool()> isCurrent)
{
    const auto self = shared_from_this();
    QList<async::SharedFuture<void>> started;
    std::exception_ptr unreadable;
    for (const Json &entry : entries) {
        // Tested before each entry, because a new offer or a close can come while the step waits
        // its turn. The remaining entries are then dropped without an error.
        if (inboundIceOwner() != owner || (isCurrent && !isCurrent())) {
            break;
        }
        const auto read = async::attemptNow([&] { return screenIceCandidate(entry); });
        // Unlike applyQueuedIce, the entries before a bad one still count. For good, bad, good the
        // first is added, the third is not tried, and the second's error is raised once the first
        // has settled; it takes precedence over an engine refusal.
        if (read.failed()) {
            unreadable = read.error();
            break;
        }
        _remoteCandidates.count(screenCandidateKind(read.value().candidate));
        started.append(async::SharedFuture<void>::fromTask(_connection->addIceCandidate(read.value())));
    }
    auto waiting = awaitAll(std::move(started));
    const auto waited = co_await async::attempt(std::move(waiting));
    if (unreadable) {
        std::rethrow_exception(unreadable);
    }
    waited.rethrowIfFailed();
}

QCoro::Task<void> ScreenMediaPeer::replaceKey(std::span<const std::uint8_t> key)
{
    // There is no wait in this method, so the caller's key span is not needed after it completes.
    _encryption->replaceKey(key);
    co_return;
}

QCoro::Task<void> ScreenMediaPeer::setSourceBitrate(std::optional<std::int64_t> payloadLimit)
{
    const auto self = shared_from_this();
    if (_closed) {
        co_return;
    }
    auto limiting = applyScreenSourceBitrate(screenRtpSenders(*_connection), payloadLimit);
    co_await std::move(limiting);
}

QCoro::Task<void> ScreenMediaPeer::close()
{
    // The first call does the work and later calls wait for the same future, with the same
    // outcome. _closed is set before anything else so that suspended methods and late callbacks
    // stop at their next test.
    if (!_closeOperation) {
        _closed = true;
        _streams->beginClose();
        _stackCallbacks.clear();
        _closeOperation = async::SharedFuture<void>::fromTask(finishClose());
    }
    // A local copy, so that the wait does not depend on the peer's member.
    const async::SharedFuture<void> closing = *_closeOperation;
    co_await closing;
}

// Runs every teardown step even when an earlier one fails, keeps the first failure and raises it
// at the end.
QCoro::Task<void> ScreenMediaPeer::finishClose()
{
    const auto self = shared_from_this();
    async::FirstFailure failure;
    auto settling = _streams->settle();
    const auto settled = co_await async::attempt(std::move(settling));
    failure.keep(settled.error());
    // The engine's close also releases the connection: only a closed transport needs no sender
    // taken off.
    auto closing = _connection->close();
    const auto closed = co_await async::attempt(std::move(closing));
    failure.keep(closed.error());
    // The watches end after the connection has closed and before the encryption is disposed of, so
    // teardown cannot reach onCryptorState.
    for (auto &watch : _cryptorWatches) {
        watch.cancel();
    }
    _cryptorWatches.clear();
    _trackEndWatches.clear();
    // Tells the encryption whether the transport really closed, which decides whether senders
    // still have to be taken off.
    auto disposing = _encryption->dispose(closed.succeeded());
    const auto disposed = co_await async::attempt(std::move(disposing));
    failure.keep(disposed.error());
    auto releasing = _streams->dispose();
    const auto released = co_await async::attempt(std::move(releasing));
    failure.keep(released.error());
    failure.rethrowIfAny();
}

void ScreenMediaPeer::reportCleanupFailure()
{
    // Used where the caller is already getting another error and the failed close would otherwise
    // go unnoticed.
    if (_cleanupFailure) {
        (void)async::attemptNow([&] { _cleanupFailure(QString::fromLatin1(kScreenSharePeerCleanupFailed)); });
    }
}

QCoro::Task<ScreenVideoProgress> ScreenMediaPeer::videoProgress()
{
    const auto self = shared_from_this();
    // No answer yet and already closed both read as zero progress, not as an error. The test is
    // repeated after the wait, before the outcome is used, so a read that fails through closing
    // gives zero too.
    if (_closed || !_answered) {
        co_return ScreenVideoProgress::zero();
    }
    auto reading = _connection->stats();
    const auto read = co_await async::attempt(std::move(reading));
    if (_closed) {
        co_return ScreenVideoProgress::zero();
    }
    co_return screenVideoProgressFromStats(read.value());
}

QCoro::Task<std::int64_t> ScreenMediaPeer::decodedFrameCount()
{
    auto reading = videoProgress();
    const ScreenVideoProgress progress = co_await std::move(reading);
    co_return progress.framesDecoded;
}

ScreenMediaPeer::ConnectionState ScreenMediaPeer::connectionState() const
{
    return _connection->connectionState();
}

bool ScreenMediaPeer::ownsLiveVideoStream(const std::shared_ptr<webrtc::MediaStream> &stream) const
{
    // Streams are compared by identity, so one from another peer is not accepted. One video track
    // that is enabled and has not ended is enough; before the answer the tracks are disabled and
    // the result is false.
    if (_closed || !stream || stream != _streams->stream()) {
        return false;
    }
    const auto video = stream->tracksOf(MediaKind::video);
    return std::any_of(video.begin(), video.end(),
                       [&](const auto &track) { return track->enabled() && !_endedVideoTracks.contains(track->id()); });
}

QCoro::Task<ScreenPeerDiagnosticSnapshot> ScreenMediaPeer::diagnosticSnapshot()
{
    const auto self = shared_from_this();
    if (_closed) {
        co_return ScreenPeerDiagnosticSnapshot();
    }
    auto reading = _connection->stats();
    const auto read = co_await async::attempt(std::move(reading));
    if (_closed) {
        co_return ScreenPeerDiagnosticSnapshot();
    }
    ScreenPeerSnapshotContext context;
    // The states and counts are read after the statistics have arrived, so they show the peer at
    // that moment and not when the snapshot was asked for.
    context.connectionState = webrtc::peerConnectionStateText(_connection->connectionState());
    context.iceState = webrtc::iceConnectionStateText(_connection->iceConnectionState());
    context.localCandidates = _localCandidates;
    context.remoteCandidates = _remoteCandidates;
    context.authenticated = _dtls->authenticated();
    // This is the codec the share was opened with; updateVideoCodec passes the negotiated name to
    // the cryptors and leaves _codec alone.
    context.videoCodec = _codec;
    co_return screenPeerDiagnosticSnapshot(read.value(), context);
}
