/*
 * Drives a mutation coordinator against a scene whose bundle, reconcile and clock the test
 * controls, and against a write whose outcomes the test settles by hand. Calling execute runs the
 * action as far as it can go without an answer; succeed or fail then resumes it, and the test
 * reads the future, the recorded contexts and what the coordinator still retains. There is no
 * event loop: continuations run inside resolve and reject, so results can be checked on the next
 * line. Order therefore matters, as a bundle must be swapped before the execute that should read
 * it, and an outcome can be set only once the write has been called.
 */
#include "core/network/api_failure.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_retry_state.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "shared/errors/state_error.h"

#include "features/island_scene/scene_mutation/future_code.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using Coordinator = SceneMutationCoordinator;

// The defaults select pipeline 2, the versioned route. Without a plan revision sceneWorld stays
// null, so bundleAt(5, 1, false, 3) differs from bundleAt(5, 1, false) only in having a
// projection.
SceneBundlePtr bundleAt(std::int64_t sceneVersion, int pipeline = 2, bool required = false,
                        std::optional<std::int64_t> planRevision = std::nullopt)
{
    auto bundle = std::make_shared<SceneBundle>();
    bundle->island = SceneIsland{QStringLiteral("isl_1"), QStringLiteral("岛"), sceneVersion};
    bundle->sceneChangePipelineVersion = pipeline;
    bundle->sceneChangePipelineRequired = required;
    if (planRevision) {
        SceneWorldProjection::Fields fields;
        fields.planRevision = *planRevision;
        bundle->sceneWorld = std::make_shared<const SceneWorldProjection>(std::move(fields));
    }
    return bundle;
}

// The status is left out for failures that come without an HTTP answer, such as the API_OFFLINE
// ones.
ApiFailure failure(ApiFailureKind kind, const char *code, std::optional<int> status = std::nullopt)
{
    return ApiFailure(kind, QString::fromLatin1(code), QStringLiteral("服务失败"), {.status = status});
}

// A scene with a bundle the test swaps, a reconcile that counts, keys k1, k2, ... and a clock.
struct Scene {
    SceneBundlePtr bundle = bundleAt(5);
    SceneBundlePtr bundleAfterReconcile; // none: unchanged
    bool reconcileAnswer = true;
    int reconciles = 0;
    // Numbers the keys, which lets a test tell a replay (k1 again) from a new context (k2).
    int keys = 0;
    // Time stands still unless a test moves it, so a retained context cannot expire by accident.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    std::shared_ptr<Coordinator> coordinator;

    Scene()
    {
        // The callbacks hold this, so a Scene must stay where it was built: a copy would share the
        // coordinator, which would go on reading the first one's bundle, counters and clock.
        coordinator = std::make_shared<Coordinator>(
            [this] { return bundle; },
            [this]() -> QCoro::Task<bool> {
                ++reconciles;
                // The swap comes before the answer, so the coordinator finds the new bundle when
                // it resumes.
                if (bundleAfterReconcile)
                    bundle = bundleAfterReconcile;
                co_return reconcileAnswer;
            },
            QStringLiteral("epoch:0"), [this] { return QStringLiteral("k%1").arg(++keys); }, [this] { return now; });
    }
};

// A versioned write whose outcomes the test sets one by one; it records the contexts it saw.
struct Write {
    struct Call {
        SceneMutationContextPtr context;
        async::SharedPromise<int> answer;
    };
    // A deque, because growing at the end leaves earlier elements in place. Resolving call 1 can
    // make the caller start call 2 at once, which appends here while the promise of call 1 is
    // still inside resolve.
    std::deque<Call> calls;

    Coordinator::VersionedOperation<int> operation()
    {
        return [this](SceneMutationContextPtr context) -> QCoro::Task<int> {
            calls.push_back({context, {}});
            // The future is taken into a local of the coroutine before the wait, so nothing after
            // the resumption depends on the deque, which may have grown by then.
            const auto answer = calls.back().answer.future();
            const int value = co_await answer;
            co_return value;
        };
    }
    // Settles the latest call, so a write must have started before this is used.
    void succeed(int value, std::optional<std::int64_t> acknowledged = std::nullopt)
    {
        // The version has to be recorded first: resolving runs the coordinator on at once, and a
        // version set afterwards would come too late for it.
        if (acknowledged)
            calls.back().context->recordResponseMeta({*acknowledged, false});
        calls.back().answer.resolve(value);
    }
    void fail(const ApiFailure &f) { calls.back().answer.reject(std::make_exception_ptr(f)); }
};

