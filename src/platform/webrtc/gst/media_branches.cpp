#include "platform/webrtc/gst/media_branches.h"

#include "base/log/safe_debug_log.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/gst/opus_loss_adaptation.h"
#include "platform/webrtc/gst/voice_reception.h"
#include "platform/webrtc/media_error.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <QByteArray>

#include <algorithm>
#include <cmath>

namespace webrtc::gst {

namespace {

// Packets small enough for every path, TURN and VPNs included.
constexpr int kRtpMtu = 1200;
// Encoded frames a sender holds for its packetiser at most: one that falls further behind (a
// busy machine, a congested route) loses frames up to the next key frame, and the other senders
// of the encoder go on.
constexpr guint64 kQueuedFrames = 6;
// A sender that lost frames asks for a key frame at most this often, so that a slow one does not
// fill every sender's stream with key frames (µs).
constexpr gint64 kLossKeyFrameIntervalUs = 1'000'000;

ElementPtr parseBin(const char *description, bool ghostPads)
{
    GError *error = nullptr;
    GstElement *bin = gst_parse_bin_from_description(description, ghostPads, &error);
    if (error) {
        g_error_free(error);
        if (bin) {
            gst_object_unref(gst_object_ref_sink(bin));
        }
        throw MediaError(MediaErrorKind::operation, "A media element of the engine is missing.");
    }
    return ElementPtr(GST_ELEMENT(gst_object_ref_sink(bin)));
}

ElementPtr child(GstElement *bin, const char *name)
{
    return ElementPtr(gst_bin_get_by_name(GST_BIN(bin), name));
}

// A depayloader that sees a packet lost for good asks the sender for a key frame (a PLI) and
// passes nothing on until it comes, rather than a picture decoded from a broken one.
void askForKeyFramesOnLoss(GstElement *bin)
{
    GstIterator *elements = gst_bin_iterate_elements(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        GObject *element = G_OBJECT(g_value_get_object(&item));
        GObjectClass *type = G_OBJECT_GET_CLASS(element);
        if (g_object_class_find_property(type, "request-keyframe") && g_object_class_find_property(type, "wait-for-keyframe")) {
            g_object_set(element, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
}

QByteArray sendDescription(MediaKind kind, CodecId codec)
{
    if (kind == MediaKind::audio) {
        // Encoded and sent on the source's thread: a voice's packet needs no queue of its own.
        return "appsrc name=src format=time is-live=true do-timestamp=true leaky-type=downstream max-buffers=50 ! "
               "audioconvert ! audioresample ! valve name=valve ! "
               "opusenc name=encoder frame-size=20 ! rtpopuspay name=pay";
    }
    // Encoded frames from the track's shared encoder, queued by the feed (PacketiserFeed).
    const QByteArray source = "appsrc name=src format=time is-live=true do-timestamp=true ! ";
    if (codec == CodecId::h264) {
        return source + "rtph264pay name=pay config-interval=0 aggregate-mode=zero-latency ! "
                        "capssetter name=fix join=true replace=false";
    }
    return source + "rtpvp8pay name=pay picture-id-mode=15-bit";
}

// The decoded picture scaled to fit its view (TrackFeed's fit filter) in the decoder's own 4:2:0,
// then the smaller picture converted to BGRx: a fraction of converting the whole picture, where
// converting and scaling in one element costs more than converting alone.
QByteArray receiveDescription(CodecId codec)
{
    const QByteArray fit = "videoscale name=scaler ! videoconvert ! capsfilter name=fit caps=video/x-raw,format=BGRx ! "
                           "appsink name=sink sync=false max-buffers=2 drop=true";
    switch (codec) {
    case CodecId::opus:
        // Decoded straight at the output's rate and channels: libopus makes them itself. A lost
        // packet is concealed, or rebuilt from the redundancy of the next one where the sender
        // adds it.
        return "rtpopusdepay ! opusdec name=decoder plc=true use-inband-fec=true ! "
               "appsink name=sink sync=false caps=audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved";
    case CodecId::h264:
        return "rtph264depay ! video/x-h264,stream-format=byte-stream,alignment=au ! avdec_h264 name=decoder output-corrupt=false ! "
               + fit;
    case CodecId::vp8:
        return "rtpvp8depay ! vp8dec name=decoder ! " + fit;
    }
    return {};
}

// The decoded size, before the picture is fitted to its view: what the track reports.
GstPadProbeReturn onDecodedCaps(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    GstCaps *caps = nullptr;
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        gst_event_parse_caps(event, &caps);
        int width = 0;
        int height = 0;
        const GstStructure *structure = caps ? gst_caps_get_structure(caps, 0) : nullptr;
        if (structure && gst_structure_get_int(structure, "width", &width) && gst_structure_get_int(structure, "height", &height)) {
            (*static_cast<std::shared_ptr<TrackFeed> *>(data))->setSourceSize(QSize(width, height));
        }
    }
    return GST_PAD_PROBE_OK;
}

struct SinkFeed {
    std::shared_ptr<ReceiveSlot> slot;
};

GstFlowReturn onDecoded(GstAppSink *appsink, gpointer data)
{
    const auto &slot = static_cast<SinkFeed *>(data)->slot;
    GstSample *sample = gst_app_sink_pull_sample(appsink);
    if (!sample) {
        return GST_FLOW_EOS;
    }
    if (slot->kind == MediaKind::video) {
        slot->counters->frames.fetch_add(1);
    }
    slot->feed->push(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void deleteSinkFeed(gpointer data)
{
    delete static_cast<SinkFeed *>(data);
}

} // namespace

namespace {

// What the encoder is told of a video source's frame rate: a rate above the sender's limit, or
// none at all (0/1, a variable rate), becomes the limit, so that the encoder budgets its bits for
// the frames it gets, and x264 does not hold every frame back until the next one tells how long
// it lasted.
CapsPtr encoderCaps(GstCaps *source, int maxFrameRate)
{
    CapsPtr caps(gst_caps_copy(source));
    GstStructure *structure = gst_caps_get_structure(caps.get(), 0);
    int numerator = 0;
    int denominator = 1;
    if (maxFrameRate > 0 && gst_structure_get_fraction(structure, "framerate", &numerator, &denominator)
        && (numerator == 0 || numerator > maxFrameRate * static_cast<gint64>(denominator))) {
        gst_structure_set(structure, "framerate", GST_TYPE_FRACTION, maxFrameRate, 1, nullptr);
    }
    return caps;
}

} // namespace

AppSrcSink::AppSrcSink(GstElement *appsrc, std::function<void(int, int)> onSize)
    : _appsrc(ref(appsrc)), _onSize(std::move(onSize))
{
}

void AppSrcSink::push(GstSample *sample)
{
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstCaps *caps = gst_sample_get_caps(sample);
    if (!buffer || !caps) {
        return;
    }
    {
        const std::lock_guard lock(_mutex);
        if (_minIntervalUs > 0) {
            // A little slack, so that a source at exactly the limit keeps every frame.
            const gint64 now = g_get_monotonic_time();
            if (now - _lastPushUs < _minIntervalUs * 9 / 10) {
                return;
            }
            _lastPushUs = now;
        }
        if (!_caps || !gst_caps_is_equal(_caps.get(), caps)) {
            _caps.reset(gst_caps_ref(caps));
            gst_app_src_set_caps(GST_APP_SRC(_appsrc.get()), encoderCaps(caps, _maxFrameRate).get());
            int width = 0;
            int height = 0;
            const GstStructure *structure = gst_caps_get_structure(caps, 0);
            if (_onSize && gst_structure_get_int(structure, "width", &width) && gst_structure_get_int(structure, "height", &height)) {
                _onSize(width, height);
            }
        }
    }
    // The track's own timestamps belong to another pipeline's clock: the appsrc stamps it anew.
    GstBuffer *copy = gst_buffer_copy(buffer);
    GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(copy) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(_appsrc.get()), copy);
}

void AppSrcSink::setMaxFrameRate(int framesPerSecond)
{
    const std::lock_guard lock(_mutex);
    if (framesPerSecond != _maxFrameRate) {
        _caps.reset(); // the next frame tells the encoder the new rate
    }
    _maxFrameRate = std::max(0, framesPerSecond);
    _minIntervalUs = _maxFrameRate > 0 ? 1'000'000 / _maxFrameRate : 0;
}

std::shared_ptr<PacketiserFeed> PacketiserFeed::create(GstElement *appsrc, CodecId codec, std::shared_ptr<CryptSlot> crypt,
                                                       std::shared_ptr<FrameCounters> counters)
{
    auto feed = std::make_shared<PacketiserFeed>(appsrc, codec, std::move(crypt), std::move(counters));
    // The packetiser's upstream events end at the appsrc: a key frame request (a receiver's loss
    // report) goes on to the encoder from there.
    const PadPtr source(gst_element_get_static_pad(appsrc, "src"));
    gst_pad_add_probe(
        source.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad *, GstPadProbeInfo *info, gpointer data) {
            GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
            if (event && gst_video_event_is_force_key_unit(event)) {
                if (const auto held = static_cast<std::weak_ptr<PacketiserFeed> *>(data)->lock()) {
                    held->requestKeyFrame();
                }
            }
            return GST_PAD_PROBE_OK;
        },
        new std::weak_ptr<PacketiserFeed>(feed), [](gpointer data) { delete static_cast<std::weak_ptr<PacketiserFeed> *>(data); });
    return feed;
}

PacketiserFeed::PacketiserFeed(GstElement *appsrc, CodecId codec, std::shared_ptr<CryptSlot> crypt,
                               std::shared_ptr<FrameCounters> counters)
    : _appsrc(ref(appsrc)), _codec(frameCodecOf(codec)), _crypt(std::move(crypt)), _counters(std::move(counters))
{
}

void PacketiserFeed::push(GstSample *sample, bool keyFrame, frame_crypto::FrameSeals &seals)
{
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstCaps *caps = gst_sample_get_caps(sample);
    if (!buffer || !caps) {
        return;
    }
    bool lost = false;
    bool passedAfterDrop = false;
    {
        const std::lock_guard lock(_mutex);
        if (!_active) {
            _awaitingKeyFrame = true;
            return;
        }
        if (!keyFrame && _awaitingKeyFrame) {
            lost = true;
        } else if (gst_app_src_get_current_level_buffers(GST_APP_SRC(_appsrc.get())) >= kQueuedFrames) {
            _awaitingKeyFrame = true;
            lost = true;
        } else {
            _awaitingKeyFrame = false;
            _counters->frames.fetch_add(1);
            // A frame the cryptor drops is not sent; once frames pass again, the receiver gets a
            // key frame to go on from.
            GstBuffer *out = sealForSender(buffer, *_crypt, _codec, &seals);
            if (!out) {
                _sealDropped = true;
            } else {
                passedAfterDrop = std::exchange(_sealDropped, false);
                if (!_caps || !gst_caps_is_equal(_caps.get(), caps)) {
                    _caps.reset(gst_caps_ref(caps));
                    gst_app_src_set_caps(GST_APP_SRC(_appsrc.get()), caps);
                }
                // The encoder's timestamps belong to its own pipeline's clock: the appsrc stamps anew.
                GST_BUFFER_PTS(out) = GST_CLOCK_TIME_NONE;
                GST_BUFFER_DTS(out) = GST_CLOCK_TIME_NONE;
                GST_BUFFER_DURATION(out) = GST_CLOCK_TIME_NONE;
                gst_app_src_push_buffer(GST_APP_SRC(_appsrc.get()), out);
                _counters->framesSent.fetch_add(1);
            }
        }
        if (lost) {
            const gint64 now = g_get_monotonic_time();
            lost = now - _lossAskedUs >= kLossKeyFrameIntervalUs;
            if (lost) {
                _lossAskedUs = now;
            }
        }
    }
    if (lost || passedAfterDrop) {
        requestKeyFrame();
    }
}

void PacketiserFeed::setActive(bool active)
{
    const std::lock_guard lock(_mutex);
    _active = active;
}

void PacketiserFeed::setKeyFrameRequester(std::function<void()> requester)
{
    const std::lock_guard lock(_mutex);
    _requester = std::move(requester);
    _awaitingKeyFrame = true;
}

void PacketiserFeed::requestKeyFrame()
{
    std::function<void()> requester;
    {
        const std::lock_guard lock(_mutex);
        requester = _requester;
    }
    if (requester) {
        requester();
    }
}

SendBranch::SendBranch(GstElement *pipeline, GstPad *webrtcSink, const Config &config, std::shared_ptr<CryptSlot> crypt,
                       std::shared_ptr<FrameCounters> counters)
    : _kind(config.kind),
      _codec(config.codec),
      _worker(config.worker),
      _pipeline(ref(pipeline)),
      _webrtcSink(ref(webrtcSink))
{
    _bin = parseBin(sendDescription(config.kind, config.codec.id).constData(), true);
    const ElementPtr appsrc = child(_bin.get(), "src");
    const ElementPtr pay = child(_bin.get(), "pay");
    g_object_set(pay.get(), "pt", static_cast<guint>(config.codec.payloadType), "ssrc", config.ssrc, "mtu",
                 static_cast<guint>(kRtpMtu), nullptr);
    if (config.codec.id == CodecId::h264) {
        // The payloader names the profile of the stream it sees; the session names the one agreed.
        const ElementPtr fix = child(_bin.get(), "fix");
        const QString profile = fmtpParameter(config.codec.fmtp, QStringLiteral("profile-level-id")).value_or(QStringLiteral("42e01f"));
        CapsPtr fixed(gst_caps_new_simple("application/x-rtp", "profile-level-id", G_TYPE_STRING, profile.toUtf8().constData(),
                                          "packetization-mode", G_TYPE_STRING, "1", nullptr));
        g_object_set(fix.get(), "caps", fixed.get(), nullptr);
    }
    if (config.kind == MediaKind::video) {
        // Video is sealed as it leaves the shared encoder, once for every sender of its key.
        _packets = PacketiserFeed::create(appsrc.get(), config.codec.id, std::move(crypt), std::move(counters));
    } else {
        const PadPtr paySink(gst_element_get_static_pad(pay.get(), "sink"));
        installSendCryptor(paySink.get(), config.codec.id, std::move(crypt), std::move(counters));
        _valve = child(_bin.get(), "valve");
        _encoder = child(_bin.get(), "encoder");
        _sink = std::make_shared<AppSrcSink>(appsrc.get());
        auto adaptation = std::make_shared<OpusLossAdaptation>(_encoder.get());
        _reportListener = std::make_shared<ReceiverReports::Listener>(
            [adaptation](const ReceiverReport &report) { adaptation->onReport(report); });
    }
    apply(config.encoding);
    if (config.kind == MediaKind::video) {
        // The encoder it sets is the one the branch joins, once it has a feed.
        _bitrateControl = std::make_shared<VideoBitrateControl>();
        _reportListener = std::make_shared<ReceiverReports::Listener>(
            [control = _bitrateControl](const ReceiverReport &report) { control->onReport(report); });
    }

    // The pipeline takes a reference of its own: the bin is no longer floating.
    gst_bin_add(GST_BIN(pipeline), _bin.get());
    const PadPtr out(gst_element_get_static_pad(_bin.get(), "src"));
    if (gst_pad_link(out.get(), webrtcSink) != GST_PAD_LINK_OK) {
        gst_bin_remove(GST_BIN(pipeline), _bin.get());
        throw MediaError(MediaErrorKind::operation, "The sender could not be linked to the connection.");
    }
    gst_element_sync_state_with_parent(_bin.get());
}

SendBranch::~SendBranch()
{
    disconnect();
}

void SendBranch::connect(const std::shared_ptr<TrackFeed> &feed)
{
    if (feed == _feed) {
        return;
    }
    disconnect();
    _feed = feed;
    if (!_feed) {
        return;
    }
    if (_sink) {
        _feed->addSink(_sink);
        return;
    }
    joinEncoder();
}

void SendBranch::disconnect()
{
    if (_sink && _feed) {
        _feed->removeSink(_sink.get());
    }
    leaveEncoder();
    _feed.reset();
}

void SendBranch::joinEncoder()
{
    try {
        _shared = SharedVideoEncoder::of(_feed, videoEncodingOf(_codec.id, _encoding), _worker);
    } catch (const MediaError &error) {
        safeDebugLog("media-sender-encoder", error);
        return;
    }
    _packets->setKeyFrameRequester(_shared->keyFrameRequester());
    if (_bitrateControl) {
        _bitrateControl->setEncoder(_shared->bitrateSetter(), _shared->encoding().bitrate);
    }
    _shared->addSink(_packets);
}

void SendBranch::leaveEncoder()
{
    if (!_shared) {
        return;
    }
    _shared->removeSink(_packets.get());
    _packets->setKeyFrameRequester({});
    if (_bitrateControl) {
        _bitrateControl->setEncoder({}, 0);
    }
    _shared.reset();
}

void SendBranch::apply(const RtpEncodingParameters &encoding)
{
    _encoding = encoding;
    if (_kind == MediaKind::video) {
        _packets->setActive(encoding.active);
        if (_feed && (!_shared || !(_shared->encoding() == videoEncodingOf(_codec.id, encoding)))) {
            leaveEncoder();
            joinEncoder();
        }
        return;
    }
    g_object_set(_valve.get(), "drop", !encoding.active, nullptr);
    g_object_set(_encoder.get(), "bitrate", std::clamp(encoding.maxBitrate.value_or(kDefaultAudioBitrate), 4000, 650'000), nullptr);
}

std::function<void()> SendBranch::detach()
{
    disconnect();
    if (!_bin) {
        return [] {};
    }
    const PadPtr out(gst_element_get_static_pad(_bin.get(), "src"));
    gst_pad_unlink(out.get(), _webrtcSink.get());
    std::function<void()> job = [bin = shareElement(_bin.get()), pipeline = shareElement(_pipeline.get())] {
        gst_element_set_state(bin.get(), GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline.get()), bin.get());
    };
    _bin.reset();
    return job;
}

void discardPad(GstElement *pipeline, GstPad *webrtcSource)
{
    GstElement *sink = makeElement("fakesink");
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    const PadPtr in(gst_element_get_static_pad(sink, "sink"));
    gst_pad_link(webrtcSource, in.get());
}

bool buildReceiveBranch(GstElement *pipeline, GstPad *webrtcSource, const std::shared_ptr<ReceiveSlot> &slot,
                        VoiceReception *voices)
{
    CapsPtr caps(gst_pad_get_current_caps(webrtcSource));
    if (!caps) {
        caps.reset(gst_pad_query_caps(webrtcSource, nullptr));
    }
    if (!caps || gst_caps_is_empty(caps.get())) {
        return false;
    }
    const GstStructure *structure = gst_caps_get_structure(caps.get(), 0);
    const char *name = gst_structure_get_string(structure, "encoding-name");
    int clockRate = 0;
    gst_structure_get_int(structure, "clock-rate", &clockRate);
    guint ssrc = 0;
    const bool hasSsrc = gst_structure_get_uint(structure, "ssrc", &ssrc);
    if (hasSsrc) {
        slot->counters->ssrc.store(ssrc);
    }
    std::optional<CodecId> codec;
    const QString encoding = QString::fromUtf8(name ? name : "");
    if (encoding.compare(QLatin1String("VP8"), Qt::CaseInsensitive) == 0) {
        codec = CodecId::vp8;
    } else if (encoding.compare(QLatin1String("H264"), Qt::CaseInsensitive) == 0) {
        codec = CodecId::h264;
    } else if (encoding.compare(QLatin1String("OPUS"), Qt::CaseInsensitive) == 0) {
        codec = CodecId::opus;
    }
    if (!codec || (*codec == CodecId::opus) != (slot->kind == MediaKind::audio)) {
        return false;
    }
    if (*codec == CodecId::opus && hasSsrc && voices && voices->bind(ssrc, slot)) {
        discardPad(pipeline, webrtcSource);
        return true;
    }
    ElementPtr bin;
    try {
        bin = parseBin(receiveDescription(*codec).constData(), true);
    } catch (const MediaError &) {
        return false;
    }
    if (*codec != CodecId::opus) {
        const ElementPtr scaler = child(bin.get(), "scaler");
        const PadPtr scalerSink(gst_element_get_static_pad(scaler.get(), "sink"));
        gst_pad_add_probe(scalerSink.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onDecodedCaps,
                          new std::shared_ptr<TrackFeed>(slot->feed),
                          [](gpointer data) { delete static_cast<std::shared_ptr<TrackFeed> *>(data); });
        const ElementPtr fit = child(bin.get(), "fit");
        slot->feed->setFitFilter(fit.get());
    }
    const ElementPtr decoder = child(bin.get(), "decoder");
    if (*codec != CodecId::opus) {
        // A frame that fails to decode is dropped rather than failing the whole connection, and
        // the sender is asked for a key frame to decode from again.
        g_object_set(decoder.get(), "max-errors", -1, "automatic-request-sync-points", TRUE, nullptr);
        askForKeyFramesOnLoss(bin.get());
    }
    const PadPtr decoderSink(gst_element_get_static_pad(decoder.get(), "sink"));
    installReceiveCryptor(decoderSink.get(), *codec, slot->crypt);
    const ElementPtr appsink = child(bin.get(), "sink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onDecoded;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink.get()), &callbacks, new SinkFeed{slot}, deleteSinkFeed);

    // The pipeline takes a reference of its own: the bin is no longer floating.
    gst_bin_add(GST_BIN(pipeline), bin.get());
    gst_element_sync_state_with_parent(bin.get());
    const PadPtr in(gst_element_get_static_pad(bin.get(), "sink"));
    return gst_pad_link(webrtcSource, in.get()) == GST_PAD_LINK_OK;
}

} // namespace webrtc::gst
