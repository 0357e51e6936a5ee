#pragma once

#include "base/async/shared_future.h"

#include <functional>

namespace async {

// Runs operations one at a time in the order they were queued. A failed operation fails only its
// own future; the queue's tail swallows it so that the next operation still runs.
class SerialQueue {
public:
    template <typename T>
    SharedFuture<T> enqueue(std::function<QCoro::Task<T>()> operation)
    {
        SharedFuture<void> previous = _tail;
        SharedFuture<T> result = SharedFuture<T>::fromTask(runAfter<T>(std::move(previous), std::move(operation)));
        _tail = result.whenSettled();
        ++*_pending;
        result.onSettled([pending = _pending] { --*pending; });
        return result;
    }

    // Settles once every operation queued so far has settled.
    [[nodiscard]] SharedFuture<void> idle() const { return _tail; }
    [[nodiscard]] bool isBusy() const { return *_pending > 0; }

private:
    template <typename T>
    static QCoro::Task<T> runAfter(SharedFuture<void> previous, std::function<QCoro::Task<T>()> operation)
    {
        co_await previous; // never fails: it is a whenSettled() future
        if constexpr (std::is_void_v<T>) {
            co_await operation();
        } else {
            co_return co_await operation();
        }
    }

    SharedFuture<void> _tail = SharedFuture<void>::ready();
    std::shared_ptr<int> _pending = std::make_shared<int>(0);
};

} // namespace async
