/*
 * Wires the island map together: the remote data source feeds the repository, and the repository
 * feeds the controller. The session's user steers both ends, as the data source asks for it around
 * each read and the controller starts loading only when there is one. Two further providers stand
 * beside this chain, one to refresh a controller that already exists and one to find the packaged
 * assets.
 */
#include "features/island_map/island_map_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_map/data/api_island_map_repository.h"
#include "features/island_map/data/http_island_map_remote_data_source.h"
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"

namespace {

// An id counts only while the lifecycle is active. In any other state the result is empty, even if
// the identity still holds a user id.
std::optional<QString> signedInUser(const SessionRuntime &runtime)
{
    const SessionIdentity &identity = runtime.identity();
    return identity.lifecycle == SessionIdentityLifecycle::active ? identity.userId : std::nullopt;
}

} // namespace

const providers::Provider<std::shared_ptr<IslandMapRemoteDataSource>> islandMapRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandMapRemoteDataSource> {
        // Held weakly so that the data source doesn't keep the session runtime alive. Once the
        // runtime is gone the reader reports no principal, and a read begun for a user then ends
        // as a changed auth context.
        const std::weak_ptr<SessionRuntime> runtime = ref.read(sessionRuntimeProvider.handle());
        return std::make_shared<HttpIslandMapRemoteDataSource>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider), [runtime]() -> std::optional<QString> {
                const auto alive = runtime.lock();
                return alive ? signedInUser(*alive) : std::nullopt;
            });
    },
    {.name = "islandMapRemoteDataSource"}};

const providers::Provider<std::shared_ptr<IslandMapRepository>> islandMapRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandMapRepository> {
        return std::make_shared<ApiIslandMapRepository>(
            ref.watch<std::shared_ptr<IslandMapRemoteDataSource>>(islandMapRemoteDataSourceProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "islandMapRepository"}};

const providers::Provider<std::shared_ptr<IslandMapController>> islandMapControllerProvider =
    providers::Provider<std::shared_ptr<IslandMapController>>::notifying(
        [](providers::Ref &ref) {
            // Reduces the runtime to the user id, the only part of the session this provider works
            // with.
            const std::optional<QString> user = ref.select(
                sessionRuntimeProvider.handle(), [](std::shared_ptr<SessionRuntime> &runtime) { return signedInUser(*runtime); });
            auto controller = std::make_shared<IslandMapController>(
                ref.watch<std::shared_ptr<IslandMapRepository>>(islandMapRepositoryProvider),
                ref.watch<std::shared_ptr<async::Scheduler>>(async::schedulerProvider));
            // The callback holds a shared pointer, so the controller still exists when dispose is
            // called on it.
            ref.onDispose([controller] { controller->dispose(); });
            // The returned result is dropped on purpose: the controller is handed out at once,
            // while its first load may still be running.
            if (user)
                (void)controller->refresh();
            return controller;
        },
        &IslandMapController::changed, {.name = "islandMapController"});

const providers::Provider<std::function<async::SharedFuture<void>()>> refreshLoadedIslandMapProvider{
    [](providers::Ref &ref) -> std::function<async::SharedFuture<void>()> {
        // The returned function keeps a plain pointer to the container, so it must not be called
        // after the container is destroyed.
        providers::ProviderContainer *container = &ref.container();
        return [container]() {
            // Two things can be missing, the provider's entry and the controller inside it, so
            // both are checked. Without a controller the caller gets a finished future and can
            // wait on it in the same way.
            auto *controller = container->readIfExists(islandMapControllerProvider.handle());
            return controller && *controller ? (*controller)->refreshForChange() : async::SharedFuture<void>::ready();
        };
    },
    {.name = "refreshLoadedIslandMap"}};

const providers::Provider<std::shared_ptr<const SceneWorldAssetSource>> islandMapPackagedAssetsProvider{
    [](providers::Ref &) -> std::shared_ptr<const SceneWorldAssetSource> {
        // An empty root gives a null source, so users of this provider have to check for null
        // before reading assets.
        const QString root = locateSceneWorldAssetRoot();
        return root.isEmpty() ? nullptr : std::make_shared<DirectorySceneWorldAssetSource>(root);
    },
    {.name = "islandMapPackagedAssets"}};
