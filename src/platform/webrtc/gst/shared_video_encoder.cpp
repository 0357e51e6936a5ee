#include "platform/webrtc/gst/shared_video_encoder.h"

#include "base/log/safe_debug_log.h"
#include "platform/webrtc/frame_crypto/frame_seals.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/gst/gst_track.h"
#include "platform/webrtc/gst/media_branches.h"
#include "platform/webrtc/media_error.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace webrtc::gst {

namespace {

// A key frame at least this often even when nobody asks for one (frames).
constexpr int kKeyFrameInterval = 300;
// A request the encoder has not answered with a key frame within this long is made again (µs).
constexpr gint64 kKeyFrameRetryUs = 500'000;

QByteArray encoderDescription(CodecId codec)
{
    // The source's frames wait for an encoder that is behind at most two deep, the older going.
    const QByteArray input = "appsrc name=src format=time is-live=true do-timestamp=true leaky-type=downstream max-buffers=2 ! "
                             "videoconvert ! videoscale ! capsfilter name=scale ! ";
    const QByteArray output = " ! appsink name=sink sync=false async=false enable-last-sample=false max-buffers=4";
    if (codec == CodecId::h264) {
        return input + "x264enc name=encoder tune=zerolatency speed-preset=veryfast ! "
                       "video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au" + output;
    }
    // One thread: libvpx's row threads wait for each other by spinning, which on a busy machine
    // costs several times the CPU and holds frames back by a tenth of a second and more.
    return input + "vp8enc name=encoder deadline=1 cpu-used=8 end-usage=cbr lag-in-frames=0 threads=1" + output;
}

} // namespace

VideoEncoding videoEncodingOf(CodecId codec, const RtpEncodingParameters &encoding)
{
    return {codec, encoding.maxBitrate.value_or(kDefaultVideoBitrate), std::max(0, encoding.maxFramerate.value_or(0)),
            std::max(1.0, encoding.scaleResolutionDownBy.value_or(1.0))};
}

// What the encoder's streaming thread shares with the encoder and the senders' key frame requests.
struct SharedVideoEncoder::Fanout {
    ElementPtr encoder;
    std::mutex mutex;
    std::vector<std::shared_ptr<EncodedSink>> sinks;
    // When the key frame still awaited was asked for (monotonic µs); 0 when none is.
    std::atomic<gint64> keyFrameAskedUs{0};

    void requestKeyFrame()
    {
        const gint64 now = g_get_monotonic_time();
        gint64 asked = keyFrameAskedUs.load();
        if ((asked != 0 && now - asked < kKeyFrameRetryUs) || !keyFrameAskedUs.compare_exchange_strong(asked, now)) {
            return;
        }
        const PadPtr source(gst_element_get_static_pad(encoder.get(), "src"));
        gst_pad_send_event(source.get(), gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    }

    void deliver(GstSample *sample)
    {
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (!buffer) {
            return;
        }
        const bool keyFrame = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        if (keyFrame) {
            keyFrameAskedUs.store(0);
        }
        // Pushed under the lock: a sink that leaves gets nothing once its removal returns. A
        // sender that moves to another encoder would otherwise take the old one's frame still on
        // its way after the new one's first key frame (a key frame of the old size, or a delta
        // the receiver decodes against the wrong picture) and keep it up to the next key frame.
        const std::lock_guard lock(mutex);
        frame_crypto::FrameSeals seals;
        for (const auto &taker : sinks) {
            taker->push(sample, keyFrame, seals);
        }
    }
};

// The size the encoder gets: the source's, divided by the scale, in even numbers as 4:2:0
// encoders need them.
struct SharedVideoEncoder::Scale {
    ElementPtr capsfilter;
    double downBy = 1;

