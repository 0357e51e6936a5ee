/*
 * Checks when the island map controller fetches, how it joins requests and what it shows after a
 * failure. The fake repository holds fetches until the test answers or fails them, so a test can
 * make further calls while a load is under way and count how many fetches really started. Maps are
 * stamped with the virtual wall clock, which lets the staleness test age them by advancing the
 * scheduler.
 */
#include "base/async/virtual_scheduler.h"
#include "features/island_map/controllers/island_map_controller.h"
#include "features/island_map/domain/island_map_repository.h"
#include "features/islands/held_calls.h"

#include <gtest/gtest.h>

namespace {

IslandMap mapWith(int nodes, const QDateTime &generatedAt, int ttlSeconds = 30)
{
    IslandMap map;
    map.generatedAt = generatedAt;
    map.cacheTtl = std::chrono::seconds(ttlSeconds);
    for (int i = 0; i < nodes; ++i)
        map.nodes.append(IslandMapNode{.islandId = QStringLiteral("n%1").arg(i), .name = QStringLiteral("岛")});
    map.totalNodeCount = nodes;
    return map;
}

class FakeMapRepository final : public IslandMapRepository {
public:
    HeldCalls<IslandMap> maps;
    QCoro::Task<IslandMap> fetchIslandMap() override { return maps.call(); }
};

class IslandMapControllerTest : public ::testing::Test {
protected:
    // A destructor body runs before the members go, so calls still held are given up while the
    // repository and controller exist. AFailedReloadKeepsTheMap ends with such a call.
    ~IslandMapControllerTest() override { repository->maps.abandon(); }
    IslandMap fresh(int nodes = 2) { return mapWith(nodes, scheduler->wallNow()); }

    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<FakeMapRepository> repository = std::make_shared<FakeMapRepository>();
    // Must stay below the two members above, because its initializer uses both.
    IslandMapController controller{repository, scheduler};
};

TEST_F(IslandMapControllerTest, OneChainAndChangesFoldIntoOneMoreLoad)
{
    auto first = controller.refresh();
    EXPECT_TRUE(first.sameAs(controller.refresh()));
    // Changes reported during a fetch start none at once. Together they ask for one further load,
    // because the running fetch may have read the map before the change.
    auto change = controller.refreshForChange();
    auto another = controller.refreshForChange();
    EXPECT_EQ(repository->maps.count(), 1);
    repository->maps.answer(fresh());
    // The first answer does not end the chain: the follow-up fetch is already out, and all callers
    // wait for it.
    EXPECT_FALSE(first.isReady());
    EXPECT_EQ(repository->maps.count(), 2);
    repository->maps.answer(fresh(3));
    EXPECT_TRUE(first.isReady() && change.isReady() && another.isReady());
    EXPECT_EQ(controller.state().map->nodes.size(), 3);
}

TEST_F(IslandMapControllerTest, FirstLoadFailuresByCode)
{
    struct Case {
        const char *name;
        ApiFailure failure;
        IslandMapStatus status;
    };
    const Case cases[] = {
        {"offline", apiFailure(ApiFailureKind::offline, "NETWORK_OFFLINE"), IslandMapStatus::offline},
        {"not enabled", apiFailure(ApiFailureKind::notFound, "ISLAND_MAP_NOT_ENABLED"), IslandMapStatus::unavailable},
        {"invalid data", apiFailure(ApiFailureKind::invalidResponse, "INVALID_ISLAND_MAP_DATA"), IslandMapStatus::error},
    };
    // One controller serves all cases. No case leaves a map behind, so each refresh is again a
    // first load.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto load = controller.refresh();
        repository->maps.fail(c.failure);
        EXPECT_EQ(controller.state().status, c.status);
        EXPECT_EQ(controller.state().failure->code(), c.failure.code());
        EXPECT_FALSE(controller.state().map);
    }
}

