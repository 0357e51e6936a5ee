/*
 * Runs the travel controller on virtual time, where deadlines pass by advance() and pending
 * coroutine steps run by runMicrotasks(). A travel goes from covering through route commit,
 * acknowledgement and destination wait to reveal; a stall or interruption leads to recovery, from
 * which a retry or reset leads out. The intent returned at the start ties later calls to their
 * travel. Reports are collected through a callback, so tests run the scheduler before they count
 * them.
 */
#include "features/island_map/travel/island_travel_controller.h"

#include "base/async/virtual_scheduler.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using Phase = IslandTravelPhase;

// The members are public because the stall functions in the recovery test reach them through a
// reference to this class, which protected access from the derived test class would not allow.
class IslandTravelControllerTest : public ::testing::Test {
public:
    IslandTravelControllerTest()
    {
        QObject::connect(&travel, &IslandTravelController::changed, [this] { ++notifications; });
    }

    IslandArrivalIntent begin(std::shared_ptr<IslandTravelVisual> visual = {})
    {
        auto intent = travel.beginTravel(QStringLiteral("home"), QStringLiteral("far"), std::move(visual));
        EXPECT_TRUE(intent);
        return intent.value_or(IslandArrivalIntent{});
    }

    void commit(const IslandArrivalIntent &intent, bool fail = false)
    {
        // The co_return makes the lambda a coroutine, so the exception is held in its task and
        // comes out when that is awaited, not as a throw from the call.
        auto task = travel.commitRoute(intent, [fail](IslandArrivalIntent) -> QCoro::Task<void> {
            if (fail) {
                throw std::runtime_error("navigation refused");
            }
            co_return;
        });
        // Runs the commit as far as it gets without time passing, so callers see its outcome while
        // the watchdogs stand where they were.
        scheduler->runMicrotasks();
        (void)task;
    }

    std::shared_ptr<IslandTravelVisual> visualOf(const QString &island)
    {
        QImage bitmap(8, 8, QImage::Format_ARGB32_Premultiplied);
        return std::make_shared<IslandTravelVisual>(island, bitmap, QRectF(0, 0, 8, 8), QSizeF(100, 100),
                                                    SceneColor{0xFF247CBB}, nullptr);
    }

    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    QList<IslandTravelTelemetry> reports;
    // Declared after scheduler and reports because members are built in order and destroyed in
    // reverse: the controller needs the scheduler at construction, and the report callback writes
    // to reports.
    IslandTravelController travel{scheduler, QStringLiteral("windows"), [this](IslandTravelTelemetry t) -> QCoro::Task<void> {
                                      reports.append(t);
                                      co_return;
                                  }};
    int notifications = 0;
};

TEST_F(IslandTravelControllerTest, ATravelRunsThroughItsPhasesAndIsReportedOnceAsPresented)
{
    const IslandArrivalIntent intent = begin(visualOf(QStringLiteral("far")));
    EXPECT_EQ(travel.state().phase, Phase::covering);
    EXPECT_EQ(travel.state().travelId, 1u);
    EXPECT_EQ(travel.state().travelSequence, 1u);
    EXPECT_FALSE(travel.beginTravel(QStringLiteral("home"), QStringLiteral("other"))) << "one travel at a time";

    commit(intent);
    EXPECT_EQ(travel.state().phase, Phase::committingRoute);
    scheduler->advance(600ms);
    EXPECT_TRUE(travel.acknowledgeRoute(intent));
    EXPECT_FALSE(travel.acknowledgeRoute(intent)) << "a second acknowledgement";
    EXPECT_EQ(travel.state().phase, Phase::awaitingDestination);
    scheduler->advance(1000ms); // the acknowledgement watchdog would have fired here
    EXPECT_EQ(travel.state().phase, Phase::awaitingDestination);

    // Only the destination of the travel may be revealed; the refused call leaves the travel
    // alone, so the right one still succeeds.
    EXPECT_FALSE(travel.beginReveal(intent.travelId, QStringLiteral("home")));
    EXPECT_TRUE(travel.beginReveal(intent.travelId, QStringLiteral("far")));
    EXPECT_EQ(travel.state().phase, Phase::revealing);
    const auto visual = travel.visual();
    ASSERT_TRUE(visual);
    EXPECT_TRUE(travel.completeReveal(intent.travelId));
    EXPECT_TRUE(visual->disposed()) << "the travel released its picture";
    EXPECT_EQ(travel.state().phase, Phase::idle);
    EXPECT_EQ(travel.state().travelId, 2u);
    scheduler->runAll();
    ASSERT_EQ(reports.size(), 1);
    const IslandTravelTelemetry &r = reports.first();
    EXPECT_EQ(r.phase, QStringLiteral("revealing"));
    EXPECT_EQ(r.result, QStringLiteral("presented"));
    // 600 ms before the acknowledgement and 1000 ms after it make 1600 ms, just inside this
    // bucket.
    EXPECT_EQ(r.elapsedBucket, QStringLiteral("1501_to_5000_ms"));
    EXPECT_EQ(r.platform, QStringLiteral("windows"));
    EXPECT_EQ(r.lifecycle, QStringLiteral("resumed"));
    EXPECT_EQ(r.timeoutKind, QStringLiteral("none"));
    EXPECT_TRUE(r.routeChanged);
    EXPECT_TRUE(r.destinationReady);
    EXPECT_EQ(r.retryBucket, QStringLiteral("0"));
}

