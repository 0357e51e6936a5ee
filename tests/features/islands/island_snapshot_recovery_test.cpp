/*
 * Covers how an island catches up after missed events, in two halves. The coordinator compares
 * each event's revision with the last applied one, answers dispatch, ignore or recover, and in the
 * last case keeps reading snapshots until one is new enough or a failure is terminal.
 * refreshIslandSnapshot does a single such read and hands the parts of the snapshot to their
 * owners in a fixed order, stopping when the session has changed. isTerminalIslandSnapshotFailure
 * links the two, as it decides whether a failed read is tried again.
 */
#include "base/async/virtual_scheduler.h"
#include "core/network/api_failure.h"
#include "features/islands/recovery/island_snapshot_recovery_coordinator.h"
#include "features/islands/recovery/island_snapshot_refresh.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <deque>

using namespace std::chrono_literals;
using Action = IslandRevisionEventAction;

namespace {

// Code and message are the same for every failure made here, so a different verdict can come from
// nothing but the kind or the status.
ApiFailure failureOf(ApiFailureKind kind, int status)
{
    return ApiFailure(kind, QStringLiteral("SOME_FAILURE"), QStringLiteral("失败"), {.status = status});
}

// Each attempt takes 10 ms and answers the next scripted result (a revision or a failure).
class IslandSnapshotRecoveryTest : public ::testing::Test {
protected:
    IslandSnapshotRecoveryTest()
    {
        coordinator = std::make_unique<IslandSnapshotRecoveryCoordinator>(
            scheduler,
            [this]() -> QCoro::Task<qint64> {
                // Noted before the sleep, so these are the start times of the attempts.
                attemptsAt.push_back(scheduler.monotonicNow().count());
                co_await scheduler.sleep(10ms);
                // With no script left, each attempt fails with a 503, which may be retried. Tests
                // of the retry schedule simply leave answers empty.
                if (answers.empty()) {
                    throw failureOf(ApiFailureKind::server, 503);
                }
                auto answer = answers.front();
                answers.pop_front();
                if (!answer) {
                    throw failureOf(ApiFailureKind::forbidden, 403);
                }
                co_return *answer;
            },
            [](const std::exception_ptr &error) {
                // An exception_ptr can be inspected just by rethrowing it. True means try again;
                // errors that are not an ApiFailure count as passing ones.
                try {
                    std::rethrow_exception(error);
                } catch (const ApiFailure &failure) {
                    return !isTerminalIslandSnapshotFailure(failure);
                } catch (...) {
                    return true;
                }
            });
    }

