/*
 * Captures an input device through a GStreamer pipeline and pushes its sound, processed by
 * webrtcdsp if any option asks for it, into a track feed. openMicrophone installs its callbacks,
 * starts the pipeline and blocks until the device has opened, failed or run out of time. The
 * callbacks share a MicrophoneWatch with it: before `started` is set, an error is only recorded
 * there and becomes the returned MediaError; after that, an error or a move to another device ends
 * the feed. The feed is held weakly throughout, so a running pipeline does not keep it alive.
 */
#include "platform/webrtc/gst/microphone.h"

#include "platform/webrtc/gst/audio_host_elements.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/gst/gst_track.h"

#include <gst/app/gstappsink.h>

#include <mutex>

namespace webrtc::gst {

namespace {

// How long a device may take to open.
constexpr GstClockTime kOpenLimit = 5 * GST_SECOND;

// Shared by openMicrophone, the bus handler and the device signal, which may run on different
// threads. `device` and `feed` are set before the callbacks are connected and not changed after;
// the mutex guards the other fields.
struct MicrophoneWatch {
    std::weak_ptr<TrackFeed> feed;
    QByteArray device; // the one asked for; empty: the system's default
    std::mutex mutex;
    bool started = false;
    GQuark domain = 0;
    int code = 0;
    bool failed = false;
};

// Runs on the thread that posts the message, so an error is recorded without a main loop to read
// the bus.
GstBusSyncReply watchMicrophone(GstBus *, GstMessage *message, gpointer data)
{
    auto &watch = **static_cast<std::shared_ptr<MicrophoneWatch> *>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        bool started = false;
        {
            const std::lock_guard lock(watch.mutex);
            // The first error is kept; a later one, often just a consequence of it, does not
            // replace its domain and code.
            if (!watch.failed && error) {
                watch.failed = true;
                watch.domain = error->domain;
                watch.code = error->code;
            }
            started = watch.started;
        }
        if (error) {
            g_error_free(error);
        }
        // The mutex is released by now, so whatever end() sets off does not run under it.
        if (started) {
            if (const auto feed = watch.feed.lock()) {
                feed->end();
            }
        }
    }
    // Dropped, so released here: a message kept holds its source and with it the pipeline.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// The sound server moves a stream whose device went to another one; the device the caller chose
// is gone then, and so is the track.
void onDeviceMoved(GstElement *source, GParamSpec *, gpointer data)
{
    auto &watch = **static_cast<std::shared_ptr<MicrophoneWatch> *>(data);
    gchar *current = nullptr;
    g_object_get(source, "current-device", &current, nullptr);
    // With no device chosen, following the system's default from one device to another is no loss,
    // so it does not count as a move.
    const bool moved = current && !watch.device.isEmpty() && watch.device != current;
    g_free(current);
    bool started = false;
    {
        const std::lock_guard lock(watch.mutex);
        started = watch.started;
    }
    // A move during opening is left to openedElsewhere, which turns it into an error for the
    // caller instead of an ended feed.
    if (moved && started) {
        if (const auto feed = watch.feed.lock()) {
            feed->end();
        }
    }
}

// A sound server connects a stream whose device is missing to its default one; the device the
// caller chose did not open then.
bool openedElsewhere(GstElement *source, const QByteArray &device)
{
    // A source without the property cannot tell where it is connected, so it is taken to have
    // opened the right device.
    if (device.isEmpty() || !g_object_class_find_property(G_OBJECT_GET_CLASS(source), "current-device")) {
        return false;
    }
    gchar *current = nullptr;
    g_object_get(source, "current-device", &current, nullptr);
    const bool elsewhere = current && device != current;
    g_free(current);
    return elsewhere;
}

// Releases one callback's share of the watch. Each callback owns a heap-allocated shared_ptr,
// since GLib carries only a raw pointer; the watch goes with the last share.
void deleteWatch(gpointer data)
{
    delete static_cast<std::shared_ptr<MicrophoneWatch> *>(data);
}

// Runs on the pipeline's streaming thread for each new sample. Once the feed is gone the samples
// are pulled and discarded, with OK returned, so the pipeline runs on until its owner stops it.
GstFlowReturn onCaptured(GstAppSink *appsink, gpointer data)
{
    GstSample *sample = gst_app_sink_pull_sample(appsink);
    if (!sample) {
        return GST_FLOW_EOS;
    }
    if (const auto feed = static_cast<std::weak_ptr<TrackFeed> *>(data)->lock()) {
        feed->push(sample);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void deleteFeedRef(gpointer data)
{
    delete static_cast<std::weak_ptr<TrackFeed> *>(data);
}

// Whether the host has an input of that id (the source reports a missing one as any other
// failure to connect).
bool inputExists(const QByteArray &name)
{
    const AudioHostElements elements = hostAudioElements();
    GstDeviceProvider *provider = gst_device_provider_factory_get_by_name(elements.deviceProvider.constData());
    // Without a provider nothing can be listed, so the device is presumed to exist and the error
    // is judged by its code instead.
    if (!provider) {
        return true;
    }
    bool found = false;
    GList *devices = gst_device_provider_get_devices(provider);
    for (GList *it = devices; it && !found; it = it->next) {
        GObject *device = G_OBJECT(it->data);
        if (!g_object_class_find_property(G_OBJECT_GET_CLASS(device), elements.deviceIdProperty.constData())) {
            continue;
        }
        gchar *internal = nullptr;
        g_object_get(device, elements.deviceIdProperty.constData(), &internal, nullptr);
        found = internal && name == internal;
        g_free(internal);
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(provider);
    return found;
}

// Turns a failed opening into the error the caller gets. The device list is asked first, because a
// missing device may come with a general error or none; the code is compared only within the
// resource domain, as its meaning depends on the domain.
MediaError deviceError(GQuark domain, int code, const QByteArray &device)
{
    if (!device.isEmpty() && !inputExists(device)) {
        return MediaError(MediaErrorKind::notFound, "The microphone does not exist.");
    }
    if (domain == GST_RESOURCE_ERROR) {
        if (code == GST_RESOURCE_ERROR_NOT_FOUND) {
            return MediaError(MediaErrorKind::notFound, "The microphone does not exist.");
        }
        if (code == GST_RESOURCE_ERROR_NOT_AUTHORIZED) {
            return MediaError(MediaErrorKind::notAllowed, "The system refused the microphone.");
        }
    }
    return MediaError(MediaErrorKind::notReadable, "The microphone could not be opened.");
}

} // namespace

OpenedMicrophone openMicrophone(const AudioCaptureOptions &options, const QString &echoProbe,
                                const std::shared_ptr<TrackFeed> &feed)
{
    // One processing option is enough to bring in webrtcdsp; those not asked for are switched off
    // on it below.
    const bool processed = options.echoCancellation || options.noiseSuppression || options.autoGainControl || options.highPassFilter;
    const AudioHostElements host = hostAudioElements();
    QByteArray description = host.source + " name=src ! " + host.sourceConversion +
                             "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved ! ";
    if (processed) {
        description += "webrtcdsp name=dsp ! ";
        // The processing hands out 10 ms at a time and the encoder takes 20: whole packets from
        // here on, so that each crosses to the senders (and their streaming threads) once.
        if (hasElementFactory("audiobuffersplit")) {
            // 1/50 s is 20 ms: 960 samples, or 1920 bytes of mono S16LE, in each buffer.
            description += "audiobuffersplit output-buffer-duration=1/50 ! ";
        }
    }
    description += "appsink name=sink sync=false";
    GError *parseError = nullptr;
    GstElement *parsed = gst_parse_launch(description.constData(), &parseError);
    // The parser can return an element along with an error, so both are released.
    if (parseError) {
        g_error_free(parseError);
        if (parsed) {
            gst_object_unref(parsed);
        }
        return {{}, MediaError(MediaErrorKind::notSupported, "Microphone capture is not available.")};
    }
    // The parsed pipeline comes with a floating reference, which is sunk here to become the
    // holder's. The deleter only drops it: whoever holds the pipeline must set it to NULL state
    // first.
    SharedElement pipeline(GST_ELEMENT(gst_object_ref_sink(parsed)), [](GstElement *held) { gst_object_unref(held); });
    const ElementPtr source(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
    if (options.deviceId && !options.deviceId->isEmpty()) {
        g_object_set(source.get(), "device", options.deviceId->toUtf8().constData(), nullptr);
    }
    if (processed) {
        const ElementPtr dsp(gst_bin_get_by_name(GST_BIN(pipeline.get()), "dsp"));
        // Echo cancellation needs the probe that hears the playout; without a probe's name it
        // stays off even when asked for, and the other processing still applies.
        g_object_set(dsp.get(), "echo-cancel", options.echoCancellation && !echoProbe.isEmpty(), "noise-suppression",
                     options.noiseSuppression, "gain-control", options.autoGainControl, "high-pass-filter",
                     options.highPassFilter, nullptr);
        if (!echoProbe.isEmpty()) {
            g_object_set(dsp.get(), "probe", echoProbe.toUtf8().constData(), nullptr);
        }
    }
    const ElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onCaptured;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, new std::weak_ptr<TrackFeed>(feed), deleteFeedRef);

    auto watch = std::make_shared<MicrophoneWatch>();
    watch->feed = feed;
    watch->device = options.deviceId.value_or(QString()).toUtf8();
    g_signal_connect_data(source.get(), "notify::current-device", G_CALLBACK(onDeviceMoved),
                          new std::shared_ptr<MicrophoneWatch>(watch), [](gpointer data, GClosure *) { deleteWatch(data); },
                          GConnectFlags(0));
    const BusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline.get())));
    // Installed before the pipeline starts, so that an error raised while the device opens is
    // caught.
    gst_bus_set_sync_handler(bus.get(), watchMicrophone, new std::shared_ptr<MicrophoneWatch>(watch), deleteWatch);