TEST_F(IslandTravelControllerTest, VisualsOfAnotherIslandOrDisposedOnesAreRefused)
{
    EXPECT_FALSE(travel.beginTravel(QStringLiteral("home"), QStringLiteral("far"), visualOf(QStringLiteral("near"))));
    auto disposed = visualOf(QStringLiteral("far"));
    disposed->dispose();
    EXPECT_FALSE(travel.beginTravel(QStringLiteral("home"), QStringLiteral("far"), disposed));
    EXPECT_EQ(travel.state().phase, Phase::idle);
    EXPECT_EQ(notifications, 0);
}

// Each way a travel stalls ends in recovery with its reason, reported once with its timeout kind.
TEST_F(IslandTravelControllerTest, WatchdogsFailuresAndInterruptionsEndInRecovery)
{
    struct Case {
        const char *name;
        std::function<void(IslandTravelControllerTest &, const IslandArrivalIntent &)> stall;
        IslandTravelRecoveryReason reason;
        const char *result;
        const char *timeoutKind;
    };
    // The second case never commits a route, so the 1200 ms limit does not start and the 5 s one
    // decides. The first case stops at 1199 ms to show that its limit is exact.
    const QList<Case> cases{
        {"no acknowledgement within 1200 ms",
         [](IslandTravelControllerTest &t, const IslandArrivalIntent &i) {
             t.commit(i);
             t.scheduler->advance(1199ms);
             EXPECT_EQ(t.travel.state().phase, Phase::committingRoute);
             t.scheduler->advance(1ms);
         },
         IslandTravelRecoveryReason::routeAcknowledgementTimedOut, "route_acknowledgement_timeout", "route"},
        {"still covering after 5 s",
         [](IslandTravelControllerTest &t, const IslandArrivalIntent &) { t.scheduler->advance(5000ms); },
         IslandTravelRecoveryReason::destinationTimedOut, "destination_timeout", "destination"},
        {"navigation failed",
         [](IslandTravelControllerTest &t, const IslandArrivalIntent &i) { t.commit(i, true); },
         IslandTravelRecoveryReason::routeCommitFailed, "route_commit_failed", "none"},
        {"application paused",
         [](IslandTravelControllerTest &t, const IslandArrivalIntent &) {
             t.travel.handleLifecycleState(QStringLiteral("paused"));
         },
         IslandTravelRecoveryReason::lifecycleInterrupted, "lifecycle_interrupted", "none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The controller is shared by the cases, so each starts from idle and a resumed lifecycle;
        // reports are cleared after that, so only the new travel counts. Travel ids carry on from
        // case to case, which is why the checks below compare with the intent.
        travel.reset();
        travel.handleLifecycleState(QStringLiteral("resumed"));
        reports.clear();
        const IslandArrivalIntent intent = begin(visualOf(QStringLiteral("far")));
        const auto visual = travel.visual();
        c.stall(*this, intent);
        EXPECT_EQ(travel.state().phase, Phase::recovery);
        EXPECT_EQ(travel.state().recoveryReason, c.reason);
        EXPECT_EQ(travel.state().recoveredTravelId, intent.travelId);
        EXPECT_EQ(travel.state().travelId, intent.travelId + 1);
        EXPECT_FALSE(travel.state().hasActiveTravel());
        EXPECT_TRUE(visual->disposed());
        // Goes past both the 1200 ms and the 5 s limit: a watchdog left running after recovery
        // could add a second report.
        scheduler->advance(10s);
        scheduler->runMicrotasks();
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports.first().phase, QStringLiteral("recovery"));
        EXPECT_EQ(reports.first().result, QString::fromLatin1(c.result));
        EXPECT_EQ(reports.first().timeoutKind, QString::fromLatin1(c.timeoutKind));
    }
}

