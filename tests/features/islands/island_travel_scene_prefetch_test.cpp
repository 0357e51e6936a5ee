// The destination prefetch: for the active travel bound to the island it goes through the scene
// prefetch hand-off with the travel's id, which follows the travel state; for any other island it
// is a plain refresh; the island's growth is brought up to date with it.

#include "../island_scene/scene_data/held_scene_repository.h"
#include "held_calls.h"
#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "features/island_growth/island_growth_providers.h"
#include "features/island_scene_model/prefetch/scene_prefetch_handoff.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene_model/providers/island_scene_data_providers.h"
#include "features/islands/travel/island_travel_controller.h"

#include <gtest/gtest.h>

namespace {

// Growth reads stay pending until a test answers or abandons them, so a test can look at the
// prefetch while its growth request is still open.
class HeldGrowth final : public IslandGrowthReader {
public:
    HeldCalls<IslandGrowthProfile, QString> fetches;
    QCoro::Task<IslandGrowthProfile> fetchGrowth(QString islandId) override { return fetches.call(std::move(islandId)); }
};

class IslandTravelScenePrefetch : public ::testing::Test {
protected:
    // Runs before any member is destroyed, so fetches a test left open, such as the growth read of
    // the first test, are given up while the container still exists.
    ~IslandTravelScenePrefetch() override
    {
        repository->abandon();
        growth->fetches.abandon();
    }

    QCoro::Task<void> prefetch(const QString &islandId)
    {
        return container.read(islandTravelDestinationPrefetchProvider.handle())(islandId);
    }
    std::shared_ptr<ScenePrefetchHandoff> handoff() { return container.read(scenePrefetchHandoffProvider.handle()); }

    // Declared first because the container keeps using it: members go in reverse order, so the
    // container is destroyed before the scheduler.
    async::VirtualScheduler scheduler;
    std::shared_ptr<scene_test::HeldSceneRepository> repository = std::make_shared<scene_test::HeldSceneRepository>();
    std::shared_ptr<HeldGrowth> growth = std::make_shared<HeldGrowth>();
    // Both repository overrides return the fixture's own objects, so the counts the tests read are
    // those of the calls made through the providers. The lambdas capture `this`, which is why
    // repository and growth stand above the container.
    providers::ProviderContainer container{
        scheduler,
        {async::overrideScheduler(scheduler), overrideAppConfig(AppConfig::fromSettings(AppConfigSettings::localService(1))),
         islandSceneRepositoryProvider.overrideWith(
             [this](providers::Ref &) -> std::shared_ptr<IslandSceneRepository> { return repository; }),
         islandGrowthRepositoryProvider.overrideWith(
             [this](providers::Ref &) -> std::shared_ptr<IslandGrowthReader> { return growth; })}};
    std::shared_ptr<IslandTravelController> travel = container.read(islandTravelControllerProvider.handle());
};

TEST_F(IslandTravelScenePrefetch, HeldForTheRunningTravelAndDroppedWhenItEnds)
{
    // The state is set directly, without a route, and before the prefetch, which looks at the
    // travel to choose between hand-off and plain refresh.
    travel->setState({.phase = IslandTravelPhase::covering, .travelId = 5, .destinationIslandId = QStringLiteral("isl_1")});
    QCoro::Task<void> running = prefetch(QStringLiteral("isl_1"));
    EXPECT_TRUE(handoff()->isHolding());
    EXPECT_EQ(repository->fetchCount, 1);
    EXPECT_EQ(growth->fetches.count(), 1) << "the destination's growth is read with its scene";

    // Only the phase differs here; id 5 and isl_1 stay. A hold tied to the phase instead of the
    // travel's id would be lost at this step.
    travel->setState({.phase = IslandTravelPhase::awaitingDestination, .travelId = 5,
                      .destinationIslandId = QStringLiteral("isl_1")});
    scheduler.runMicrotasks();
    EXPECT_TRUE(handoff()->isHolding()); // the same travel keeps it

    // The scene fetch is still unanswered, so the hold can only go because the travel ended, not
    // because the load finished.
    travel->reset();
    scheduler.runMicrotasks();
    EXPECT_FALSE(handoff()->isHolding());
    repository->answer(3);
    (void)running;
}

TEST_F(IslandTravelScenePrefetch, AnIslandNoActiveTravelIsBoundForIsRefreshedPlainly)
{
    struct Case {
        const char *name;
        QString island;
        IslandTravelState state;
    };
    // Three ways to miss the hand-off: no travel, a travel bound for isl_2 while isl_3 is asked
    // for, and a travel whose destination matches but whose phase is recovery. Each case has its
    // own island, because the container is shared and a scene loaded by an earlier case would blur
    // the counts.
    const Case cases[] = {
        {"no travel", QStringLiteral("isl_1"), {}},
        {"a travel elsewhere", QStringLiteral("isl_3"),
         {.phase = IslandTravelPhase::covering, .travelId = 2, .destinationIslandId = QStringLiteral("isl_2")}},
        {"a stopped travel", QStringLiteral("isl_4"),
         {.phase = IslandTravelPhase::recovery, .travelId = 3, .destinationIslandId = QStringLiteral("isl_4")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        travel->setState(c.state);
        // Held for the whole iteration, so that `scene` stays the controller which the prefetch
        // refreshes.
        const async::Subscription held = container.keepAlive(islandSceneControllerProvider(c.island));
        const auto scene = container.read(islandSceneControllerProvider(c.island));
        const auto answer = [&] {
            // The bundle is copied before its island id is changed, so the one from bundleAt is
            // left as it was.
            auto bundle = std::make_shared<SceneBundle>(*scene_test::bundleAt(4));
            bundle->island.id = c.island;
            repository->answer(bundle);
            scheduler.runMicrotasks();
        };
        // The first load must be over before the count is taken, or its fetch could pass for the
        // refresh.
        while (!repository->fetches.empty()) {
            answer(); // the island's own first load
        }
        const int before = repository->fetchCount;
        bool done = false;
        // The task and the flag are parameters, not captures: the closure is a temporary that is
        // gone after this statement, while parameters live in the coroutine's frame.
        auto run = [](QCoro::Task<void> work, bool &done) -> QCoro::Task<void> {
            co_await std::move(work);
            done = true;
        }(prefetch(c.island), done);
        EXPECT_FALSE(handoff()->isHolding()) << "nothing is held for a travel";
        ASSERT_EQ(repository->fetchCount, before + 1) << "the scene is refreshed";
        answer();
        // Growth is answered only if a read is open, as this test makes no demand that each case
        // asks for it.
        if (growth->fetches.pending() > 0) {
            growth->fetches.answer(IslandGrowthProfile{});
        }
        scheduler.runMicrotasks();
        EXPECT_TRUE(done);
        EXPECT_EQ(scene->state().status, IslandSceneStatus::ready);
    }
}

} // namespace
