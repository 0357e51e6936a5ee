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

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace vantrel::test {

// Spins the event loop until `condition` holds; false when `timeoutMs` passed first.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        // deleteLater() is not run by processEvents() outside an event loop of its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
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
