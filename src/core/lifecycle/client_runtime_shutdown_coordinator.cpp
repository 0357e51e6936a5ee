#include "core/lifecycle/client_runtime_shutdown_coordinator.h"

#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "shared/errors/state_error.h"

#include <algorithm>

using async::Millis;
using async::SharedFuture;

struct ClientRuntimeShutdownCoordinator::State {
    explicit State(async::Scheduler &s) : scheduler(s) {}

    struct Entry {
        quint64 id;
        std::string identity; // empty: equal only to itself
        int registrations = 1;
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

async::Subscription ClientRuntimeShutdownCoordinator::add(std::string identity, Callback callback)
{
    quint64 id = 0;
    if (!identity.empty()) {
        for (auto &entry : _state->callbacks) {
            if (entry.identity == identity) {
                ++entry.registrations;
                id = entry.id;
                break;
            }
        }
    }
    if (id == 0) {
        id = ++_state->nextId;
        _state->callbacks.push_back({id, std::move(identity), 1, std::move(callback)});
    }
    std::weak_ptr<State> weak = _state;
    return async::Subscription([weak, id] {
        const auto state = weak.lock();
        if (!state) {
            return;
        }
        const auto it = std::find_if(state->callbacks.begin(), state->callbacks.end(),
                                     [id](const State::Entry &entry) { return entry.id == id; });
        if (it != state->callbacks.end() && --it->registrations == 0) {
            state->callbacks.erase(it);
        }
    });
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
    // A joined strict run that failed, or the time-out: a session end goes on regardless.
    (void)co_await async::attempt(async::withTimeout<void>(scheduler, std::move(work), timeout));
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

    // Callbacks still running after the time-out go on; the session end does not wait for them.
    (void)co_await async::attempt(async::withTimeout<void>(state->scheduler, awaitAll(std::move(answers)), *timeout));
}

QCoro::Task<bool> ClientRuntimeShutdownCoordinator::invoke(Callback callback)
{
    // A callback that throws before its first wait fails here, not in the caller's loop.
    auto outcome = co_await async::attempt(async::invokeTask(callback));
    if (outcome.failed()) {
        safeDebugLog("client-runtime-shutdown-callback", outcome.error());
    }
    co_return outcome.succeeded();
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