    void update(int width, int height) const
    {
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

// Both encoders take a new bitrate while they run.
void setEncoderBitrate(GstElement *encoder, CodecId codec, int bitrate)
{
    if (codec == CodecId::h264) {
        g_object_set(encoder, "bitrate", static_cast<guint>(std::clamp(bitrate / 1000, 16, 100'000)), nullptr);
    } else {
        g_object_set(encoder, "target-bitrate", std::clamp(bitrate, 16'000, 100'000'000), nullptr);
    }
}

} // namespace

std::shared_ptr<SharedVideoEncoder> SharedVideoEncoder::of(const std::shared_ptr<TrackFeed> &feed, const VideoEncoding &encoding,
                                                           const std::shared_ptr<GstWorker> &worker)
{
    auto &encoders = feed->sharedEncoders();
    std::erase_if(encoders, [](const auto &held) { return held.expired(); });
    for (const auto &held : encoders) {
        if (auto encoder = held.lock(); encoder && encoder->encoding() == encoding) {
            return encoder;
        }
    }
    auto encoder = std::make_shared<SharedVideoEncoder>(feed, encoding, worker);
    encoders.push_back(encoder);
    return encoder;
}

SharedVideoEncoder::SharedVideoEncoder(std::shared_ptr<TrackFeed> feed, const VideoEncoding &encoding,
                                       std::shared_ptr<GstWorker> worker)
    : _feed(std::move(feed)), _encoding(encoding), _worker(std::move(worker)), _fanout(std::make_shared<Fanout>())
{
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(encoderDescription(encoding.codec).constData(), &error);
    if (error || !pipeline) {
        g_clear_error(&error);
        if (pipeline) {
            gst_object_unref(gst_object_ref_sink(pipeline));
        }
        throw MediaError(MediaErrorKind::operation, "A media element of the engine is missing.");
    }
    _pipeline = ElementPtr(GST_ELEMENT(gst_object_ref_sink(pipeline)));
    dropEveryBusMessage(_pipeline.get(), "media-video-encoder-element");

    const auto child = [&](const char *name) { return ElementPtr(gst_bin_get_by_name(GST_BIN(_pipeline.get()), name)); };
    _fanout->encoder = child("encoder");
    if (encoding.codec == CodecId::h264) {
        g_object_set(_fanout->encoder.get(), "key-int-max", static_cast<guint>(kKeyFrameInterval), nullptr);
    } else {
        g_object_set(_fanout->encoder.get(), "keyframe-max-dist", kKeyFrameInterval, nullptr);
    }
    setEncoderBitrate(_fanout->encoder.get(), encoding.codec, encoding.bitrate);
    _scale = std::make_shared<Scale>();
    _scale->capsfilter = child("scale");
    _scale->downBy = encoding.scaleDownBy;
    _scale->update(0, 0);

    const ElementPtr appsink = child("sink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *sink, gpointer data) {
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (!sample) {
            return GST_FLOW_EOS;
        }
        (*static_cast<std::shared_ptr<Fanout> *>(data))->deliver(sample);
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink.get()), &callbacks, new std::shared_ptr<Fanout>(_fanout),
                               [](gpointer data) { delete static_cast<std::shared_ptr<Fanout> *>(data); });

    const ElementPtr appsrc = child("src");
    _input = std::make_shared<AppSrcSink>(appsrc.get(), [scale = _scale](int width, int height) { scale->update(width, height); });
    _input->setMaxFrameRate(encoding.maxFrameRate);
    if (gst_element_set_state(_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(_pipeline.get(), GST_STATE_NULL);
        throw MediaError(MediaErrorKind::operation, "The video encoder does not start.");
    }
    _feed->addSink(_input);
}

SharedVideoEncoder::~SharedVideoEncoder()
{
    _feed->removeSink(_input.get());
    {
        const std::lock_guard lock(_fanout->mutex);
        _fanout->sinks.clear();
    }
    _worker->run([pipeline = shareElement(_pipeline.get())] { gst_element_set_state(pipeline.get(), GST_STATE_NULL); });
}

void SharedVideoEncoder::addSink(std::shared_ptr<EncodedSink> sink)
{
    {
        const std::lock_guard lock(_fanout->mutex);
        if (std::find(_fanout->sinks.begin(), _fanout->sinks.end(), sink) != _fanout->sinks.end()) {
            return;
        }
        _fanout->sinks.push_back(std::move(sink));
    }
    _fanout->requestKeyFrame();
}

void SharedVideoEncoder::removeSink(const EncodedSink *sink)
{
    const std::lock_guard lock(_fanout->mutex);
    std::erase_if(_fanout->sinks, [&](const auto &held) { return held.get() == sink; });
}

std::function<void(int)> SharedVideoEncoder::bitrateSetter() const
{
    return [fanout = std::weak_ptr<Fanout>(_fanout), codec = _encoding.codec](int bitrate) {
        if (const auto held = fanout.lock()) {
            setEncoderBitrate(held->encoder.get(), codec, bitrate);
        }
    };
}

std::function<void()> SharedVideoEncoder::keyFrameRequester() const
{
    return [fanout = std::weak_ptr<Fanout>(_fanout)] {
        if (const auto held = fanout.lock()) {
            held->requestKeyFrame();
        }
    };
}

} // namespace webrtc::gst
