#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace async {

// What an awaited operation ended with: its value, a failure of the type `Failure` (a copy, for
// flow decisions), or any other exception. Every failure is also kept whole as error(), so that
// rethrowing it loses nothing.
//
//   auto outcome = co_await async::attempt<ApiFailure>(repository->signOut());
//   if (!self) co_return;
//   if (const ApiFailure *failure = outcome.failure()) { ... }
//   else if (outcome.failedOtherwise()) { ... }
template <typename T = void, typename Failure = void>
class Outcome {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    template <typename... Args>
    [[nodiscard]] static Outcome success(Args &&...args)
    {
        Outcome outcome;
        outcome._value.emplace(std::forward<Args>(args)...);
        return outcome;
    }

    // A failed outcome; a null error counts as an unknown failure.
    [[nodiscard]] static Outcome failedWith(std::exception_ptr error)
    {
        Outcome outcome;
        outcome._error = error ? std::move(error) : std::make_exception_ptr(std::bad_exception());
        if constexpr (!std::is_void_v<Failure>) {
            try {
                std::rethrow_exception(outcome._error);
            } catch (const Failure &failure) {
                outcome._typed.emplace(failure);
            } catch (...) {
            }
        }
        return outcome;
    }

    [[nodiscard]] bool succeeded() const { return _value.has_value(); }
    [[nodiscard]] bool failed() const { return !_value.has_value(); }
    // Failed with an exception that is not a `Failure` (with any exception when Failure is void).
    [[nodiscard]] bool failedOtherwise() const
    {
        if constexpr (std::is_void_v<Failure>) {
            return failed();
        } else {
            return failed() && !_typed;
        }
    }
    // The failure when it is a `Failure`; null on success and for other exceptions.
    template <typename F = Failure>
        requires(!std::is_void_v<F>)
    [[nodiscard]] const F *failure() const
    {
        return _typed ? &*_typed : nullptr;
    }
    // Any failure; null on success.
    [[nodiscard]] const std::exception_ptr &error() const { return _error; }

    void rethrowIfFailed() const
    {
        if (_error) {
            std::rethrow_exception(_error);
        }
    }

    // The value; rethrows the failure.
    template <typename U = T>
        requires(!std::is_void_v<U>)
    [[nodiscard]] const U &value() const &
    {
        rethrowIfFailed();
        return *_value;
    }
    template <typename U = T>
        requires(!std::is_void_v<U>)
    [[nodiscard]] U &value() &
    {
        rethrowIfFailed();
        return *_value;
    }
    template <typename U = T>
        requires(!std::is_void_v<U>)
    [[nodiscard]] U value() &&
    {
        rethrowIfFailed();
        return std::move(*_value);
    }

private:
    Outcome() = default;

    struct NoFailureType {};
    using Typed = std::conditional_t<std::is_void_v<Failure>, NoFailureType, Failure>;

    std::optional<Value> _value;
    std::exception_ptr _error;
    std::optional<Typed> _typed;
};

namespace detail {

// Awaits `Source` and turns its result or exception into an Outcome. It forwards to the source's
// own awaiter, so it adds no coroutine frame of its own.
template <typename Source, typename T, typename Failure>
class AttemptAwaitable {
public:
    explicit AttemptAwaitable(Source source) : _source(std::move(source)), _inner(_source.operator co_await()) {}

    bool await_ready() { return _inner.await_ready(); }
    auto await_suspend(std::coroutine_handle<> handle) { return _inner.await_suspend(handle); }
    Outcome<T, Failure> await_resume() noexcept
    {
        try {
            if constexpr (std::is_void_v<T>) {
                _inner.await_resume();
                return Outcome<T, Failure>::success();
            } else {
                return Outcome<T, Failure>::success(_inner.await_resume());
            }
        } catch (...) {
            return Outcome<T, Failure>::failedWith(std::current_exception());
        }
    }

private:
    Source _source;
    decltype(std::declval<const Source &>().operator co_await()) _inner;
};

} // namespace detail

// co_await attempt(task) never throws: it gives the task's Outcome. `Failure` names the failure
// type the caller tells apart (ApiFailure, usually); every other exception is "failed otherwise".
// A plain function, not a coroutine, so the task passed in is not a coroutine argument of the
// co_await expression (see the GCC 12 notes in docs/architecture.md).
template <typename Failure = void, typename T>
[[nodiscard]] detail::AttemptAwaitable<QCoro::Task<T>, T, Failure> attempt(QCoro::Task<T> task)
{
    return detail::AttemptAwaitable<QCoro::Task<T>, T, Failure>(std::move(task));
}

// Calls `function` (which returns a QCoro::Task) from inside a task of its own, so that a call
// that throws before it gives its task (an empty std::function, a plain function that throws)
// fails the task rather than the caller: co_await attempt(invokeTask(hook, context)).
// Pass named values: the arguments become this coroutine's parameters.
template <typename F, typename... Args>
auto invokeTask(F function, Args... args) -> std::invoke_result_t<F &, Args &...>
{
    if constexpr (std::is_void_v<typename std::invoke_result_t<F &, Args &...>::value_type>) {
        co_await function(args...);
    } else {
        co_return co_await function(args...);
    }
}

// The outcome of a plain call: its result, or what it threw.
template <typename Failure = void, typename F>
[[nodiscard]] auto attemptNow(F &&call) -> Outcome<std::invoke_result_t<F &>, Failure>
{
    using T = std::invoke_result_t<F &>;
    try {
        if constexpr (std::is_void_v<T>) {
            call();
            return Outcome<T, Failure>::success();
        } else {
            return Outcome<T, Failure>::success(call());
        }
    } catch (...) {
        return Outcome<T, Failure>::failedWith(std::current_exception());
    }
}

} // namespace async
