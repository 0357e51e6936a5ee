#pragma once

#include "base/async/scheduler.h"

#include <QElapsedTimer>
#include <QObject>

namespace async {

// The application's scheduler: Qt timers and queued calls on the UI thread.
class QtScheduler final : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;

    [[nodiscard]] Millis monotonicNow() const override;
    [[nodiscard]] QDateTime wallNow() const override;
    void microtask(std::function<void()> callback) override;

protected:
    std::shared_ptr<detail::TimerSlot> schedule(Millis delay, std::function<void()> callback) override;

private:
    QElapsedTimer _clock;
    // Timers and queued calls are bound to this object, so none fires after the scheduler is gone.
    QObject _context;
};

} // namespace async
