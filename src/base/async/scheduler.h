#pragma once

#include <QDateTime>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

class QObject;

namespace async {

using Millis = std::chrono::milliseconds;

namespace detail {

// The shared record of one scheduled callback. `done` is set once it fired or was cancelled;
// `release` lets the scheduler free the callback (and what it captured) at once on cancellation.
struct TimerSlot {
    bool done = false;
    std::function<void()> release;

    void cancel()
    {
        if (done) {
            return;
        }
        done = true;
        if (release) {
            std::exchange(release, {})();
        }
    }
};

} // namespace detail

// A scheduled callback owned by whoever holds this: it is cancelled when the timer is destroyed,
// cancelled or assigned another timer. Move-only.
//
//   _retryTimer = scheduler.after(500ms, [this] { retry(); }); // replaces (cancels) the last one
class [[nodiscard]] ScopedTimer {
public:
    ScopedTimer() = default;
    explicit ScopedTimer(std::shared_ptr<detail::TimerSlot> slot) : _slot(std::move(slot)) {}
    ScopedTimer(const ScopedTimer &) = delete;
    ScopedTimer &operator=(const ScopedTimer &) = delete;
    ScopedTimer(ScopedTimer &&other) noexcept : _slot(std::exchange(other._slot, {})) {}
    ScopedTimer &operator=(ScopedTimer &&other) noexcept
    {
        if (this != &other) {
            cancel();
            _slot = std::exchange(other._slot, {});
        }
        return *this;
    }
    ~ScopedTimer() { cancel(); }

    void cancel()
    {
        if (auto slot = std::exchange(_slot, {})) {
            slot->cancel();
        }
    }
    // Scheduled and neither fired nor cancelled yet.
    [[nodiscard]] bool isActive() const { return _slot && !_slot->done; }

private:
    std::shared_ptr<detail::TimerSlot> _slot;
};

class Scheduler;

// co_await scheduler.sleep(ms): resumes the coroutine from the scheduler's timer. The timer lives
// in the awaiting frame, so a frame destroyed while it sleeps is never resumed.
class SleepAwaitable {
public:
    SleepAwaitable(Scheduler &scheduler, Millis delay) : _scheduler(scheduler), _delay(delay) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}

private:
    Scheduler &_scheduler;
    Millis _delay;
    ScopedTimer _timer;
};

// Every timer, delay, clock read and microtask of the client goes through a Scheduler, so that
// tests can drive time by hand (VirtualScheduler) while the application runs on Qt's event loop.
//
// Every timer has an owner: either the ScopedTimer that after() returns (dropping it cancels the
// timer) or a QObject context (the timer dies with it).
class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Monotonic time since an arbitrary origin.
    [[nodiscard]] virtual Millis monotonicNow() const = 0;
    // Wall-clock time in UTC.
    [[nodiscard]] virtual QDateTime wallNow() const = 0;
    // Runs the callback soon, before any timer that is due later than now.
    virtual void microtask(std::function<void()> callback) = 0;

    // Runs the callback once after the delay, unless the returned timer is cancelled or dropped
    // first. Callbacks due at the same time run in the order they were scheduled.
    [[nodiscard]] ScopedTimer after(Millis delay, std::function<void()> callback)
    {
        return ScopedTimer(schedule(delay, std::move(callback)));
    }
    // The same, owned by `context`: the callback is dropped when the context is destroyed first.
    void after(const QObject *context, Millis delay, std::function<void()> callback);

    [[nodiscard]] qint64 wallNowMs() const { return wallNow().toMSecsSinceEpoch(); }
    [[nodiscard]] SleepAwaitable sleep(Millis delay) { return SleepAwaitable(*this, delay); }

protected:
    // Schedules the callback; the scheduler keeps the slot until the callback fired or the slot
    // was cancelled, and sets `release` so that a cancellation frees the callback at once.
    virtual std::shared_ptr<detail::TimerSlot> schedule(Millis delay, std::function<void()> callback) = 0;
};

} // namespace async
