// One action through the pipeline against a scripted service in virtual time: every attempt of
// the write answers after 300 ms with the row's next outcome, and something may happen to the
// session or the action while the first attempt is on the wire.

#include "base/async/virtual_scheduler.h"
#include "core/network/api_failure.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_retry_state.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace std::chrono_literals;

// One scripted answer. The version is used only when there is no failure.
struct Answer {
    std::optional<ApiFailure> failure; // none: success
    std::int64_t sceneVersion = 8;     // the meta of a success
};

Answer success(std::int64_t version = 8)
{
    return Answer{std::nullopt, version};
}

Answer failing(ApiFailureKind kind, const char *code, std::optional<int> status = std::nullopt)
{
    return Answer{ApiFailure(kind, QString::fromLatin1(code), QStringLiteral("服务失败"), {.status = status})};
}

enum class During { nothing, sessionChange, cancel };

// The attempts must match the number of tries exactly: the context has to be held after each but
// the last, and gone after the last.
struct Row {
    const char *name;
    std::vector<Answer> attempts; // the caller retries while the coordinator retains the context
    During during = During::nothing;
    const char *code;             // of the last attempt; "" for success
    // The acknowledged version expected at the end; none when no success was accepted.
    std::optional<std::int64_t> floor;
    // Serves twice, as the expected conflict generation and as the expected number of reconciles.
    int conflicts = 0;
};

