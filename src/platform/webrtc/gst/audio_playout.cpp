#include "platform/webrtc/gst/audio_playout.h"

#include "base/log/safe_debug_log.h"
#include "platform/webrtc/gst/audio_host_elements.h"
#include "platform/webrtc/gst/audio_mixer.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/gst/gst_track.h"

#include <gst/app/gstappsrc.h>

#include <mutex>

namespace webrtc::gst {

// Whether the output plays or rests (paused: the sound server holds what it has and asks for
// nothing), changed from streaming threads through GStreamer's thread for such calls. Each
// change reads the state wanted when it runs, under the lock, so the last one asked for wins in
// whatever order they run; none runs once the playout is gone.
struct OutputRest {
    std::mutex mutex;
    bool playing = true;
    bool stopped = false;
};

namespace {

constexpr GstClockTime kStartLimit = 5 * GST_SECOND;
constexpr GstClockTime kPeriod = GST_SECOND * AudioMixer::kPeriodFrames / AudioMixer::kRate;
constexpr gsize kPeriodBytes = sizeof(int16_t) * AudioMixer::kPeriodFrames * AudioMixer::kChannels;

// A second of silence before the output rests.
constexpr int kIdlePeriods = 50;

void setResting(GstElement *pipeline, const std::shared_ptr<OutputRest> &rest, bool resting)
{
    {
        const std::lock_guard lock(rest->mutex);
        rest->playing = !resting;
    }
    gst_element_call_async(
        pipeline,
        [](GstElement *element, gpointer data) {
            auto &held = **static_cast<std::shared_ptr<OutputRest> *>(data);
            const std::lock_guard lock(held.mutex);
            if (!held.stopped) {
                gst_element_set_state(element, held.playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
            }
        },
        new std::shared_ptr<OutputRest>(rest), [](gpointer data) { delete static_cast<std::shared_ptr<OutputRest> *>(data); });
}

// What the output's source thread mixes from.
struct OutputFeed {
    std::shared_ptr<AudioMixer> mixer;
    GstElement *pipeline; // the source's own, which outlives it
    std::shared_ptr<OutputRest> rest;
    guint64 periods = 0;
    int silentPeriods = 0;
    bool resting = false;
};

// The source asks for the next period when the one before has gone to the sound server: the
// mix is made on the output's own thread, just in time, and the sink's full buffer paces it.
// After a second of silence the output rests, and the first voice to sound wakes it.
void mixNextPeriod(GstAppSrc *source, guint, gpointer data)
{
    auto &feed = *static_cast<OutputFeed *>(data);
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, kPeriodBytes, nullptr);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        if (buffer) {
            gst_buffer_unref(buffer);
        }
        return;
    }
    const bool sounded = feed.mixer->mix(reinterpret_cast<int16_t *>(map.data));
    gst_buffer_unmap(buffer, &map);
    GST_BUFFER_PTS(buffer) = feed.periods * kPeriod;
    GST_BUFFER_DURATION(buffer) = kPeriod;
    ++feed.periods;
    feed.silentPeriods = sounded ? 0 : feed.silentPeriods + 1;
    if (sounded) {
        feed.resting = false;
    } else if (!feed.resting && feed.silentPeriods >= kIdlePeriods && feed.mixer->goIdle()) {
        feed.resting = true;
        setResting(feed.pipeline, feed.rest, true);
    }
    // Resting, the sink holds this push until the output plays again.
    gst_app_src_push_buffer(source, buffer);
}

void deleteOutputFeed(gpointer data)
{
    delete static_cast<OutputFeed *>(data);
}

} // namespace

struct AudioPlayout::Input {
    std::shared_ptr<GstTrack> track;
    std::shared_ptr<AudioMixer::Input> voice;
    async::Subscription volume;
};

AudioPlayout::AudioPlayout(std::shared_ptr<GstWorker> worker, QString probeName)
    : _worker(std::move(worker)),
      _probeName(std::move(probeName)),
      _mixer(std::make_shared<AudioMixer>()),
      _rest(std::make_shared<OutputRest>())
{
}

AudioPlayout::~AudioPlayout()
{
    for (auto &[id, input] : _inputs) {
        input->track->feed()->removeSink(input->voice.get());
        input->volume.cancel();
    }
    _inputs.clear();
    _mixer->setWake({});
    {
        const std::lock_guard lock(_rest->mutex);
        _rest->stopped = true;
    }
    if (_pipeline) {
        _worker->run([pipeline = _pipeline] { gst_element_set_state(pipeline.get(), GST_STATE_NULL); });
    }
}

const QString &AudioPlayout::echoProbeName()
{
    ensureStarted();
    return _probeName;
}

void AudioPlayout::ensureStarted()
{
    if (_pipeline) {
        return;
    }
    // Whole periods that the sound server takes as they come: a buffer of three, so that a
    // period is mixed about 40 ms before it sounds.
    const QByteArray description = "appsrc name=mix format=time is-live=false block=false "
                                   "caps=audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2 ! "
                                   "webrtcechoprobe name="
                                   + _probeName.toUtf8() + " ! " + hostAudioElements().sink + " sync=false";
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
    _pipeline = SharedElement(GST_ELEMENT(gst_object_ref_sink(pipeline)), [](GstElement *held) { gst_object_unref(held); });
    const ElementPtr source(gst_bin_get_by_name(GST_BIN(pipeline), "mix"));
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = mixNextPeriod;
    gst_app_src_set_callbacks(GST_APP_SRC(source.get()), &callbacks, new OutputFeed{_mixer, pipeline, _rest}, deleteOutputFeed);
    // The wake holds the pipeline until the playout takes it back.
    _mixer->setWake([pipeline = _pipeline, rest = _rest] { setResting(pipeline.get(), rest, false); });
    dropEveryBusMessage(pipeline, "media-playout-element");
    // Connecting to the sound server may take a while.
    _worker->run([pipeline = _pipeline] {
        if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
            gst_element_get_state(pipeline.get(), nullptr, nullptr, kStartLimit) == GST_STATE_CHANGE_FAILURE) {
            safeDebugLog("media-playout-start");
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        }
    });
}

async::Subscription AudioPlayout::play(const std::shared_ptr<GstTrack> &track)
{
    ensureStarted();
    if (!_pipeline) {
        return {};
    }
    auto input = std::make_shared<Input>();
    input->track = track;
    input->voice = _mixer->add();
    input->volume = track->listenVolume([voice = std::weak_ptr(input->voice)](double level) {
        if (const auto held = voice.lock()) {
            held->setVolume(level);
        }
    });
    track->feed()->addSink(input->voice);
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
    const std::shared_ptr<Input> input = std::move(it->second);
    _inputs.erase(it);
    input->track->feed()->removeSink(input->voice.get());
    input->volume.cancel();
    _mixer->remove(input->voice.get());
}

} // namespace webrtc::gst
