#pragma once

#include "base/async/shared_future.h"

#include <gtest/gtest.h>

// The outcome of a task that has completed without waiting (the memory store never waits);
// rethrows its failure.
template <typename T>
decltype(auto) awaitReady(QCoro::Task<T> task)
{
    auto future = async::SharedFuture<T>::fromTask(std::move(task));
    EXPECT_TRUE(future.isReady());
    if constexpr (std::is_void_v<T>) {
        future.result();
    } else {
        return T(future.result());
    }
}
