#pragma once

#include "base/async/scheduler.h"

#include <functional>
#include <memory>

// The backoff of authoring polls: successive waits of 1, 2, 4, 8 and then 15 s, one timer at a
// time. UI thread only.
class AuthoringPollSchedule final {
public:
    explicit AuthoringPollSchedule(std::shared_ptr<async::Scheduler> scheduler);

    // Starts the next wait unless one is pending; the callback runs once when it ends.
    void next(std::function<void()> callback);
    // Cancels the pending wait; with reset the next wait is 1 s again.
    void cancel(bool reset = false);

    [[nodiscard]] bool isPending() const { return _timer.isActive(); }
    [[nodiscard]] int attempt() const { return _attempt; }

private:
    std::shared_ptr<async::Scheduler> _scheduler;
    async::ScopedTimer _timer;
    int _attempt = 0;
};
