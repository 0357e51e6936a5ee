/*
 * Checks when refresh requests turn into batches and how the targets in a batch run. Requests are
 * merged until 160 ms pass without a new one, or until 500 ms after the first; then refreshBatch
 * gets the merged set and a function that runs a single target. The fixture passes both to
 * runIslandRefreshBatch, and its targets sleep on the virtual scheduler, so starts and overlaps
 * can be checked to the millisecond. The test must advance that scheduler for anything to happen.
 */
#include "base/async/virtual_scheduler.h"
#include "features/islands/refresh/island_refresh_coordinator.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace std::chrono_literals;
using T = IslandRefreshTarget;

namespace {

// Records when each batch starts and which targets ran; each target takes `targetMs`.
class IslandRefreshCoordinatorTest : public ::testing::Test {
protected:
    // Replaces any earlier coordinator but keeps the recorded vectors and the clock, so a test
    // that builds twice has to clear the records and measure from a new base.
    void build(bool splitSceneAndVisual = true)
    {
        IslandRefreshCoordinator::Dependencies dependencies;
        dependencies.applyMinimumSceneVersion = [this](std::int64_t v) { sceneVersions.push_back(v); };
        dependencies.refreshTarget = [this](T target) -> QCoro::Task<void> {
            const qint64 startedAt = now();
            // The first 20 characters of the target's text are cut off, which leaves entries such
            // as "members@260".
            log << QStringLiteral("%1@%2").arg(toString(target).mid(20)).arg(startedAt);
            ++running;
            maxRunning = std::max(maxRunning, running);
            co_await scheduler.sleep(targetMs);
            // Counted down before the throw below, so a failing target does not leave running too
            // high and spoil maxRunning.
            --running;
            // Growth is the target that fails, and it does so after its sleep, while others in the
            // batch may be running.
            if (target == T::growth) {
                throw std::runtime_error("growth read failed");
            }
        };
        dependencies.refreshBatch = [this, splitSceneAndVisual](const IslandRefreshTargetSet &targets,
                                                                IslandRefreshCoordinator::RunTarget run) {
            batches.push_back(now());
            batchTargets.push_back(targets);
            // The callback passed here takes over the scene and the visual state when both are in
            // the set, and awaits them one after the other.
            return runIslandRefreshBatch(
                targets, std::move(run),
                [this, splitSceneAndVisual](IslandRefreshCoordinator::RunTarget run) -> QCoro::Task<void> {
                    log << QStringLiteral("sceneThenVisual@%1").arg(now());
                    co_await run(T::sceneBundle);
                    if (!splitSceneAndVisual) {
                        co_return;
                    }
                    co_await run(T::visualState);
                });
        };
        coordinator = std::make_unique<IslandRefreshCoordinator>(scheduler, std::move(dependencies));
    }
    qint64 now() const { return scheduler.monotonicNow().count(); }

    async::VirtualScheduler scheduler;
    std::unique_ptr<IslandRefreshCoordinator> coordinator;
    std::chrono::milliseconds targetMs{50};
    QStringList log;
    std::vector<qint64> batches;
    std::vector<IslandRefreshTargetSet> batchTargets;
    std::vector<std::int64_t> sceneVersions;
    int running = 0;
    int maxRunning = 0;
};

TEST_F(IslandRefreshCoordinatorTest, DebouncesAndCapsTheWait)
{
    build();
    // An empty request must not start a timer, or it would lead to a batch with nothing to do.
    coordinator->enqueue({});
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
    coordinator->enqueue({T::members});
    scheduler.advance(159ms);
    EXPECT_TRUE(batches.empty());
    scheduler.advance(1ms);
    EXPECT_EQ(batches, std::vector<qint64>{160});

    // Requests every 100 ms from 10 ms to 1910 ms, each batch done within 100 ms.
    build();
    batches.clear();
    const qint64 base = now();
    // Scheduled up front, so that a request due with a timer comes first.
    std::vector<async::ScopedTimer> requests;
    for (int at = 10; at <= 1910; at += 100) {
        requests.push_back(scheduler.after(std::chrono::milliseconds(at), [this] { coordinator->enqueue({T::members}); }));
    }
    scheduler.advance(3000ms);
    std::vector<qint64> relative;
    for (const qint64 start : batches) {
        relative.push_back(start - base);
    }
    // The first request at 10 is held back by newer ones until the cap, 10 + 500 = 510. The next
    // window opens at 610 and ends at 1110, the one after at 1210 and ends at 1710. The last opens
    // at 1810; its final request at 1910 is followed by silence, so it ends at 1910 + 160 = 2070,
    // before its cap at 2310.
    EXPECT_EQ(relative, (std::vector<qint64>{510, 1110, 1710, 2070})) << ::testing::PrintToString(relative);
}

TEST_F(IslandRefreshCoordinatorTest, MergesRequestsAndRunsSceneBeforeVisual)
{
    build();
    coordinator->enqueue({T::members, T::visualState});
    scheduler.advance(100ms);
    // Comes at 100 ms and restarts the quiet period, so the batch starts at 260 and not at 160.
    // visualState was asked for twice but is in the set once.
    coordinator->enqueue({T::visualState, T::sceneBundle});
    coordinator->requireSceneVersion(20); // not debounced
    EXPECT_EQ(sceneVersions, std::vector<std::int64_t>{20});
    scheduler.advance(160ms);
    ASSERT_EQ(batchTargets.size(), 1u);
    EXPECT_EQ(batchTargets[0], (IslandRefreshTargetSet{T::members, T::visualState, T::sceneBundle}));
    scheduler.advance(200ms);
    // members runs beside scene-then-visual; the visual state waits for the scene.
    EXPECT_EQ(log, (QStringList{"sceneThenVisual@260", "sceneBundle@260", "members@260", "visualState@310"}));
}

TEST_F(IslandRefreshCoordinatorTest, BatchesNeverOverlapAndFailuresStayInTheirTarget)
{
    targetMs = 300ms;
    build();
    coordinator->enqueue({T::growth, T::members});
    // Both targets now run from 160 to 460, because targetMs is 300.
    scheduler.advance(160ms); // first batch starts
    coordinator->enqueue({T::activities});
    scheduler.advance(200ms); // its timers fire during the batch: nothing starts
    EXPECT_EQ(batches.size(), 1u);
    scheduler.advance(100ms); // batch done at 460: the next one runs right after
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], 460);
    EXPECT_EQ(batchTargets[1], IslandRefreshTargetSet{T::activities});
    scheduler.advance(1000ms);
    // Growth and members ran side by side; activities ran alone in its batch. A value of 3 would
    // mean that batches overlapped. That the second batch ran at all shows that the growth failure
    // did not stop the coordinator.
    EXPECT_EQ(maxRunning, 2);
    EXPECT_FALSE(coordinator->isDraining());
}

TEST_F(IslandRefreshCoordinatorTest, DisposalDropsPendingAndLaterBatches)
{
    targetMs = 300ms;
    build();
    coordinator->enqueue({T::members});
    scheduler.advance(160ms);
    coordinator->enqueue({T::activities});
    // At this point one batch is running and activities is waiting. The waiting request is
    // dropped, and neither call below has an effect: no further batch starts and no scene version
    // is applied.
    coordinator->dispose();
    coordinator->enqueue({T::growth});
    coordinator->requireSceneVersion(3);
    scheduler.advance(2000ms);
    EXPECT_EQ(batches.size(), 1u);
    EXPECT_TRUE(sceneVersions.empty());
    coordinator.reset(); // a batch still running never touches a destroyed coordinator
    scheduler.advance(2000ms);
}

} // namespace