Coordinator::LegacyOperation<int> legacyAnswering(int value, int *calls = nullptr)
{
    // The body has no co_await, so value and calls are read before the call returns and the
    // coroutine never needs the lambda again.
    return [value, calls]() -> QCoro::Task<int> {
        if (calls)
            ++*calls;
        co_return value;
    };
}

// QCoro tasks start eagerly, so the action has already run up to its first real wait when it
// arrives here. The shared future keeps the outcome, which lets a test read it late and more than
// once.
template <typename T>
async::SharedFuture<T> start(QCoro::Task<T> task)
{
    return async::SharedFuture<T>::fromTask(std::move(task));
}

// Gives the code of the failure, or <success> when the future holds a value.
QString codeOf(const async::SharedFuture<int> &future)
{
    return scene_mutation_test::futureCode(future);
}

// A future that holds a value makes this throw, so a test that expected a failure stops here
// instead of checking a made-up one.
ApiFailure failureOf(const async::SharedFuture<int> &future)
{
    try {
        (void)future.result();
    } catch (const ApiFailure &f) {
        return f;
    }
    throw std::runtime_error("no failure");
}

// All four calls start before any answer. The second has the key and the result type of the first,
// so both futures get the 7 of a single write. Action b is refused with 409 while that write runs,
// and the QString form also ends in a failure. The one context carries k1 and version 5, the
// bundle's version when the action began.
TEST(SceneMutationCoordinator, SameActionJoinsTheRunningOneAndAnotherIsRefused)
{
    Scene scene;
    Write write;
    auto first = start(scene.coordinator->execute<int>("a", legacyAnswering(0), write.operation()));
    auto joined = start(scene.coordinator->execute<int>("a", legacyAnswering(0), write.operation()));
    auto other = start(scene.coordinator->execute<int>("b", legacyAnswering(0), write.operation()));
    // The same key with another result type is another action, not a join that cannot be read.
    auto otherType = start(scene.coordinator->execute<QString>(
        "a", []() -> QCoro::Task<QString> { co_return QString(); },
        [](SceneMutationContextPtr) -> QCoro::Task<QString> { co_return QString(); }));
    ASSERT_EQ(write.calls.size(), 1u);
    EXPECT_EQ(codeOf(other), "SCENE_MUTATION_IN_PROGRESS");
    ASSERT_TRUE(otherType.isReady());
    EXPECT_THROW((void)otherType.result(), ApiFailure);
    EXPECT_EQ(failureOf(other).status(), 409);
    write.succeed(7);
    EXPECT_EQ(first.result(), 7);
    EXPECT_EQ(joined.result(), 7);
    EXPECT_EQ(write.calls.front().context->idempotencyKey(), "k1");
    EXPECT_EQ(write.calls.front().context->sceneVersion(), 5);
}

// A caller resumed by the end of one action may begin the next at once (the two steps of a world
// edit do): the first no longer counts as running when its result is delivered.
TEST(SceneMutationCoordinator, TheNextActionMayBeginAsSoonAsTheFirstDelivers)
{
    Scene scene;
    Write write;
    auto coordinator = scene.coordinator;
    auto operation = write.operation();
    // The coordinator and the operation are parameters, which are copied into the coroutine frame.
    // Captures would live in the temporary lambda, which is gone after this statement while the
    // coroutine still waits.
    auto twoSteps = start([](std::shared_ptr<Coordinator> c, Coordinator::VersionedOperation<int> op) -> QCoro::Task<int> {
        const int first = co_await c->execute<int>("step-1", legacyAnswering(0), op);
        const int second = co_await c->execute<int>("step-2", legacyAnswering(0), op);
        co_return first + second;
    }(coordinator, operation));
    write.succeed(1);
    // The resolve just above resumed the outer coroutine, which called execute for step-2 from
    // within it. If step-1 still counted as running, that call would be refused, and the printed
    // code would say so.
    ASSERT_EQ(write.calls.size(), 2u) << codeOf(twoSteps).toStdString();
    write.succeed(2);
    EXPECT_EQ(twoSteps.result(), 3);
}

