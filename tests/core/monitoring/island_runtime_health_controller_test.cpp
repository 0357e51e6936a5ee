/*
 * Feeds the health controller made-up frame timings on a virtual clock and checks when it degrades
 * and what it reports. Spans arrive through recordFrameTotalSpans or the callback held by
 * FakeFrameTimings, and a window is judged by the first delivery after its 5 s have passed. Two
 * slow windows in a row while a scene is visible, or one direct report of lag, hidden activity or
 * a surface problem, degrade it for good. Reports land in a vector through a coroutine that can
 * also throw, so a failed delivery can be tried too.
 */
#include "base/async/virtual_scheduler.h"
#include "core/monitoring/frame_timing_source.h"
#include "core/monitoring/island_runtime_health_controller.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Reason = IslandRuntimeDegradationReason;

// Holds the controller's callback so that a test can play the frame source and call it directly.
class FakeFrameTimings final : public FrameTimingSource {
public:
    std::function<void()> addFrameTimingsCallback(Callback callback) override
    {
        // The parameter hides the member of the same name, hence this->. There is room for one
        // callback, and a second registration would replace the first.
        this->callback = std::move(callback);
        // The returned function unregisters by emptying the callback, which is how the dispose
        // test can see that it was called.
        return [this] { this->callback = nullptr; };
    }
    Callback callback;
};

class IslandRuntimeHealthControllerTest : public ::testing::Test {
protected:
    IslandRuntimeHealthControllerTest()
    {
        QObject::connect(&controller, &IslandRuntimeHealthController::changed, &controller, [this] { ++notifications; });
    }

    // The report is stored before the throw, so a refused delivery still counts as an attempt.
    static QCoro::Task<void> record(std::vector<IslandRuntimeHealthReport> *into, IslandRuntimeHealthReport report,
                                    bool fail)
    {
        into->push_back(std::move(report));
        if (fail) {
            throw std::runtime_error("refused");
        }
        // Without a co_return the function would not be a coroutine and could not return a Task
        // this way.
        co_return;
    }

    // One window: `count` frames of `spanUs`, then 5 s later the frame that closes it.
    void window(qint64 spanUs, int count = 100)
    {
        // The parentheses matter: they make `count` entries of `spanUs`, while braces would make a
        // list of just these two numbers.
        controller.recordFrameTotalSpans(QList<qint64>(count, spanUs));
        scheduler.advance(std::chrono::milliseconds(5000));
        // An empty delivery is enough to close the window and adds no span of its own.
        frames.callback({});
    }

    // The members up to reports and failReports must stay above the controller. Its constructor
    // takes the scheduler and the frame source, its report function uses the other two, and
    // reverse destruction lets the controller go first.
    async::VirtualScheduler scheduler;
    FakeFrameTimings frames;
    std::vector<IslandRuntimeHealthReport> reports;
    bool failReports = false;
    IslandRuntimeHealthController controller{
        QStringLiteral("windows"),
        [this](IslandRuntimeHealthReport report) { return record(&reports, std::move(report), failReports); },
        scheduler, &frames};
    int notifications = 0;
};

