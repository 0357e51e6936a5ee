#pragma once

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

namespace async {

// The failure of a future whose every promise was destroyed before it settled.
class BrokenPromiseError : public std::logic_error {
public:
    BrokenPromiseError() : std::logic_error("broken promise") {}
};

namespace detail {

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
struct FutureState {
    std::optional<Stored<T>> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
    std::vector<std::function<void()>> callbacks;

    [[nodiscard]] bool settled() const { return value.has_value() || error; }

    void settle()
    {
        // Resumed inline, in the order they started waiting. Copies first: a resumed waiter may
        // start waiting on something else and must not disturb this loop. One failing callback
        // must not keep the others from hearing of the outcome.
        auto resumed = std::move(waiters);
        auto notified = std::move(callbacks);
        waiters.clear();
        callbacks.clear();
        for (auto handle : resumed) {
            try {
                handle.resume();
            } catch (...) {
                safeDebugLogCurrentException("shared-future-waiter");
            }
        }
        for (auto &callback : notified) {
            try {
                callback();
            } catch (...) {
                safeDebugLogCurrentException("shared-future-callback");
            }
        }
    }

    void breakIfUnsettled()
    {
        if (!settled()) {
            error = std::make_exception_ptr(BrokenPromiseError());
            settle();
        }
    }
};

// Held by every copy of a promise; the last copy to go fails waiters that would otherwise wait
// (and keep their coroutine frames) for ever.
template <typename T>
struct PromiseLink {
    explicit PromiseLink(std::shared_ptr<FutureState<T>> futureState) : state(std::move(futureState)) {}
    PromiseLink(const PromiseLink &) = delete;
    PromiseLink &operator=(const PromiseLink &) = delete;
    ~PromiseLink() { state->breakIfUnsettled(); }
    std::shared_ptr<FutureState<T>> state;
};

} // namespace detail

template <typename T>
class SharedPromise;

// A result that many coroutines may await. Waiters are resumed inline, in order, on the thread
// that settles it; a late waiter gets the stored value or failure at once.
template <typename T>
class SharedFuture {
public:
    SharedFuture() : _state(std::make_shared<detail::FutureState<T>>()) {}

    [[nodiscard]] bool isReady() const { return _state->settled(); }
    [[nodiscard]] bool hasFailed() const { return static_cast<bool>(_state->error); }
    [[nodiscard]] std::exception_ptr failure() const { return _state->error; }

    // Only valid once ready; rethrows the failure.
    decltype(auto) result() const
    {
        if (_state->error) {
            std::rethrow_exception(_state->error);
        }
        if constexpr (!std::is_void_v<T>) {
            return static_cast<const T &>(*_state->value);
        }
    }

    // Calls back once settled (at once when already settled).
    void onSettled(std::function<void()> callback) const
    {
        if (isReady()) {
            callback();
        } else {
            _state->callbacks.push_back(std::move(callback));
        }
    }

    [[nodiscard]] bool sameAs(const SharedFuture &other) const { return _state == other._state; }

    struct Awaiter {
        std::shared_ptr<detail::FutureState<T>> state;
        bool await_ready() const noexcept { return state->settled(); }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        T await_resume() const
        {
            if (state->error) {
                std::rethrow_exception(state->error);
            }
            if constexpr (!std::is_void_v<T>) {
                return *state->value;
            }
        }
    };
    Awaiter operator co_await() const { return Awaiter{_state}; }

    static SharedFuture fromTask(QCoro::Task<T> task);
    static SharedFuture failed(std::exception_ptr error);
    template <typename U = T>
        requires(!std::is_void_v<U>)
    static SharedFuture ready(U value)
    {
        SharedFuture future;
        future._state->value.emplace(std::move(value));
        return future;
    }
    template <typename U = T>
        requires std::is_void_v<U>
    static SharedFuture ready()
    {
        SharedFuture future;
        future._state->value.emplace();
        return future;
    }

    // A future that settles (successfully) when this one settles, whatever the outcome.
    [[nodiscard]] SharedFuture<void> whenSettled() const;

private:
    friend class SharedPromise<T>;
    std::shared_ptr<detail::FutureState<T>> _state;
};

// The writing side of a SharedFuture. Settling twice is ignored: the first outcome stands. Copies
// share one future; when the last copy is destroyed unsettled, the future fails with
// BrokenPromiseError.
template <typename T>
class SharedPromise {
public:
    SharedPromise() : _link(std::make_shared<detail::PromiseLink<T>>(_future._state)) {}

    [[nodiscard]] SharedFuture<T> future() const { return _future; }
    [[nodiscard]] bool isSettled() const { return _future.isReady(); }

    template <typename... Args>
    bool resolve(Args &&...args)
    {
        auto &state = *_future._state;
        if (state.settled()) {
            return false;
        }
        state.value.emplace(std::forward<Args>(args)...);
        state.settle();
        return true;
    }

    bool reject(std::exception_ptr error)
    {
        auto &state = *_future._state;
        if (state.settled()) {
            return false;
        }
        state.error = std::move(error);
        state.settle();
        return true;
    }

private:
    SharedFuture<T> _future;
    std::shared_ptr<detail::PromiseLink<T>> _link;
};

namespace detail {

template <typename T>
QCoro::Task<void> driveInto(QCoro::Task<T> task, SharedPromise<T> promise)
{
    auto outcome = co_await attempt(std::move(task));
    if (outcome.failed()) {
        promise.reject(outcome.error());
    } else if constexpr (std::is_void_v<T>) {
        promise.resolve();
    } else {
        promise.resolve(std::move(outcome).value());
    }
}

} // namespace detail

template <typename T>
SharedFuture<T> SharedFuture<T>::fromTask(QCoro::Task<T> task)
{
    SharedPromise<T> promise;
    // The driver runs detached; QCoro frees its frame when it finishes.
    detail::driveInto<T>(std::move(task), promise);
    return promise.future();
}

template <typename T>
SharedFuture<T> SharedFuture<T>::failed(std::exception_ptr error)
{
    SharedPromise<T> promise;
    promise.reject(std::move(error));
    return promise.future();
}

template <typename T>
SharedFuture<void> SharedFuture<T>::whenSettled() const
{
    SharedPromise<void> promise;
    onSettled([promise]() mutable { promise.resolve(); });
    return promise.future();
}

// The outcome of a shared future, as attempt(task) gives it for a task.
template <typename Failure = void, typename T>
[[nodiscard]] detail::AttemptAwaitable<SharedFuture<T>, T, Failure> attempt(SharedFuture<T> future)
{
    return detail::AttemptAwaitable<SharedFuture<T>, T, Failure>(std::move(future));
}

// Starts a coroutine whose result nobody awaits. Its failure is dropped: callers that care log it
// inside the coroutine.
inline void spawn(QCoro::Task<void> task)
{
    SharedFuture<void>::fromTask(std::move(task));
}

} // namespace async
