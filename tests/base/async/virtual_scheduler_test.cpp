#include "base/async/virtual_scheduler.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <string>

using namespace std::chrono_literals;
using async::Millis;
using async::VirtualScheduler;

TEST(VirtualScheduler, FiresDueTimersInTimeOrderWithTiesInSchedulingOrder)
{
    VirtualScheduler scheduler;
    std::string trace;
    scheduler.after(20ms, [&] { trace += "c"; });
    scheduler.after(10ms, [&] { trace += "a"; });
    scheduler.after(10ms, [&] { trace += "b"; });
    auto cancelled = scheduler.after(10ms, [&] { trace += "x"; });
    cancelled.cancel();
    scheduler.after(0ms, [&] {
        trace += "0";
        // A timer scheduled from a callback at the current time runs after the ones already due.
        scheduler.after(10ms, [&] { trace += "d"; });
        scheduler.microtask([&] { trace += "m"; });
    });

    scheduler.advance(9ms);
    EXPECT_EQ(trace, "0m");
    scheduler.advance(1ms);
    EXPECT_EQ(trace, "0mabd");
    EXPECT_EQ(scheduler.monotonicNow(), 10ms);
    scheduler.advance(100ms);
    EXPECT_EQ(trace, "0mabdc");
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

TEST(VirtualScheduler, TimersSeeTheTimeTheyWereDueAt)
{
    VirtualScheduler scheduler;
    Millis seen{-1};
    scheduler.after(250ms, [&] { seen = scheduler.monotonicNow(); });
    scheduler.advance(1000ms);
    EXPECT_EQ(seen, 250ms);
    EXPECT_EQ(scheduler.monotonicNow(), 1000ms);
}

TEST(VirtualScheduler, WallClockFollowsMonotonicTimeAndCanJump)
{
    VirtualScheduler scheduler;
    const QDateTime start = scheduler.wallNow();
    scheduler.advance(1500ms);
    EXPECT_EQ(start.msecsTo(scheduler.wallNow()), 1500);
    const QDateTime jumped = start.addDays(-1);
    scheduler.setWallNow(jumped);
    EXPECT_EQ(scheduler.wallNow(), jumped);
    EXPECT_EQ(scheduler.monotonicNow(), 1500ms);
}

namespace {
QCoro::Task<void> sleeper(VirtualScheduler &scheduler, std::string &trace)
{
    trace += "start ";
    co_await scheduler.sleep(100ms);
    trace += "woke@" + std::to_string(scheduler.monotonicNow().count());
}
} // namespace

TEST(VirtualScheduler, SleepResumesTheCoroutineInVirtualTime)
{
    VirtualScheduler scheduler;
    std::string trace;
    auto task = sleeper(scheduler, trace);
    EXPECT_EQ(trace, "start ");
    scheduler.advance(99ms);
    EXPECT_EQ(trace, "start ");
    scheduler.advance(1ms);
    EXPECT_EQ(trace, "start woke@100");
    EXPECT_TRUE(task.isReady());
}
