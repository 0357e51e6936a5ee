/*
 * Wires the scene patches feature together from shared services. The API client feeds a remote
 * data source, which together with the token storage feeds the patches repository; the saved
 * versions repository takes the client and token storage directly. At the top, each island's
 * controller combines the patches repository with that island's mutation coordinator and its
 * action hooks. Dependencies are obtained through ref.watch, so they are declared to the provider
 * system instead of being created here.
 */
#include "features/island_scene/scene_patches/scene_patches_providers.h"

#include "core/network/api_client_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_scene_model/providers/scene_mutation_coordinator_provider.h"
#include "features/islands/controllers/scene_action_providers.h"
#include "features/island_scene/scene_patches/controllers/scene_patches_controller.h"
#include "features/island_scene/scene_patches/data/api_island_scene_saved_versions_repository.h"
#include "features/island_scene/scene_patches/data/api_scene_patches_repository.h"
#include "features/island_scene/scene_patches/data/scene_patches_remote_data_source.h"

const providers::Provider<std::shared_ptr<ScenePatchesRemoteDataSource>> scenePatchesRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<ScenePatchesRemoteDataSource> {
        return std::make_shared<HttpScenePatchesRemoteDataSource>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider));
    },
    {.name = "scenePatchesRemoteDataSource"}};

const providers::Provider<std::shared_ptr<ScenePatchesRepository>> scenePatchesRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<ScenePatchesRepository> {
        return std::make_shared<ApiScenePatchesRepository>(
            ref.watch<std::shared_ptr<ScenePatchesRemoteDataSource>>(scenePatchesRemoteDataSourceProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "scenePatchesRepository"}};

const providers::Provider<std::shared_ptr<IslandSceneSavedVersionsRepository>> islandSceneSavedVersionsRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandSceneSavedVersionsRepository> {
        return std::make_shared<ApiIslandSceneSavedVersionsRepository>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "islandSceneSavedVersionsRepository"}};

namespace {

// Runs once for each controller the family below creates, with the island id as the family's
// argument.
std::shared_ptr<ScenePatchesController> createScenePatchesController(providers::Ref &ref, const QString &islandId)
{
    auto coordinator = ref.watch<std::shared_ptr<SceneMutationCoordinator>>(sceneMutationCoordinatorProvider(islandId));
    // Must come before the controller is built: the coordinator is lent here and moved away in the
    // next statement.
    IslandSceneActionHooks hooks = islandSceneActionHooks(ref, islandId, coordinator);
    // The two refresh callbacks are moved out of hooks, so hooks must not be used for them
    // afterwards.
    auto controller = std::make_shared<ScenePatchesController>(
        islandId, ref.watch<std::shared_ptr<ScenePatchesRepository>>(scenePatchesRepositoryProvider),
        std::move(coordinator),
        ScenePatchesController::Hooks{std::move(hooks.appliedSceneRefresh), std::move(hooks.activityRefresh)});
    // Needs the finished controller, so it is the last step before returning it.
    bindIslandSceneActionController(ref, controller);
    return controller;
}

} // namespace

// The controller's changed signal is what notifies the provider's listeners. With autoDispose,
// code that uses the controller over time needs a keepAlive subscription, as
// createScenePatchesPanel takes.
const providers::ProviderFamily<std::shared_ptr<ScenePatchesController>, QString> scenePatchesControllerProvider =
    providers::ProviderFamily<std::shared_ptr<ScenePatchesController>, QString>::notifying(
        createScenePatchesController, &ScenePatchesController::changed,
        {.name = "scenePatchesController", .autoDispose = true});
