/*
 * Defers loading the audio engine module until the microphones are first listed. The first
 * audioInputs call asks the module's entry for the real hardware object, and later calls go to
 * that object. A subscription made earlier loads nothing: its handler is parked and passed on once
 * the engine exists. If the module gives no engine, the list stays empty and parked handlers are
 * not called.
 */
#include "core/livekit/lazy_audio_input_hardware.h"

#include "platform/media/audio_engine_module.h"
#include "platform/modules/client_module.h"

#include <utility>
#include <vector>

namespace {

// As QtAudioInputHardware, which watches for changes only from the first read on: listeners that
// subscribe before it are handed to the engine when that read loads it.
class LazyAudioInputHardware final : public ConferenceHardware {
public:
    explicit LazyAudioInputHardware(std::shared_ptr<async::Scheduler> scheduler) : _scheduler(std::move(scheduler)) {}

    QCoro::Task<QList<ConferenceMediaDevice>> audioInputs() override
    {
        ConferenceHardware *hardware = engine();
        if (!hardware) {
            co_return QList<ConferenceMediaDevice>{};
        }
        co_return co_await hardware->audioInputs();
    }

    async::Subscription onDevicesChanged(std::function<void(const QList<ConferenceMediaDevice> &)> handler) override
    {
        if (_engine) {
            return _engine->onDevicesChanged(std::move(handler));
        }
        auto waiting = std::make_shared<Waiting>();
        waiting->handler = std::move(handler);
        _waiting.push_back(waiting);
        // Cancelling works on both sides of the load: the flag makes engine() skip a handler still
        // parked, and the inner cancel ends one already passed on.
        return async::Subscription([waiting] {
            waiting->ended = true;
            waiting->subscription.cancel();
        });
    }

private:
    struct Waiting {
        std::function<void(const QList<ConferenceMediaDevice> &)> handler;
        async::Subscription subscription;
        bool ended = false;
    };

    ConferenceHardware *engine()
    {
        if (!_engine && !_tried) {
            // Set before the attempt, so a failed load is not repeated on the next read.
            _tried = true;
            const auto entry = reinterpret_cast<AudioInputsEntry>(resolveClientModuleEntry(kAudioEngineModule, kAudioInputsEntry));
            _engine.reset(entry ? entry(kAudioEngineInterface, _scheduler) : nullptr);
            for (const std::weak_ptr<Waiting> &weak : std::exchange(_waiting, {})) {
                const auto waiting = weak.lock();
                if (_engine && waiting && !waiting->ended) {
                    waiting->subscription = _engine->onDevicesChanged(waiting->handler);
                }
            }
        }
        return _engine.get();
    }

    std::shared_ptr<async::Scheduler> _scheduler;
    std::unique_ptr<ConferenceHardware> _engine;
    // Weak, so a parked handler lives only as long as the closure given to its subscriber.
    std::vector<std::weak_ptr<Waiting>> _waiting;
    bool _tried = false;
};

} // namespace

std::shared_ptr<ConferenceHardware> createLazyAudioInputHardware(std::shared_ptr<async::Scheduler> scheduler)
{
    return std::make_shared<LazyAudioInputHardware>(std::move(scheduler));
}