TEST(SceneMutationCoordinator, UncertainFailureKeepsTheContextForAnExactReplayUntilItExpires)
{
    Scene scene;
    Write write;
    auto attempt = start(scene.coordinator->execute<int>("a", legacyAnswering(0), write.operation()));
    // A time-out leaves open whether the service applied the write. Keeping the context allows the
    // same request to be sent again under the same key.
    write.fail(failure(ApiFailureKind::unknown, "API_TIMEOUT", 408));
    EXPECT_EQ(codeOf(attempt), "API_TIMEOUT");
    EXPECT_TRUE(scene.coordinator->hasRetainedContext("a"));

    scene.bundle = bundleAt(9); // a replay reads no bundle
    // With retry set, the retained context is used instead of a new one, so k1 and version 5 go
    // out again although the bundle now stands at 9.
    auto replay = start(scene.coordinator->execute<int>("a", legacyAnswering(0), write.operation(), {.retry = true}));
    ASSERT_EQ(write.calls.size(), 2u);
    EXPECT_EQ(write.calls[1].context->idempotencyKey(), "k1");
    EXPECT_EQ(write.calls[1].context->sceneVersion(), 5);
    write.fail(failure(ApiFailureKind::offline, "API_OFFLINE"));
    EXPECT_TRUE(scene.coordinator->hasRetainedContext("a"));

    // 601 seconds take the context past its life. The retry then ends before the write, which is
    // why the count stays at 2.
    scene.now = scene.now.addSecs(601);
    auto expired = start(scene.coordinator->execute<int>("a", legacyAnswering(0), write.operation(), {.retry = true}));
    EXPECT_EQ(codeOf(expired), "SCENE_MUTATION_RETRY_EXPIRED");
    EXPECT_EQ(write.calls.size(), 2u);
}

// A 422 is a definite answer, so there is nothing to replay: the context is cancelled and dropped.
// A later retry finds none and gets the same code as one that came too late.
TEST(SceneMutationCoordinator, RefusedWriteDropsTheContext)
{
    Scene scene;
    Write write;
    auto attempt = start(scene.coordinator->execute<int>("a", legacyAnswering(0), write.operation()));
    write.fail(failure(ApiFailureKind::validation, "VALIDATION_ERROR", 422));
    EXPECT_FALSE(scene.coordinator->hasRetainedContext("a"));
    EXPECT_TRUE(write.calls.front().context->isCancelled());
    auto retry = start(scene.coordinator->execute<int>("a", legacyAnswering(0), write.operation(), {.retry = true}));
    EXPECT_EQ(codeOf(retry), "SCENE_MUTATION_RETRY_EXPIRED");
}

TEST(SceneMutationCoordinator, RetainsAtMost32ContextsButStillReplaysThem)
{
    Scene scene;
    Write write;
    // Each action ends before the next begins, since only one may run at a time. A 503 leaves the
    // outcome uncertain, so all 32 contexts remain.
    for (int i = 0; i < 32; ++i) {
        auto attempt = start(scene.coordinator->execute<int>(QString::number(i), legacyAnswering(0), write.operation()));
        write.fail(failure(ApiFailureKind::server, "SERVER_ERROR", 503));
    }
    auto refused = start(scene.coordinator->execute<int>("33rd", legacyAnswering(0), write.operation()));
    EXPECT_EQ(codeOf(refused), "SCENE_MUTATION_RETRY_QUEUE_FULL");
    auto replay = start(scene.coordinator->execute<int>("4", legacyAnswering(0), write.operation(), {.retry = true}));
    // 32 failed writes and one replay make 33, so the refused action never reached its write.
    ASSERT_EQ(write.calls.size(), 33u);
    // Actions are named from 0 but keys are counted from 1, so action 4 was the fifth and holds
    // k5.
    EXPECT_EQ(write.calls.back().context->idempotencyKey(), "k5");
    write.succeed(1);
    EXPECT_EQ(replay.result(), 1);
}

TEST(SceneMutationCoordinator, AcknowledgedFloorRefusesAStaleBundleUntilTheSessionRotates)
{
    Scene scene;
    Write write;
    auto first = start(scene.coordinator->execute<int>("a", legacyAnswering(0), write.operation()));
    // The acknowledged 12 becomes the floor: a later write may not be based on a scene older than
    // that.
    write.succeed(1, 12);
    EXPECT_EQ(scene.coordinator->acknowledgedSceneVersion(), 12);

    // 11 lies below the floor of 12, so the coordinator reconciles once. The bundle is unchanged
    // by that, and the action ends as stale without writing.
    scene.bundle = bundleAt(11);
    auto stale = start(scene.coordinator->execute<int>("b", legacyAnswering(0), write.operation()));
    EXPECT_EQ(codeOf(stale), "SCENE_STATE_STALE");
    EXPECT_EQ(scene.reconciles, 1);
    EXPECT_EQ(write.calls.size(), 1u);

    // The floor belongs to the session. After the rotation the same bundle at 11 is accepted, and
    // its version is the one sent.
    scene.coordinator->rotateSession(QStringLiteral("epoch:1"));
    EXPECT_FALSE(scene.coordinator->acknowledgedSceneVersion());
    auto fresh = start(scene.coordinator->execute<int>("b", legacyAnswering(0), write.operation()));
    ASSERT_EQ(write.calls.size(), 2u);
    EXPECT_EQ(write.calls.back().context->sceneVersion(), 11);
}

