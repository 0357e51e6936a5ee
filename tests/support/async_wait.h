#pragma once

// Driving coroutines and the event loop from tests.
//
// Use awaitResult() instead of QCoro::waitFor(): QCoro 0.8's waitFor never leaves its event loop
// when the awaited task throws, so a failing task hangs the test.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace vantrel::test {

namespace detail {
// Sleeps in the thread's event dispatcher until it has handled something (a posted event, also one
// posted from another thread, a timer, a socket or a bus watch) or `sleepMs` passed, then runs the
// deferred deletes: deleteLater() is not run by processEvents() outside an event loop of its own.
// True when the pause ran out (`wake` fired) rather than something else happening.
inline bool sleepInEventLoop(QTimer &wake, qint64 sleepMs)
{
    const qint64 pauseMs = std::max<qint64>(1, sleepMs);
    QAbstractEventDispatcher *dispatcher = QThread::currentThread()->eventDispatcher();
    if (!dispatcher) {
        QThread::msleep(static_cast<unsigned long>(pauseMs));
        return true;
    }
    wake.start(static_cast<int>(pauseMs));
    dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const bool ranOut = !wake.isActive();
    wake.stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ranOut;
}

} // namespace detail

// Runs the event loop until `condition` holds; false when `timeoutMs` passed first. The thread
// sleeps between events; a condition that another thread changes without posting anything is
// looked at again within 1 ms at first, the pause doubling up to 8 ms while nothing else happens.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    qint64 recheckMs = 1;
    while (!condition()) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left < 0) {
            return false;
        }
        const bool ranOut = detail::sleepInEventLoop(wake, std::min(recheckMs, left + 1));
        recheckMs = ranOut ? std::min<qint64>(recheckMs * 2, 8) : 1;
    }
    return true;
}

// Runs the event loop for `ms` of real time, sleeping while nothing happens.
inline void runEventLoopFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    for (qint64 left = ms; left > 0; left = ms - clock.elapsed()) {
        detail::sleepInEventLoop(wake, left);
    }
}

// Runs what the event loop has ready now (posted events, timers that are due, deferred deletes)
// until nothing is left, at most `passes` rounds: the clean-ups a teardown started (a wait for the
// loop's next turn) end instead of waiting for a loop that will not run again.
inline void drainEventLoop(int passes = 200)
{
    QAbstractEventDispatcher *dispatcher = QThread::currentThread()->eventDispatcher();
    for (int pass = 0; pass < passes; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents)) {
            return;
        }
    }
}

namespace detail {
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> &value,
                          std::exception_ptr &error, bool &done)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            value = true;
        } else {
            value = co_await std::move(task);
        }
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}
} // namespace detail

// Runs the event loop until the task finishes; returns its value or rethrows its failure.
// Throws std::runtime_error when it does not finish within `timeoutMs`.
template <typename T>
T awaitResult(QCoro::Task<T> task, int timeoutMs = 15000)
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    detail::capture<T>(std::move(task), value, error, done);
    if (!waitUntil([&] { return done; }, timeoutMs)) {
        throw std::runtime_error("task did not finish in time");
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*value);
    }
}

} // namespace vantrel::test