TEST_F(IslandRuntimeHealthControllerTest, TwoSlowWindowsInARowDegradeOnce)
{
    controller.setSceneVisible(true);
    window(60'000);
    EXPECT_FALSE(controller.isDegraded());
    window(50'000); // at the limit: not slow, the count starts again
    window(60'000);
    EXPECT_FALSE(controller.isDegraded());
    window(60'000);
    // The count of slow windows ran 1, 0, 1, 2 over the four windows, and only the last one
    // reaches the limit.
    ASSERT_TRUE(controller.isDegraded());
    EXPECT_EQ(controller.degradationReason(), Reason::frameBudget);
    EXPECT_EQ(notifications, 1);
    ASSERT_EQ(reports.size(), 1u);
    // Fields not set here keep their defaults, so the comparison also demands that a frame budget
    // report leaves the sampled buckets at theirs.
    IslandRuntimeHealthReport expected;
    expected.result = QStringLiteral("degraded_static");
    expected.trigger = QStringLiteral("frame_budget");
    expected.platform = QStringLiteral("windows");
    expected.visibility = QStringLiteral("visible");
    expected.recoveryAction = QStringLiteral("static_scene");
    EXPECT_EQ(reports[0], expected);

    // Degraded for good: nothing else counts.
    window(90'000);
    window(90'000);
    controller.reportSchedulerLag();
    controller.reportRenderSurfaceInvariant(1, QStringLiteral("recovery_detach_failed"));
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(controller.degradationReason(), Reason::frameBudget);
}

TEST_F(IslandRuntimeHealthControllerTest, PercentileIndex)
{
    controller.setSceneVisible(true);
    // 20 frames: index ceil(19 × 0.95) = 19, the slowest one.
    QList<qint64> twenty(19, 10'000);
    twenty.append(70'000);
    // Two rounds, because a single slow window does not degrade. The spans go straight to the
    // controller here, without the frame source.
    for (int i = 0; i < 2; ++i) {
        controller.recordFrameTotalSpans(twenty);
        scheduler.advance(std::chrono::milliseconds(5000));
        controller.recordFrameTotalSpans({});
    }
    EXPECT_TRUE(controller.isDegraded());

    // 100 frames: index 95; five slow frames (95..99) make the window slow, four do not.
    for (const auto &[slow, degraded] : {std::pair{4, false}, std::pair{5, true}}) {
        // The index is ceil(99 × 0.95) = ceil(94.05) = 95. Four slow frames occupy 96 to 99, so
        // index 95 holds 10 ms. Five occupy 95 to 99, so it holds 70 ms.
        SCOPED_TRACE(slow);
        // Degradation is permanent, so each case needs its own controller. An empty report
        // function and no frame source are accepted, and judging still works.
        IslandRuntimeHealthController fresh(QStringLiteral("windows"), {}, scheduler);
        fresh.setSceneVisible(true);
        QList<qint64> hundred(100 - slow, 10'000);
        hundred.append(QList<qint64>(slow, 70'000));
        for (int i = 0; i < 2; ++i) {
            fresh.recordFrameTotalSpans(hundred);
            scheduler.advance(std::chrono::milliseconds(5000));
            fresh.recordFrameTotalSpans({});
        }
        EXPECT_EQ(fresh.isDegraded(), degraded);
    }
}

TEST_F(IslandRuntimeHealthControllerTest, VisibilityGatesAndResetsTheWindow)
{
    window(90'000); // nothing visible: not judged
    window(90'000);
    EXPECT_FALSE(controller.isDegraded());

    // A hide without a matching show must not push the count to -1, or the next show would leave
    // it at 0 and the scene would count as hidden.
    controller.setSceneVisible(false); // never below 0
    EXPECT_EQ(controller.visibleSceneCount(), 0);
    // Shows are counted, so two shows need two hides before the controller regards everything as
    // hidden.
    controller.setSceneVisible(true);
    controller.setSceneVisible(true);
    window(90'000);
    controller.setSceneVisible(false);
    EXPECT_EQ(controller.visibleSceneCount(), 1);
    window(90'000); // still one visible: the second slow window
    EXPECT_TRUE(controller.isDegraded());

    IslandRuntimeHealthController other(QStringLiteral("windows"), {}, scheduler);
    other.setSceneVisible(true);
    // With 10 frames the index is ceil(9 × 0.95) = 9, so this window is slow and brings the count
    // to 1.
    other.recordFrameTotalSpans(QList<qint64>(10, 90'000));
    scheduler.advance(std::chrono::milliseconds(5000));
    other.recordFrameTotalSpans({});
    other.setSceneVisible(false); // the last one hidden: the slow count is gone
    other.setSceneVisible(true);
    other.recordFrameTotalSpans(QList<qint64>(10, 90'000));
    scheduler.advance(std::chrono::milliseconds(5000));
    other.recordFrameTotalSpans({});
    // Had the count survived the hide, this would have been the second slow window in a row. It is
    // the first again.
    EXPECT_FALSE(other.isDegraded());
}

TEST_F(IslandRuntimeHealthControllerTest, DegradeRequestsReportTheirTrigger)
{
    // `act` makes one direct request on a new controller, and the strings are the values expected
    // in the report it sends.
    struct Case {
        const char *name;
        std::function<void(IslandRuntimeHealthController &)> act;
        Reason reason;
        QString result, trigger, visibility, activeGames, surfaces, detach, lateFrames;
    };
    // Each of these degrades at once, without waiting for windows. Only scheduler lag fills in the
    // late frame bucket. "recovery_detach_failed" is translated to "still_attached", while the
    // reason "lost" leaves the detach result at "not_sampled". In the last case no scene is
    // visible, yet the active game bucket is "over_1", so that figure follows the 3 passed in.
    const std::vector<Case> cases = {
        {"scheduler lag", [](auto &c) { c.reportSchedulerLag(); }, Reason::schedulerLag, "degraded_static",
         "scheduler_lag", "hidden", "0", "not_sampled", "not_sampled", "1"},
        {"hidden activity", [](auto &c) { c.reportHiddenSceneActivity(); }, Reason::hiddenSceneActivity,
         "degraded_static", "hidden_scene_activity", "hidden", "0", "not_sampled", "not_sampled", "not_sampled"},
        {"surface still attached",
         [](auto &c) {
             // Must come before the report, which records the visibility at that moment.
             c.setSceneVisible(true);
             c.reportRenderSurfaceInvariant(1, QStringLiteral("recovery_detach_failed"));
         },
         Reason::renderSurfaceInvariant, "resource_guard", "surface_invariant", "visible", "1", "1", "still_attached",
         "not_sampled"},
        {"surfaces", [](auto &c) { c.reportRenderSurfaceInvariant(3, QStringLiteral("lost")); },
         Reason::renderSurfaceInvariant, "resource_guard", "surface_invariant", "hidden", "over_1", "over_1",
         "not_sampled", "not_sampled"},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::vector<IslandRuntimeHealthReport> sent;
        // The deliveries of this controller throw, after the report has been stored in `sent`.
        IslandRuntimeHealthController fresh(
            QStringLiteral("windows"),
            [&sent](IslandRuntimeHealthReport report) { return record(&sent, std::move(report), true); }, scheduler);
        testCase.act(fresh);
        EXPECT_TRUE(fresh.isDegraded()); // a refused report changes nothing
        EXPECT_EQ(fresh.degradationReason(), testCase.reason);
        ASSERT_EQ(sent.size(), 1u);
        const auto &r = sent[0];
        EXPECT_EQ(r.result, testCase.result);
        EXPECT_EQ(r.trigger, testCase.trigger);
        EXPECT_EQ(r.visibility, testCase.visibility);
        EXPECT_EQ(r.recoveryAction, "static_scene");
        EXPECT_EQ(r.activeGameCountBucket, testCase.activeGames);
        EXPECT_EQ(r.surfaceCountBucket, testCase.surfaces);
        EXPECT_EQ(r.detachResult, testCase.detach);
        EXPECT_EQ(r.lateFrameBucket, testCase.lateFrames);
        EXPECT_EQ(r.pictureCountBucket, "not_sampled");
    }
}

TEST_F(IslandRuntimeHealthControllerTest, PictureBudgetIsReportedOnceAndDoesNotDegrade)
{
    // Puts the controller into the degraded state and uses up reports[0]. Unlike the other
    // triggers, a picture budget report is still sent after that.
    controller.reportSchedulerLag();
    controller.setSceneVisible(true);
    // The delivery of the next report fails, and the later call still adds nothing: the attempt
    // counts, not its success.
    failReports = true;
    // 16 MiB and 128 pictures are exact upper edges, and both still belong to the lower bucket.
    controller.reportPictureBudget(1, 16 * 1024 * 1024, 128);
    // The LL suffix is needed, since shifting an int by 40 bits is undefined.
    controller.reportPictureBudget(0, 1LL << 40, 1000);
    ASSERT_EQ(reports.size(), 2u);
    const auto &r = reports[1];
    EXPECT_EQ(r.result, "resource_guard");
    EXPECT_EQ(r.trigger, "picture_budget");
    EXPECT_EQ(r.recoveryAction, "drop_optional_detail");
    EXPECT_EQ(r.visibility, "visible");
    EXPECT_EQ(r.pictureCountBucket, "49_to_128");
    EXPECT_EQ(r.pictureBytesBucket, "up_to_16_mib");
    EXPECT_EQ(r.activeGameCountBucket, "1");
    EXPECT_EQ(r.lateFrameBucket, "not_sampled");

    struct Bucket {
        qint64 bytes, count;
        const char *bytesBucket, *countBucket;
    };
    // Values on and just past the edges: one byte above 16 MiB moves to the next bucket, exactly
    // 64 MiB does not, and 12 and 13 pictures fall on either side of a border.
    for (const Bucket &b : {Bucket{16 * 1024 * 1024 + 1, 12, "16_to_64_mib", "up_to_12"},
                            Bucket{64 * 1024 * 1024, 13, "16_to_64_mib", "13_to_48"},
                            Bucket{64 * 1024 * 1024 + 1, 129, "over_64_mib", "over_128"}}) {
        std::vector<IslandRuntimeHealthReport> sent;
        IslandRuntimeHealthController fresh(
            QStringLiteral("windows"),
            [&sent](IslandRuntimeHealthReport report) { return record(&sent, std::move(report), false); }, scheduler);
        fresh.reportPictureBudget(0, b.bytes, b.count);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].pictureBytesBucket, b.bytesBucket);
        EXPECT_EQ(sent[0].pictureCountBucket, b.countBucket);
        EXPECT_EQ(sent[0].activeGameCountBucket, "0");
        // On a controller that was healthy before, exceeding the picture budget sends a report but
        // leaves it undegraded.
        EXPECT_FALSE(fresh.isDegraded());
    }
}

TEST_F(IslandRuntimeHealthControllerTest, DisposeUnregistersAndSilencesEverything)
{
    controller.setSceneVisible(true);
    controller.dispose();
    EXPECT_FALSE(frames.callback);
    // Before dispose this call would degrade the controller and the next one would send a report.
    // Afterwards neither has an effect.
    controller.reportSchedulerLag();
    controller.reportPictureBudget(1, 1, 1);
    controller.setSceneVisible(true);
    EXPECT_FALSE(controller.isDegraded());
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(notifications, 0);
}

} // namespace
