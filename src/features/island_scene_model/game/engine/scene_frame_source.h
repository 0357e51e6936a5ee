#pragma once

// SceneFrameSource: frames on a fixed 16,667 µs cadence from a Scheduler (the Qt scheduler in the
// application, virtual time in tests), each with the elapsed time since the last one in seconds.
// The cadence keeps microsecond accuracy over the millisecond timers.

#include "base/async/scheduler.h"

#include <chrono>
#include <cstdint>
#include <functional>

class SceneFrameSource final {
public:
    static constexpr std::int64_t frameIntervalMicros = 16667;

    SceneFrameSource(async::Scheduler &scheduler, std::function<void(double dt)> onFrame);

    void start();
    void stop();
    [[nodiscard]] bool isRunning() const { return _running; }
    [[nodiscard]] std::int64_t frameCount() const { return _frames; }

private:
    void scheduleNext();

    async::Scheduler &_scheduler;
    std::function<void(double)> _onFrame;
    async::ScopedTimer _timer;
    bool _running = false;
    std::int64_t _frames = 0;
    std::int64_t _nextDueMicros = 0;
    std::int64_t _lastFrameMicros = 0;
};
