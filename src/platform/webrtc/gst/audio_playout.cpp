#include "platform/webrtc/gst/audio_playout.h"

#include "base/log/safe_debug_log.h"
#include "platform/webrtc/gst/audio_host_elements.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/gst/gst_track.h"
#include "platform/webrtc/gst/media_branches.h"

namespace webrtc::gst {

namespace {

constexpr GstClockTime kStartLimit = 5 * GST_SECOND;

GstBusSyncReply dropPlayoutMessage(GstBus *, GstMessage *message, gpointer)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        safeDebugLog("media-playout-element");
    }
    // Dropped, so released here: a message kept holds its source and with it the pipeline.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

} // namespace

struct AudioPlayout::Input {
    std::shared_ptr<GstTrack> track; // UI thread only
    std::shared_ptr<AppSrcSink> sink;
    SharedElement bin;
    PadPtr mixerPad; // worker only
    async::Subscription volume;
};

AudioPlayout::AudioPlayout(std::shared_ptr<GstWorker> worker, QString probeName)
    : _worker(std::move(worker)), _probeName(std::move(probeName))
{
}

AudioPlayout::~AudioPlayout()
{
    for (auto &[id, input] : _inputs) {
        input->track->feed()->removeSink(input->sink.get());
        input->volume.cancel();
        input->track.reset();
    }
    _inputs.clear();
    if (_output) {
        _worker->run([output = _output] { gst_element_set_state(output->pipeline.get(), GST_STATE_NULL); });
    }
}

const QString &AudioPlayout::echoProbeName()
{
    ensureStarted();
    return _probeName;
}

void AudioPlayout::ensureStarted()
{
    if (_output) {
        return;
    }
    // Silence keeps the output (and the echo probe) running while no track plays.
    const QByteArray description = "audiotestsrc wave=silence is-live=true samplesperbuffer=480 ! audiomixer name=mix latency=40000000 ! "
                                   "audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! "
                                   "webrtcechoprobe name="
                                   + _probeName.toUtf8() + " ! " + hostAudioElements().sink;
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.constData(), &error);
    if (error) {
        g_error_free(error);
        if (pipeline) {
            gst_object_unref(pipeline);
        }
        safeDebugLog("media-playout-build");
        return;
    }
    _output = std::make_shared<Output>();
    _output->pipeline = SharedElement(GST_ELEMENT(gst_object_ref_sink(pipeline)), [](GstElement *held) { gst_object_unref(held); });
    _output->mixer = SharedElement(gst_bin_get_by_name(GST_BIN(pipeline), "mix"), [](GstElement *held) { gst_object_unref(held); });
    const BusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
    gst_bus_set_sync_handler(bus.get(), dropPlayoutMessage, nullptr, nullptr);
    // Connecting to the sound server may take a while. The inputs wait for the pipeline to be
    // playing: until then it carries its own children through their state changes, and an input
    // added and taken out meanwhile would be set playing again once it is out.
    _worker->run([output = _output] {
        GstElement *pipeline = output->pipeline.get();
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
            gst_element_get_state(pipeline, nullptr, nullptr, kStartLimit) == GST_STATE_CHANGE_FAILURE) {
            safeDebugLog("media-playout-start");
            gst_element_set_state(pipeline, GST_STATE_NULL);
            output->broken = true;
        }
    });
}

async::Subscription AudioPlayout::play(const std::shared_ptr<GstTrack> &track)
{
    ensureStarted();
    if (!_output) {
        return {};
    }
    GError *error = nullptr;
    GstElement *parsed = gst_parse_bin_from_description(
        "appsrc name=src format=time is-live=true do-timestamp=true min-latency=0 max-latency=500000000 "
        "leaky-type=downstream max-buffers=25 ! "
        "audioconvert ! audioresample ! volume name=volume",
        TRUE, &error);
    if (error) {
        g_error_free(error);
        if (parsed) {
            gst_object_unref(parsed);
        }
        return {};
    }
    auto input = std::make_shared<Input>();
    input->track = track;
    input->bin = SharedElement(GST_ELEMENT(gst_object_ref_sink(parsed)), [](GstElement *held) { gst_object_unref(held); });
    const ElementPtr appsrc(gst_bin_get_by_name(GST_BIN(parsed), "src"));
    const ElementPtr volume(gst_bin_get_by_name(GST_BIN(parsed), "volume"));
    input->sink = std::make_shared<AppSrcSink>(appsrc.get());
    input->volume = track->listenVolume([volume = shareElement(volume.get())](double level) {
        g_object_set(volume.get(), "volume", level, nullptr);
    });
    _worker->run([output = _output, input] {
        if (output->broken) {
            return;
        }
        // The pipeline takes a reference of its own: the bin is no longer floating.
        gst_bin_add(GST_BIN(output->pipeline.get()), input->bin.get());
        input->mixerPad.reset(gst_element_request_pad_simple(output->mixer.get(), "sink_%u"));
        const PadPtr out(gst_element_get_static_pad(input->bin.get(), "src"));
        if (!input->mixerPad || gst_pad_link(out.get(), input->mixerPad.get()) != GST_PAD_LINK_OK) {
            gst_bin_remove(GST_BIN(output->pipeline.get()), input->bin.get());
            return;
        }
        gst_element_sync_state_with_parent(input->bin.get());
    });
    track->feed()->addSink(input->sink);
    const uint64_t id = ++_nextInput;
    _inputs.emplace(id, std::move(input));
    return async::Subscription([weak = weak_from_this(), id] {
        if (const auto playout = weak.lock()) {
            playout->remove(id);
        }
    });
}

void AudioPlayout::remove(uint64_t id)
{
    const auto it = _inputs.find(id);
    if (it == _inputs.end()) {
        return;
    }
    std::shared_ptr<Input> input = std::move(it->second);
    _inputs.erase(it);
    input->track->feed()->removeSink(input->sink.get());
    input->volume.cancel();
    input->track.reset();
    _worker->run([output = _output, input] {
        if (!input->mixerPad) {
            return;
        }
        gst_element_set_state(input->bin.get(), GST_STATE_NULL);
        const PadPtr out(gst_element_get_static_pad(input->bin.get(), "src"));
        gst_pad_unlink(out.get(), input->mixerPad.get());
        gst_element_release_request_pad(output->mixer.get(), input->mixerPad.get());
        gst_bin_remove(GST_BIN(output->pipeline.get()), input->bin.get());
        input->mixerPad.reset();
    });
}

} // namespace webrtc::gst
