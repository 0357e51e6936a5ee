/*
 * Pins down when a frame scheduler steps, given requests, continuous motion and news of drawn
 * frames, all on virtual time. A drawn step hands over a post-frame callback and stays in flight
 * until that callback runs; the fixture stores the callbacks and drawFrame() runs them, so a test
 * decides whether a frame is drawn in time, late or not at all. Most tests build a scheduler,
 * start it, move time with run() or the clock and then count the recorded steps, lags and
 * recoveries. Turning continuous motion off leaves explicit requests as the thing under test.
 */
#include "base/async/virtual_scheduler.h"
#include "features/island_scene/shell/island_scene_frame_scheduler.h"

#include <gtest/gtest.h>

#include <cmath>

#include <functional>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A scheduler over virtual time with a frame driver that draws (or, when stalled, withholds) the
// frame of each step, running the post-frame callbacks as a drawn frame would.
class FrameScheduler : public testing::Test {
protected:
    // The callbacks capture the fixture, which is why the tests keep the scheduler in a local that
    // goes first. The budget is passed on as given, and -1 is what every test but the follow-up
    // one uses.
    std::unique_ptr<IslandSceneFrameScheduler> make(int followUpBudget = -1)
    {
        IslandSceneFrameScheduler::Config config;
        config.followUpBudget = followUpBudget;
        config.onLag = [this] { ++lags; };
        config.onRecovery = [this] { ++recoveries; };
        config.pauseEngine = [this] { ++pauses; };
        // The dt is recorded before anything else, so a step that throws or ends its scheduler is
        // still counted. The hook runs before the throw, which lets one test do both in a single
        // step.
        config.step = [this](double dt) {
            steps.push_back(dt);
            if (onStep) {
                onStep();
            }
            if (stepThrows) {
                throw std::runtime_error("broken layer");
            }
            // Moves the clock inside the step, so to the scheduler the step itself seems to have
            // taken that long.
            if (stepTakes > 0ms) {
                clock.advance(stepTakes);
            }
        };
        config.addPostFrameCallback = [this](std::function<void()> callback) { postFrame.push_back(std::move(callback)); };
        config.onFrameTiming = [this](qint64 span) { spans.push_back(span); };
        return std::make_unique<IslandSceneFrameScheduler>(clock, std::move(config));
    }
    // Ends the current frame: what was registered before runs now.
    void drawFrame()
    {
        // The list is swapped out before it is run, because a callback may step at once and
        // register another one. That one waits for the next draw, and the loop does not walk a
        // vector that is growing.
        auto due = std::exchange(postFrame, {});
        for (auto &callback : due) {
            callback();
        }
    }
    // Advances time in 1 ms ticks, drawing every frame unless stalled.
    void run(std::chrono::milliseconds span)
    {
        // The clock moves first and the draw follows, so a step taken by a timer is drawn in the
        // same tick, while a step taken inside the draw waits one tick. When stalled, the
        // callbacks stay stored and can still be run later.
        for (auto t = 0ms; t < span; t += 1ms) {
            clock.advance(1ms);
            if (!stalled) {
                drawFrame();
            }
        }
    }

    async::VirtualScheduler clock;
    std::vector<double> steps;
    std::vector<std::function<void()>> postFrame;
    std::vector<qint64> spans;
    int lags = 0, recoveries = 0, pauses = 0;
    // Read by run() alone: a direct drawFrame() still draws, which is how a test delivers a late
    // frame.
    bool stalled = false;
    bool stepThrows = false;
    std::chrono::milliseconds stepTakes{0};
    std::function<void()> onStep;
};

TEST_F(FrameScheduler, StartPausesTheEngineAndStepsAtOnceWithOneIntervalForZeroElapsed)
{
    auto frames = make();
    frames->setContinuousMotion(false);
    EXPECT_TRUE(steps.empty()) << "nothing runs before start";
    frames->start();
    ASSERT_EQ(steps.size(), 1u);
    // No virtual time has passed since the start, so a measured dt would be 0; one interval, 1/60
    // s, is used in its place.
    EXPECT_NEAR(steps[0], 0.016667, 1e-9);
    EXPECT_EQ(pauses, 1);
    EXPECT_TRUE(frames->isFrameInFlight());
}

