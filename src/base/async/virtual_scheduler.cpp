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

TimerHandle VirtualScheduler::after(Millis delay, std::function<void()> callback)
{
    auto cancelled = std::make_shared<bool>(false);
    const Millis due = _now + std::max(delay, Millis(0));
    _timers.emplace(std::make_pair(due, _sequence++), Timer{cancelled, std::move(callback)});
    return TimerHandle(cancelled);
}

void VirtualScheduler::microtask(std::function<void()> callback)
{
    _microtasks.push_back(std::move(callback));
}

void VirtualScheduler::runMicrotasks()
{
    while (!_microtasks.empty()) {
        auto task = std::move(_microtasks.front());
        _microtasks.pop_front();
        task();
    }
}

bool VirtualScheduler::runNextDue(Millis until)
{
    while (!_timers.empty()) {
        auto it = _timers.begin();
        if (it->first.first > until) {
            return false;
        }
        Timer timer = std::move(it->second);
        const Millis due = it->first.first;
        _timers.erase(it);
        if (*timer.cancelled) {
            continue;
        }
        *timer.cancelled = true;
        _now = due;
        timer.callback();
        runMicrotasks();
        return true;
    }
    return false;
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

size_t VirtualScheduler::pendingTimers() const
{
    size_t count = 0;
    for (const auto &[key, timer] : _timers) {
        count += *timer.cancelled ? 0 : 1;
    }
    return count;
}

} // namespace async
