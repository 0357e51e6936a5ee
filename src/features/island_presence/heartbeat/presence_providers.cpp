/*
 * Wires the presence feature together: the remote data source wraps the API client, the repository
 * joins it with the token storage, and one controller per island drives the repository. The
 * controller receives two hooks that reach other features through the container instead of through
 * `ref`. One flag, cleared on disposal, guards both hooks.
 */
#include "features/island_presence/heartbeat/presence_providers.h"

#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/islands/refresh/island_refresh_providers.h"
#include "features/session/session_controller_provider.h"

std::shared_ptr<PresenceRemoteDataSource> createPresenceRemoteDataSource(providers::Ref &ref)
{
    return std::make_shared<HttpPresenceRemoteDataSource>(ref.watch(apiClientProvider.handle()));
}

std::shared_ptr<PresenceRepository> createPresenceRepository(providers::Ref &ref)
{
    return std::make_shared<ApiPresenceRepository>(ref.watch(presenceRemoteDataSourceProvider.handle()),
                                                   ref.watch(authTokenStorageProvider.handle()));
}

std::shared_ptr<PresenceController> createPresenceController(providers::Ref &ref, const QString &islandId)
{
    auto repository = ref.watch(presenceRepositoryProvider.handle());
    // Captured by value in both hooks, so a hook that starts after disposal still finds a valid
    // flag, sees false and leaves the container alone.
    auto alive = std::make_shared<bool>(true);
    ref.onDispose([alive] { *alive = false; });
    auto &container = ref.container();

    auto refreshHook = [&container, islandId, alive]() -> QCoro::Task<void> {
        if (*alive) {
            container.read(islandRefreshCoordinatorProvider(islandId))->enqueue({IslandRefreshTarget::members});
        }
        co_return; // the refresh itself is not awaited
    };
    auto rejectionHook = [&container, alive]() -> QCoro::Task<void> {
        if (!*alive) {
            co_return;
        }
        auto session = container.read(sessionControllerProvider.handle());
        (void)co_await session->resolve();
    };
    auto controller = std::make_shared<PresenceController>(islandId, repository, refreshHook, rejectionHook);
    // This closure owns a share of the controller, so the object still exists when disposal calls
    // dispose().
    ref.onDispose([controller] { controller->dispose(); });
    return controller;
}
