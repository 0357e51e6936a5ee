/*
 * Tests how a scene controller decides whether a fetched bundle may be shown, and what its state
 * becomes when a fetch falls short, fails or is overtaken. The repository parks each fetch on a
 * promise, so a test can start refreshes, look at the state in between and then answer, oldest
 * fetch first. Results are read straight after an answer, without waiting, so the tests rely on
 * the suspended coroutines being resumed within that call.
 */
#include "core/network/api_failure.h"
#include "features/island_scene/controllers/island_scene_controller.h"
#include "features/island_scene/domain/island_scene_repository.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

SceneBundlePtr bundleAt(std::int64_t sceneVersion)
{
    auto bundle = std::make_shared<SceneBundle>();
    bundle->island = SceneIsland{QStringLiteral("isl_1"), QStringLiteral("岛"), sceneVersion};
    return bundle;
}

// Each fetch waits for the test's answer.
class HeldSceneRepository final : public IslandSceneRepository {
public:
    // Open fetches, oldest first; the size shows whether the controller has asked again.
    std::deque<async::SharedPromise<IslandSceneFetchResult>> fetches;

    QCoro::Task<IslandSceneFetchResult> fetchRevalidatedSceneBundle(QString) override
    {
        fetches.emplace_back();
        // Taken before suspending, so the promise can leave the queue while the fetch still waits
        // on its future.
        const auto answer = fetches.back().future();
        IslandSceneFetchResult result = co_await answer;
        co_return result;
    }

    // Settles the oldest open fetch, and there must be one: front() on an empty deque is undefined
    // behaviour. The promise is copied and popped before it is resolved, because resolving can
    // make the controller fetch again, which appends to the same queue.
    void answer(std::int64_t sceneVersion)
    {
        auto promise = fetches.front();
        fetches.pop_front();
        promise.resolve(IslandSceneFetchResult{bundleAt(sceneVersion), std::make_shared<int>(0)});
    }
    // Rejects the oldest open fetch, with the same precondition and order as answer().
    void fail(ApiFailureKind kind, const char *code)
    {
        auto promise = fetches.front();
        fetches.pop_front();
        promise.reject(std::make_exception_ptr(ApiFailure(kind, QString::fromLatin1(code), QStringLiteral("失败"))));
    }
};

struct Fixture {
    std::shared_ptr<HeldSceneRepository> repository = std::make_shared<HeldSceneRepository>();
};

TEST(IslandSceneController, NeverShowsAnOlderSceneVersionThanTheCachedOne)
{
    Fixture f;
    IslandSceneController controller(QStringLiteral("isl_1"), f.repository, bundleAt(7));
    auto refresh = controller.refresh();
    EXPECT_TRUE(controller.state().refreshing);
    f.repository->answer(5);
    // 5 is below the cached 7, so the refresh gives false although the request itself succeeded.
    EXPECT_FALSE(refresh.result());
    EXPECT_EQ(controller.state().bundle->island.sceneVersion, 7);
    EXPECT_EQ(controller.state().refreshFailure->code(), "SCENE_REFRESH_INCOMPLETE");
}

TEST(IslandSceneController, FetchesAgainWhenTheRequirementRoseDuringTheFetch)
{
    Fixture f;
    IslandSceneController controller(QStringLiteral("isl_1"), f.repository);
    auto first = controller.refresh({.minimumSceneVersion = 12});
    f.repository->answer(11);
    EXPECT_FALSE(first.result());
    EXPECT_EQ(controller.state().status, IslandSceneStatus::error);
    // With no bundle to fall back on, the shortfall becomes the state's failure; where a bundle is
    // cached it is reported as refreshFailure.
    EXPECT_EQ(controller.state().failure->code(), "SCENE_REFRESH_INCOMPLETE");

    auto second = controller.refresh({.force = true});
    // Raises the requirement to 13 and joins the running refresh, where a forced one would have
    // replaced it.
    auto joined = controller.refresh({.minimumSceneVersion = 13});
    EXPECT_TRUE(joined.sameAs(second));
    // 12 would have met the earlier requirement but not 13, so the same refresh opens one more
    // fetch and ends only with the answer to that.
    f.repository->answer(12);
    ASSERT_EQ(f.repository->fetches.size(), 1u);
    f.repository->answer(13);
    EXPECT_TRUE(second.result());
    EXPECT_TRUE(controller.coversRequiredSceneVersion());
    EXPECT_TRUE(controller.ownsRevalidatedRefresh(second));
}

TEST(IslandSceneController, ForcedRefreshSupersedesTheRunningOne)
{
    Fixture f;
    IslandSceneController controller(QStringLiteral("isl_1"), f.repository);
    auto first = controller.refresh();
    auto second = controller.refresh({.force = true});
    // The oldest fetch is answered first, so 3 belongs to the overtaken refresh: its bundle is not
    // shown and the state keeps loading for the newer one.
    f.repository->answer(3);
    EXPECT_FALSE(first.result());
    EXPECT_EQ(controller.state().status, IslandSceneStatus::loading);
    f.repository->answer(4);
    EXPECT_TRUE(second.result());
    EXPECT_EQ(controller.state().bundle->island.sceneVersion, 4);
    EXPECT_FALSE(controller.ownsRevalidatedRefresh(first));
}

TEST(IslandSceneController, AccessLossDropsTheBundleOtherFailuresKeepIt)
{
    Fixture f;
    IslandSceneController controller(QStringLiteral("isl_1"), f.repository, bundleAt(2));
    auto failed = controller.refresh();
    f.repository->fail(ApiFailureKind::server, "SERVER_ERROR");
    // A server error says nothing against the cached bundle, so it stays on show with the error
    // set beside it.
    EXPECT_EQ(controller.state().status, IslandSceneStatus::ready);
    EXPECT_EQ(controller.state().refreshFailure->code(), "SERVER_ERROR");

    auto forbidden = controller.refresh();
    f.repository->fail(ApiFailureKind::forbidden, "FORBIDDEN");
    EXPECT_EQ(controller.state().status, IslandSceneStatus::forbidden);
    EXPECT_FALSE(controller.state().bundle);
}

TEST(IslandSceneController, DisposedControllerAnswersFalse)
{
    Fixture f;
    IslandSceneController controller(QStringLiteral("isl_1"), f.repository);
    auto running = controller.refresh();
    controller.dispose();
    // The fetch can still be answered after disposal, but that must not turn the running refresh
    // into a success.
    f.repository->answer(3);
    EXPECT_FALSE(running.result());
    EXPECT_FALSE(controller.refresh().result());
    EXPECT_FALSE(controller.coversRequiredSceneVersion());
}

} // namespace
