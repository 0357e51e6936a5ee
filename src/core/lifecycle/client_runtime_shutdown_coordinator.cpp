#include "core/lifecycle/client_runtime_shutdown_coordinator.h"

#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "shared/errors/state_error.h"

using async::Millis;
using async::SharedFuture;

struct ClientRuntimeShutdownCoordinator::State {
    explicit State(async::Scheduler &s) : scheduler(s) {}

    struct Entry {
        quint64 id;
        Callback callback;
    };

    async::Scheduler &scheduler;
    std::vector<Entry> callbacks; // registration order
    quint64 nextId = 0;
    std::optional<SharedFuture<void>> inFlight;
    bool inFlightStrict = false;
    bool runningStrict = false; // of the run whose callbacks were called last
};

ClientRuntimeShutdownCoordinator::ClientRuntimeShutdownCoordinator(async::Scheduler &scheduler)
    : _state(std::make_shared<State>(scheduler))
{
}

ClientRuntimeShutdownCoordinator::~ClientRuntimeShutdownCoordinator() = default;

ClientRuntimeShutdownCoordinator::Unregister ClientRuntimeShutdownCoordinator::add(Callback callback)
{
    const quint64 id = ++_state->nextId;
    _state->callbacks.push_back({id, std::move(callback)});
    std::weak_ptr<State> weak = _state;
    return [weak, id] {
        if (auto state = weak.lock()) {
            std::erase_if(state->callbacks, [id](const State::Entry &entry) { return entry.id == id; });
        }
    };
}

size_t ClientRuntimeShutdownCoordinator::callbackCount() const
{
    return _state->callbacks.size();
}

bool ClientRuntimeShutdownCoordinator::isShutdownInFlight() const
{
    return _state->inFlight.has_value();
}

bool ClientRuntimeShutdownCoordinator::isRunningWithoutTimeout() const
{
    return _state->runningStrict;
}

SharedFuture<void> ClientRuntimeShutdownCoordinator::shutdownForApplicationExit()
{
    return start(_state, std::nullopt);
}

SharedFuture<void> ClientRuntimeShutdownCoordinator::shutdownForRequiredUpdate()
{
    return start(_state, std::nullopt);
}

namespace {

// Waits for `work` no longer than `timeout` and swallows its failure.
QCoro::Task<void> boundedWait(async::Scheduler &scheduler, SharedFuture<void> work, Millis timeout)
{
    try {
        co_await async::withTimeout<void>(scheduler, std::move(work), timeout);
    } catch (...) {
        // A joined strict run that failed, or the time-out: a session end goes on regardless.
    }
}

QCoro::Task<void> awaitAll(std::vector<SharedFuture<bool>> answers)
{
    for (const auto &answer : answers) {
        co_await answer;
    }
}

} // namespace

SharedFuture<void> ClientRuntimeShutdownCoordinator::shutdownForSessionEnd(Millis timeout)
{
    // The run is bounded by the time-out already; a strict run it joins is not, hence the second
    // bound here.
    return SharedFuture<void>::fromTask(boundedWait(_state->scheduler, start(_state, timeout), timeout));
}

SharedFuture<void> ClientRuntimeShutdownCoordinator::start(const std::shared_ptr<State> &state,
                                                           std::optional<Millis> timeout)
{
    if (state->inFlight) {
        if (timeout || state->inFlightStrict) {
            return *state->inFlight;
        }
        // A strict request behind a bounded run: the bounded run ends first, then a strict run
        // calls every callback again.
        return SharedFuture<void>::fromTask(strictAfter(state, *state->inFlight));
    }

    const bool strict = !timeout;
    SharedFuture<void> future = SharedFuture<void>::fromTask(run(state, timeout));
    state->inFlight = future;
    state->inFlightStrict = strict;
    std::weak_ptr<State> weak = state;
    future.onSettled([weak, future] {
        if (auto alive = weak.lock(); alive && alive->inFlight && alive->inFlight->sameAs(future)) {
            alive->inFlight.reset();
            alive->inFlightStrict = false;
        }
    });
    return future;
}

QCoro::Task<void> ClientRuntimeShutdownCoordinator::strictAfter(std::shared_ptr<State> state, SharedFuture<void> bounded)
{
    co_await bounded.whenSettled();
    // Several strict requests may have waited here: the first starts the run, the others join it.
    co_await start(state, std::nullopt);
}

QCoro::Task<void> ClientRuntimeShutdownCoordinator::run(std::shared_ptr<State> state, std::optional<Millis> timeout)
{
    // A snapshot: registrations made while the run goes on wait for the next run.
    const std::vector<State::Entry> snapshot = state->callbacks;
    state->runningStrict = !timeout;
    std::vector<SharedFuture<bool>> answers;
    answers.reserve(snapshot.size());
    for (const auto &entry : snapshot) {
        answers.push_back(SharedFuture<bool>::fromTask(invoke(entry.callback)));
    }

    if (!timeout) {
        bool allSucceeded = true;
        for (const auto &answer : answers) {
            const bool succeeded = co_await answer;
            allSucceeded = allSucceeded && succeeded;
        }
        if (!allSucceeded) {
            throw StateError("Required update preparation incomplete.");
        }
        co_return;
    }

    try {
        co_await async::withTimeout<void>(state->scheduler, awaitAll(std::move(answers)), *timeout);
    } catch (const async::TimeoutError &) {
        // Callbacks still running go on; the session end does not wait for them.
    }
}

QCoro::Task<bool> ClientRuntimeShutdownCoordinator::invoke(Callback callback)
{
    try {
        co_await callback();
        co_return true;
    } catch (...) {
        safeDebugLogCurrentException("client-runtime-shutdown-callback");
    }
    co_return false;
}

QCoro::Task<void> ClientRuntimeShutdownCoordinator::runNow(std::function<void()> callback)
{
    callback();
    co_return;
}

QCoro::Task<void> ClientRuntimeShutdownCoordinator::awaitFuture(SharedFuture<void> future)
{
    co_await future;
}
