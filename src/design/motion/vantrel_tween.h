#pragma once

// VantrelTween: one animated value in 0..1 stepped by the scheduler's clock (about 60 steps a
// second), so that tests drive motion in virtual time. The value reaches its target exactly when
// the duration has passed; `onRest` runs once then. Durations come from VantrelMotion, so reduced
// motion gives 0 and the value jumps.
//
//   _shell.animateTo(1, VantrelMotion::duration(this, 200), easeOutQuint());
//   _shell.setOnStep([this] { applyShell(); });

#include "base/async/scheduler.h"

#include <QEasingCurve>

#include <functional>
#include <memory>

class VantrelTween {
public:
    static constexpr int stepMs = 16;

    VantrelTween(std::shared_ptr<async::Scheduler> scheduler, double value);

    [[nodiscard]] double value() const { return _value; }
    [[nodiscard]] bool isAnimating() const { return _timer.isActive(); }
    [[nodiscard]] double target() const { return _to; }

    // Called after every change of the value.
    void setOnStep(std::function<void()> onStep) { _onStep = std::move(onStep); }
    void animateTo(double target, int durationMs, QEasingCurve curve, std::function<void()> onRest = {});
    void set(double value);
    void stop();

private:
    void step();

    std::shared_ptr<async::Scheduler> _scheduler;
    double _value;
    double _from = 0;
    double _to = 0;
    async::Millis _start{0};
    int _durationMs = 0;
    QEasingCurve _curve;
    std::function<void()> _onStep;
    std::function<void()> _onRest;
    async::ScopedTimer _timer;
};
