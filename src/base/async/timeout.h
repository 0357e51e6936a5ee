#pragma once

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"

#include <stdexcept>

namespace async {

class TimeoutError : public std::runtime_error {
public:
    TimeoutError() : std::runtime_error("Operation timed out.") {}
};

// Gives up waiting after `limit`: the returned future fails with `onTimeout()` (TimeoutError by
// default) while the work itself goes on and its eventual result is dropped.
template <typename T>
SharedFuture<T> withTimeout(Scheduler &scheduler, SharedFuture<T> work, Millis limit,
                            std::function<std::exception_ptr()> onTimeout = {})
{
    if (work.isReady()) {
        return work;
    }
    SharedPromise<T> promise;
    auto timer = std::make_shared<ScopedTimer>();
    *timer = scheduler.after(limit, [promise, onTimeout]() mutable {
        promise.reject(onTimeout ? onTimeout() : std::make_exception_ptr(TimeoutError()));
    });
    work.onSettled([promise, work, timer]() mutable {
        timer->cancel();
        if (work.hasFailed()) {
            promise.reject(work.failure());
        } else if constexpr (std::is_void_v<T>) {
            promise.resolve();
        } else {
            promise.resolve(work.result());
        }
    });
    return promise.future();
}

template <typename T>
SharedFuture<T> withTimeout(Scheduler &scheduler, QCoro::Task<T> work, Millis limit,
                            std::function<std::exception_ptr()> onTimeout = {})
{
    return withTimeout<T>(scheduler, SharedFuture<T>::fromTask(std::move(work)), limit, std::move(onTimeout));
}

} // namespace async