TEST_F(FrameScheduler, IdleSceneTakesNoFramesUntilOneIsRequested)
{
    auto frames = make();
    frames->setContinuousMotion(false);
    frames->start();
    run(5000ms);
    EXPECT_EQ(steps.size(), 1u);
    frames->requestFrame();
    // The interval of 16.667 ms falls between the two runs: 16 ms is too soon, and 18 ms in all is
    // past it.
    run(16ms);
    EXPECT_EQ(steps.size(), 1u) << "a timed request waits one interval";
    run(2ms);
    EXPECT_EQ(steps.size(), 2u);
    run(3000ms);
    EXPECT_EQ(steps.size(), 2u);
    EXPECT_EQ(lags, 0);
}

TEST_F(FrameScheduler, ContinuousMotionStepsOnceAfterEachDrawnFrameWithClampedDt)
{
    auto frames = make();
    frames->start();
    run(1000ms);
    // One step per drawn frame plus one interval: about 60 a second, never more.
    EXPECT_GE(steps.size(), 55u);
    // 1000 / 16.667 gives 60 timed steps, and the one taken at start makes 61. The floor of 55
    // leaves room for timers that are rounded up to a tick.
    EXPECT_LE(steps.size(), 61u);
    for (std::size_t i = 1; i < steps.size(); ++i) {
        EXPECT_GE(steps[i], 0.0);
        EXPECT_LE(steps[i], 0.1);
    }
    // The newest step may still be waiting to be drawn when the run ends, hence the one in hand.
    EXPECT_GE(spans.size() + 1, steps.size()) << "every drawn frame is timed";
}

// Motion frames that would not change a pixel are stepped (the scene time goes on) but not drawn,
// at the same interval; whatever is asked for is drawn, at once or after the frame in flight.
TEST_F(FrameScheduler, UnchangedMotionFramesAreSteppedButNotDrawnAndRequestsStillDraw)
{
    auto frames = make();
    std::vector<double> motionSteps;
    bool changes = false;
    std::function<void()> duringMotionStep;
    // The fixture's config, with a motion step of its own.
    IslandSceneFrameScheduler::Config config;
    config.onLag = [this] { ++lags; };
    config.step = [this](double dt) { steps.push_back(dt); };
    config.stepMotion = [&](double dt) {
        motionSteps.push_back(dt);
        // Taken out before it is called, so the request is made from one motion step and not from
        // every one after it.
        if (auto during = std::exchange(duringMotionStep, {})) {
            during();
        }
        // The answer says whether the motion changed a pixel: false leaves the step undrawn and
        // counted as elided, true makes it a frame that has to be drawn.
        return changes;
    };
    config.addPostFrameCallback = [this](std::function<void()> callback) { postFrame.push_back(std::move(callback)); };
    // Replaces the scheduler from make() before that one was started. This config leaves
    // pauseEngine, onRecovery and onFrameTiming unset, so the scheduler has to run without them.
    frames = std::make_unique<IslandSceneFrameScheduler>(clock, std::move(config));

    frames->start();
    ASSERT_EQ(steps.size(), 1u) << "the first frame is asked for and drawn";
    run(1000ms);
    EXPECT_EQ(steps.size(), 1u);
    EXPECT_GE(motionSteps.size(), 55u) << "motion keeps its pace without drawing";
    EXPECT_LE(motionSteps.size(), 61u);
    EXPECT_EQ(frames->elidedFrames(), std::int64_t(motionSteps.size()));
    EXPECT_TRUE(postFrame.empty()) << "an undrawn frame waits for no drawing";
    EXPECT_FALSE(frames->isFrameInFlight());
    EXPECT_EQ(lags, 0) << "no watchdog for a frame that is not drawn";
    double stepped = 0;
    for (double dt : motionSteps) {
        stepped += dt;
    }
    // The tolerance covers the part of an interval still running when the second ends.
    EXPECT_NEAR(stepped, 1.0, 0.04) << "the undrawn steps still carry the whole elapsed time";

    frames->requestFrame();
    clock.advance(17ms);
    EXPECT_EQ(steps.size(), 2u) << "a timed request is drawn, though the motion alone would not be";
    // The clock was moved without run(), so the frame has to be drawn by hand before anything else
    // can step.
    drawFrame();

    duringMotionStep = [&] { frames->requestFrame(true); };
    const std::size_t drawnBefore = steps.size();
    // Long enough for two intervals: the first motion step makes the request, which is drawn at
    // once, and the later one is left undrawn again. One new drawn step is therefore the exact
    // count.
    run(40ms);
    EXPECT_EQ(steps.size(), drawnBefore + 1) << "a request made while stepping is drawn right after";

    changes = true;
    const std::int64_t elided = frames->elidedFrames();
    const std::size_t motionBefore = motionSteps.size();
    run(200ms);
    EXPECT_EQ(frames->elidedFrames(), elided);
    // 200 / 16.667 gives about 12 frames; 10 allows for rounding to ticks.
    EXPECT_GE(motionSteps.size(), motionBefore + 10) << "changing motion frames are drawn one after another";
    EXPECT_TRUE(frames->isFrameInFlight() || postFrame.empty());
}

