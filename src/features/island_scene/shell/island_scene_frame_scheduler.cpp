/*
 * Drives the game one step at a time: a request either steps at once or arms a single timer, and
 * _step then marks a frame as in flight until the host's post-frame callback acknowledges it.
 * Requests made meanwhile collapse into one pending flag that the acknowledgement turns into the
 * next step. The sequence number ties callbacks and watchdog timeouts to their step; raising it
 * makes late ones harmless. Callbacks in Config may suspend, dispose or destroy the scheduler, so
 * the code checks its state again after them. Nothing steps before start().
 */
#include "features/island_scene/shell/island_scene_frame_scheduler.h"

#include <algorithm>

IslandSceneFrameScheduler::IslandSceneFrameScheduler(async::Scheduler &scheduler, Config config)
    : _scheduler(scheduler), _config(std::move(config))
{
}

// Post-frame callbacks held by the host can outlive this object; they read the flag through a weak
// pointer and do nothing once it is false or gone.
IslandSceneFrameScheduler::~IslandSceneFrameScheduler()
{
    *_alive = false;
}

std::int64_t IslandSceneFrameScheduler::_nowMicros() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(_scheduler.monotonicNow()).count();
}

void IslandSceneFrameScheduler::_pauseEngine()
{
    if (_config.pauseEngine) {
        _config.pauseEngine();
    }
}

void IslandSceneFrameScheduler::start()
{
    // If the route is hidden or the scheduler suspended at this point, requestFrame does nothing,
    // and the first frame comes from the setter that makes it runnable again.
    if (_disposed || _started) {
        return;
    }
    _started = true;
    _pauseEngine();
    _frameClockStart = _nowMicros();
    requestFrame(true);
}

void IslandSceneFrameScheduler::requestFrame(bool immediate)
{
    // A request from outside begins a new chain with the full follow-up budget, while internal
    // requests go through _requestFrame and leave the budget as it is.
    _remainingFollowUps = _config.followUpBudget;
    _requestFrame(immediate);
}

void IslandSceneFrameScheduler::_requestFrame(bool immediate)
{
    // A request made while not runnable is dropped, not remembered: the setters that resume ask
    // for a frame themselves.
    if (!isRunnable()) {
        return;
    }
    // Makes the next step go through step rather than stepMotion, so the frame cannot be elided.
    _asked = true;
    _scheduleFrame(immediate);
}

void IslandSceneFrameScheduler::_scheduleFrame(bool immediate, std::chrono::microseconds delay)
{
    if (_frameInFlight) {
        // However many requests arrive during a frame, one more step follows it.
        _requestPending = true;
        return;
    }
    if (immediate) {
        _frameTimer.cancel();
        _step();
        return;
    }
    if (_frameTimer.isActive() && _idleWait > delay) {
        // A frame asked for while the motion waits for its next change comes one interval on.
        _frameTimer.cancel();
    }
    // A timer already running is kept, so repeated requests share one frame. The wait is rounded
    // up to whole milliseconds: the default interval of 16667 us becomes 17 ms, and an idle delay
    // of 40000 us becomes 40 ms.
    if (!_frameTimer.isActive()) {
        _idleWait = delay;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, _config.frameInterval));
        _frameTimer = _scheduler.after(wait, [this] { _step(); });
    }
}

void IslandSceneFrameScheduler::requestFollowUpFrame()
{
    if (_config.followUpBudget >= 0) {
        if (!isRunnable()) {
            return;
        }
        // An idle scheduler starts a new chain with a full budget. During a frame each call uses
        // up one: with a budget of 2, the third call in the chain is ignored. That stops frames
        // which keep asking for the next one from running forever. A call while only the timer
        // waits costs nothing.
        if (!_frameInFlight && !_frameTimer.isActive()) {
            _remainingFollowUps = _config.followUpBudget;
        } else if (_frameInFlight) {
            if (_remainingFollowUps < 1) {
                return;
            }
            --_remainingFollowUps;
        }
    }
    _requestFrame(true);
}