    async::VirtualScheduler scheduler;
    std::unique_ptr<IslandSnapshotRecoveryCoordinator> coordinator;
    std::deque<std::optional<qint64>> answers; // none: a 403
    std::vector<qint64> attemptsAt;
};

TEST_F(IslandSnapshotRecoveryTest, DecidesPerRevision)
{
    // An event without a revision cannot be placed in the order, so it is let through.
    EXPECT_EQ(coordinator->observeRevision(std::nullopt), Action::dispatch);
    EXPECT_EQ(coordinator->observeRevision(5), Action::dispatch); // the first becomes the baseline
    EXPECT_EQ(coordinator->observeRevision(6), Action::dispatch);
    EXPECT_EQ(coordinator->observeRevision(7), Action::dispatch);
    EXPECT_EQ(coordinator->observeRevision(7), Action::ignore);
    EXPECT_FALSE(coordinator->recoveryRequired());
    answers = {9, 10};
    // 9 after 7 means that 8 was missed.
    EXPECT_EQ(coordinator->observeRevision(9), Action::recover);
    EXPECT_TRUE(coordinator->recoveryRequired());
    // An event seen during the recovery is not dispatched either; it raises the revision the
    // snapshot must reach from 9 to 10.
    EXPECT_EQ(coordinator->observeRevision(10), Action::recover);
    // The first snapshot (9) is older than 10: the second attempt follows at once.
    scheduler.advance(100ms);
    EXPECT_EQ(attemptsAt, (std::vector<qint64>{0, 10}));
    EXPECT_EQ(coordinator->appliedRevision(), 10);
    EXPECT_FALSE(coordinator->recoveryRequired());
    // Normal counting goes on from the snapshot's revision, so 11 is the next one expected.
    EXPECT_EQ(coordinator->observeRevision(11), Action::dispatch);
}

TEST_F(IslandSnapshotRecoveryTest, RetriesOnItsSchedule)
{
    coordinator->requestRecovery(); // every attempt fails with 503
    scheduler.advance(60s);
    std::vector<qint64> gaps;
    for (std::size_t i = 1; i < attemptsAt.size(); ++i) {
        // The distance between two starts includes the 10 ms the attempt itself takes; without it,
        // the pure waiting time is left. Starts at 10 and 270, for example, give 250.
        gaps.push_back(attemptsAt[i] - attemptsAt[i - 1] - 10);
    }
    // Sixty seconds hold more attempts than needed, and the first eight gaps already show the wait
    // levelling off at 10 s. If there were fewer, resize would pad with zeros and the comparison
    // would fail.
    gaps.resize(8);
    EXPECT_EQ(gaps, (std::vector<qint64>{0, 250, 500, 1000, 2000, 5000, 10000, 10000}));
    EXPECT_TRUE(coordinator->recoveryRequired());
}

TEST_F(IslandSnapshotRecoveryTest, ARequestCutsTheWaitShort)
{
    coordinator->requestRecovery();
    scheduler.advance(3850ms); // attempts at 0, 10, 270, 780, 1790, 3800; now waiting 5 s
    ASSERT_EQ(attemptsAt.size(), 6u);
    EXPECT_TRUE(coordinator->retryScheduled());
    scheduler.advance(1000ms);
    // Scripts a 403 for the attempt that the request below brings forward.
    answers = {std::nullopt};
    coordinator->requestRecovery();
    // The pending wait, which would have lasted until 8810, is gone as soon as the request is
    // made. The attempt itself starts once the scheduler moves, still at 4850.
    EXPECT_FALSE(coordinator->retryScheduled());
    scheduler.advance(1ms);
    ASSERT_EQ(attemptsAt.size(), 7u);
    EXPECT_EQ(attemptsAt.back(), 4850);
    scheduler.advance(100ms);
    // The 403 ends the recovery for good.
    EXPECT_FALSE(coordinator->recoveryRequired());
    scheduler.advance(60s);
    EXPECT_EQ(attemptsAt.size(), 7u);
}

TEST_F(IslandSnapshotRecoveryTest, DisposalEndsTheLoop)
{
    coordinator->requestRecovery();
    // Stops halfway through the first attempt. Its 503 arrives at 10 ms, after the disposal, and
    // would normally be followed by an immediate second attempt.
    scheduler.advance(5ms);
    coordinator->dispose();
    scheduler.advance(60s);
    EXPECT_EQ(attemptsAt.size(), 1u);
    EXPECT_EQ(coordinator->appliedRevision(), std::nullopt);
}

TEST(IslandTerminalSnapshotFailure, NamesLostAccessAndOldClients)
{
    EXPECT_TRUE(isTerminalIslandSnapshotFailure(failureOf(ApiFailureKind::forbidden, 403)));
    EXPECT_TRUE(isTerminalIslandSnapshotFailure(failureOf(ApiFailureKind::notFound, 404)));
    EXPECT_TRUE(isTerminalIslandSnapshotFailure(failureOf(ApiFailureKind::unauthenticated, 401)));
    // The kind says nothing here; the status 426 alone makes the failure terminal.
    EXPECT_TRUE(isTerminalIslandSnapshotFailure(failureOf(ApiFailureKind::unknown, 426)));
    // The opposite case: no status is given, and the code decides.
    EXPECT_TRUE(isTerminalIslandSnapshotFailure(
        ApiFailure(ApiFailureKind::validation, QStringLiteral("SCENE_LAYOUT_CLIENT_UPGRADE_REQUIRED"), {})));
    EXPECT_FALSE(isTerminalIslandSnapshotFailure(failureOf(ApiFailureKind::server, 503)));
    // A scene that lags behind can catch up by the next attempt, so this failure must stay
    // retryable.
    EXPECT_FALSE(isTerminalIslandSnapshotFailure(sceneRefreshIncompleteFailure()));
}

// The snapshot application, step by step.
class IslandSnapshotRefreshTest : public ::testing::Test {
protected:
    // Builds a full set of callbacks that log their names to steps. voiceRooms sets how many empty
    // rooms the snapshot holds, and sceneCovers decides whether the scene reaches the required
    // version.
    IslandSnapshotApplication application(int voiceRooms, bool sceneCovers = true)
    {
        IslandSnapshotApplication app;
        app.isCurrent = [this] { return current; };
        app.fetchSnapshot = [this, voiceRooms]() -> QCoro::Task<IslandSnapshot> {
            IslandSnapshot snapshot;
            snapshot.revision = 42;
            snapshot.sceneVersion = 7;
            for (int i = 0; i < voiceRooms; ++i) {
                snapshot.voiceRooms.append(VoiceRoom{});
            }
            co_return snapshot;
        };
        app.replaceMembers = [this](const IslandSnapshot &) { steps << "members"; };
        app.replaceVisualState = [this](const IslandVisualState &) { steps << "visualState"; };
        app.replaceVoiceRooms = [this](const QList<VoiceRoom> &, bool hasMore) -> QCoro::Task<void> {
            steps << QStringLiteral("voiceRooms more=%1").arg(hasMore);
            co_return;
        };
        app.replaceVoiceBubbles = [this](const QList<VoiceBubble> &) { steps << "voiceBubbles"; };
        app.replaceActivities = [this](const QList<IslandActivity> &) { steps << "activities"; };
        app.refreshScene = [this, sceneCovers](std::optional<std::int64_t> version) -> QCoro::Task<bool> {
            steps << QStringLiteral("scene>=%1").arg(version.value_or(-1));
            co_return sceneCovers;
        };
        // The scene reports no failure of its own, so when it stays behind, the refresh has to
        // supply one.
        app.sceneFailure = [] { return std::optional<ApiFailure>(); };
        // Gives the same answer as refreshScene above, so the two checks cannot contradict each
        // other.
        app.sceneCoversRequiredVersion = [sceneCovers] { return sceneCovers; };
        app.refreshScenePatches = [this]() -> QCoro::Task<void> {
            steps << "scenePatches";
            co_return;
        };
        app.refreshBuildProposals = [this]() -> QCoro::Task<void> {
            steps << "buildProposals";
            co_return;
        };
        app.setRecoveryFailure = [this](std::optional<ApiFailure> failure) {
            // "none" shows that the failure was actively cleared, which differs from the callback
            // never having run.
            stored = failure ? failure->code() : QStringLiteral("none");
        };
        return app;
    }

