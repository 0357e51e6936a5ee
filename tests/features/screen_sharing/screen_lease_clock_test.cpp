// The lease clock in virtual time: bounds learned from lease answers, carried forward on the
// monotonic clock, and projections of service deadlines onto the local wall clock.

#include "base/async/virtual_scheduler.h"
#include "features/screen_sharing/domain/screen_lease_clock.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

// The service's clock runs 7 minutes ahead of the local wall clock: projections must not care.
constexpr qint64 kServiceAheadMs = 7 * 60 * 1000;

// Clock and service share one virtual scheduler: tests advance it, build the expiry the service
// would have sent from its wall time, and compare the bounds the clock derives, so every
// expectation is exact to the millisecond.
class ScreenLeaseClockTest : public ::testing::Test {
protected:
    QDateTime serviceNow(qint64 plusMs = 0) const
    {
        // Derived from the local wall clock, so setting that clock moves the service's time along
        // with it.
        return QDateTime::fromMSecsSinceEpoch(scheduler->wallNowMs() + kServiceAheadMs + plusMs, Qt::UTC);
    }
    // A fresh lease answered `latency` after its request, issued by the service mid-way.
    bool observeFresh(std::chrono::milliseconds latency)
    {
        const auto request = clock->beginRequest();
        scheduler->advance(latency / 2);
        const QDateTime expiry = serviceNow(45'000);
        // The remainder, not a second half, keeps the round trip exactly `latency` when it is odd.
        scheduler->advance(latency - latency / 2);
        return clock->observeFresh45(expiry, request);
    }

    // Must stay declared before the clock, whose initializer uses it.
    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<ScreenLeaseClock> clock = ScreenLeaseClock::create(schedulerLeaseTimeSource(scheduler));
};

// Both failures count as an expired lease; `dateExpired` tells a deadline that has passed from a
// clock that cannot vouch for its projection. Returning without a throw fails the test.
void expectLeaseExpired(const std::function<void()> &call, bool dateExpired)
{
    try {
        call();
        ADD_FAILURE() << "no failure";
    } catch (const ScreenLeaseDateExpired &) {
        EXPECT_TRUE(dateExpired) << "ScreenLeaseDateExpired";
    } catch (const ScreenSignalingException &error) {
        EXPECT_FALSE(dateExpired) << error.what();
        EXPECT_EQ(error.code(), "SCREEN_SHARE_LEASE_EXPIRED");
    }
}

TEST_F(ScreenLeaseClockTest, BoundsTheServiceClockByTheRequestsRoundTrip)
{
    const auto request = clock->beginRequest();
    scheduler->advance(200ms);
    const QDateTime expiry = serviceNow(45'000);
    ASSERT_TRUE(clock->observeFresh45(expiry, request));
    const qint64 issue = expiry.toMSecsSinceEpoch() - 45'000;
    // On arrival the service clock is at least at the issue time and at most one whole round trip
    // past it, since the answer may have been issued right after the request; 2 ms of slack widens
    // each side.
    EXPECT_EQ(clock->serverLowerMs(), issue - 2);
    EXPECT_EQ(clock->serverUpperMs(), issue + 200 + 2);
    EXPECT_EQ(clock->epoch(), 0u);

    // A reservation is issued 15 s before it expires.
    const auto second = clock->beginRequest();
    scheduler->advance(5s);
    ASSERT_TRUE(clock->observeReservation15(serviceNow(15'000), second));
    EXPECT_EQ(clock->epoch(), 0u);
    EXPECT_EQ(clock->serverLowerMs(), serviceNow().toMSecsSinceEpoch() - 2);
    // The 5 s round trip alone would allow now + 5002, but the carried upper bound of now + 202 is
    // tighter and wins.
    EXPECT_EQ(clock->serverUpperMs(), serviceNow().toMSecsSinceEpoch() + 202);
}

TEST_F(ScreenLeaseClockTest, NarrowsOnOverlapAndReplacesOnContradiction)
{
    ASSERT_TRUE(observeFresh(400ms));
    // 404 ms here: 400 of latency plus 2 ms on each side. The 100 ms answer below gives 104.
    const qint64 width = *clock->serverUpperMs() - *clock->serverLowerMs();
    scheduler->advance(5s);
    ASSERT_TRUE(observeFresh(100ms));
    EXPECT_EQ(clock->epoch(), 0u);
    EXPECT_LT(*clock->serverUpperMs() - *clock->serverLowerMs(), width);

    // The service clock jumped 10 s: the new interval lies wholly above the carried one.
    const auto request = clock->beginRequest();
    scheduler->advance(100ms);
    ASSERT_TRUE(clock->observeFresh45(serviceNow(45'000 + 10'000), request));
    // The carried upper bound is about now + 52 and the new lower bound now + 9998, so nothing
    // overlaps and the epoch rises.
    EXPECT_EQ(clock->epoch(), 1u);
    EXPECT_EQ(*clock->serverLowerMs(), serviceNow(10'000).toMSecsSinceEpoch() - 2);

    // Bounds older than 60 s are replaced too.
    scheduler->advance(61s);
    ASSERT_TRUE(observeFresh(100ms));
    EXPECT_EQ(clock->epoch(), 2u);
}

TEST_F(ScreenLeaseClockTest, IgnoresStaleAndForeignObservations)
{
    ASSERT_TRUE(observeFresh(100ms));
    const auto bounds = std::pair(clock->serverLowerMs(), clock->serverUpperMs());
    const auto old = clock->beginRequest();
    scheduler->advance(61s);
    EXPECT_FALSE(clock->observeFresh45(serviceNow(45'000), old));
    const auto other = ScreenLeaseClock::create(schedulerLeaseTimeSource(scheduler));
    // Same time source and no delay, so only the request's origin can cause the refusal.
    EXPECT_FALSE(clock->observeFresh45(serviceNow(45'000), other->beginRequest()));
    // The bounds read the same 61 s later: they are stored as of the last observation, not
    // advanced on reading.
    EXPECT_EQ(std::pair(clock->serverLowerMs(), clock->serverUpperMs()), bounds);
    EXPECT_EQ(clock->epoch(), 0u);
}

TEST_F(ScreenLeaseClockTest, ProjectsDeadlinesEarlyOntoTheLocalClock)
{
    // Nothing has been observed yet, so there are no bounds to freeze.
    expectLeaseExpired([&] { (void)clock->freeze(); }, false);
    ASSERT_TRUE(observeFresh(200ms));
    const ScreenLeaseProjection projection = clock->freeze();
    scheduler->advance(3s);
    const QDateTime deadline = serviceNow(20'000);
    const QDateTime local = projection.nativeDeadline(deadline);
    // Measuring from the upper bound makes the result early. With a 200 ms trip that bound is 102
    // ms ahead of the service, so a deadline 23000 ms after the freeze lands at 23000 - 102 - 1002
    // = 21896 ms.
    EXPECT_EQ(local.toMSecsSinceEpoch(),
              projection.wallMs() + (deadline.toMSecsSinceEpoch() - projection.serverUpperMs()) - 1002);
    EXPECT_LT(local.toMSecsSinceEpoch(), deadline.toMSecsSinceEpoch() - kServiceAheadMs);
    EXPECT_EQ(local.timeSpec(), Qt::UTC);

    expectLeaseExpired([&] { (void)projection.nativeDeadline(serviceNow(60'000)); }, false);
    // Still 500 ms ahead for the service, but the projection falls at 2396 ms after the freeze,
    // and 3000 have passed.
    expectLeaseExpired([&] { (void)projection.nativeDeadline(serviceNow(500)); }, true);
    expectLeaseExpired([&] { (void)projection.nativeDeadline(serviceNow(-5'000)); }, true);
}

TEST_F(ScreenLeaseClockTest, RefusesToProjectAfterTheClocksMoved)
{
    ASSERT_TRUE(observeFresh(200ms));
    const ScreenLeaseProjection projection = clock->freeze();
    scheduler->advance(1s);
    EXPECT_NO_THROW((void)projection.nativeDeadline(serviceNow(20'000)));

    // The user set the wall clock 2 s ahead.
    scheduler->setWallNow(scheduler->wallNow().addMSecs(2'000));
    expectLeaseExpired([&] { (void)projection.nativeDeadline(serviceNow(20'000)); }, false);
    scheduler->setWallNow(scheduler->wallNow().addMSecs(-2'000));
    // The clocks are compared on each call, so a projection works again once the wall clock is
    // back in step.
    EXPECT_NO_THROW((void)projection.nativeDeadline(serviceNow(20'000)));

    // A contradicting observation raises the epoch: the old projection is done.
    const auto request = clock->beginRequest();
    ASSERT_TRUE(clock->observeFresh45(serviceNow(45'000 + 30'000), request));
    expectLeaseExpired([&] { (void)projection.nativeDeadline(serviceNow(20'000)); }, false);

    // No observation for 61 s.
    const ScreenLeaseProjection fresh = clock->freeze();
    scheduler->advance(61s);
    // The date alone would have passed too: 81000 - 30002 - 1002 = 49996 ms, before the current
    // 61000. Expecting the other failure pins that stale bounds are reported first.
    expectLeaseExpired([&] { (void)fresh.nativeDeadline(serviceNow(20'000)); }, false);
}

// Monotonic reads that straddle 20 ms around every wall-clock read.
class SlowWallClock final : public ScreenLeaseTimeSource {
public:
    std::int64_t monotonicMicros() const override { return _monotonic += 20'000; }
    std::int64_t wallMicros() const override { return 1'800'000'000'000'000; }

private:
    // Mutable because the const reads must still move time forward.
    mutable std::int64_t _monotonic = 0;
};

TEST(ScreenLeaseClockSampleTest, AnUnstableLocalSampleFails)
{
    auto clock = ScreenLeaseClock::create(std::make_shared<SlowWallClock>());
    const auto request = clock->beginRequest();
    // The observation succeeds with these slow reads; it is freezing, which must pair wall and
    // monotonic time, that fails.
    ASSERT_TRUE(clock->observeFresh45(QDateTime::fromMSecsSinceEpoch(1'800'000'045'000, Qt::UTC), request));
    expectLeaseExpired([&] { (void)clock->freeze(); }, false);
}

} // namespace
