// The travel flow's destination prefetch goes through the scene prefetch hand-off with the
// travel's sequence, and the hand-off follows the travel state.

#include "../island_scene/scene_data/held_scene_repository.h"
#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "features/island_scene/prefetch/scene_prefetch_handoff.h"
#include "features/island_scene/providers/island_scene_controller_provider.h"
#include "features/island_scene/providers/island_scene_data_providers.h"
#include "features/islands/travel/island_travel_controller.h"

#include <gtest/gtest.h>

namespace {

TEST(IslandTravelScenePrefetch, HeldForTheRunningTravelAndDroppedWhenItEnds)
{
    async::VirtualScheduler scheduler;
    auto repository = std::make_shared<scene_test::HeldSceneRepository>();
    providers::ProviderContainer container(
        scheduler, {async::overrideScheduler(scheduler),
                    overrideAppConfig(AppConfig::fromSettings(AppConfigSettings::localService(1))),
                    islandSceneRepositoryProvider.overrideWith(
                        [repository](providers::Ref &) -> std::shared_ptr<IslandSceneRepository> { return repository; })});
    auto travel = container.read(islandTravelControllerProvider.handle());
    travel->setState({.phase = IslandTravelPhase::covering, .travelId = 5, .destinationIslandId = QStringLiteral("isl_1")});

    const IslandTravelDestinationPrefetch prefetch = container.read(islandTravelDestinationPrefetchProvider.handle());
    QCoro::Task<void> running = prefetch(QStringLiteral("isl_1"));
    (void)running;
    auto handoff = container.read(scenePrefetchHandoffProvider.handle());
    EXPECT_TRUE(handoff->isHolding());
    EXPECT_EQ(repository->fetchCount, 1);

    travel->setState({.phase = IslandTravelPhase::awaitingDestination, .travelId = 5,
                      .destinationIslandId = QStringLiteral("isl_1")});
    scheduler.runMicrotasks();
    EXPECT_TRUE(handoff->isHolding()); // the same travel keeps it

    travel->reset();
    scheduler.runMicrotasks();
    EXPECT_FALSE(handoff->isHolding());
    repository->answer(3);
}

} // namespace