void IslandSceneFrameScheduler::_step()
{
    _frameTimer = {};
    if (!isRunnable()) {
        return;
    }
    if (_frameInFlight) {
        _requestPending = true;
        return;
    }
    const std::int64_t now = _nowMicros();
    // Measured from step to step, so an idle wait is included in dt. No time elapsed counts as one
    // interval, and 250000 us gives 0.1 s.
    const std::int64_t elapsed = now - _frameClockStart;
    _frameClockStart = now;
    const double interval = double(_config.frameInterval.count()) / 1e6;
    _idleWait = {};
    // Never more than 0.1 s, however long the wait was: a long pause must not make the game jump.
    const double dt = elapsed == 0 ? interval : std::clamp(double(elapsed) / 1e6, 0.0, maxStepSeconds);

    const std::int64_t sequence = ++_sequence;
    // The exchange comes first in the condition so that _asked is cleared by every step, whatever
    // the other flags say.
    const bool motionOnly = !std::exchange(_asked, false) && _continuousMotion && !_degraded && !_transientLeaseActive;
    // Set before the step runs, so that a request made from inside it becomes pending instead of
    // starting a nested step.
    _frameInFlight = true;
    _requestPending = false;
    _stepStarted = now;
    bool drawn = true;
    // Held across the call: a step may destroy this scheduler, and the flag must be read without it.
    const std::shared_ptr<bool> alive = _alive;
    try {
        if (motionOnly && _config.stepMotion) {
            drawn = _config.stepMotion(dt);
        } else if (_config.step) {
            _config.step(dt);
        }
    } catch (...) {
        if (!*alive) {
            return;
        }
        // A failing step must not take the UI thread down: the frame is given up and reported.
        _invalidatePendingFrame();
        _scheduleLag();
        return;
    }
    // A suspension or disposal during the step has raised _sequence, and this frame must then arm
    // no watchdog.
    if (!*alive || _disposed || sequence != _sequence) {
        return;
    }
    const std::int64_t stepTook = _nowMicros() - _stepStarted;
    if (!drawn) {
        // Nothing to draw: the frame is done, and the next one follows one interval from now.
        ++_elidedFrames;
        // No drawn frame will acknowledge this step, so it is closed here without a watchdog or
        // post-frame callback.
        _frameInFlight = false;
        if (stepTook > slowStep.count()) {
            _scheduleLag();
        }
        if (std::exchange(_requestPending, false)) {
            // Asked for while stepping: drawn right away, as after a drawn frame.
            _requestFrame(true);
        } else if (isRunnable() && !_degraded && _continuousMotion) {
            _scheduleFrame(false, _idleMotionDelay());
        }
        return;
    }
    _armWatchdog(sequence);
    if (_config.addPostFrameCallback) {
        std::weak_ptr<bool> weak = _alive;
        _config.addPostFrameCallback([this, weak, sequence] {
            if (const auto flag = weak.lock(); flag && *flag) {
                _acknowledgeFrame(sequence);
            }
        });
    }
    if (stepTook > slowStep.count()) {
        _scheduleLag();
    }
}

std::chrono::microseconds IslandSceneFrameScheduler::_idleMotionDelay() const
{
    if (!_config.idleMotionSeconds) {
        return {};
    }
    // At most one longest step away, so that the waits the motion takes are its whole time.
    const double seconds = std::clamp(_config.idleMotionSeconds(), 0.0, maxStepSeconds);
    // An answer of 0.04 s gives 40000 us, and 3 s is cut to 100000 us. A longer wait would lose
    // motion time, since dt is capped at the same 0.1 s.
    return std::chrono::microseconds(std::int64_t(seconds * 1e6));
}

void IslandSceneFrameScheduler::_scheduleLag()
{
    std::weak_ptr<bool> alive = _alive;
    // Deferred so that onLag does not run inside the step that caused it.
    _scheduler.microtask([this, alive] {
        if (alive.lock() && !_disposed && _config.onLag) {
            _config.onLag();
        }
    });
}

void IslandSceneFrameScheduler::_armWatchdog(std::int64_t sequence)
{
    _watchdog = _scheduler.after(_degraded ? degradedWatchdog : watchdog,
                                 [this, sequence] { _handleFrameTimeout(sequence); });
}

void IslandSceneFrameScheduler::_handleFrameTimeout(std::int64_t sequence)
{
    if (_disposed || sequence != _sequence || !_frameInFlight) {
        return;
    }
    // Second stage: a degraded frame that still was not drawn is given up, which lets later
    // requests step again. _recoveryRequested is never reset, so onRecovery runs at most once per
    // scheduler.
    if (_degraded) {
        _invalidatePendingFrame();
        if (!_recoveryRequested) {
            _recoveryRequested = true;
            if (_config.onRecovery) {
                _config.onRecovery();
            }
        }
        return;
    }
    const std::shared_ptr<bool> alive = _alive;
    if (_config.onLag) {
        _config.onLag();
    }
    // onLag may already have degraded, disposed or destroyed the scheduler. Otherwise setDegraded
    // keeps the frame in flight and arms the longer watchdog, so recovery comes about 500 + 1000
    // ms after the step.
    if (*alive && !_disposed && !_degraded) {
        setDegraded(true);
    }
}

