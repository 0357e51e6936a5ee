/*
 * Checks that asynchronous failures can be held as values, that cleanup runs around awaited work,
 * and that subscriptions end only what they own. Work built on later() waits on a
 * VirtualScheduler, so its outcome appears only when the test calls advance(); until then the
 * captured optionals and trace strings must stay empty. The coroutines write into locals of the
 * test by reference, so those locals have to outlive the last advance. Where order matters, steps
 * are appended to one trace and compared whole.
 */
#include "base/async/ensure.h"
#include "base/async/listener_list.h"
#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "base/async/virtual_scheduler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using async::Outcome;
using async::VirtualScheduler;

namespace {

// The failure a caller tells apart, standing in for ApiFailure (a library above this one).
struct Refusal : std::runtime_error {
    explicit Refusal(std::string code) : std::runtime_error("refused"), code(std::move(code)) {}
    std::string code;
};

// Picks its ending from failure after a wait of 10 ms: null returns value, "refusal" throws the
// typed Refusal, and other text throws a logic_error carrying that text. This lets one helper
// drive the success, typed and untyped paths of attempt.
QCoro::Task<int> later(VirtualScheduler &scheduler, int value, const char *failure = nullptr)
{
    co_await scheduler.sleep(10ms);
    if (failure && std::string(failure) == "refusal") {
        throw Refusal("RATE_LIMITED");
    }
    if (failure) {
        throw std::logic_error(failure);
    }
    co_return value;
}

// Failing before the first wait: the exception leaves the coroutine at once.
QCoro::Task<void> failsAtOnce()
{
    throw Refusal("AT_ONCE");
    // Never reached, but it makes the function a coroutine. Without it the exception would be
    // thrown out of the plain call instead of being kept in the task for the awaiter.
    co_return;
}

// An empty optional means the task has not settled yet. Callers drop the returned task: a QCoro
// coroutine starts at once and runs on without it, so into must live until it finishes.
template <typename T>
QCoro::Task<void> capture(QCoro::Task<Outcome<T, Refusal>> task, std::optional<Outcome<T, Refusal>> &into)
{
    into.emplace(co_await std::move(task));
}

QCoro::Task<Outcome<int, Refusal>> attemptLater(VirtualScheduler &scheduler, int value, const char *failure)
{
    co_return co_await async::attempt<Refusal>(later(scheduler, value, failure));
}

} // namespace

TEST(Attempt, GivesTheValueTheTypedFailureOrAnyOtherFailureWithoutThrowing)
{
    VirtualScheduler scheduler;
    std::optional<Outcome<int, Refusal>> ok, refused, other;
    capture<int>(attemptLater(scheduler, 7, nullptr), ok);
    capture<int>(attemptLater(scheduler, 0, "refusal"), refused);
    capture<int>(attemptLater(scheduler, 0, "broken invariant"), other);
    EXPECT_FALSE(ok || refused || other);
    scheduler.advance(10ms);

    ASSERT_TRUE(ok && refused && other);
    EXPECT_TRUE(ok->succeeded());
    EXPECT_EQ(ok->value(), 7);
    EXPECT_EQ(ok->failure(), nullptr);
    EXPECT_FALSE(ok->error());

    ASSERT_NE(refused->failure(), nullptr);
    EXPECT_EQ(refused->failure()->code, "RATE_LIMITED");
    EXPECT_FALSE(refused->failedOtherwise());
    EXPECT_THROW(refused->rethrowIfFailed(), Refusal);

    // failure() is null here just as it is after success, so failed() and failedOtherwise() are
    // what tell an untyped failure from a value.
    EXPECT_TRUE(other->failed());
    EXPECT_TRUE(other->failedOtherwise());
    EXPECT_EQ(other->failure(), nullptr);
    EXPECT_THROW((void)other->value(), std::logic_error) << "the value of a failed outcome rethrows the failure whole";
}

TEST(Attempt, CatchesAFailureBeforeTheFirstWaitAndAwaitsSharedFutures)
{
    const auto atOnce = [&]() -> QCoro::Task<std::string> {
        auto outcome = co_await async::attempt<Refusal>(failsAtOnce());
        co_return outcome.failure() ? outcome.failure()->code : std::string("none");
    }();
    ASSERT_TRUE(atOnce.isReady());

    async::SharedPromise<int> promise;
    std::optional<Outcome<int, Refusal>> shared;
    // The future is a by-value parameter, so the coroutine frame owns it across the wait. The
    // check right after reject() also shows that the waiter is resumed inside that call.
    const auto awaitShared = [](async::SharedFuture<int> future,
                                std::optional<Outcome<int, Refusal>> &into) -> QCoro::Task<void> {
        into.emplace(co_await async::attempt<Refusal>(future));
    };
    auto waiting = awaitShared(promise.future(), shared);
    EXPECT_FALSE(shared);
    promise.reject(std::make_exception_ptr(Refusal("SHARED")));
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->failure()->code, "SHARED");

    const auto now = async::attemptNow<Refusal>([]() -> int { throw Refusal("NOW"); });
    EXPECT_EQ(now.failure()->code, "NOW");
    EXPECT_EQ(async::attemptNow([] { return 3; }).value(), 3);
}

