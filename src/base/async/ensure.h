#pragma once

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <type_traits>
#include <utility>

namespace async {

namespace detail {

template <typename T, typename Cleanup>
QCoro::Task<T> runEnsured(QCoro::Task<T> work, Cleanup cleanup)
{
    auto outcome = co_await attempt(std::move(work));
    std::exception_ptr cleanupError;
    if constexpr (std::is_same_v<std::invoke_result_t<Cleanup &>, QCoro::Task<void>>) {
        auto cleaned = co_await attempt(cleanup());
        cleanupError = cleaned.error();
    } else {
        static_assert(std::is_void_v<std::invoke_result_t<Cleanup &>>, "a cleanup returns void or QCoro::Task<void>");
        cleanupError = attemptNow(cleanup).error();
    }
    if (outcome.failed()) {
        if (cleanupError) {
            // The work's failure is the one the caller needs; the cleanup's is only logged.
            safeDebugLog("ensure-cleanup", cleanupError);
        }
        outcome.rethrowIfFailed();
    }
    if (cleanupError) {
        std::rethrow_exception(cleanupError);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(outcome).value();
    }
}

} // namespace detail

// Runs `cleanup` (void or QCoro::Task<void>) once `work` has finished, whether it succeeded or
// failed, then gives the work's value or rethrows its failure. A failing cleanup fails the whole
// after a successful work; after a failed one the work's failure wins and the cleanup's is logged.
//
//   const auto finish = [this, epoch] { _authState.finishIfCurrent(epoch); };
//   co_await async::ensure(clearPersisted(epoch), finish);
//
// A plain function that starts the coroutine, so the arguments are not coroutine arguments of
// the caller's co_await expression (see the GCC 12 notes in docs/architecture.md).
template <typename T, typename Cleanup>
[[nodiscard]] QCoro::Task<T> ensure(QCoro::Task<T> work, Cleanup cleanup)
{
    return detail::runEnsured<T, Cleanup>(std::move(work), std::move(cleanup));
}

} // namespace async