TEST(SceneMutationPipeline, OutcomesOfOneActionInVirtualTime)
{
    // Time-outs, server errors, offline failures and unreadable answers leave the outcome open, so
    // those rows go on to another attempt. A conflict, a refusal, a switched account, a rotation
    // and a cancel each end the action after one. In the last two rows the service does answer
    // with success, but that answer no longer counts.
    const Row rows[] = {
        {"success", {success()}, During::nothing, "", 8},
        {"version conflict", {failing(ApiFailureKind::validation, "SCENE_VERSION_CONFLICT", 409)}, During::nothing,
         "SCENE_VERSION_CONFLICT", std::nullopt, 1},
        {"time-out, then success", {failing(ApiFailureKind::offline, "API_TIMEOUT", 408), success()},
         During::nothing, "", 8},
        {"server error, then offline, then success",
         {failing(ApiFailureKind::server, "INTERNAL_ERROR", 500), failing(ApiFailureKind::offline, "API_OFFLINE"),
          success()},
         During::nothing, "", 8},
        {"unreadable answer, then replay",
         {failing(ApiFailureKind::invalidResponse, "INVALID_SCENE_MUTATION_RESPONSE"), success()}, During::nothing, "", 8},
        {"refused write is not retried", {failing(ApiFailureKind::validation, "VALIDATION_ERROR", 422)},
         During::nothing, "VALIDATION_ERROR", std::nullopt},
        {"account switched during the request", {failing(ApiFailureKind::unknown, "AUTH_CONTEXT_CHANGED")},
         During::nothing, "AUTH_CONTEXT_CHANGED", std::nullopt},
        {"session rotated while the write was on the wire", {success()}, During::sessionChange,
         "SCENE_MUTATION_CANCELLED", std::nullopt},
        {"cancelled while the write was on the wire", {success()}, During::cancel, "SCENE_MUTATION_CANCELLED",
         std::nullopt},
    };

    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        async::VirtualScheduler scheduler;
        auto bundle = std::make_shared<SceneBundle>();
        bundle->island.sceneVersion = 7;
        bundle->sceneChangePipelineVersion = 2;
        int reconciles = 0;
        int keys = 0;
        // The first callback shares the bundle object with the test, so a version changed later is
        // seen by the next action.
        auto coordinator = std::make_shared<SceneMutationCoordinator>(
            [bundle] { return bundle; },
            [&]() -> QCoro::Task<bool> {
                ++reconciles;
                co_return true;
            },
            QStringLiteral("epoch:1"), [&] { return QStringLiteral("key-%1").arg(++keys); },
            [&] { return scheduler.wallNow(); });

        std::deque<Answer> script(row.attempts.begin(), row.attempts.end());
        QStringList sentKeys;
        QList<std::int64_t> sentVersions;
        SceneMutationCoordinator::VersionedOperation<int> write =
            [&](SceneMutationContextPtr context) -> QCoro::Task<int> {
            sentKeys.append(context->idempotencyKey());
            sentVersions.append(context->sceneVersion());
            // Copied and removed before the wait, so each attempt uses up one answer and an empty
            // script at the end proves that all were sent for.
            const Answer answer = script.front();
            script.pop_front();
            co_await scheduler.sleep(300ms);
            if (answer.failure)
                throw *answer.failure;
            // Reached only by a success, so a failing attempt acknowledges no version.
            context->recordResponseMeta({answer.sceneVersion, sentKeys.size() > 1});
            co_return 42;
        };
        // The bundle is on pipeline 2, so this must not run; its -1 would fail the check for 42.
        SceneMutationCoordinator::LegacyOperation<int> legacy = []() -> QCoro::Task<int> { co_return -1; };

        SceneMutationRetryState retry;
        QString lastCode = QStringLiteral("<pending>");
        for (std::size_t attempt = 0; attempt < row.attempts.size(); ++attempt) {
            auto result = async::SharedFuture<int>::fromTask(
                retry.execute<int>(QStringLiteral("place"), coordinator, legacy, {}, write));
            // The write sleeps for 300 ms. At 100 ms it is still under way, so a rotation or
            // cancel falls in the middle of it; the 200 ms that follow reach exactly 300 and wake
            // it.
            scheduler.advance(100ms);
            if (attempt == 0 && row.during == During::sessionChange)
                coordinator->rotateSession(QStringLiteral("epoch:2"));
            if (attempt == 0 && row.during == During::cancel)
                coordinator->cancelAction(QStringLiteral("place"));
            scheduler.advance(200ms);
            ASSERT_TRUE(result.isReady());
            try {
                EXPECT_EQ(result.result(), 42);
                lastCode.clear();
            } catch (const ApiFailure &failure) {
                lastCode = failure.code();
            }
            // The caller may retry exactly while the context is retained.
            EXPECT_EQ(retry.holds(QStringLiteral("place")), attempt + 1 < row.attempts.size());
            if (!retry.holds(QStringLiteral("place")))
                break;
        }
        EXPECT_TRUE(script.empty());
        EXPECT_EQ(lastCode, QString::fromLatin1(row.code));
        EXPECT_FALSE(coordinator->hasRetainedContext(QStringLiteral("place")));
        EXPECT_EQ(sentKeys.size(), static_cast<qsizetype>(row.attempts.size()));
        EXPECT_EQ(sentKeys.count(sentKeys.first()), sentKeys.size()); // replays send the first key
        // The bundle stays at 7 during all attempts, and a replay carries the version of its first
        // send.
        EXPECT_EQ(sentVersions.count(7), sentVersions.size());
        EXPECT_EQ(coordinator->acknowledgedSceneVersion(), row.floor);
        EXPECT_EQ(coordinator->conflictGeneration(), row.conflicts);
        // Only a conflict makes the coordinator read the scene again; uncertain failures are
        // replayed without that.
        EXPECT_EQ(reconciles, row.conflicts);

        // The next action, on the scene the service acknowledged, begins a context of its own.
        bundle->island.sceneVersion = row.floor.value_or(7);
        // The bundle had to be raised to the floor first: with 8 acknowledged, a scene still at 7
        // would count as stale and the action would not reach its write.
        script.push_back(success(9));
        auto next = async::SharedFuture<int>::fromTask(
            coordinator->execute<int>(QStringLiteral("place"), legacy, write));
        scheduler.advance(300ms);
        EXPECT_EQ(next.result(), 42);
        // The attempts all shared the first key, so a different one here shows that nothing of the
        // finished action was reused.
        EXPECT_NE(sentKeys.last(), sentKeys.first());
    }
}

} // namespace
