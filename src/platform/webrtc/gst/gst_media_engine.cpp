/*
 * Builds the shared parts of one media engine and hands them to the connections, microphones,
 * recordings and cryptors it creates. Slow GStreamer work, such as opening a microphone, is queued
 * on the worker, and coroutines resume when its completion callback resolves a promise.
 * Connections are remembered weakly and opened microphones in the list of live tracks, so shutdown
 * can stop the tracks first and then close what is still open. Objects passed back in are cast to
 * this engine's own types before their internals are used.
 */
#include "platform/webrtc/gst/gst_media_engine.h"

#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "base/log/safe_debug_log.h"
#include "platform/webrtc/gst/audio_file_recording.h"
#include "platform/webrtc/gst/audio_playout.h"
#include "platform/webrtc/gst/crypt_slot.h"
#include "platform/webrtc/gst/engine_codecs.h"
#include "platform/webrtc/gst/gst_desktop_capturer.h"
#include "platform/webrtc/gst/gst_frame_cryptor.h"
#include "platform/webrtc/gst/gst_peer_connection.h"
#include "platform/webrtc/gst/gst_rtp.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/gst/gst_track.h"
#include "platform/webrtc/gst/media_branches.h"
#include "platform/webrtc/gst/microphone.h"
#include "platform/webrtc/media_error.h"

#include <QUuid>

