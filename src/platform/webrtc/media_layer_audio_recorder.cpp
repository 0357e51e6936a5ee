// createMediaLayerAudioRecorder: recording from the media layer's microphone (the capture a call
// uses, with its echo cancellation and noise suppression) into a file the media layer writes.

#include "base/async/outcome.h"
#include "platform/media/audio_recorder.h"
#include "platform/webrtc/media_engine.h"
#include "platform/webrtc/media_error.h"

namespace {

// Only the code survives from the engine's error; its message is replaced by `what`. A notFound
// error, for example, becomes "NotFoundError" with the caller's text.
AudioRecorderError recorderError(const webrtc::MediaError &error, const char *what)
{
    // The microphone failures keep their class ("NotFoundError", "NotReadableError", ...).
    return AudioRecorderError(error.code().toStdString(), what);
}

// Holds at most one track and its file recording at a time. Every await in start can be overtaken
// by another call on the recorder, so start remembers its attempt number and compares it with
// _attempt before it touches the members again.
class MediaLayerAudioRecorder final : public AudioRecorder {
public:
    explicit MediaLayerAudioRecorder(std::function<std::shared_ptr<webrtc::MediaEngine>()> engine) : _engineOf(std::move(engine)) {}
    ~MediaLayerAudioRecorder() override { drop(); }

    QCoro::Task<bool> hasPermission() override
    {
        co_return true; // desktop Linux and Windows ask nobody; the device may still refuse
    }

    // WAV needs nothing but the media layer; AAC-LC an encoder of the machine's.
    bool supportsEncoder(Encoder encoder) const override
    {
        if (encoder == Encoder::wav)
            return true;
        // Asking about AAC-LC may load the engine as a side effect; without an engine the answer
        // is false.
        const auto engine = loaded();
        return engine && engine->supportsAudioFileFormat(webrtc::AudioFileFormat::aacLc);
    }

    QCoro::Task<void> start(Configuration configuration, QString path) override
    {
        if (_disposed)
            throw AudioRecorderError("UnknownError", "Recorder disposed.");
        const auto engine = loaded();
        if (!engine)
            throw AudioRecorderError("NotReadableError", "The media layer could not be loaded.");
        // A recording still running is cancelled before the new one begins. Since drop also counts
        // up, a first start goes from 0 to 1 here and takes 2 as its attempt; a second start takes
        // 4, so the first finds 2 != 4 when it resumes.
        drop();
        const quint64 attempt = ++_attempt;
        webrtc::AudioCaptureOptions capture;
        capture.echoCancellation = configuration.echoCancellation;
        capture.noiseSuppression = configuration.noiseSuppression;
        capture.autoGainControl = configuration.autoGainControl;
        capture.highPassFilter = true;
        auto opening = engine->createMicrophoneTrack(capture);
        const auto opened = co_await async::attempt<webrtc::MediaError>(std::move(opening));
        if (const webrtc::MediaError *failure = opened.failure())
            throw recorderError(*failure, "The microphone did not open.");
        opened.rethrowIfFailed();
        const std::shared_ptr<webrtc::MediaStreamTrack> track = opened.value();
        // The track is not in _track yet, so a drop during the wait could not stop it. It has to
        // be stopped here, or the microphone would stay open with no owner.
        if (attempt != _attempt || _disposed) {
            track->stop();
            throw AudioRecorderError("NotReadableError", "The recording was dropped.");
        }
        webrtc::AudioFileOptions file;
        // Any encoder other than AAC-LC is written as WAV.
        file.format = configuration.encoder == Encoder::aacLc ? webrtc::AudioFileFormat::aacLc : webrtc::AudioFileFormat::wav;
        file.sampleRate = configuration.sampleRate;
        file.channelCount = configuration.channelCount;
        file.bitRate = configuration.bitRate;
        const auto recording = async::attemptNow<webrtc::MediaError>([&] { return engine->recordAudio(track, path, file); });
        // This covers every failure, before the lines below sort them: a MediaError becomes an
        // AudioRecorderError, anything else is rethrown as it is.
        if (recording.failed())
            track->stop();
        if (recording.failure())
            throw AudioRecorderError("UnknownError", "The recording file cannot be written.");
        recording.rethrowIfFailed();
        _track = track;
        _recording = recording.value();
        _path = path;
        // Recording runs once the first audio reached the file: the caller's stopwatch starts then.
        const std::shared_ptr<webrtc::AudioFileRecording> held = _recording;
        // The wait goes through a local copy, because stop or drop may empty _recording meanwhile
        // and the object must outlive its own wait.
        const auto flowing = co_await async::attempt<webrtc::MediaError>(held->waitForAudio());
        if (flowing.failed()) {
            // When the attempt has moved on, the members are either empty or belong to a newer
            // start, which this failure must not cancel.
            if (attempt == _attempt)
                drop();
            throw AudioRecorderError("NotReadableError", "The microphone brought no audio.");
        }
    }

