/*
 * Spaces out repeated polls: each wait that starts moves an index one step along a fixed table of
 * delays, and cancelling with reset puts it back at the start.
 */
#include "features/island_scene/authoring/controllers/authoring_poll_schedule.h"

#include <algorithm>
#include <array>

namespace {
constexpr std::array<int, 5> delaysSeconds{1, 2, 4, 8, 15};
}

AuthoringPollSchedule::AuthoringPollSchedule(std::shared_ptr<async::Scheduler> scheduler)
    : _scheduler(std::move(scheduler))
{
}

void AuthoringPollSchedule::next(std::function<void()> callback)
{
    if (_timer.isActive()) {
        return;
    }
    const int seconds = delaysSeconds[static_cast<std::size_t>(std::min(_attempt, 4))];
    // Stops at 4, the last index, so the fifth wait and those after it take 15 s.
    if (_attempt < 4) {
        ++_attempt;
    }
    // The fired timer is already done, so the callback may start the next wait itself.
    _timer = _scheduler->after(std::chrono::seconds(seconds), std::move(callback));
}

void AuthoringPollSchedule::cancel(bool reset)
{
    _timer.cancel();
    if (reset) {
        _attempt = 0;
    }
}