namespace webrtc::gst {

namespace {

// A null provider fails the cast just as a foreign one does, so both end in the same error.
std::shared_ptr<GstKeyProvider> ownKeyProvider(const std::shared_ptr<KeyProvider> &keyProvider)
{
    auto own = std::dynamic_pointer_cast<GstKeyProvider>(keyProvider);
    if (!own) {
        throw MediaError(MediaErrorKind::invalidArgument, "The key provider is not of this media engine.");
    }
    return own;
}

void checkParticipant(const QString &participantId)
{
    if (participantId.isEmpty()) {
        throw MediaError(MediaErrorKind::invalidArgument, "A frame cryptor needs a participant id.");
    }
}

QString newEchoProbeName()
{
    // webrtcdsp finds its probe by element name, process-wide: one name per engine.
    return QStringLiteral("vantrel-echo-probe-") + QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

// Members are initialised in the order the class declares them, and the later ones take the
// earlier: the worker needs the poster, the playout the worker, the capturer all but the playout
// and the scheduler. Reordering the fields would pass on pointers that are not yet set.
GstMediaEngine::GstMediaEngine(std::shared_ptr<async::Scheduler> scheduler)
    : _scheduler(std::move(scheduler)),
      _poster(std::make_shared<UiPoster>()),
      _worker(std::make_shared<GstWorker>(_poster)),
      _playout(std::make_shared<AudioPlayout>(_worker, newEchoProbeName())),
      _live(std::make_shared<LocalTracks>()),
      _capturer(std::make_shared<GstDesktopCapturer>(_poster, _worker, _live))
{
    // The first connection of a process loads webrtcbin's plug-ins and makes the DTLS certificate
    // that every connection shares (an RSA key): a tenth of a second or more, here off the UI
    // thread, before the first call.
    _worker->run([] {
        // Without the plug-in there is nothing to warm up, and the engine is still constructed.
        GstElement *webrtc = gst_element_factory_make("webrtcbin", nullptr);
        if (!webrtc) {
            return;
        }
        // A new element has a floating reference; sinking it makes this job the owner, matched by
        // the unref at the end.
        gst_object_ref_sink(webrtc);
        // In READY webrtcbin has its own thread running, which create-offer needs to be answered.
        gst_element_set_state(webrtc, GST_STATE_READY);
        // The requested pad gives webrtcbin a transceiver, so that the offer has media to
        // describe.
        if (GstPad *pad = gst_element_request_pad_simple(webrtc, "sink_%u")) {
            GstPromise *offered = gst_promise_new();
            g_signal_emit_by_name(webrtc, "create-offer", nullptr, offered);
            // This blocks the worker until the offer is made, so jobs queued meanwhile start after
            // the warm-up.
            gst_promise_wait(offered);
            gst_promise_unref(offered);
            gst_object_unref(pad);
        }
        // GStreamer requires an element to be back in NULL before its last reference goes.
        gst_element_set_state(webrtc, GST_STATE_NULL);
        gst_object_unref(webrtc);
    });
}

GstMediaEngine::~GstMediaEngine() = default;

QString GstMediaEngine::name() const
{
    return gstreamerVersionText();
}

std::shared_ptr<PeerConnection> GstMediaEngine::createPeerConnection(const PeerConnectionConfiguration &configuration)
{
    auto connection = GstPeerConnection::create(configuration, {_poster, _worker, _scheduler, _playout});
    // Dropping the expired entries at each creation keeps the list from growing over many calls.
    std::erase_if(_connections, [](const auto &held) { return held.expired(); });
    _connections.push_back(connection);
    return connection;
}

RtpCapabilities GstMediaEngine::senderCapabilities(MediaKind kind) const
{
    RtpCapabilities capabilities;
    for (const EngineCodec &codec : engineCodecs(kind)) {
        capabilities.codecs.append(codec.capability);
    }
    return capabilities;
}

RtpCapabilities GstMediaEngine::receiverCapabilities(MediaKind kind) const
{
    // One codec table serves both directions, so a codec added to it is offered for sending and
    // receiving alike.
    return senderCapabilities(kind);
}

DesktopCapturer &GstMediaEngine::desktopCapturer()
{
    return *_capturer;
}

QCoro::Task<std::shared_ptr<MediaStreamTrack>> GstMediaEngine::createMicrophoneTrack(AudioCaptureOptions options)
{
    const QString label = options.deviceId.value_or(QString());
    auto track = GstTrack::create({.kind = MediaKind::audio, .label = label}, _poster);
    // The playout's reference serves one echo canceller: a second microphone while the first is
    // live (a voice note during a call) records without, where it would not open at all.
    const auto holder = _echoCancelled.lock();
    // With one live echo-cancelled microphone, a second request for cancellation gets false here
    // and an empty probe name. Once the first has ended or is gone, the next request takes the
    // reference over.
    const bool cancelsEcho = options.echoCancellation && !(holder && holder->readyState() == TrackState::live);
    const QString probe = cancelsEcho ? _playout->echoProbeName() : QString();
    if (cancelsEcho) {
        // Claimed before the wait below, so that a second call made while this device is opening
        // already sees the reference as taken.
        _echoCancelled = track;
    }
    auto opened = std::make_shared<OpenedMicrophone>();
    async::SharedPromise<void> done;
    // The job writes into the shared result on the worker; it is read here after the completion
    // callback has resolved the promise.
    _worker->run([opened, options, probe, feed = track->feed()] { *opened = openMicrophone(options, probe, feed); },
                 [done]() mutable { done.resolve(); });
    co_await done.future();
    if (opened->error) {
        // Thrown before the handlers are set and before the track joins the live ones, so a failed
        // microphone leaves nothing for shutdown to stop.
        throw *opened->error;
    }
    // A disabled (muted) microphone lets go of the device, so that nothing captures while the
    // user is not heard; it opens it again when enabled. The jobs keep their order on the worker.
    track->setOnEnabled([worker = _worker, pipeline = opened->pipeline, open = true](bool enabled) mutable {
        // The last requested state is kept here, so enabling twice in a row queues one change of
        // state at most.
        if (enabled == open) {
            return;
        }
        open = enabled;
        worker->run([pipeline, enabled] { gst_element_set_state(pipeline.get(), enabled ? GST_STATE_PLAYING : GST_STATE_READY); });
    });
    // The job owns the pipeline reference it is given, so the pipeline lives until the worker has
    // set it to NULL, even if the track is gone by then.
    track->setRelease([worker = _worker, pipeline = opened->pipeline]() mutable {
        worker->run([pipeline = std::move(pipeline)] { gst_element_set_state(pipeline.get(), GST_STATE_NULL); });
    });
    _live->add(track);
    co_return track;
}

bool GstMediaEngine::supportsAudioFileFormat(AudioFileFormat format) const
{
    // Any format other than wav is answered by whether an AAC encoder is found.
    return format == AudioFileFormat::wav ? hasElementFactory("wavenc") : GstAudioFileRecording::aacEncoder() != nullptr;
}

std::shared_ptr<AudioFileRecording> GstMediaEngine::recordAudio(const std::shared_ptr<MediaStreamTrack> &track, const QString &path,
                                                                const AudioFileOptions &options)
{
    return GstAudioFileRecording::create(std::dynamic_pointer_cast<GstTrack>(track), path, options, _worker, _poster);
}

std::shared_ptr<KeyProvider> GstMediaEngine::createKeyProvider(const KeyProviderOptions &options)
{
    return std::make_shared<GstKeyProvider>(options);
}

std::shared_ptr<FrameCryptor> GstMediaEngine::createFrameCryptor(const QString &participantId,
                                                                 const std::shared_ptr<RtpSender> &sender, FrameCryptorAlgorithm,
                                                                 const std::shared_ptr<KeyProvider> &keyProvider)
{
    checkParticipant(participantId);
    const auto own = std::dynamic_pointer_cast<GstRtpSender>(sender);
    if (!own) {
        throw MediaError(MediaErrorKind::invalidArgument, "The sender is not of this media engine.");
    }
    if (own->isClosed()) {
        throw MediaError(MediaErrorKind::invalidState, "The sender's connection is closed.");
    }
    // The provider is checked while the arguments are built, so a foreign one throws before the
    // slot is taken.
    return GstFrameCryptor::create(participantId, frame_crypto::FrameTransformDirection::seal, ownKeyProvider(keyProvider),
                                   own->crypt(), _poster);
}

std::shared_ptr<FrameCryptor> GstMediaEngine::createFrameCryptor(const QString &participantId,
                                                                 const std::shared_ptr<RtpReceiver> &receiver,
                                                                 FrameCryptorAlgorithm,
                                                                 const std::shared_ptr<KeyProvider> &keyProvider)
{
    checkParticipant(participantId);
    const auto own = std::dynamic_pointer_cast<GstRtpReceiver>(receiver);
    if (!own) {
        throw MediaError(MediaErrorKind::invalidArgument, "The receiver is not of this media engine.");
    }
    // Closing a connection stops the remote track of each receiver, so an ended track stands for a
    // closed connection here.
    if (own->remoteTrack()->readyState() == TrackState::ended) {
        throw MediaError(MediaErrorKind::invalidState, "The receiver's connection is closed.");
    }
    return GstFrameCryptor::create(participantId, frame_crypto::FrameTransformDirection::open, ownKeyProvider(keyProvider),
                                   own->slot()->crypt, _poster);
}

QCoro::Task<void> GstMediaEngine::shutdown()
{
    _live->stopAll();
    std::vector<std::shared_ptr<PeerConnection>> open;
    // The list is emptied before any wait, so a connection created during shutdown is not lost in
    // it. Locking gives strong references that keep the connections alive until their closes have
    // ended.
    for (const auto &held : std::exchange(_connections, {})) {
        if (auto connection = held.lock()) {
            open.push_back(std::move(connection));
        }
    }
    // Each close starts at once; the waits follow one another.
    std::vector<QCoro::Task<void>> closing;
    for (const auto &connection : open) {
        closing.push_back(connection->close());
    }
    for (auto &close : closing) {
        // A failure is caught for each close on its own, so one that fails is logged and the
        // others are still waited for.
        const auto outcome = co_await async::attempt(std::move(close));
        if (outcome.failed()) {
            safeDebugLog("media-engine-shutdown-close", outcome.error());
        }
    }
}

} // namespace webrtc::gst
