/*
 * Moves a number to its target through a chain of one-shot timers, each step arming the next. The
 * value is computed from the elapsed time, so a late step catches up instead of stretching the
 * motion.
 */
#include "design/motion/vantrel_tween.h"

#include <algorithm>

VantrelTween::VantrelTween(std::shared_ptr<async::Scheduler> scheduler, double value)
    : _scheduler(std::move(scheduler)), _value(value), _to(value)
{
}

void VantrelTween::animateTo(double target, int durationMs, QEasingCurve curve, std::function<void()> onRest)
{
    _timer.cancel();
    if (durationMs <= 0 || _value == target) {
        set(target);
        if (onRest) {
            onRest();
        }
        return;
    }
    _from = _value;
    _to = target;
    _curve = std::move(curve);
    _onRest = std::move(onRest);
    _durationMs = durationMs;
    _start = _scheduler->monotonicNow();
    _timer = _scheduler->after(async::Millis(stepMs), [this] { step(); });
}

void VantrelTween::step()
{
    const auto elapsed = (_scheduler->monotonicNow() - _start).count();
    const double t = std::clamp(static_cast<double>(elapsed) / _durationMs, 0.0, 1.0);
    _value = t >= 1 ? _to : _from + (_to - _from) * _curve.valueForProgress(t);
    // The next step is armed before _onStep runs, so a stop() or set() made from that callback can
    // cancel it.
    if (t < 1) {
        _timer = _scheduler->after(async::Millis(stepMs), [this] { step(); });
    }
    if (_onStep) {
        _onStep();
    }
    if (t >= 1) {
        if (auto rest = std::exchange(_onRest, {})) {
            rest();
        }
    }
}

void VantrelTween::set(double value)
{
    _timer.cancel();
    _onRest = {};
    _value = value;
    _to = value;
    if (_onStep) {
        _onStep();
    }
}

void VantrelTween::stop()
{
    _timer.cancel();
    _onRest = {};
    _to = _value;
}