void IslandSceneFrameScheduler::_acknowledgeFrame(std::int64_t sequence)
{
    if (_disposed || sequence != _sequence) {
        return;
    }
    _watchdog.cancel();
    _frameInFlight = false;
    // Taken before onFrameTiming runs, so that the callback cannot change what this frame owes.
    const bool wasPending = std::exchange(_requestPending, false);
    if (_config.onFrameTiming) {
        _config.onFrameTiming(std::max<std::int64_t>(0, _nowMicros() - _stepStarted));
    }
    if (!_routeVisible || !_lifecycleActive || _externallySuspended) {
        return;
    }
    if (wasPending) {
        _requestFrame(true);
        return;
    }
    // The chain ended with nothing pending, so the budget is refilled. A lease frame counts as
    // asked for and is always drawn; a motion frame does not and may be elided.
    _remainingFollowUps = _config.followUpBudget;
    if (_transientLeaseActive) {
        requestFrame();
    } else if (!_degraded && _continuousMotion) {
        _scheduleFrame(false);
    }
}

void IslandSceneFrameScheduler::_invalidatePendingFrame()
{
    // The old number no longer matches, so a late acknowledgement or timeout of the abandoned
    // frame is ignored.
    ++_sequence;
    _frameInFlight = false;
    _requestPending = false;
    _watchdog.cancel();
}

void IslandSceneFrameScheduler::setDegraded(bool value)
{
    if (_disposed || value == _degraded) {
        return;
    }
    _degraded = value;
    if (_degraded) {
        _cancelTransientFrameLease();
    }
    _frameTimer.cancel();
    if (_frameInFlight) {
        _requestPending = true;
        // The frame in flight gets a fresh time limit that fits the new state.
        _armWatchdog(_sequence);
    } else {
        _requestFrame(true);
    }
}

void IslandSceneFrameScheduler::startTransientFrameLease()
{
    if (_disposed || !_started || !_routeVisible || !_lifecycleActive || _externallySuspended || _degraded) {
        return;
    }
    // A call during a lease renews it: the 1200 ms count from the latest call.
    _transientTimer.cancel();
    _transientLeaseActive = true;
    _transientTimer = _scheduler.after(transientLease, [this] { _cancelTransientFrameLease(); });
    _requestFrame(true);
}

void IslandSceneFrameScheduler::_cancelTransientFrameLease()
{
    _transientTimer.cancel();
    _transientLeaseActive = false;
    // With continuous motion on, the waiting timer also serves that motion and must stay.
    if (!_frameInFlight && isRunnable() && !_degraded && !_continuousMotion) {
        _frameTimer.cancel();
    }
}

void IslandSceneFrameScheduler::setContinuousMotion(bool value)
{
    if (_disposed || value == _continuousMotion) {
        return;
    }
    _continuousMotion = value;
    if (!_routeVisible || !_lifecycleActive || _externallySuspended || _degraded || !value) {
        _frameTimer.cancel();
    }
    // Asked for when motion stops as well, so the resting state gets drawn.
    _requestFrame(true);
}

void IslandSceneFrameScheduler::setExternallySuspended(bool value)
{
    if (_disposed || value == _externallySuspended) {
        return;
    }
    _externallySuspended = value;
    if (value) {
        _suspend();
        return;
    }
    // Restarts the clock so the suspended time is not counted in dt. The route and lifecycle
    // setters leave it alone, and their first step is only limited by the 0.1 s cap.
    _frameClockStart = _nowMicros();
    _requestFrame(true);
}

void IslandSceneFrameScheduler::setRouteVisible(bool value)
{
    if (_disposed || value == _routeVisible) {
        return;
    }
    _routeVisible = value;
    if (value) {
        _requestFrame(true);
    } else {
        _suspend();
    }
}

void IslandSceneFrameScheduler::setLifecycleActive(bool value)
{
    if (_disposed || value == _lifecycleActive) {
        return;
    }
    _lifecycleActive = value;
    if (value) {
        _requestFrame(true);
    } else {
        _suspend();
    }
}

void IslandSceneFrameScheduler::_suspend()
{
    _pauseEngine();
    _cancelTransientFrameLease();
    _frameTimer.cancel();
    // Without this the undrawn frame would stay in flight, and the request on resuming would only
    // become pending.
    _invalidatePendingFrame();
}

void IslandSceneFrameScheduler::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before pauseEngine runs, so that calls back into the scheduler return early.
    _disposed = true;
    _pauseEngine();
    _transientTimer.cancel();
    _transientLeaseActive = false;
    _frameTimer.cancel();
    _invalidatePendingFrame();
}