TEST_F(IslandTravelControllerTest, ASlowDestinationOnlyMarksTheTravelSlowAndRetriesAreCounted)
{
    const IslandArrivalIntent intent = begin();
    commit(intent);
    ASSERT_TRUE(travel.acknowledgeRoute(intent));
    // The same 5 s that end a covering travel in recovery only mark it slow here, since the route
    // has been acknowledged.
    scheduler->advance(5000ms);
    EXPECT_EQ(travel.state().phase, Phase::awaitingDestination);
    EXPECT_TRUE(travel.state().destinationSlow);

    const auto retried = travel.retryDestination();
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->travelId, intent.travelId + 1);
    EXPECT_EQ(travel.state().travelSequence, 1u) << "a retry keeps the sequence";
    EXPECT_FALSE(travel.state().destinationSlow);
    // One millisecond short of a whole new 5 s period, counted from the retry.
    scheduler->advance(4999ms);
    EXPECT_FALSE(travel.state().destinationSlow) << "the watchdog restarted with the retry";
    // Hiding the application moves the travel to recovery and causes the first report; resuming
    // does not restart it, so the retry below is needed.
    travel.handleLifecycleState(QStringLiteral("hidden"));
    travel.handleLifecycleState(QStringLiteral("resumed"));
    ASSERT_TRUE(travel.retryDestination()); // from recovery
    ASSERT_TRUE(travel.beginReveal(travel.state().travelId, QStringLiteral("far")));
    ASSERT_TRUE(travel.completeReveal(travel.state().travelId));
    scheduler->runMicrotasks();
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports.at(0).retryBucket, QStringLiteral("1"));
    EXPECT_EQ(reports.at(0).lifecycle, QStringLiteral("hidden"));
    // 5000 ms and 4999 ms make 9999 ms. Counted from the retry alone it would be 4999 ms and the
    // 1501_to_5000_ms bucket, so elapsed time runs from the start of the travel.
    EXPECT_EQ(reports.at(0).elapsedBucket, QStringLiteral("over_5000_ms"));
    EXPECT_EQ(reports.at(1).retryBucket, QStringLiteral("2_plus")) << "a later report after a retry";
    EXPECT_EQ(reports.at(1).result, QStringLiteral("presented"));
}

TEST_F(IslandTravelControllerTest, RetriesAndReconcilesApplyOnlyToTheirPhases)
{
    EXPECT_FALSE(travel.retryDestination()) << "idle";
    const IslandArrivalIntent intent = begin();
    EXPECT_FALSE(travel.retryDestination()) << "covering";
    commit(intent);
    EXPECT_FALSE(travel.retryDestination()) << "committing";
    // An id that is not the current travel's is refused without touching the phase; the same call
    // with the right id then closes the travel.
    EXPECT_FALSE(travel.reconcileRouteClosedBeforeAcknowledgement(intent.travelId + 5, QStringLiteral("home"),
                                                                  QStringLiteral("far")));
    EXPECT_EQ(travel.state().phase, Phase::committingRoute);
    EXPECT_TRUE(travel.reconcileRouteClosedBeforeAcknowledgement(intent.travelId, QStringLiteral("home"),
                                                                 QStringLiteral("far")));
    EXPECT_EQ(travel.state().phase, Phase::idle);
    scheduler->runMicrotasks();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.first().result, QStringLiteral("route_closed_before_acknowledgement"));

    // A navigation that fails for a travel already in recovery ends it.
    const IslandArrivalIntent second = begin();
    EXPECT_EQ(travel.state().travelSequence, 2u);
    travel.handleLifecycleState(QStringLiteral("inactive"));
    ASSERT_EQ(travel.state().phase, Phase::recovery);
    // Recovery has moved travelId one past the intent's and kept the intent's id as
    // recoveredTravelId; this late failure is still accepted.
    travel.reportRouteCommitFailure(second);
    EXPECT_EQ(travel.state().phase, Phase::idle);
    scheduler->runMicrotasks();
    EXPECT_EQ(reports.size(), 2) << "the recovery was reported, the reset is not";
}

TEST_F(IslandTravelControllerTest, RouterDisposalAndDisposalAreSilent)
{
    const IslandArrivalIntent intent = begin(visualOf(QStringLiteral("far")));
    const auto visual = travel.visual();
    notifications = 0;
    travel.handleRouterDisposal();
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(travel.state().phase, Phase::idle);
    EXPECT_TRUE(visual->disposed());
    travel.dispose();
    EXPECT_FALSE(travel.beginTravel(QStringLiteral("home"), QStringLiteral("far")));
    travel.setState({.phase = Phase::recovery});
    EXPECT_EQ(travel.state().phase, Phase::idle);
    EXPECT_EQ(notifications, 0);
    // Gives timers left from the travel a chance to run against the disposed controller.
    scheduler->advance(10s);
    (void)intent;
}

TEST_F(IslandTravelControllerTest, AFailingReportNeverReachesTheTravel)
{
    IslandTravelController failing{scheduler, QStringLiteral("windows"), [](IslandTravelTelemetry) -> QCoro::Task<void> {
                                       throw std::runtime_error("offline");
                                       // Not reached after the throw, but without it the lambda
                                       // would not be a coroutine and would throw straight from
                                       // the call.
                                       co_return;
                                   }};
    auto intent = failing.beginTravel(QStringLiteral("a"), QStringLiteral("b"));
    ASSERT_TRUE(intent);
    // Pausing produces a report; its exception must leave the recovery state as it is.
    failing.handleLifecycleState(QStringLiteral("paused"));
    scheduler->runMicrotasks();
    EXPECT_EQ(failing.state().phase, Phase::recovery);
}

} // namespace