TEST(SceneMutationCoordinator, VersionConflictClearsReconcilesAndTellsWhetherTheSceneWasRefreshed)
{
    for (const bool callerRefreshes : {true, false}) {
        SCOPED_TRACE(callerRefreshes);
        Scene scene;
        Write write;
        QStringList calls;
        // The first clearer throws to show that a failing one stops neither the next clearer nor
        // the reconciles after it.
        scene.coordinator->addTransientStateClearer([&] { throw std::runtime_error("clearer"); });
        scene.coordinator->addTransientStateClearer([&] { calls << "clearer"; });
        SceneMutationExecuteOptions options;
        // Notes how many scene reconciles came before it. The expected "after 1" fixes the order:
        // clearers first, then the scene's own reconcile, then the caller's.
        options.reconcile = [&calls, &scene, callerRefreshes]() -> QCoro::Task<bool> {
            calls << QStringLiteral("caller after %1 scene reconcile").arg(scene.reconciles);
            co_return callerRefreshes;
        };
        auto attempt = start(scene.coordinator->execute<int>("a", legacyAnswering(0), write.operation(), options));
        write.fail(ApiFailure(ApiFailureKind::validation, "SCENE_VERSION_CONFLICT", "服务的文字",
                              {.requestId = QStringLiteral("r1"), .status = 409}));
        const ApiFailure conflict = failureOf(attempt);
        EXPECT_EQ(conflict.code(), "SCENE_VERSION_CONFLICT");
        // The message is replaced by one for the user, but the code and the request id of the
        // service's failure are kept.
        EXPECT_EQ(conflict.requestId(), "r1");
        // The scene's own reconcile answers true in both rounds, so the caller's answer alone
        // decides here: false is enough for the message that the refresh failed.
        EXPECT_EQ(conflict.message(), callerRefreshes ? QStringLiteral("场景已变化并刷新，请重新预览后再操作。")
                                                      : QStringLiteral("场景已变化，但刷新失败。请手动刷新后再操作。"));
        EXPECT_EQ(scene.coordinator->conflictGeneration(), 1);
        EXPECT_EQ(calls, (QStringList{"clearer", "caller after 1 scene reconcile"}));
        EXPECT_FALSE(scene.coordinator->hasRetainedContext("a"));
    }
}

