/*
 * Pins down how one result is shared among several waiters and how the helpers built around that
 * behave: joining runs, queueing them and limiting a wait. Most checks go through awaitInto(),
 * which turns each outcome into a piece of a trace string, so a single comparison covers values,
 * failures and the order of resumption. Delayed work sleeps on a VirtualScheduler and moves only
 * when the test advances it. Waiters resume inside the call that settles them, so the trace can be
 * read straight afterwards.
 */
#include "base/async/serial_queue.h"
#include "base/async/shared_future.h"
#include "base/async/single_flight.h"
#include "base/async/timeout.h"
#include "base/async/virtual_scheduler.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

using namespace std::chrono_literals;
using async::SharedFuture;
using async::SharedPromise;
using async::VirtualScheduler;

namespace {

// Writes "name=value " on success and "name!message " on failure. The future and name are taken by
// value because the coroutine outlives the call that starts it, while trace must outlive the
// coroutine. Callers may drop the returned task, since a QCoro coroutine starts at once and runs
// on without it.
QCoro::Task<void> awaitInto(SharedFuture<int> future, std::string &trace, std::string name)
{
    try {
        const int value = co_await future;
        trace += name + "=" + std::to_string(value) + " ";
    } catch (const std::exception &error) {
        trace += name + "!" + error.what() + " ";
    }
}

QCoro::Task<int> delayedValue(VirtualScheduler &scheduler, int value, async::Millis delay)
{
    co_await scheduler.sleep(delay);
    co_return value;
}

QCoro::Task<int> delayedFailure(VirtualScheduler &scheduler, std::string message, async::Millis delay)
{
    co_await scheduler.sleep(delay);
    throw std::runtime_error(message);
}

} // namespace

TEST(SharedFuture, ResumesEveryWaiterInlineInOrderAndServesLateWaiters)
{
    SharedPromise<int> promise;
    std::string trace;
    awaitInto(promise.future(), trace, "a");
    awaitInto(promise.future(), trace, "b");
    EXPECT_EQ(trace, "");
    promise.resolve(7);
    // The bar separates what ran inside resolve() from what came later: with "a=7 b=7 " before it,
    // both waiters had resumed before the call returned.
    trace += "| ";
    EXPECT_EQ(trace, "a=7 b=7 | ");
    awaitInto(promise.future(), trace, "late");
    EXPECT_EQ(trace, "a=7 b=7 | late=7 ");
    EXPECT_FALSE(promise.resolve(8)) << "the first outcome stands";
    EXPECT_EQ(promise.future().result(), 7);
}

TEST(SharedFuture, FailureReachesEveryWaiter)
{
    SharedPromise<int> promise;
    std::string trace;
    awaitInto(promise.future(), trace, "a");
    promise.reject(std::make_exception_ptr(std::runtime_error("boom")));
    awaitInto(promise.future(), trace, "b");
    EXPECT_EQ(trace, "a!boom b!boom ");
}

TEST(SharedFuture, DestroyingTheLastUnsettledPromiseFailsItsWaitersWithABrokenPromise)
{
    std::string trace;
    SharedFuture<int> future;
    {
        std::optional<SharedPromise<int>> promise;
        promise.emplace();
        future = promise->future();
        awaitInto(future, trace, "a");
        {
            // A copy shares the state of the original, so the waiter that joins through it
            // outlives the copy and fails together with "a" when reset() drops the last one.
            SharedPromise<int> copy = *promise;
            awaitInto(copy.future(), trace, "b");
        }
        EXPECT_EQ(trace, "") << "a copy going away breaks nothing while another copy lives";
        promise.reset();
    }
    EXPECT_EQ(trace, "a!broken promise b!broken promise ");
    EXPECT_TRUE(future.hasFailed());
    EXPECT_THROW(future.result(), async::BrokenPromiseError);

    SharedFuture<int> settled;
    {
        SharedPromise<int> promise;
        settled = promise.future();
        promise.resolve(3);
    }
    EXPECT_EQ(settled.result(), 3) << "a settled promise keeps its outcome when destroyed";
}

TEST(SharedFuture, AThrowingCallbackDoesNotKeepTheOthersFromHearingTheOutcome)
{
    SharedPromise<int> promise;
    std::string trace;
    promise.future().onSettled([&] { trace += "first "; });
    promise.future().onSettled([]() { throw std::runtime_error("listener fault"); });
    awaitInto(promise.future(), trace, "waiter");
    promise.future().onSettled([&] { trace += "last "; });
    EXPECT_NO_THROW(promise.resolve(5));
    // The waiter was registered third yet comes first: awaiting coroutines are resumed before the
    // onSettled callbacks, which then run in the order they were added, past the one that throws.
    EXPECT_EQ(trace, "waiter=5 first last ");
}

TEST(SingleFlight, JoinsConcurrentCallersAndStartsAfreshAfterSettling)
{
    VirtualScheduler scheduler;
    async::SingleFlight<int> flight;
    int starts = 0;
    auto start = [&]() -> QCoro::Task<int> {
        ++starts;
        // The lambda has no co_await, so it is a plain function that counts as soon as it is
        // called. The first start yields 40 + 1 = 41, and 42 later shows that a second run was
        // really begun.
        return delayedValue(scheduler, 40 + starts, 10ms);
    };
    std::string trace;
    awaitInto(flight.run(start), trace, "a");
    awaitInto(flight.run(start), trace, "b");
    EXPECT_TRUE(flight.isRunning());
    scheduler.advance(10ms);
    EXPECT_EQ(trace, "a=41 b=41 ");
    EXPECT_FALSE(flight.isRunning());
    awaitInto(flight.run(start), trace, "c");
    scheduler.advance(10ms);
    EXPECT_EQ(trace, "a=41 b=41 c=42 ");
    EXPECT_EQ(starts, 2);
}

