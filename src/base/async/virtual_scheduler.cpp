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
    auto slot = std::make_shared<detail::TimerSlot>();
    const Key key{_now + std::max(delay, Millis(0)), _sequence++};
    _timers.emplace(key, Timer{slot, std::move(callback)});
    slot->release = [this, alive = std::weak_ptr<bool>(_alive), key] {
        if (alive.lock()) {
            // Moved out first: destroying the callback may cancel other timers.
            auto node = _timers.extract(key);
        }
    };
    return slot;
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
    if (_timers.empty() || _timers.begin()->first.first > until) {
        return false;
    }
    auto node = _timers.extract(_timers.begin());
    Timer &timer = node.mapped();
    timer.slot->done = true;
    timer.slot->release = {};
    _now = node.key().first;
    timer.callback();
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
