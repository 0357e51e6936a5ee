#pragma once

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "base/async/subscription.h"

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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

    static constexpr async::Millis kDefaultSessionEndTimeout{2000};

    explicit ClientRuntimeShutdownCoordinator(async::Scheduler &scheduler);
    ~ClientRuntimeShutdownCoordinator();
    ClientRuntimeShutdownCoordinator(const ClientRuntimeShutdownCoordinator &) = delete;
    ClientRuntimeShutdownCoordinator &operator=(const ClientRuntimeShutdownCoordinator &) = delete;

    // Adds a teardown (`register` itself is a C++ keyword) until the returned subscription ends.
    // The callable may return nothing, a QCoro::Task<void> or an async::SharedFuture<void>, and
    // may throw. Every lambda is a teardown of its own; a plain function registered again is the
    // same teardown and keeps its one entry.
    template <typename F>
    [[nodiscard]] async::Subscription registerCallback(F callback)
    {
        std::string identity;
        if constexpr (std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>) {
            identity = identityOf("function", nullptr, callback);
        }
        return add(std::move(identity), wrap(std::move(callback)));
    }

    // `method` of the object while it lives; the same object and method registered again keep
    // their one entry, which stays until every registration has ended.
    //   registerCallback(std::weak_ptr(service), &RealtimeService::stop)
    template <typename Object, typename Result>
    [[nodiscard]] async::Subscription registerCallback(std::weak_ptr<Object> object, Result (Object::*method)())
    {
        const auto alive = object.lock();
        std::string identity = identityOf("method", alive.get(), method);
        return add(std::move(identity), [object = std::move(object), method] { return callMethod(object, method); });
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

    template <typename F>
    static Callback wrap(F callback)
    {
        using Result = std::invoke_result_t<F &>;
        if constexpr (std::is_void_v<Result>) {
            return [callback = std::move(callback)]() mutable { return runNow(callback); };
        } else if constexpr (std::is_same_v<Result, async::SharedFuture<void>>) {
            return [callback = std::move(callback)]() mutable { return awaitFuture(callback()); };
        } else {
            static_assert(std::is_same_v<Result, QCoro::Task<void>>,
                          "a teardown returns void, QCoro::Task<void> or async::SharedFuture<void>");
            return Callback(std::move(callback));
        }
    }
    template <typename Object, typename Result>
    static QCoro::Task<void> callMethod(std::weak_ptr<Object> object, Result (Object::*method)())
    {
        const auto current = object.lock();
        if (!current) {
            co_return;
        }
        if constexpr (std::is_void_v<Result>) {
            ((*current).*method)();
        } else {
            co_await ((*current).*method)();
        }
    }
    // The bytes of the object address and of the function (pointers to members cannot be
    // compared any other way); empty for a callback that is only ever equal to itself.
    template <typename Pointer>
    static std::string identityOf(const char *kind, const void *object, Pointer pointer)
    {
        std::string identity(kind);
        identity.append(reinterpret_cast<const char *>(&object), sizeof(object));
        char bytes[sizeof(Pointer)];
        std::memcpy(bytes, &pointer, sizeof(Pointer));
        identity.append(bytes, sizeof(Pointer));
        return identity;
    }

    async::Subscription add(std::string identity, Callback callback);
    static QCoro::Task<void> runNow(std::function<void()> callback);
    static QCoro::Task<void> awaitFuture(async::SharedFuture<void> future);
    static async::SharedFuture<void> start(const std::shared_ptr<State> &state, std::optional<async::Millis> timeout);
    static QCoro::Task<void> strictAfter(std::shared_ptr<State> state, async::SharedFuture<void> bounded);
    static QCoro::Task<void> run(std::shared_ptr<State> state, std::optional<async::Millis> timeout);
    static QCoro::Task<bool> invoke(Callback callback);

    std::shared_ptr<State> _state;
};
