/*
 * Runs timers and microtasks on a clock that only its own calls move; wall time is that clock plus
 * an offset, so the two can be shifted apart.
 */
#include "base/async/virtual_scheduler.h"

namespace async {

VirtualScheduler::VirtualScheduler(QDateTime wallStart) : _wallOffsetMs(wallStart.toMSecsSinceEpoch()) {}

QDateTime VirtualScheduler::wallNow() const
{
    return QDateTime::fromMSecsSinceEpoch(_wallOffsetMs + _now.count(), Qt::UTC);
}

void VirtualScheduler::setWallNow(const QDateTime &wall)
{
    _wallOffsetMs = wall.toMSecsSinceEpoch() - _now.count();
}

std::shared_ptr<detail::TimerSlot> VirtualScheduler::schedule(Millis delay, std::function<void()> callback)
{
    return _timers.add(_now + std::max(delay, Millis(0)), std::move(callback));
}

void VirtualScheduler::microtask(std::function<void()> callback)
{
    _microtasks.push_back(std::move(callback));
}

void VirtualScheduler::runMicrotasks()
{
    while (!_microtasks.empty()) {
        // Taken off the queue before it runs, because the task may append more microtasks.
        auto task = std::move(_microtasks.front());
        _microtasks.pop_front();
        task();
    }
}

bool VirtualScheduler::runNextDue(Millis until)
{
    std::optional<detail::TimerQueue::Due> due = _timers.takeDue(until);
    if (!due) {
        return false;
    }
    // The clock moves first, so a timer set by the callback counts from here: two chained 10 ms
    // timers fire at 10 and 20, both within advance(25).
    _now = due->at;
    due->callback();
    runMicrotasks();
    return true;
}

void VirtualScheduler::advance(Millis delta)
{
    const Millis target = _now + std::max(delta, Millis(0));
    runMicrotasks();
    while (runNextDue(target)) {
    }
    _now = target;
    runMicrotasks();
}

void VirtualScheduler::runAll(Millis limit)
{
    const Millis target = _now + limit;
    runMicrotasks();
    while (runNextDue(target)) {
    }
}

} // namespace async
