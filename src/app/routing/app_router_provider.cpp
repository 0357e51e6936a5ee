/*
 * Builds the application's router and wires it to its controllers, the feature routes and four
 * callbacks. The controllers are resolved while the builder runs, whereas the callbacks go back to
 * the provider container each time the router calls them. Two of the callbacks create what they
 * return if it does not exist yet; the other two only look, and report nothing when there is
 * nothing to find. On disposal the router is told to shut down through its own dispose().
 */
#include "app/routing/app_router_provider.h"

#include "app/frame/authoring_app_coordinator_provider.h"
#include "app/routing/app_router.h"
#include "app/routing/feature_routes.h"
#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/session/initial_island_entry_handoff_provider.h"
#include "features/client_update/client_update_composition.h"
#include "features/client_update/domain/client_update_controller.h"
#include "features/islands/data/island_snapshot_recovery_coordinator.h"
#include "features/islands/travel/island_travel_controller.h"
#include "features/session/auth_flow_controller_provider.h"
#include "features/session/session_composition.h"
#include "features/session/session_controller_provider.h"

const providers::Provider<std::shared_ptr<AppRouter>> appRouterProvider{
    [](providers::Ref &ref) {
        providers::ProviderContainer &container = ref.container();
        auto session = ref.watch<std::shared_ptr<SessionController>>(sessionControllerProvider);
        auto pendingStore = ref.watch<std::shared_ptr<PendingAuthDestinationStore>>(pendingAuthDestinationStoreProvider);
        // The scheduler is handed over as a plain reference taken out of its shared pointer, so
        // the router does not keep it alive and it must outlive the router.
        auto router = std::make_shared<AppRouter>(AppRouter::Dependencies{
            .scheduler = *ref.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider),
            .session = std::move(session),
            .pendingStore = std::move(pendingStore),
            .update = ref.read<std::shared_ptr<ClientUpdateController>>(clientUpdateControllerProvider),
            .travel = ref.read<std::shared_ptr<IslandTravelController>>(islandTravelControllerProvider),
            .handoff = ref.read<std::shared_ptr<InitialIslandEntryHandoff>>(initialIslandEntryHandoffProvider),
            .routes = readFeatureRoutes(ref),
            .authFlow = [&container] {
                return container.read<std::shared_ptr<AuthFlowController>>(authFlowControllerProvider);
            },
            .loadedAuthoring = [&container]() -> std::shared_ptr<AuthoringAppCoordinator> {
                auto *coordinator =
                    container.readIfExists<std::shared_ptr<AuthoringAppCoordinator>>(authoringAppCoordinatorProvider);
                // A null pointer from readIfExists means nobody has created the coordinator; that
                // becomes an empty shared_ptr, so the caller has a single case to test.
                return coordinator ? *coordinator : nullptr;
            },
            .authoring = [&container]() -> std::shared_ptr<AuthoringAppCoordinator> {
                return container.read<std::shared_ptr<AuthoringAppCoordinator>>(authoringAppCoordinatorProvider);
            },
            .observedSnapshotRevision = [&container](const QString &islandId) -> std::optional<qint64> {
                const auto *coordinator = container.readIfExists(islandSnapshotRecoveryCoordinatorProvider(islandId));
                // Two cases give no revision: no coordinator exists for this island, or the entry
                // exists but holds a null pointer.
                if (!coordinator || !*coordinator) {
                    return std::nullopt;
                }
                return (*coordinator)->highestObservedRevision();
            },
        });
        // The callback holds its own shared_ptr, so the router still exists when dispose() runs,
        // even if no one else holds it.
        ref.onDispose([router] { router->dispose(); });
        return router;
    },
    {.name = "appRouter"}};