    GstStateChangeReturn result = gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    if (result == GST_STATE_CHANGE_ASYNC) {
        // The state change goes on in the background; this waits for it, at most kOpenLimit.
        result = gst_element_get_state(pipeline.get(), nullptr, nullptr, kOpenLimit);
    }
    bool failed = false;
    GQuark domain = 0;
    int code = 0;
    {
        // The failure is read and `started` set under one lock, so no error falls between: one
        // recorded earlier fails the opening, and a later one finds `started` set and ends the
        // feed.
        const std::lock_guard lock(watch->mutex);
        failed = watch->failed;
        domain = watch->domain;
        code = watch->code;
        // Still ASYNC here means that the time limit ran out, which counts as a failure.
        watch->started = !failed && result != GST_STATE_CHANGE_FAILURE && result != GST_STATE_CHANGE_ASYNC;
        if (watch->started && !openedElsewhere(source.get(), watch->device)) {
            return {std::move(pipeline), std::nullopt};
        }
        // The opening failed after all: late errors or moves must not end the feed, as the caller
        // gets the error instead.
        watch->started = false;
    }
    // An element must be in NULL state before its last reference goes, and the local holder drops
    // that one on return.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    // The error may reach the bus after the state change failed: without it, only whether the
    // device exists tells.
    return {{}, deviceError(failed ? domain : 0, code, watch->device)};
}

} // namespace webrtc::gst
