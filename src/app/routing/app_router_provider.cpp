#include "app/routing/app_router_provider.h"

#include "app/routing/app_router.h"
#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/session/initial_island_entry_handoff_provider.h"
#include "features/client_update/client_update_composition.h"
#include "features/client_update/domain/client_update_controller.h"
#include "features/islands/travel/island_travel_controller.h"
#include "features/session/session_composition.h"
#include "features/session/session_controller_provider.h"

const providers::Provider<std::shared_ptr<AppRouter>> appRouterProvider{
    [](providers::Ref &ref) {
        auto session = ref.watch<std::shared_ptr<SessionController>>(sessionControllerProvider);
        auto pendingStore = ref.watch<std::shared_ptr<PendingAuthDestinationStore>>(pendingAuthDestinationStoreProvider);
        auto travel = ref.read<std::shared_ptr<IslandTravelController>>(islandTravelControllerProvider);
        auto handoff = ref.read<std::shared_ptr<InitialIslandEntryHandoff>>(initialIslandEntryHandoffProvider);
        auto update = ref.read<std::shared_ptr<ClientUpdateController>>(clientUpdateControllerProvider);
        auto scheduler = ref.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);
        auto router = std::make_shared<AppRouter>(AppRouter::Dependencies{.container = ref.container(),
                                                                          .scheduler = *scheduler,
                                                                          .session = std::move(session),
                                                                          .pendingStore = std::move(pendingStore),
                                                                          .update = std::move(update),
                                                                          .travel = std::move(travel),
                                                                          .handoff = std::move(handoff)});
        ref.onDispose([router] { router->dispose(); });
        return router;
    },
    {.name = "appRouter"}};
