/*
 * Stands in for a recorder that lives in a separately loaded module. Asking for permission,
 * encoder support or a start goes through engine(), which loads the module on first use; stop,
 * cancel and dispose forward only to a recorder that already exists, so they do not cause a load.
 */
#include "platform/media/audio_engine_module.h"
#include "platform/media/audio_recorder.h"
#include "platform/modules/client_module.h"

namespace {

// Loads the engine's recorder when it is first asked for anything; without the module it
// records nothing and says so.
class LazyAudioRecorder final : public AudioRecorder {
public:
    QCoro::Task<bool> hasPermission() override
    {
        AudioRecorder *recorder = engine();
        if (!recorder) {
            co_return false;
        }
        co_return co_await recorder->hasPermission();
    }

    bool supportsEncoder(Encoder encoder) const override
    {
        const AudioRecorder *recorder = engine();
        return recorder && recorder->supportsEncoder(encoder);
    }

    QCoro::Task<void> start(Configuration configuration, QString path) override
    {
        AudioRecorder *recorder = engine();
        if (!recorder) {
            throw AudioRecorderError("NotReadableError", "The audio engine could not be loaded.");
        }
        co_await recorder->start(configuration, std::move(path));
    }

    QCoro::Task<std::optional<QString>> stop() override
    {
        // Without an engine nothing was ever started, so there is no path to report.
        if (!_engine) {
            co_return std::nullopt;
        }
        co_return co_await _engine->stop();
    }

    QCoro::Task<void> cancel() override
    {
        if (_engine) {
            co_await _engine->cancel();
        }
    }

    QCoro::Task<void> dispose() override
    {
        if (_engine) {
            co_await _engine->dispose();
        }
    }

private:
    AudioRecorder *engine() const
    {
        // One attempt per instance: after a failed load, later calls get null at once and start()
        // keeps throwing.
        if (!_engine && !_tried) {
            _tried = true;
            const auto entry = reinterpret_cast<AudioRecorderEntry>(
                resolveClientModuleEntry(kAudioEngineModule, kAudioRecorderEntry));
            // The entry answers null for another interface version, which is then treated like a
            // missing module. A recorder it does return is owned here.
            _engine.reset(entry ? entry(kAudioEngineInterface) : nullptr);
        }
        return _engine.get();
    }

    // Mutable because the const supportsEncoder() may be the call that triggers the load.
    mutable std::unique_ptr<AudioRecorder> _engine;
    mutable bool _tried = false;
};

} // namespace

std::unique_ptr<AudioRecorder> createQtAudioRecorder()
{
    return std::make_unique<LazyAudioRecorder>();
}