namespace {

QCoro::Task<void> runEnsured(QCoro::Task<int> work, std::function<void()> cleanup, std::string &trace)
{
    auto outcome = co_await async::attempt(async::ensure(std::move(work), cleanup));
    if (outcome.succeeded()) {
        trace += "value=" + std::to_string(outcome.value());
        co_return;
    }
    try {
        outcome.rethrowIfFailed();
    } catch (const std::exception &error) {
        trace += std::string("failed:") + error.what();
    }
}

} // namespace

// Each row compares the whole trace, which proves the order as well as the result. In the last row
// the work throws "work broke" at 10 ms, the cleanup writes "cleanup " and throws too, and the
// outcome still carries the first error: "cleanup failed:work broke".
TEST(Ensure, RunsTheCleanupAfterSuccessAndFailureAndKeepsTheWorksFailureFirst)
{
    VirtualScheduler scheduler;
    struct Row {
        const char *name;
        const char *workFailure;
        bool cleanupThrows;
        std::string expected;
    };
    const std::vector<Row> rows{
        {"success", nullptr, false, "cleanup value=5"},
        {"work fails", "work broke", false, "cleanup failed:work broke"},
        {"cleanup fails after success", nullptr, true, "cleanup failed:cleanup broke"},
        {"both fail: the work's failure wins", "work broke", true, "cleanup failed:work broke"},
    };
    for (const Row &row : rows) {
        std::string trace;
        std::function<void()> cleanup = [&trace, throws = row.cleanupThrows] {
            trace += "cleanup ";
            if (throws) {
                throw std::runtime_error("cleanup broke");
            }
        };
        auto running = runEnsured(later(scheduler, 5, row.workFailure), cleanup, trace);
        EXPECT_EQ(trace, "") << row.name << ": the cleanup waits for the work";
        scheduler.advance(10ms);
        EXPECT_EQ(trace, row.expected) << row.name;
    }
}

TEST(Ensure, AwaitsAnAsynchronousCleanup)
{
    VirtualScheduler scheduler;
    std::string trace;
    // This closure and run stay named locals because their coroutines read the captures through
    // the closure object after resuming; a temporary would be gone by then.
    auto cleanup = [&]() -> QCoro::Task<void> {
        co_await scheduler.sleep(5ms);
        trace += "cleaned ";
    };
    const auto run = [&]() -> QCoro::Task<void> {
        const int value = co_await async::ensure(later(scheduler, 2, nullptr), cleanup);
        trace += "value=" + std::to_string(value);
    };
    auto running = run();
    // The work ends at 10 ms and only then does the cleanup begin its own 5 ms sleep, so the value
    // is delivered at 15 ms and the trace is still empty here.
    scheduler.advance(10ms);
    EXPECT_EQ(trace, "");
    scheduler.advance(5ms);
    EXPECT_EQ(trace, "cleaned value=2");
}

TEST(Subscription, EndsOnceWhenDestroyedCancelledOrReplaced)
{
    int ended = 0;
    {
        async::Subscription held([&] { ++ended; });
        EXPECT_TRUE(held.isActive());
        async::Subscription moved = std::move(held);
        EXPECT_FALSE(held.isActive()); // NOLINT(bugprone-use-after-move): moved-from is inert
        moved.cancel();
        moved.cancel();
        EXPECT_EQ(ended, 1);
        // The old subscription was already cancelled, so replacing it adds nothing. Leaving the
        // scope ends the new one, giving 1 + 10 = 11; a repeated first ending would give 12.
        moved = async::Subscription([&] { ended += 10; });
    }
    EXPECT_EQ(ended, 11);
}

TEST(ListenerList, CallsInOrderSkipsListenersRemovedMeanwhileAndIsolatesAThrowingOne)
{
    async::ListenerList<int> listeners("test-listener");
    std::vector<std::string> heard;
    // Declared ahead of the first listener, whose callback captures both by reference and changes
    // them in the middle of a notification.
    async::Subscription second;
    async::Subscription added;
    auto first = listeners.add([&](int value) {
        heard.push_back("first " + std::to_string(value));
        second.cancel(); // removed before its turn
        added = listeners.add([&](int v) { heard.push_back("added " + std::to_string(v)); });
    });
    second = listeners.add([&](int) { heard.push_back("second"); });
    auto throwing = listeners.add([](int) { throw std::runtime_error("listener broke"); });
    auto last = listeners.add([&](int value) { heard.push_back("last " + std::to_string(value)); });

    listeners.notify(1);
    EXPECT_EQ(heard, (std::vector<std::string>{"first 1", "last 1"}));
    // Had the first listener stayed, the next round would run it again and replace the
    // subscription in added. The listener added during round 1 missed that round and is heard now,
    // after "last" because it was added later.
    first.cancel();
    heard.clear();
    listeners.notify(2);
    EXPECT_EQ(heard, (std::vector<std::string>{"last 2", "added 2"}));

    auto outlived = std::make_unique<async::ListenerList<>>("outlived");
    auto subscription = outlived->add([] {});
    outlived.reset();
    subscription.cancel(); // the list is gone: nothing to reach
}

TEST(HookSlot, ASubscriptionClearsOnlyTheHookItSet)
{
    async::HookSlot<int()> slot;
    auto first = slot.set([] { return 1; });
    auto second = slot.set([] { return 2; });
    // The slot holds one hook, the latest set. A late cancel by an earlier owner must not take
    // away its successor's hook.
    first.cancel();
    ASSERT_TRUE(slot.isSet()) << "the first subscription no longer owns the slot";
    EXPECT_EQ(slot.get()(), 2);
    second.cancel();
    EXPECT_FALSE(slot.isSet());
}