// Told when the motion can next change a pixel, undrawn motion frames wait for it (up to the
// longest step, 0.1 s) instead of stepping every interval, and carry the whole wait; a request
// during the wait is not held by it, and its dt is never above 0.1 s either.
TEST_F(FrameScheduler, UndrawnMotionWaitsForItsNextChangeButRequestsDoNot)
{
    std::vector<double> motionSteps;
    double sceneTime = 0;
    IslandSceneFrameScheduler::Config config;
    config.onLag = [this] { ++lags; };
    config.step = [this](double dt) { steps.push_back(dt); };
    config.stepMotion = [&](double dt) {
        motionSteps.push_back(dt);
        sceneTime += dt;
        return false;
    };
    // The scene changes every 0.5 s. At a scene time of 0.3 the answer is 0.2 s, more than the
    // longest step, so the wait is cut to 0.1 s; at 0.45 it is 0.05 s and the wait is shorter. On
    // an exact multiple it is 0.5, never 0.
    config.idleMotionSeconds = [&] { return 0.5 - std::fmod(sceneTime, 0.5); };
    config.addPostFrameCallback = [this](std::function<void()> callback) { postFrame.push_back(std::move(callback)); };
    auto frames = std::make_unique<IslandSceneFrameScheduler>(clock, std::move(config));
    frames->setContinuousMotion(true);
    frames->start();
    drawFrame();
    run(2000ms);
    EXPECT_GE(motionSteps.size(), 19u);
    // 2 s in steps of 0.1 s is 20; the rest is room for shorter steps just before a change. One
    // step per interval would have given about 120.
    EXPECT_LE(motionSteps.size(), 25u) << "about one step per longest step, not one per interval";
    for (double dt : motionSteps) {
        EXPECT_LE(dt, 0.1);
    }
    EXPECT_NEAR(sceneTime, 2.0, 0.05) << "the waits are carried whole, not clamped as stalls";
    EXPECT_EQ(lags, 0);

    const std::size_t drawnBefore = steps.size();
    clock.advance(60ms);
    frames->requestFrame();
    // The request is due 16.667 ms after it was made, so 17 ms is enough even when the wait it
    // interrupts would have lasted longer.
    clock.advance(17ms);
    ASSERT_EQ(steps.size(), drawnBefore + 1) << "a request is drawn one interval on, not at the motion's next change";
    EXPECT_LE(steps.back(), 0.1) << "an asked-for frame after an idle wait";
}

