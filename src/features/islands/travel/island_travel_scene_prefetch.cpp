#include "features/islands/travel/island_travel_controller.h"

#include "base/async/outcome.h"
#include "base/providers/provider_container.h"
#include "features/island_growth/controllers/island_growth_controller.h"
#include "features/island_growth/island_growth_providers.h"
#include "features/island_scene_model/prefetch/scene_prefetch_handoff.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene_model/providers/island_scene_data_providers.h"

namespace {

// The destination while a travel is active, none otherwise.
std::optional<QString> activeDestination(const IslandTravelState &state)
{
    if (!state.hasActiveTravel())
        return std::nullopt;
    return state.destinationIslandId;
}

} // namespace

IslandTravelDestinationPrefetch createIslandTravelDestinationPrefetch(providers::Ref &ref)
{
    providers::ProviderContainer *container = &ref.container();
    // Only a hand-off that exists can hold a prefetch; none is created for the travel state alone.
    auto retain = [container](IslandTravelController &travel) {
        if (auto *handoff = container->readIfExists(scenePrefetchHandoffProvider.handle()); handoff && *handoff)
            (*handoff)->retainTravel(travel.state().travelId, activeDestination(travel.state()));
    };
    ref.listen<std::shared_ptr<IslandTravelController>>(
        islandTravelControllerProvider, [retain](std::shared_ptr<IslandTravelController> &travel) { retain(*travel); });
    ref.onDispose([container] {
        if (auto *handoff = container->readIfExists(scenePrefetchHandoffProvider.handle()); handoff && *handoff)
            (*handoff)->cancel();
    });
    return [container](const QString &islandId) -> QCoro::Task<void> {
        const IslandTravelState travel =
            container->read<std::shared_ptr<IslandTravelController>>(islandTravelControllerProvider)->state();
        // Both stay alive for the work asked of them here; the island page takes them over.
        const async::Subscription sceneLink = container->keepAlive(islandSceneControllerProvider(islandId));
        const async::Subscription growthLink = container->keepAlive(islandGrowthControllerProvider(islandId));
        const auto scene = container->read(islandSceneControllerProvider(islandId));
        const auto growth = container->read(islandGrowthControllerProvider(islandId));
        // The hand-off holds a prefetch only for the active travel to this island; any other
        // island gets a plain refresh.
        const bool travelling = travel.hasActiveTravel() && travel.destinationIslandId == islandId;
        const async::SharedFuture<bool> loaded =
            travelling ? scene->prefetchForTravel(travel.travelId) : scene->refresh();
        const async::SharedFuture<void> grown = growth->refreshIfStale();
        const auto sceneOutcome = co_await async::attempt(loaded);
        const auto growthOutcome = co_await async::attempt(grown);
        sceneOutcome.rethrowIfFailed();
        growthOutcome.rethrowIfFailed();
    };
}