    QCoro::Task<std::optional<QString>> stop() override
    {
        if (!_recording)
            co_return std::nullopt;
        // Outdates a start still waiting for its first audio, so that its failure leaves the
        // members alone.
        ++_attempt;
        const std::shared_ptr<webrtc::AudioFileRecording> recording = std::exchange(_recording, nullptr);
        const std::shared_ptr<webrtc::MediaStreamTrack> track = std::exchange(_track, nullptr);
        // A device that went while recording ended the capture: what it gave is no note.
        const bool failed = track->readyState() == webrtc::TrackState::ended;
        // The outcome is kept rather than thrown at once, so that the track is stopped even when
        // the file could not be finished.
        const auto finished = co_await async::attempt(recording->finish());
        // Stopping ends the track too, which is why its state was read beforehand.
        track->stop();
        if (failed)
            throw AudioRecorderError("NotReadableError", "The microphone failed while recording.");
        if (finished.failed())
            throw AudioRecorderError("NotReadableError", "The recording could not be finished.");
        co_return _path;
    }

    QCoro::Task<void> cancel() override
    {
        drop();
        co_return;
    }

    QCoro::Task<void> dispose() override
    {
        // Set before dropping, and never reset: later starts are refused, and one waiting for the
        // microphone gives its track up.
        _disposed = true;
        drop();
        co_return;
    }

private:
    std::shared_ptr<webrtc::MediaEngine> loaded() const
    {
        if (!_engine && !_tried) {
            // Marked before the attempt, so a load that fails is not repeated: from then on this
            // returns null, and start reports NotReadableError.
            _tried = true;
            auto engine = async::attemptNow([this] { return _engineOf ? _engineOf() : nullptr; });
            if (engine.succeeded())
                _engine = engine.value();
        }
        return _engine;
    }

    // Stops what records, leaving the file to the caller; a start still waiting ends as dropped.
    void drop()
    {
        // Counts up even when nothing records, since a start waiting for the microphone has no
        // members set and learns of the drop only through this number.
        ++_attempt;
        if (const auto recording = std::exchange(_recording, nullptr))
            recording->cancel();
        if (const auto track = std::exchange(_track, nullptr))
            track->stop();
    }

    std::function<std::shared_ptr<webrtc::MediaEngine>()> _engineOf;
    // Mutable because the const supportsEncoder may be the first to load the engine.
    mutable std::shared_ptr<webrtc::MediaEngine> _engine;
    mutable bool _tried = false;
    std::shared_ptr<webrtc::MediaStreamTrack> _track;
    std::shared_ptr<webrtc::AudioFileRecording> _recording;
    QString _path;
    quint64 _attempt = 0;
    bool _disposed = false;
};

} // namespace

// The function is not called here but when an engine is first needed; an empty one counts as a
// failed load.
std::unique_ptr<AudioRecorder> createMediaLayerAudioRecorder(std::function<std::shared_ptr<webrtc::MediaEngine>()> engine)
{
    return std::make_unique<MediaLayerAudioRecorder>(std::move(engine));
}