TEST_F(FrameScheduler, RequestsCoalesceWhileAFrameIsInFlightAndNeverStepEarly)
{
    auto frames = make();
    frames->setContinuousMotion(false);
    frames->start();
    frames->requestFrame(true);
    frames->requestFollowUpFrame();
    frames->requestFrame(true);
    // All three requests arrive while the first frame is undrawn, and together they become the
    // single step that follows its drawing.
    EXPECT_EQ(steps.size(), 1u);
    drawFrame();
    EXPECT_EQ(steps.size(), 2u) << "exactly one further step after the acknowledgement";
    drawFrame();
    EXPECT_EQ(steps.size(), 2u);

    frames->requestFrame();
    clock.advance(8ms);
    frames->requestFrame();
    // 8 + 9 = 17 ms since the first request, just past the interval. Had the second request
    // restarted the timer, only 9 ms would have counted and nothing would have stepped.
    clock.advance(9ms);
    EXPECT_EQ(steps.size(), 3u) << "the second timed request neither restarted nor doubled the timer";
    drawFrame();
    clock.advance(100ms);
    EXPECT_EQ(steps.size(), 3u);
}

TEST_F(FrameScheduler, DtAfterPausesIsClampedOrRestarted)
{
    auto frames = make();
    frames->setContinuousMotion(false);
    frames->start();
    drawFrame();
    frames->setRouteVisible(false);
    clock.advance(5000ms);
    frames->setRouteVisible(true);
    // Showing the route steps by itself, with no request. The measured dt would be 5 s and is cut
    // to 0.1 s.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_DOUBLE_EQ(steps[1], 0.1) << "a route pause keeps the clock; the clamp bounds dt";
    drawFrame();

    frames->setExternallySuspended(true);
    clock.advance(3000ms);
    frames->requestFrame(true);
    EXPECT_EQ(steps.size(), 2u) << "suspended: requests are dropped";
    // The request made while suspended is gone, yet lifting the suspension steps at once. With the
    // clock restarted, the 3 s are not seen at all, not even as a clamped dt.
    frames->setExternallySuspended(false);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_NEAR(steps[2], 0.016667, 1e-9) << "the freeze restarts the clock";
}

TEST_F(FrameScheduler, UndrawnFramesLagThenDegradeThenRecoverOnce)
{
    auto frames = make();
    frames->setContinuousMotion(false);
    frames->start();
    stalled = true;
    // The watchdog is due 500 ms after the step, so the two runs stop just before it and exactly
    // on it.
    run(499ms);
    EXPECT_EQ(lags, 0);
    run(1ms);
    EXPECT_EQ(lags, 1);
    EXPECT_TRUE(frames->isDegraded());
    EXPECT_TRUE(frames->isFrameInFlight()) << "the frame stays in flight with a request pending";
    EXPECT_TRUE(frames->isRequestPending());

    // A second watchdog of 1000 ms follows once degraded, so recovery comes 1500 ms after the
    // undrawn step, and the frame in flight is given up with it.
    run(999ms);
    EXPECT_EQ(recoveries, 0);
    run(1ms);
    EXPECT_EQ(recoveries, 1);
    EXPECT_FALSE(frames->isFrameInFlight());

    frames->requestFrame(true);
    run(2000ms);
    EXPECT_EQ(recoveries, 1) << "further undrawn frames only invalidate";
    EXPECT_EQ(lags, 1);
}

TEST_F(FrameScheduler, LateDrawingAfterDegradeLeadsToTheNextFrameAtOnce)
{
    auto frames = make();
    frames->setContinuousMotion(false);
    frames->start();
    stalled = true;
    run(500ms);
    ASSERT_TRUE(frames->isDegraded());
    const auto before = steps.size();
    // Runs the callback of the frame that was given up as late. The request left pending by the
    // watchdog is then served inside this call, without a timer.
    drawFrame();
    EXPECT_EQ(steps.size(), before + 1);
}

TEST_F(FrameScheduler, DegradedRunsOnRequestOnlyAndRefusesTransientLeases)
{
    auto frames = make();
    frames->start();
    drawFrame();
    frames->startTransientFrameLease();
    EXPECT_TRUE(frames->isTransientLeaseActive());
    frames->setDegraded(true);
    EXPECT_FALSE(frames->isTransientLeaseActive()) << "degrading ends a running lease";
    frames->startTransientFrameLease();
    EXPECT_FALSE(frames->isTransientLeaseActive());
    const auto before = steps.size();
    // Continuous motion is still switched on here, so it is being degraded that holds the frames
    // back.
    run(1000ms);
    EXPECT_LE(steps.size(), before + 1) << "no continuous frames while degraded";
}