TEST_F(IslandMapControllerTest, AnyErrorSettlesTheState)
{
    auto first = controller.refresh();
    // An exception that is no ApiFailure still completes the task and is turned into a stored
    // failure.
    repository->maps.failWith(std::make_exception_ptr(std::runtime_error("decoder bug")));
    ASSERT_TRUE(first.isReady());
    EXPECT_EQ(controller.state().status, IslandMapStatus::error);
    EXPECT_TRUE(controller.state().failure);

    auto second = controller.refresh();
    repository->maps.answer(fresh());
    auto third = controller.refresh();
    EXPECT_TRUE(controller.state().refreshing);
    // With a map present, such an error goes to refreshFailure and the status stays ready.
    repository->maps.failWith(std::make_exception_ptr(std::logic_error("bug")));
    EXPECT_EQ(controller.state().status, IslandMapStatus::ready);
    EXPECT_FALSE(controller.state().refreshing);
    EXPECT_TRUE(controller.state().refreshFailure);
}

TEST_F(IslandMapControllerTest, AFailedReloadKeepsTheMap)
{
    auto first = controller.refresh();
    repository->maps.answer(fresh());
    auto reload = controller.refresh();
    repository->maps.fail(apiFailure(ApiFailureKind::invalidResponse, "INVALID_ISLAND_MAP_DATA"));
    EXPECT_EQ(controller.state().status, IslandMapStatus::ready);
    EXPECT_EQ(controller.state().map->nodes.size(), 2);
    EXPECT_EQ(controller.state().refreshFailure->code(), "INVALID_ISLAND_MAP_DATA");
    // Starting a load clears the old refreshFailure at once, before the answer arrives.
    auto again = controller.refresh();
    EXPECT_FALSE(controller.state().refreshFailure);
    EXPECT_TRUE(controller.state().refreshing);
}

TEST_F(IslandMapControllerTest, StalenessFollowsTheMapsOwnTimeToLive)
{
    (void)controller.refreshIfStale();
    EXPECT_EQ(repository->maps.count(), 0); // no map yet: nothing to revalidate
    auto first = controller.refresh();
    repository->maps.answer(fresh());
    // The map lives 30 s: at 29 s it is still fresh, at 29 + 1 = 30 s it counts as stale, so the
    // limit itself is included.
    scheduler->advance(async::Millis(29'000));
    (void)controller.refreshIfStale();
    EXPECT_EQ(repository->maps.count(), 1);
    scheduler->advance(async::Millis(1'000));
    (void)controller.refreshIfStale();
    EXPECT_EQ(repository->maps.count(), 2);
    // This map is stamped at 30 s, so its time to live starts anew.
    repository->maps.answer(fresh());

    // A change request since the last good load loads at once.
    auto change = controller.refreshForChange();
    // The third fetch fails, so the change stays owed. The map is 0 s old, yet the next call makes
    // the fourth fetch.
    repository->maps.fail(apiFailure(ApiFailureKind::offline, "NETWORK_OFFLINE"));
    (void)controller.refreshIfStale();
    EXPECT_EQ(repository->maps.count(), 4);
}

TEST_F(IslandMapControllerTest, EnsureReadyAndEmptyMaps)
{
    auto ready = started(controller.ensureReady());
    repository->maps.answer(fresh(0));
    EXPECT_EQ(controller.state().status, IslandMapStatus::empty);
    EXPECT_EQ(ready.result(), std::nullopt);
    auto again = started(controller.ensureReady());
    // An empty map is a finished load but no usable result: ensureReady gave nullopt above and now
    // fetches again.
    EXPECT_EQ(repository->maps.count(), 2);
    repository->maps.answer(fresh(1));
    ASSERT_TRUE(again.result());
    EXPECT_EQ(started(controller.ensureReady()).result()->nodes.size(), 1); // at once
    EXPECT_EQ(repository->maps.count(), 2);

    // After dispose both calls return finished tasks, so their callers are not left waiting.
    controller.dispose();
    EXPECT_TRUE(controller.refresh().isReady());
    EXPECT_TRUE(controller.refreshForChange().isReady());
}

} // namespace
