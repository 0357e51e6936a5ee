#include "platform/webrtc/gst/media_branches.h"

#include "platform/webrtc/media_error.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <QByteArray>

#include <algorithm>
#include <cmath>

namespace webrtc::gst {

namespace {

// Packets small enough for every path, TURN and VPNs included.
constexpr int kRtpMtu = 1200;
// A key frame at least this often even when nobody asks for one (frames).
constexpr int kKeyFrameInterval = 300;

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

QByteArray sendDescription(MediaKind kind, CodecId codec)
{
    const QByteArray source = "appsrc name=src format=time is-live=true do-timestamp=true leaky-type=downstream ";
    if (kind == MediaKind::audio) {
        // Encoded and sent on the source's thread: a voice's packet needs no queue of its own.
        return source + "max-buffers=50 ! audioconvert ! audioresample ! valve name=valve ! "
                        "opusenc name=encoder frame-size=20 ! rtpopuspay name=pay";
    }
    const QByteArray video = source + "max-buffers=2 ! videoconvert ! videoscale ! "
                                      "capsfilter name=scale ! valve name=valve ! ";
    if (codec == CodecId::h264) {
        return video + "x264enc name=encoder tune=zerolatency speed-preset=veryfast ! "
                       "video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au ! "
                       "rtph264pay name=pay config-interval=0 aggregate-mode=zero-latency ! capssetter name=fix join=true replace=false";
    }
    // One thread: libvpx's row threads wait for each other by spinning, which on a busy machine
    // costs several times the CPU and holds frames back by a tenth of a second and more.
    return video + "vp8enc name=encoder deadline=1 cpu-used=8 end-usage=cbr lag-in-frames=0 threads=1 ! "
                   "rtpvp8pay name=pay picture-id-mode=15-bit";
}

QByteArray receiveDescription(CodecId codec)
{
    switch (codec) {
    case CodecId::opus:
        // Decoded straight at the output's rate and channels: libopus makes them itself.
        return "rtpopusdepay ! opusdec name=decoder plc=true ! "
               "appsink name=sink sync=false caps=audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved";
    case CodecId::h264:
        return "rtph264depay ! video/x-h264,stream-format=byte-stream,alignment=au ! avdec_h264 name=decoder output-corrupt=false ! "
               "videoconvert ! video/x-raw,format=BGRx ! appsink name=sink sync=false max-buffers=2 drop=true";
    case CodecId::vp8:
        return "rtpvp8depay ! vp8dec name=decoder ! videoconvert ! video/x-raw,format=BGRx ! "
               "appsink name=sink sync=false max-buffers=2 drop=true";
    }
    return {};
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

// The size the encoder gets: the source's, divided by the sender's scale, in even numbers as
// 4:2:0 encoders need them.
struct SendBranch::Scale {
    ElementPtr capsfilter;
    std::mutex mutex;
    int width = 0;
    int height = 0;
    double downBy = 1;

    void update()
    {
        const std::lock_guard lock(mutex);
        CapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr));
        if (downBy > 1 && width > 0 && height > 0) {
            const int scaledWidth = std::max(2, static_cast<int>(std::lround(width / downBy)) & ~1);
            const int scaledHeight = std::max(2, static_cast<int>(std::lround(height / downBy)) & ~1);
            gst_caps_set_simple(caps.get(), "width", G_TYPE_INT, scaledWidth, "height", G_TYPE_INT, scaledHeight,
                                "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
        }
        g_object_set(capsfilter.get(), "caps", caps.get(), nullptr);
    }
};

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

SendBranch::SendBranch(GstElement *pipeline, GstPad *webrtcSink, const Config &config, std::shared_ptr<CryptSlot> crypt,
                       std::shared_ptr<FrameCounters> counters)
    : _kind(config.kind), _codec(config.codec), _pipeline(ref(pipeline)), _webrtcSink(ref(webrtcSink))
{
    _bin = parseBin(sendDescription(config.kind, config.codec.id).constData(), true);
    const ElementPtr appsrc = child(_bin.get(), "src");
    const ElementPtr pay = child(_bin.get(), "pay");
    _valve = child(_bin.get(), "valve");
    _encoder = child(_bin.get(), "encoder");
    g_object_set(pay.get(), "pt", static_cast<guint>(config.codec.payloadType), "ssrc", config.ssrc, "mtu",
                 static_cast<guint>(kRtpMtu), nullptr);
    if (config.codec.id == CodecId::h264) {
        // The payloader names the profile of the stream it sees; the session names the one agreed.
        const ElementPtr fix = child(_bin.get(), "fix");
        const QString profile = fmtpParameter(config.codec.fmtp, QStringLiteral("profile-level-id")).value_or(QStringLiteral("42e01f"));
        CapsPtr fixed(gst_caps_new_simple("application/x-rtp", "profile-level-id", G_TYPE_STRING, profile.toUtf8().constData(),
                                          "packetization-mode", G_TYPE_STRING, "1", nullptr));
        g_object_set(fix.get(), "caps", fixed.get(), nullptr);
        g_object_set(_encoder.get(), "key-int-max", static_cast<guint>(kKeyFrameInterval), nullptr);
    } else if (config.codec.id == CodecId::vp8) {
        g_object_set(_encoder.get(), "keyframe-max-dist", kKeyFrameInterval, nullptr);
    }
    const PadPtr paySink(gst_element_get_static_pad(pay.get(), "sink"));
    installSendCryptor(paySink.get(), config.codec.id, std::move(crypt), std::move(counters));

    std::function<void(int, int)> onSize;
    if (config.kind == MediaKind::video) {
        _scale = std::make_shared<Scale>();
        _scale->capsfilter = child(_bin.get(), "scale");
        onSize = [scale = _scale](int width, int height) {
            {
                const std::lock_guard lock(scale->mutex);
                scale->width = width;
                scale->height = height;
            }
            scale->update();
        };
    }
    _sink = std::make_shared<AppSrcSink>(appsrc.get(), std::move(onSize));
    apply(config.encoding);

    // The pipeline takes a reference of its own: the bin is no longer floating.
    gst_bin_add(GST_BIN(pipeline), _bin.get());
    const PadPtr out(gst_element_get_static_pad(_bin.get(), "src"));
    if (gst_pad_link(out.get(), webrtcSink) != GST_PAD_LINK_OK) {
        gst_bin_remove(GST_BIN(pipeline), _bin.get());
        throw MediaError(MediaErrorKind::operation, "The sender could not be linked to the connection.");
    }
    gst_element_sync_state_with_parent(_bin.get());
}

SendBranch::~SendBranch() = default;

void SendBranch::apply(const RtpEncodingParameters &encoding)
{
    g_object_set(_valve.get(), "drop", !encoding.active, nullptr);
    const int bitrate = encoding.maxBitrate.value_or(_kind == MediaKind::audio ? kDefaultAudioBitrate : kDefaultVideoBitrate);
    switch (_codec.id) {
    case CodecId::h264:
        g_object_set(_encoder.get(), "bitrate", static_cast<guint>(std::clamp(bitrate / 1000, 16, 100'000)), nullptr);
        break;
    case CodecId::vp8:
        g_object_set(_encoder.get(), "target-bitrate", std::clamp(bitrate, 16'000, 100'000'000), nullptr);
        break;
    case CodecId::opus:
        g_object_set(_encoder.get(), "bitrate", std::clamp(bitrate, 4000, 650'000), nullptr);
        break;
    }
    if (_kind == MediaKind::video) {
        _sink->setMaxFrameRate(encoding.maxFramerate.value_or(0));
        {
            const std::lock_guard lock(_scale->mutex);
            _scale->downBy = encoding.scaleResolutionDownBy.value_or(1.0);
        }
        _scale->update();
    }
}

std::function<void()> SendBranch::detach()
{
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

bool buildReceiveBranch(GstElement *pipeline, GstPad *webrtcSource, const std::shared_ptr<ReceiveSlot> &slot)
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
    if (gst_structure_get_uint(structure, "ssrc", &ssrc)) {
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
    ElementPtr bin;
    try {
        bin = parseBin(receiveDescription(*codec).constData(), true);
    } catch (const MediaError &) {
        return false;
    }
    const ElementPtr decoder = child(bin.get(), "decoder");
    if (*codec != CodecId::opus) {
        // A frame that fails to decode is dropped rather than failing the whole connection.
        g_object_set(decoder.get(), "max-errors", -1, nullptr);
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