TEST_F(FrameScheduler, TimedFramesStopAtOnceWhenTheTransientLeaseEnds)
{
    auto frames = make();
    frames->setContinuousMotion(false);
    frames->start();
    drawFrame();
    frames->startTransientFrameLease();
    // The lease lasts 1200 ms, so this stops 1 ms before its end. At 16.667 ms a frame it has room
    // for about 72 steps; 60 is a loose floor.
    run(1199ms);
    const auto duringLease = steps.size();
    EXPECT_GE(duringLease, 60u);
    run(1ms);
    EXPECT_FALSE(frames->hasFrameTimer());
    run(1000ms);
    EXPECT_LE(steps.size(), duringLease + 1);
}

TEST_F(FrameScheduler, AThrowingStepIsReportedOutsideTheStepAndWaitsForARequest)
{
    auto frames = make();
    frames->setContinuousMotion(false);
    stepThrows = true;
    frames->start();
    EXPECT_EQ(lags, 0) << "the lag callback never runs inside the step";
    // The failure is reported from a microtask, so it shows once the step has unwound, and no time
    // has to pass for it.
    clock.runMicrotasks();
    EXPECT_EQ(lags, 1);
    EXPECT_FALSE(frames->isFrameInFlight());
    // A failed step is not tried again by itself: with nothing in flight, two idle seconds add
    // neither a step nor a lag.
    run(2000ms);
    EXPECT_EQ(steps.size(), 1u);
}

// The game's step may end the shell that owns the scheduler (a route left inside a frame): the
// scheduler reads nothing of itself afterwards, whether the step returns or throws.
TEST_F(FrameScheduler, AStepThatEndsItsSchedulerLeavesNothingBehind)
{
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "returns");
        std::unique_ptr<IslandSceneFrameScheduler> frames = make();
        frames->setContinuousMotion(false);
        stepThrows = throws;
        // Destroys the scheduler from within its own step, while start() is still on the stack.
        onStep = [&frames] { frames.reset(); };
        frames->start();
        EXPECT_EQ(frames, nullptr);
        // The hook refers to a variable of this loop pass, so it is emptied before that variable
        // goes.
        onStep = {};
        run(2000ms);
        EXPECT_EQ(lags, 0);
        EXPECT_TRUE(postFrame.empty());
        steps.clear();
    }
}

TEST_F(FrameScheduler, ASlowStepReportsLagButItsFrameContinues)
{
    auto frames = make();
    frames->setContinuousMotion(false);
    // One millisecond over the 500 ms limit, spent inside the step itself.
    stepTakes = 501ms;
    frames->start();
    clock.runMicrotasks();
    EXPECT_EQ(lags, 1);
    EXPECT_TRUE(frames->isFrameInFlight());
    EXPECT_FALSE(frames->isDegraded()) << "a slow step alone does not degrade";
}

TEST_F(FrameScheduler, DisposalDropsLateAcknowledgementsAndEveryRequest)
{
    auto frames = make();
    frames->start();
    frames->dispose();
    // The callback of the first frame was stored before the disposal and runs only now, as the
    // view would deliver it; it must not lead to a step.
    drawFrame();
    frames->requestFrame(true);
    frames->setRouteVisible(true);
    run(2000ms);
    EXPECT_EQ(steps.size(), 1u);
    EXPECT_EQ(lags + recoveries, 0);
}

TEST_F(FrameScheduler, AFollowUpBudgetLimitsOneChain)
{
    auto frames = make(1);
    frames->setContinuousMotion(false);
    frames->start();
    drawFrame();
    frames->requestFollowUpFrame(); // opens a chain of one, steps now
    frames->requestFollowUpFrame(); // in flight: spends the one follow-up
    frames->requestFollowUpFrame(); // none left: dropped
    // The first draw brings the one follow-up that fitted the budget as the third step. The second
    // draw would bring a fourth if the dropped request had been kept.
    drawFrame();
    drawFrame();
    EXPECT_EQ(steps.size(), 3u);
}

} // namespace
