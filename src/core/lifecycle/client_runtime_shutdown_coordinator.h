#pragma once

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

// The one place where runtime services that hold live resources register their teardown, and
// the one place that runs all of it: before the application exits, before a required update is
// installed (both strict: every teardown must succeed) and when a session ends before sign-out
// (bounded by a time-out, failures ignored).
//
// Every callback of a run starts before any is awaited; one callback's failure never stops the
// others. A run unregisters nothing: a later run calls the same callbacks again. At most one run
// is in flight; concurrent requests join it (a strict request waits for a bounded run in flight
// and then starts its own). Lives on the UI thread.
class ClientRuntimeShutdownCoordinator final {
public:
    using Callback = std::function<QCoro::Task<void>()>;
    // Removes its registration; further calls (or calls after the coordinator is gone) do nothing.
    using Unregister = std::function<void()>;

    static constexpr async::Millis kDefaultSessionEndTimeout{2000};

    explicit ClientRuntimeShutdownCoordinator(async::Scheduler &scheduler);
    ~ClientRuntimeShutdownCoordinator();
    ClientRuntimeShutdownCoordinator(const ClientRuntimeShutdownCoordinator &) = delete;
    ClientRuntimeShutdownCoordinator &operator=(const ClientRuntimeShutdownCoordinator &) = delete;

    // Adds a teardown (`register` itself is a C++ keyword). The callable may return nothing,
    // a QCoro::Task<void> or an async::SharedFuture<void>, and may throw. Owners call the returned
    // function when they are disposed.
    template <typename F>
    [[nodiscard]] Unregister registerCallback(F callback)
    {
        using Result = std::invoke_result_t<F &>;
        if constexpr (std::is_void_v<Result>) {
            return add([callback = std::move(callback)]() mutable { return runNow(callback); });
        } else if constexpr (std::is_same_v<Result, async::SharedFuture<void>>) {
            return add([callback = std::move(callback)]() mutable { return awaitFuture(callback()); });
        } else {
            static_assert(std::is_same_v<Result, QCoro::Task<void>>,
                          "a teardown returns void, QCoro::Task<void> or async::SharedFuture<void>");
            return add(Callback(std::move(callback)));
        }
    }

    // Strict: fails with StateError("Required update preparation incomplete.") when any callback
    // failed, after all of them have finished.
    [[nodiscard]] async::SharedFuture<void> shutdownForApplicationExit();
    [[nodiscard]] async::SharedFuture<void> shutdownForRequiredUpdate();
    // Bounded: completes when every callback has finished or `timeout` has passed, and never fails.
    [[nodiscard]] async::SharedFuture<void> shutdownForSessionEnd(async::Millis timeout = kDefaultSessionEndTimeout);

    [[nodiscard]] size_t callbackCount() const;
    [[nodiscard]] bool isShutdownInFlight() const;
    // Whether the run whose callbacks are being called was started without a time-out (an exit
    // or a required update) rather than at a session end. Callbacks read it at their start.
    [[nodiscard]] bool isRunningWithoutTimeout() const;

private:
    struct State;

    Unregister add(Callback callback);
    static QCoro::Task<void> runNow(std::function<void()> callback);
    static QCoro::Task<void> awaitFuture(async::SharedFuture<void> future);
    static async::SharedFuture<void> start(const std::shared_ptr<State> &state, std::optional<async::Millis> timeout);
    static QCoro::Task<void> strictAfter(std::shared_ptr<State> state, async::SharedFuture<void> bounded);
    static QCoro::Task<void> run(std::shared_ptr<State> state, std::optional<async::Millis> timeout);
    static QCoro::Task<bool> invoke(Callback callback);

    std::shared_ptr<State> _state;
};
