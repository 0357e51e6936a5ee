/*
 * Keeps callbacks in a map keyed by due time and a rising sequence number, so the first entry is
 * the next to fire and equal times keep the order they were added in.
 */
#include "base/async/timer_queue.h"

namespace async::detail {

std::shared_ptr<TimerSlot> TimerQueue::add(Millis at, std::function<void()> callback)
{
    auto slot = std::make_shared<TimerSlot>();
    const Key key{at, _sequence++};
    _timers.emplace(key, Timer{slot, std::move(callback)});
    slot->release = [this, alive = std::weak_ptr<bool>(_alive), key] {
        if (alive.lock()) {
            // Moved out first: destroying the callback may cancel other timers of this queue.
            auto node = _timers.extract(key);
        }
    };
    return slot;
}

std::optional<TimerQueue::Due> TimerQueue::takeDue(Millis until)
{
    if (_timers.empty() || _timers.begin()->first.first > until) {
        return std::nullopt;
    }
    auto node = _timers.extract(_timers.begin());
    Timer &timer = node.mapped();
    timer.slot->done = true;
    // The entry has already left the map, so the slot drops the closure that would have removed
    // it.
    timer.slot->release = {};
    return Due{node.key().first, std::move(timer.callback)};
}

std::optional<Millis> TimerQueue::nextDue() const
{
    if (_timers.empty()) {
        return std::nullopt;
    }
    return _timers.begin()->first.first;
}

} // namespace async::detail
