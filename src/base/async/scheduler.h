#pragma once

#include <QDateTime>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace async {

using Millis = std::chrono::milliseconds;

// A scheduled callback that may still be cancelled. Copies share one timer. Dropping the handle
// does not cancel: owners that schedule keep a ScopedTimer (or call cancel) in their teardown.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<bool> cancelled) : _cancelled(std::move(cancelled)) {}

    void cancel() const
    {
        if (_cancelled) {
            *_cancelled = true;
        }
    }
    [[nodiscard]] bool isCancelled() const { return !_cancelled || *_cancelled; }

private:
    std::shared_ptr<bool> _cancelled;
};

// Cancels its timer when destroyed or replaced.
class ScopedTimer {
public:
    ScopedTimer() = default;
    explicit ScopedTimer(TimerHandle handle) : _handle(std::move(handle)) {}
    ScopedTimer(const ScopedTimer &) = delete;
    ScopedTimer &operator=(const ScopedTimer &) = delete;
    ScopedTimer(ScopedTimer &&other) noexcept : _handle(std::exchange(other._handle, {})) {}
    ScopedTimer &operator=(ScopedTimer &&other) noexcept
    {
        if (this != &other) {
            _handle.cancel();
            _handle = std::exchange(other._handle, {});
        }
        return *this;
    }
    ScopedTimer &operator=(TimerHandle handle)
    {
        _handle.cancel();
        _handle = std::move(handle);
        return *this;
    }
    ~ScopedTimer() { _handle.cancel(); }

    void cancel() { _handle.cancel(); }
    [[nodiscard]] bool isActive() const { return !_handle.isCancelled(); }

private:
    TimerHandle _handle;
};

class Scheduler;

// co_await scheduler.sleep(ms): resumes the coroutine from the scheduler's timer.
class SleepAwaitable {
public:
    SleepAwaitable(Scheduler &scheduler, Millis delay) : _scheduler(scheduler), _delay(delay) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}

private:
    Scheduler &_scheduler;
    Millis _delay;
};

// Every timer, delay, clock read and microtask of the client goes through a Scheduler, so that
// tests can drive time by hand (VirtualScheduler) while the application runs on Qt's event loop.
class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Monotonic time since an arbitrary origin.
    [[nodiscard]] virtual Millis monotonicNow() const = 0;
    // Wall-clock time in UTC.
    [[nodiscard]] virtual QDateTime wallNow() const = 0;
    // Runs the callback once after the delay; callbacks due at the same time run in the order
    // they were scheduled.
    virtual TimerHandle after(Millis delay, std::function<void()> callback) = 0;
    // Runs the callback soon, before any timer that is due later than now.
    virtual void microtask(std::function<void()> callback) = 0;

    [[nodiscard]] qint64 wallNowMs() const { return wallNow().toMSecsSinceEpoch(); }
    [[nodiscard]] SleepAwaitable sleep(Millis delay) { return SleepAwaitable(*this, delay); }
};

} // namespace async
