#pragma once

// IslandSceneFrameScheduler: steps the island scene game in place of the engine's own loop. Frames
// run continuously (one interval after each drawn frame) only while the scene moves or a short
// transient lease runs; otherwise only on request. It never steps again before the frame of the
// last step was drawn, and a watchdog turns undrawn frames into a lag report, degradation and,
// once, a recovery.
//
//   IslandSceneFrameScheduler frames(scheduler, {.step = [&](double dt) { game.stepScheduledFrame(dt); },
//                                                .addPostFrameCallback = [&](auto cb) { host.afterFrame(cb); }});
//   frames.start();                  // the first frame at once
//   frames.requestFrame();           // a frame one interval from now
//   frames.requestFrame(true);       // a frame now (or right after the one in flight)
//
// A frame of continuous motion alone goes through stepMotion when given: when it would not change
// a pixel it is not drawn and counts as drawn at once. A frame anything asked for is always drawn.

#include "base/async/scheduler.h"

#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class IslandSceneFrameScheduler final {
public:
    static constexpr std::chrono::microseconds defaultFrameInterval{16667};
    static constexpr std::chrono::milliseconds watchdog{500};
    static constexpr std::chrono::milliseconds degradedWatchdog{1000};
    static constexpr std::chrono::milliseconds transientLease{1200};
    static constexpr std::chrono::microseconds slowStep{500000};
    static constexpr double maxStepSeconds = 0.1;

    struct Config {
        std::chrono::microseconds frameInterval = defaultFrameInterval;
        // Follow-up frames allowed per chain; negative: no budget.
        int followUpBudget = -1;
        std::function<void()> onLag;
        std::function<void()> onRecovery;
        std::function<void()> pauseEngine;
        std::function<void(double dt)> step;
        // Steps a frame of continuous motion that nothing asked for; returns false when that frame
        // would look exactly like the one last drawn, so none is drawn. Without it, step draws.
        std::function<bool(double dt)> stepMotion;
        // After a motion frame that drew nothing: the seconds until the motion can next change a
        // pixel. The next motion step waits that long (one interval at least, 0.1 s at most, the
        // longest dt a step is given) and carries the whole wait as its dt. Without it, the next
        // step follows one interval on.
        std::function<double()> idleMotionSeconds;
        // Runs the callback once, after the next frame has been drawn.
        std::function<void(std::function<void()>)> addPostFrameCallback;
        // Step start to drawn frame of every acknowledged frame, in microseconds.
        std::function<void(qint64 totalSpanUs)> onFrameTiming;
    };

    IslandSceneFrameScheduler(async::Scheduler &scheduler, Config config);
    ~IslandSceneFrameScheduler();
    IslandSceneFrameScheduler(const IslandSceneFrameScheduler &) = delete;
    IslandSceneFrameScheduler &operator=(const IslandSceneFrameScheduler &) = delete;

    void start();
    void requestFrame(bool immediate = false);
    void requestFollowUpFrame();
    void startTransientFrameLease();
    void setDegraded(bool value);
    void setContinuousMotion(bool value);
    void setExternallySuspended(bool value);
    void setRouteVisible(bool value);
    void setLifecycleActive(bool value);
    void dispose();

    [[nodiscard]] bool isStarted() const { return _started; }
    [[nodiscard]] bool isDisposed() const { return _disposed; }
    [[nodiscard]] bool isDegraded() const { return _degraded; }
    [[nodiscard]] bool hasContinuousMotion() const { return _continuousMotion; }
    [[nodiscard]] bool isFrameInFlight() const { return _frameInFlight; }
    [[nodiscard]] bool isRequestPending() const { return _requestPending; }
    [[nodiscard]] bool isTransientLeaseActive() const { return _transientLeaseActive; }
    [[nodiscard]] bool hasFrameTimer() const { return _frameTimer.isActive(); }
    [[nodiscard]] bool recoveryRequested() const { return _recoveryRequested; }
    [[nodiscard]] std::int64_t sequence() const { return _sequence; }
    // Motion frames stepped but not drawn, since they would not have changed a pixel.
    [[nodiscard]] std::int64_t elidedFrames() const { return _elidedFrames; }
    [[nodiscard]] bool isRunnable() const
    {
        return _started && !_disposed && _routeVisible && _lifecycleActive && !_externallySuspended;
    }

private:
    void _requestFrame(bool immediate);
    void _scheduleFrame(bool immediate, std::chrono::microseconds delay = {});
    [[nodiscard]] std::chrono::microseconds _idleMotionDelay() const;
    void _step();
    void _armWatchdog(std::int64_t sequence);
    void _handleFrameTimeout(std::int64_t sequence);
    void _acknowledgeFrame(std::int64_t sequence);
    void _invalidatePendingFrame();
    void _cancelTransientFrameLease();
    void _suspend();
    void _scheduleLag();
    void _pauseEngine();
    [[nodiscard]] std::int64_t _nowMicros() const;

    async::Scheduler &_scheduler;
    Config _config;
    bool _started = false;
    bool _disposed = false;
    bool _routeVisible = true;
    bool _lifecycleActive = true;
    bool _externallySuspended = false;
    bool _continuousMotion = true;
    bool _degraded = false;
    bool _frameInFlight = false;
    bool _requestPending = false;
    bool _recoveryRequested = false;
    bool _transientLeaseActive = false;
    // Something asked for a frame since the last step.
    bool _asked = true;
    std::int64_t _sequence = 0;
    std::int64_t _elidedFrames = 0;
    // The wait chosen after an undrawn motion frame, so that its step is not clamped as a stall.
    std::chrono::microseconds _idleWait{0};
    int _remainingFollowUps = 0;
    async::ScopedTimer _frameTimer;
    async::ScopedTimer _transientTimer;
    async::ScopedTimer _watchdog;
    std::int64_t _frameClockStart = 0;
    std::int64_t _stepStarted = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
