/*
 * Produces frames from one-shot scheduler timers. Starting sets the time base and arms the first
 * timer; each timer then measures the elapsed time, moves the due time on, arms its successor and
 * reports the frame. Stopping clears the running flag and cancels the pending timer.
 */
#include "features/island_scene_model/game/engine/scene_frame_source.h"

#include <algorithm>

namespace {

std::int64_t nowMicros(const async::Scheduler &scheduler)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(scheduler.monotonicNow()).count();
}

} // namespace

SceneFrameSource::SceneFrameSource(async::Scheduler &scheduler, std::function<void(double)> onFrame)
    : _scheduler(scheduler)
    , _onFrame(std::move(onFrame))
{
}

void SceneFrameSource::start()
{
    if (_running) {
        return;
    }
    _running = true;
    _lastFrameMicros = nowMicros(_scheduler);
    _nextDueMicros = _lastFrameMicros + frameIntervalMicros;
    scheduleNext();
}

void SceneFrameSource::stop()
{
    _running = false;
    _timer.cancel();
}

void SceneFrameSource::scheduleNext()
{
    const std::int64_t wait = std::max<std::int64_t>(0, _nextDueMicros - nowMicros(_scheduler));
    // Rounding up avoids firing early, and measuring from the due time stops the rounding from
    // adding up. With exact timers from 0, the frames fire at 17, 34, 51 and 67 ms.
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::microseconds(wait));
    _timer = _scheduler.after(delay, [this] {
        if (!_running) {
            return;
        }
        const std::int64_t now = nowMicros(_scheduler);
        const double dt = double(now - _lastFrameMicros) / 1e6;
        _lastFrameMicros = now;
        // Late frames are not caught up: the next one is due one interval after this one.
        _nextDueMicros = std::max(_nextDueMicros + frameIntervalMicros, now + 1);
        ++_frames;
        // Armed before the callback, so that a stop called from within _onFrame cancels this timer
        // too.
        scheduleNext();
        if (_onFrame) {
            _onFrame(dt);
        }
    });
}
