#pragma once

#include "base/async/scheduler.h"
#include "base/async/timer_queue.h"

#include <deque>

namespace async {

// Time that moves only when a test says so. advance() fires due timers in time order (ties in
// scheduling order) and drains microtasks after each callback.
class VirtualScheduler final : public Scheduler {
public:
    explicit VirtualScheduler(QDateTime wallStart = QDateTime::fromMSecsSinceEpoch(1800000000000LL, Qt::UTC));

    [[nodiscard]] Millis monotonicNow() const override { return _now; }
    [[nodiscard]] QDateTime wallNow() const override;
    void microtask(std::function<void()> callback) override;

    // Moves time forward by `delta`, running everything that falls due on the way.
    void advance(Millis delta);
    // Runs queued microtasks (and the microtasks they queue) without moving time.
    void runMicrotasks();
    // Runs timers until none is left, up to `limit` of virtual time.
    void runAll(Millis limit = Millis(24LL * 3600 * 1000));

    // Shifts the wall clock alone, as a user changing the system time would.
    void setWallNow(const QDateTime &wall);

    [[nodiscard]] size_t pendingTimers() const { return _timers.size(); }

protected:
    std::shared_ptr<detail::TimerSlot> schedule(Millis delay, std::function<void()> callback) override;

private:
    bool runNextDue(Millis until);

    Millis _now{0};
    qint64 _wallOffsetMs;
    std::deque<std::function<void()>> _microtasks;
    detail::TimerQueue _timers;
};

} // namespace async
