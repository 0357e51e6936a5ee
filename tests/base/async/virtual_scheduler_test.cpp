/*
 * Fixes the rules of the virtual clock that other tests rely on for time without real waiting.
 * Time stands still until advance() is called; due timers then fire in order, a callback sees the
 * time it was due at, and the clock ends at the full step. A timer lasts no longer than its owner,
 * which is either a ScopedTimer handle or a QObject context.
 */
#include "base/async/virtual_scheduler.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <QObject>

#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using async::Millis;
using async::VirtualScheduler;

TEST(VirtualScheduler, FiresDueTimersInTimeOrderWithTiesInSchedulingOrder)
{
    VirtualScheduler scheduler;
    std::string trace;
    // The handles have to be kept, because a ScopedTimer that goes away takes its timer with it.
    // The callback at 0 ms adds to this same vector.
    std::vector<async::ScopedTimer> timers;
    timers.push_back(scheduler.after(20ms, [&] { trace += "c"; }));
    timers.push_back(scheduler.after(10ms, [&] { trace += "a"; }));
    timers.push_back(scheduler.after(10ms, [&] { trace += "b"; }));
    auto cancelled = scheduler.after(10ms, [&] { trace += "x"; });
    cancelled.cancel();
    timers.push_back(scheduler.after(0ms, [&] {
        trace += "0";
        // A timer scheduled from a callback at the current time runs after the ones already due.
        timers.push_back(scheduler.after(10ms, [&] { trace += "d"; }));
        scheduler.microtask([&] { trace += "m"; });
    }));

    // The 0 ms timer fires at time 0, so its "d" is due at 0 + 10 = 10 ms, and its microtask runs
    // within this advance. At 10 ms "a", "b" and "d" follow in scheduling order, and "c" waits for
    // 20 ms.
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
    // Starts at a value the clock does not reach, so a callback that never ran would show up.
    Millis seen{-1};
    auto timer = scheduler.after(250ms, [&] { seen = scheduler.monotonicNow(); });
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
    // Only the wall clock goes back by a day; monotonic time must not follow, or running delays
    // would be disturbed.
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

TEST(VirtualScheduler, ATimerEndsWithItsOwnerAndFreesWhatItHoldsAtOnce)
{
    VirtualScheduler scheduler;
    std::string trace;
    auto held = std::make_shared<int>(0);
    {
        auto dropped = scheduler.after(10ms, [&trace, held] { trace += "dropped "; });
    }
    EXPECT_EQ(held.use_count(), 1) << "a dropped timer lets go of its callback before it falls due";

    async::ScopedTimer replaced = scheduler.after(10ms, [&] { trace += "first "; });
    replaced = scheduler.after(10ms, [&] { trace += "second "; });
    EXPECT_TRUE(replaced.isActive());

    auto context = std::make_unique<QObject>();
    // This form takes a context in place of returning a handle to keep, so the timer's life is
    // tied to the QObject.
    scheduler.after(context.get(), 20ms, [&] { trace += "context-a "; });
    scheduler.after(context.get(), 20ms, [&trace, held] { trace += "context-b "; });
    auto survivor = std::make_unique<QObject>();
    scheduler.after(survivor.get(), 20ms, [&] { trace += "survivor "; });
    // Four remain: "second", both context timers and "survivor". "dropped" went with its scope and
    // "first" when its handle was reassigned. Destroying the context then takes two more.
    EXPECT_EQ(scheduler.pendingTimers(), 4u);
    context.reset();
    EXPECT_EQ(held.use_count(), 1) << "a timer owned by a destroyed context is dropped with it";
    EXPECT_EQ(scheduler.pendingTimers(), 2u);

    scheduler.advance(30ms);
    EXPECT_EQ(trace, "second survivor ");
    EXPECT_FALSE(replaced.isActive()) << "a timer that fired is no longer active";
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

TEST(VirtualScheduler, ATimerMayOutliveItsScheduler)
{
    async::ScopedTimer timer;
    {
        VirtualScheduler scheduler;
        timer = scheduler.after(10ms, [] {});
    }
    timer.cancel(); // nothing to reach any more, and nothing to crash on
    EXPECT_FALSE(timer.isActive());
}