    bool current = true;
    QStringList steps;
    QString stored;
};

TEST_F(IslandSnapshotRefreshTest, UpdatesTheControllersInOrder)
{
    // The snapshot's revision, 42, is the result; the coordinator compares such a value with the
    // revision it needs. Fifty rooms count as a full page, so more are assumed to exist, while 49
    // further down do not.
    EXPECT_EQ(vantrel::test::awaitResult(refreshIslandSnapshot(application(50))), 42);
    // The scene is asked for at least version 7, the snapshot's own, and the patches and proposals
    // follow after it.
    EXPECT_EQ(steps, (QStringList{"members", "visualState", "voiceRooms more=1", "voiceBubbles", "activities",
                                  "scene>=7", "scenePatches", "buildProposals"}));
    EXPECT_EQ(stored, QStringLiteral("none"));
    steps.clear();
    vantrel::test::awaitResult(refreshIslandSnapshot(application(49)));
    EXPECT_EQ(steps[2], QStringLiteral("voiceRooms more=0"));
}

TEST_F(IslandSnapshotRefreshTest, FailsWhenTheSceneStaysBehindOrTheSessionMoved)
{
    try {
        vantrel::test::awaitResult(refreshIslandSnapshot(application(0, false)));
        ADD_FAILURE() << "expected a failure";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), QStringLiteral("SCENE_REFRESH_INCOMPLETE"));
    }
    // The failure is both thrown to the caller and stored.
    EXPECT_EQ(stored, QStringLiteral("SCENE_REFRESH_INCOMPLETE"));

    // Both records are cleared, so the checks at the end see the second run alone.
    stored.clear();
    steps.clear();
    auto app = application(0);
    app.fetchSnapshot = [this]() -> QCoro::Task<IslandSnapshot> {
        // The session was current when the refresh began, so the change is caught just if
        // isCurrent is asked again after the read and before the members are replaced.
        current = false; // a new session epoch while the read ran
        co_return IslandSnapshot{};
    };
    try {
        vantrel::test::awaitResult(refreshIslandSnapshot(app));
        ADD_FAILURE() << "expected a failure";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), QStringLiteral("ISLAND_SNAPSHOT_SUPERSEDED"));
    }
    EXPECT_TRUE(stored.isEmpty()); // not stored for a session that is gone
    EXPECT_FALSE(steps.contains("members"));
}

} // namespace
