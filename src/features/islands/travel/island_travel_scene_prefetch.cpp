#include "features/islands/travel/island_travel_controller.h"

#include "base/providers/provider_container.h"
#include "features/island_scene/prefetch/scene_prefetch_handoff.h"
#include "features/island_scene/providers/island_scene_controller_provider.h"
#include "features/island_scene/providers/island_scene_data_providers.h"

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
        const quint64 travelSequence =
            container->read<std::shared_ptr<IslandTravelController>>(islandTravelControllerProvider)->state().travelId;
        auto controller = container->read<std::shared_ptr<IslandSceneController>>(islandSceneControllerProvider(islandId));
        const async::SharedFuture<bool> prefetch = controller->prefetchForTravel(travelSequence);
        (void)co_await prefetch;
    };
}
