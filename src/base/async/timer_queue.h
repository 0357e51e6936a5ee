#pragma once

#include "base/async/scheduler.h"

#include <map>
#include <optional>

namespace async::detail {

// The timers of a scheduler that keeps its own clock: ordered by due time, ties in scheduling
// order. A timer cancelled after the queue is gone finds nothing to erase.
class TimerQueue {
public:
    struct Due {
        Millis at;
        std::function<void()> callback;
    };

    TimerQueue() = default;
    TimerQueue(const TimerQueue &) = delete;
    TimerQueue &operator=(const TimerQueue &) = delete;

    std::shared_ptr<TimerSlot> add(Millis at, std::function<void()> callback);
    // The first timer due by `until`, taken out and marked done; none when nothing is due.
    std::optional<Due> takeDue(Millis until);
    [[nodiscard]] std::optional<Millis> nextDue() const;
    [[nodiscard]] size_t size() const { return _timers.size(); }
    // Expires with the queue: lets a caller tell whether a callback it ran destroyed its owner.
    [[nodiscard]] std::weak_ptr<bool> lifetime() const { return _alive; }

private:
    using Key = std::pair<Millis, quint64>;
    struct Timer {
        std::shared_ptr<TimerSlot> slot;
        std::function<void()> callback;
    };

    quint64 _sequence = 0;
    std::map<Key, Timer> _timers;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace async::detail
