#pragma once

// Fakes whose every call waits for the test's answer, so a test settles concurrent calls in the
// order it wants. Settling resumes the waiting coroutines inline.

#include "base/async/shared_future.h"
#include "core/network/api_failure.h"
#include "support/abandon_held.h"

#include <qcoro/qcorotask.h>

#include <deque>
#include <optional>
#include <stdexcept>
#include <utility>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

template <typename T, typename Args = std::monostate>
class HeldCalls {
public:
    struct Call {
        Args args;
        async::SharedPromise<T> promise;
    };

    // Answered at once when set; held otherwise.
    std::optional<T> autoAnswer;

    QCoro::Task<T> call(Args args = {})
    {
        ++_count;
        if (autoAnswer) {
            T value = *autoAnswer;
            co_return value;
        }
        _pending.push_back(Call{std::move(args), {}});
        const auto answer = _pending.back().promise.future();
        T value = co_await answer;
        co_return value;
    }

    [[nodiscard]] int count() const { return _count; }
    [[nodiscard]] std::size_t pending() const { return _pending.size(); }
    [[nodiscard]] const Args &lastArgs() const { return _pending.back().args; }
    [[nodiscard]] const Args &argsAt(std::size_t index) const { return _pending.at(index).args; }

    // Settles the oldest held call (or the one at `index`).
    void answer(T value, std::size_t index = 0) { take(index).promise.resolve(std::move(value)); }
    void fail(const ApiFailure &failure, std::size_t index = 0)
    {
        take(index).promise.reject(std::make_exception_ptr(failure));
    }
    void failWith(std::exception_ptr error, std::size_t index = 0) { take(index).promise.reject(std::move(error)); }

    // Drops every held call unanswered, as a closed transport aborts its requests: the waiters fail
    // with a broken promise and finish instead of keeping their frames for ever. For teardown.
    void abandon() { vantrel::test::abandonHeld(_pending); }

private:
    Call take(std::size_t index)
    {
        if (index >= _pending.size())
            throw std::logic_error("no such held call");
        Call call = _pending.at(index);
        _pending.erase(_pending.begin() + static_cast<std::ptrdiff_t>(index));
        return call;
    }

    std::deque<Call> _pending;
    int _count = 0;
};


inline ApiFailure apiFailure(ApiFailureKind kind, const char *code, std::optional<QString> requestId = std::nullopt,
                             std::optional<int> status = std::nullopt)
{
    return ApiFailure(kind, QString::fromLatin1(code), QStringLiteral("失败：") + QString::fromLatin1(code),
                      {.requestId = std::move(requestId), .status = status});
}

template <typename T>
async::SharedFuture<T> started(QCoro::Task<T> task)
{
    return async::SharedFuture<T>::fromTask(std::move(task));
}
