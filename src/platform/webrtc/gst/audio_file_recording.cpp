/*
 * Records a local microphone track into a WAV or AAC file. create() starts a pipeline from an
 * appsrc to a filesink, then hooks an Intake to the track's feed, through which the capture thread
 * pushes its buffers. finish(), cancel() and the destructor all leave the feed first, then close
 * the intake, and then hand the pipeline to the worker, so no buffer enters a pipeline that is
 * being stopped. finish() alone pushes the end of the stream and waits for the file; _ended, kept
 * on the UI thread, lets a recording end just once.
 */
#include "platform/webrtc/gst/audio_file_recording.h"

#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/media_error.h"

#include <gst/app/gstappsrc.h>

#include <mutex>

namespace webrtc::gst {

namespace {

// The feed's audio (platform/webrtc/gst/microphone.h: 48 kHz mono S16LE).
constexpr int kFeedRate = 48000;
// How long the file may take to be finalised once its end is pushed.
constexpr GstClockTime kFinishLimit = 10 * GST_SECOND;

// Waits for the end of the stream (or an error) on the pipeline's bus; true at the end.
bool waitForEnd(GstElement *pipeline)
{
    const BusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
    // Other messages are discarded while waiting. On a timeout the result is null, which counts as
    // a failure just like an error message.
    const MessagePtr message(gst_bus_timed_pop_filtered(bus.get(), kFinishLimit,
                                                        GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    return message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS;
}

} // namespace

// The feed's sink, shared by the feed (capture thread) and the recording (UI thread): buffers
// stamped by their sample count into the appsrc, and the first one's arrival told to the UI thread.
class GstAudioFileRecording::Intake final : public MediaSink {
public:
    // Takes its own reference, so a late push still finds a valid appsrc after the pipeline has
    // been released.
    Intake(GstElement *appsrc, std::shared_ptr<UiPoster> poster) : _appsrc(GST_ELEMENT(gst_object_ref(appsrc))), _poster(std::move(poster)) {}

    void push(GstSample *sample) override
    {
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (!buffer) {
            return;
        }
        bool first = false;
        {
            // Guards the acceptance flag, the sample count and the announcement together, as
            // close() runs on another thread.
            const std::lock_guard lock(_mutex);
            if (!_accepting) {
                return;
            }
            // Two bytes per mono 16-bit sample: a buffer of 1920 bytes holds 960 samples, 20 ms.
            const guint64 frames = gst_buffer_get_size(buffer) / 2;
            // The copy has its own timestamps, so stamping it leaves the feed's buffer untouched.
            // The appsrc takes ownership of it when it is pushed, so it is not released here.
            GstBuffer *copy = gst_buffer_copy(buffer);
            // Computed from the running total rather than by adding up durations, so rounding does
            // not accumulate: after 48000 samples the next buffer starts at exactly 1 s.
            GST_BUFFER_PTS(copy) = gst_util_uint64_scale(_samples, GST_SECOND, kFeedRate);
            GST_BUFFER_DURATION(copy) = gst_util_uint64_scale(frames, GST_SECOND, kFeedRate);
            GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
            _samples += frames;
            // Under the lock: the end of the stream never overtakes the last buffer.
            gst_app_src_push_buffer(GST_APP_SRC(_appsrc.get()), copy);
            // The exchange returns the old value, so this is true for the first accepted buffer
            // and false for all later ones.
            first = !std::exchange(_announced, true);
        }
        if (first) {
            // Posted after the lock is released. The weak pointer lets the recording go away
            // before the UI thread gets to this.
            _poster->post([weak = _owner] {
                if (const auto owner = weak.lock()) {
                    // Remembered even when nobody waits yet, so that a later waitForAudio()
                    // returns at once.
                    owner->_flowed = true;
                    if (owner->_flowing && !owner->_ended) {
                        // The promise is taken out of the member before it resolves, so code that
                        // resumes from it finds no pending promise and it cannot be settled twice.
                        std::exchange(owner->_flowing, std::nullopt)->resolve();
                    }
                }
            });
        }
    }

    // No more audio; with `endOfStream` the file is finalised after what was pushed.
    void close(bool endOfStream)
    {
        // Waits for a push in progress; once this returns, further pushes are dropped.
        const std::lock_guard lock(_mutex);
        if (!_accepting) {
            return;
        }
        _accepting = false;
        if (endOfStream) {
            gst_app_src_end_of_stream(GST_APP_SRC(_appsrc.get()));
        }
    }

    std::weak_ptr<GstAudioFileRecording> _owner; // set once, before the feed has it

private:
    const ElementPtr _appsrc;
    const std::shared_ptr<UiPoster> _poster;
    std::mutex _mutex;
    guint64 _samples = 0;
    bool _accepting = true;
    bool _announced = false;
};

// Takes the first installed encoder in this order, and none at all without the MP4 muxer, since
// the file needs both. The result is a string literal, so the caller frees nothing.
const char *GstAudioFileRecording::aacEncoder()
{
    for (const char *factory : {"avenc_aac", "voaacenc", "fdkaacenc"}) {
        if (hasElementFactory(factory) && hasElementFactory("mp4mux")) {
            return factory;
        }
    }
    return nullptr;
}

std::shared_ptr<GstAudioFileRecording> GstAudioFileRecording::create(const std::shared_ptr<GstTrack> &track, const QString &path,
                                                                     const AudioFileOptions &options,
                                                                     std::shared_ptr<GstWorker> worker,
                                                                     std::shared_ptr<UiPoster> poster)
{
    if (!track || track->kind() != MediaKind::audio || track->isRemote()) {
        throw MediaError(MediaErrorKind::invalidArgument, "Only a local audio track of this engine is recorded.");
    }
    // The limits themselves are accepted: 8000 and 96000 Hz, one or two channels, 16000 and 512000
    // bits per second.
    if (options.sampleRate < 8000 || options.sampleRate > 96000 || options.channelCount < 1 || options.channelCount > 2 ||
        options.bitRate < 16000 || options.bitRate > 512000) {
        throw MediaError(MediaErrorKind::invalidArgument, "The file's rate, channels or bit rate is out of range.");
    }
    const bool aac = options.format == AudioFileFormat::aacLc;
    // WAV always gets a name here, so the check below can fail for AAC only.
    const char *encoder = aac ? aacEncoder() : "wavenc";
    if (!encoder) {
        throw MediaError(MediaErrorKind::notSupported, "No AAC-LC encoder is installed.");
    }
    // WAV holds 16-bit PCM; the AAC encoder takes the sample format it wants from the converter.
    QByteArray description = QByteArray("appsrc name=src format=time ! audioconvert ! audioresample ! audio/x-raw,") +
                             (aac ? "" : "format=S16LE,") + "rate=" + QByteArray::number(options.sampleRate) + ",channels=" +
                             QByteArray::number(options.channelCount) + " ! ";
    if (aac) {
        // The encoder is named so that its bit rate can be set once the pipeline is parsed.
        description += QByteArray("audioconvert ! ") + encoder + " name=encoder ! mp4mux ! ";
    } else {
        description += "wavenc ! ";
    }
    // Without sync the sink writes data as it arrives instead of waiting for each buffer's time on
    // the clock.
    description += "filesink name=file sync=false";
    GError *parseError = nullptr;
    GstElement *parsed = gst_parse_launch(description.constData(), &parseError);
    // The parser can report an error and still return a partly built element, so both are
    // released.
    if (parseError) {
        g_error_free(parseError);
        if (parsed) {
            gst_object_unref(parsed);
        }
        throw MediaError(MediaErrorKind::operation, "The recording pipeline cannot be built.");
    }
    // Takes over the floating reference. The deleter stops the pipeline before the last reference
    // goes, because GStreamer elements must be in the NULL state when they are freed.
    SharedElement pipeline(GST_ELEMENT(gst_object_ref_sink(parsed)), [](GstElement *held) {
        gst_element_set_state(held, GST_STATE_NULL);
        gst_object_unref(held);
    });
    const ElementPtr file(gst_bin_get_by_name(GST_BIN(pipeline.get()), "file"));
    // Set as a property rather than in the launch text, where spaces or quotes in the path would
    // be parsed as syntax.
    g_object_set(file.get(), "location", path.toUtf8().constData(), nullptr);
    if (aac) {
        const ElementPtr encoding(gst_bin_get_by_name(GST_BIN(pipeline.get()), "encoder"));
        g_object_set(encoding.get(), "bitrate", options.bitRate, nullptr);
    }
    const ElementPtr appsrc(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
    const CapsPtr caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, kFeedRate, "channels",
                                           G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr));
    g_object_set(appsrc.get(), "caps", caps.get(), nullptr);
    // The file opens here: an unwritable path fails now, not when the audio comes.
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // Throwing releases the only handle to the pipeline, whose deleter then stops it.
        throw MediaError(MediaErrorKind::operation, "The recording file cannot be written.");
    }
    auto recording = std::shared_ptr<GstAudioFileRecording>(new GstAudioFileRecording(track, pipeline, std::move(worker)));
    recording->_intake = std::make_shared<Intake>(appsrc.get(), std::move(poster));
    // Must come before addSink(): from then on the capture thread reads the owner without a lock.
    recording->_intake->_owner = recording;
    track->feed()->addSink(recording->_intake);
    return recording;
}

GstAudioFileRecording::GstAudioFileRecording(std::shared_ptr<GstTrack> track, SharedElement pipeline, std::shared_ptr<GstWorker> worker)
    : _track(track), _pipeline(std::move(pipeline)), _worker(std::move(worker))
{
}

GstAudioFileRecording::~GstAudioFileRecording()
{
    // Neither finished nor cancelled. No waiter can be left behind, because a suspended
    // waitForAudio() keeps the recording alive.
    if (!_ended) {
        end();
        _intake->close(false);
        // The task holds the pipeline and not the recording, so it can run after this object is
        // gone.
        _worker->run([pipeline = _pipeline] { gst_element_set_state(pipeline.get(), GST_STATE_NULL); });
    }
}

// Leaves the feed but does not close the intake: a push may still be under way, so callers close
// the intake next.
void GstAudioFileRecording::end()
{
    _ended = true;
    if (const auto track = _track.lock()) {
        track->feed()->removeSink(_intake.get());
    }
}

// Rejects every caller waiting for audio, or does nothing when none is.
void GstAudioFileRecording::failFlow(const char *message)
{
    if (_flowing) {
        std::exchange(_flowing, std::nullopt)->reject(std::make_exception_ptr(MediaError(MediaErrorKind::notReadable, message)));
    }
}

QCoro::Task<void> GstAudioFileRecording::waitForAudio()
{
    // Keeps the recording alive while the coroutine is suspended.
    const auto self = shared_from_this();
    // Checked before _ended, so a recording that had audio still succeeds here after it has ended.
    if (_flowed) {
        co_return;
    }
    if (_ended) {
        throw MediaError(MediaErrorKind::notReadable, "The recording has ended.");
    }
    // Later callers share the first one's promise and its listener on the track.
    if (!_flowing) {
        _flowing.emplace();
        // A track that ends before any audio came never brings any.
        if (const auto track = _track.lock()) {
            const std::weak_ptr<GstAudioFileRecording> weak = self;
            _trackEnded = track->listenEnded([weak] {
                if (const auto alive = weak.lock()) {
                    alive->failFlow("The microphone ended before audio came.");
                }
            });
        }
    }
    // Held locally because _flowing is emptied when the promise settles, while this coroutine
    // still waits on it.
    const async::SharedFuture<void> flowing = _flowing->future();
    co_await flowing;
}

QCoro::Task<void> GstAudioFileRecording::finish()
{
    const auto self = shared_from_this();
    if (_ended) {
        throw MediaError(MediaErrorKind::invalidState, "The recording has ended.");
    }
    end();
    failFlow("The recording was finished before audio came.");
    // The end must be pushed before the worker starts waiting for it, or the wait would run to its
    // time limit.
    _intake->close(true);
    // Shared with the worker's task, which writes it; it is read here only after the promise has
    // resolved.
    auto finished = std::make_shared<bool>(false);
    async::SharedPromise<void> done;
    _worker->run(
        [pipeline = _pipeline, finished] {
            *finished = waitForEnd(pipeline.get());
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        },
        [done]() mutable { done.resolve(); });
    co_await done.future();
    // An error on the bus and a timeout both end here, with the pipeline already stopped.
    if (!*finished) {
        throw MediaError(MediaErrorKind::operation, "The recording file could not be finished.");
    }
}

void GstAudioFileRecording::cancel()
{
    // Repeated calls do nothing, whereas finish() throws once the recording has ended.
    if (_ended) {
        return;
    }
    end();
    failFlow("The recording was cancelled.");
    // No end of stream is sent, so the encoder and muxer do not complete the file.
    _intake->close(false);
    _worker->run([pipeline = _pipeline] { gst_element_set_state(pipeline.get(), GST_STATE_NULL); });
}

} // namespace webrtc::gst
