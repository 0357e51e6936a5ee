#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// One recording at a time from the default microphone into a file. Calling order: start, then
// stop or cancel, then the next start; dispose last. Lives on the UI thread.
//
//   auto recorder = createQtAudioRecorder();
//   const AudioRecorder::Configuration configuration{.encoder = AudioRecorder::Encoder::wav};
//   co_await recorder->start(configuration, path);                          // recording now
//   std::optional<QString> written = co_await recorder->stop();             // file finalised
class AudioRecorder {
public:
    enum class Encoder { wav, aacLc };

    struct Configuration {
        Encoder encoder = Encoder::wav;
        int bitRate = 128000;
        int sampleRate = 44100;
        int channelCount = 1;
        // The microphone's processing: what the speakers play taken out, noise suppressed, gain
        // left alone (a note keeps the level it was spoken at).
        bool echoCancellation = true;
        bool noiseSuppression = true;
        bool autoGainControl = false;
        // Whether the recording pauses while the system takes the audio away (this desktop's
        // interruption source reports none).
        bool pauseOnInterruption = true;
    };

    virtual ~AudioRecorder() = default;

    // Whether recording from the microphone is allowed (may ask the user).
    [[nodiscard]] virtual QCoro::Task<bool> hasPermission() = 0;
    [[nodiscard]] virtual bool supportsEncoder(Encoder encoder) const = 0;
    // Completes once recording runs; AudioRecorderError otherwise.
    [[nodiscard]] virtual QCoro::Task<void> start(Configuration configuration, QString path) = 0;
    // Completes once the output file is finalised; the path written, or none.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> stop() = 0;
    // Stops and drops the current recording; harmless when nothing records.
    [[nodiscard]] virtual QCoro::Task<void> cancel() = 0;
    // Releases the native recorder; the instance is not used again.
    [[nodiscard]] virtual QCoro::Task<void> dispose() = 0;
};

// `code` names the class of failure: "NotAllowedError", "NotFoundError", "NotReadableError" or
// "UnknownError", as the microphone failures of the voice runtime read them.
class AudioRecorderError final : public std::runtime_error {
public:
    AudioRecorderError(std::string code, const std::string &message) : std::runtime_error(message), _code(std::move(code)) {}
    [[nodiscard]] const std::string &code() const { return _code; }

private:
    std::string _code;
};

// The media layer's microphone (platform/webrtc: its echo cancellation, noise suppression and gain
// as configured), written as WAV or, where an encoder exists, AAC-LC in MP4; `engine` is read at
// the first start and may throw MediaError where the media layer cannot be loaded.
namespace webrtc {
class MediaEngine;
}
[[nodiscard]] std::unique_ptr<AudioRecorder> createMediaLayerAudioRecorder(std::function<std::shared_ptr<webrtc::MediaEngine>()> engine);
// Qt Multimedia's recorder, loaded with the audio engine module (audio_engine_module.h) when it
// is first asked for anything; without the module it has no permission and refuses to start.
[[nodiscard]] std::unique_ptr<AudioRecorder> createQtAudioRecorder();
// The recorder itself (the default microphone's PCM through QAudioSource, written as WAV), in
// the audio engine module and in programs that link vantrel_platform_recorder_qt.
[[nodiscard]] std::unique_ptr<AudioRecorder> createQtMultimediaAudioRecorder();