TEST(SceneMutationCoordinator, PipelineVersionChoosesTheLegacyOrVersionedWrite)
{
    struct Case {
        const char *name;
        SceneBundlePtr bundle;
        const char *expected;
    };
    // All three bundles are on pipeline 1. A projection or the required flag rules out the legacy
    // write, and the action ends with a code before either write is called; only the plain bundle
    // gets through.
    const Case cases[] = {
        {"projection on the legacy pipeline", bundleAt(5, 1, false, 3), "SCENE_EDITING_UNAVAILABLE"},
        {"versioned pipeline required", bundleAt(5, 1, true), "CLIENT_SCENE_CONTRACT_UPGRADE_REQUIRED"},
        {"legacy pipeline", bundleAt(5, 1, false), "<success>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.bundle = c.bundle;
        Write write;
        int legacyCalls = 0;
        auto attempt = start(scene.coordinator->execute<int>("a", legacyAnswering(3, &legacyCalls), write.operation()));
        EXPECT_EQ(codeOf(attempt), c.expected);
        EXPECT_TRUE(write.calls.empty());
        EXPECT_EQ(legacyCalls, QString::fromLatin1(c.expected) == "<success>" ? 1 : 0);
        EXPECT_FALSE(scene.coordinator->hasRetainedContext("a"));
    }
}

// The legacy write goes first because the bundle starts on pipeline 1. Its refusal leads to a
// reconcile, which brings in version 6 on pipeline 2, and the same execute carries on with the
// versioned write. Version 6 and plan revision 4 come from the new bundle, not from the one the
// action started with.
TEST(SceneMutationCoordinator, LegacyWriteRefusedForAnUpgradeContinuesOnTheVersionedPipeline)
{
    Scene scene;
    scene.bundle = bundleAt(5, 1);
    scene.bundleAfterReconcile = bundleAt(6, 2, false, 4);
    Write write;
    Coordinator::LegacyOperation<int> refused = []() -> QCoro::Task<int> {
        throw ApiFailure(ApiFailureKind::validation, "SCENE_LAYOUT_CLIENT_UPGRADE_REQUIRED", "x", {.status = 409});
        // Never reached, but it makes the lambda a coroutine: the throw is then stored in the task
        // instead of leaving the call directly.
        co_return 0;
    };
    auto attempt = start(scene.coordinator->execute<int>("a", refused, write.operation()));
    ASSERT_EQ(write.calls.size(), 1u);
    EXPECT_EQ(write.calls.front().context->sceneVersion(), 6);
    EXPECT_EQ(write.calls.front().context->expectedPlanRevision(), 4);
    write.succeed(2);
    EXPECT_EQ(attempt.result(), 2);
}

TEST(SceneMutationCoordinator, CancelledWhileWritingEndsCancelledAndLeavesTheFloor)
{
    Scene scene;
    Write write;
    auto attempt = start(scene.coordinator->execute<int>("visual:a", legacyAnswering(0), write.operation()));
    scene.coordinator->cancelWhere([](const QString &key) { return key.startsWith("visual:"); });
    // The write still succeeds after the cancel. Its result is discarded, and its version 30 must
    // not become the floor.
    write.succeed(1, 30);
    EXPECT_EQ(codeOf(attempt), "SCENE_MUTATION_CANCELLED");
    EXPECT_FALSE(scene.coordinator->acknowledgedSceneVersion());
}

// An action that waits for the scene to be read again sends nothing once the coordinator is
// disposed or its session has rotated meanwhile.
TEST(SceneMutationCoordinator, AnActionWaitingOnAReconcileSendsNothingForAGoneSession)
{
    for (const bool dispose : {false, true}) {
        SCOPED_TRACE(dispose ? "disposed" : "rotated");
        // Empty at first: with no scene to take a version from, the action has to wait for the
        // reconcile.
        SceneBundlePtr bundle;
        async::SharedPromise<bool> reconciled;
        auto coordinator = std::make_shared<Coordinator>(
            [&bundle] { return bundle; },
            [&reconciled]() -> QCoro::Task<bool> {
                const auto answer = reconciled.future();
                const bool refreshed = co_await answer;
                co_return refreshed;
            },
            QStringLiteral("epoch:0"));
        Write write;
        auto attempt = start(coordinator->execute<int>("a", legacyAnswering(0), write.operation()));
        ASSERT_FALSE(attempt.isReady()) << "waiting for the reconcile";
        if (dispose)
            coordinator->dispose();
        else
            coordinator->rotateSession(QStringLiteral("epoch:1"));
        // The scene is present when the reconcile answers true, so only the gone session can be
        // the reason that no write follows.
        bundle = bundleAt(5);
        reconciled.resolve(true);
        EXPECT_TRUE(write.calls.empty()) << "no write in the new session";
        EXPECT_EQ(codeOf(attempt), "SCENE_MUTATION_CANCELLED");
        EXPECT_FALSE(coordinator->hasRetainedContext("a"));
    }
}

TEST(SceneMutationCoordinator, DisposedCoordinatorRefusesAtTheCall)
{
    Scene scene;
    scene.coordinator->dispose();
    Write write;
    // The StateError leaves execute itself instead of being stored in a task, so the call is not
    // wrapped in start.
    EXPECT_THROW((void)scene.coordinator->execute<int>("a", legacyAnswering(0), write.operation()), StateError);
    EXPECT_FALSE(scene.coordinator->hasRetainedContext("a"));
}

TEST(SceneMutationRetryState, HoldsAnActionWhileItsContextIsRetained)
{
    Scene scene;
    Write write;
    SceneMutationRetryState retry;
    auto first = start(retry.execute<int>("a", scene.coordinator, legacyAnswering(0), {}, write.operation()));
    write.fail(failure(ApiFailureKind::offline, "API_OFFLINE"));
    EXPECT_TRUE(retry.holds("a"));
    // No retry flag is passed here. The retry state sees that it still holds the action and has
    // the coordinator replay it, hence k1 again.
    auto second = start(retry.execute<int>("a", scene.coordinator, legacyAnswering(0), {}, write.operation()));
    EXPECT_EQ(write.calls.back().context->idempotencyKey(), "k1");
    write.succeed(4);
    EXPECT_EQ(second.result(), 4);
    EXPECT_FALSE(retry.holds("a"));

    auto third = start(retry.execute<int>("b", scene.coordinator, legacyAnswering(0), {}, write.operation()));
    write.fail(failure(ApiFailureKind::offline, "API_OFFLINE"));
    // Cancelling gives up the hold and also drops the context that the coordinator retained for
    // it.
    retry.cancel(scene.coordinator.get());
    EXPECT_FALSE(retry.holds("b"));
    EXPECT_FALSE(scene.coordinator->hasRetainedContext("b"));
}

} // namespace