TEST(SingleFlight, RestartSupersedesTheRunInFlightForLaterCallers)
{
    VirtualScheduler scheduler;
    async::SingleFlight<int> flight;
    // Run n yields 41 + n; the first, superseded one is the slowest.
    const async::Millis delays[] = {20ms, 10ms, 10ms};
    int starts = 0;
    // The run number also indexes delays, so this test can start at most three runs. Run 0 yields
    // 41 at 20 ms and run 1 yields 42 at 10 ms. A restart does not cancel run 0, whose own waiter
    // still gets its value.
    const std::function<QCoro::Task<int>()> start = [&] {
        const int run = starts++;
        return delayedValue(scheduler, 41 + run, delays[run]);
    };
    std::string trace;
    EXPECT_FALSE(flight.running().has_value());
    awaitInto(flight.run(start), trace, "old");
    awaitInto(flight.restart(start), trace, "new");
    ASSERT_TRUE(flight.running().has_value());
    awaitInto(*flight.running(), trace, "joined");
    scheduler.advance(10ms);
    EXPECT_EQ(trace, "new=42 joined=42 ");
    // Once the new run settled, the old one settling does not end the run started after it.
    awaitInto(flight.run(start), trace, "next");
    // Run 2 began at 10 ms and is due at 20 ms, the same moment as run 0. Run 0 was scheduled
    // earlier, so "old=41" comes before "next=43".
    scheduler.advance(10ms);
    EXPECT_EQ(trace, "new=42 joined=42 old=41 next=43 ");
    EXPECT_EQ(starts, 3);
}

TEST(SingleFlight, SharesAFailureOnceThenRetries)
{
    VirtualScheduler scheduler;
    async::KeyedSingleFlight<std::string, int> flights;
    int starts = 0;
    auto failing = [&]() -> QCoro::Task<int> {
        ++starts;
        return delayedFailure(scheduler, "refused", 5ms);
    };
    std::string trace;
    awaitInto(flights.run("user:1", failing), trace, "a");
    awaitInto(flights.run("user:1", failing), trace, "b");
    // Another key has its own flight: it neither joins the failing run nor shares its failure, and
    // it leaves starts untouched.
    awaitInto(flights.run("user:2", [&] { return delayedValue(scheduler, 2, 5ms); }), trace, "other");
    scheduler.advance(5ms);
    EXPECT_EQ(trace, "a!refused b!refused other=2 ");
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(flights.isRunning("user:1"));
    // The failure is not remembered once it has settled, so the same key starts the work again and
    // starts becomes 2.
    awaitInto(flights.run("user:1", failing), trace, "c");
    scheduler.advance(5ms);
    EXPECT_EQ(starts, 2);
}

TEST(SerialQueue, RunsOneAtATimeInOrderAndIsolatesFailures)
{
    VirtualScheduler scheduler;
    async::SerialQueue queue;
    std::string trace;
    auto step = [&](std::string name, async::Millis delay, bool fail) {
        // Name, delay and fail are captured by copy because the queue may call this long after
        // step() has returned. The "+" and "-" marks would interleave if two jobs overlapped.
        return [&scheduler, &trace, name, delay, fail]() -> QCoro::Task<int> {
            trace += "+" + name + " ";
            co_await scheduler.sleep(delay);
            trace += "-" + name + " ";
            if (fail) {
                throw std::runtime_error(name);
            }
            co_return static_cast<int>(name.size());
        };
    };
    awaitInto(queue.enqueue<int>(step("slow", 30ms, false)), trace, "r1");
    awaitInto(queue.enqueue<int>(step("bad", 1ms, true)), trace, "r2");
    awaitInto(queue.enqueue<int>(step("fast", 1ms, false)), trace, "r3");
    EXPECT_TRUE(queue.isBusy());
    // One advance carries the whole chain, since timers set while it runs still fire within it:
    // slow ends at 30 ms, bad at 31 and fast at 32. The values are name lengths, hence 4 for both
    // slow and fast.
    scheduler.advance(100ms);
    EXPECT_EQ(trace, "+slow -slow r1=4 +bad -bad r2!bad +fast -fast r3=4 ");
    EXPECT_FALSE(queue.isBusy());
    EXPECT_TRUE(queue.idle().isReady());
}

TEST(WithTimeout, FailsTheWaitWithoutCancellingTheWork)
{
    VirtualScheduler scheduler;
    std::string trace;
    bool workFinished = false;
    auto work = [&]() -> QCoro::Task<int> {
        co_await scheduler.sleep(50ms);
        workFinished = true;
        co_return 1;
    };
    awaitInto(async::withTimeout<int>(scheduler, work(), 20ms), trace, "slow");
    awaitInto(async::withTimeout<int>(scheduler, delayedValue(scheduler, 3, 10ms), 20ms), trace, "quick");
    scheduler.advance(20ms);
    EXPECT_EQ(trace, "quick=3 slow!Operation timed out. ");
    EXPECT_FALSE(workFinished);
    // The work began at 0 ms and sleeps for 50; 20 + 30 reaches exactly that, which shows it kept
    // running after its waiter had been failed at 20 ms.
    scheduler.advance(30ms);
    EXPECT_TRUE(workFinished);
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
}
