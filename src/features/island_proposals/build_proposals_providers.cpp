/*
 * Builds the chain behind an island's proposals: API client, remote data source, repository, then
 * a controller per island. The first two providers are plain, while the controller belongs to a
 * family keyed by island id and also takes that island's scene-mutation coordinator and refresh
 * hooks.
 */
#include "features/island_proposals/build_proposals_providers.h"

#include "core/network/api_client_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_proposals/data/api_build_proposals_repository.h"
#include "features/island_proposals/data/http_build_proposals_remote_data_source.h"
#include "features/island_scene_model/providers/scene_mutation_coordinator_provider.h"
#include "features/islands/controllers/scene_action_providers.h"

const providers::Provider<std::shared_ptr<BuildProposalsRemoteDataSource>> buildProposalsRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<BuildProposalsRemoteDataSource> {
        // The other provider is looked up when this lambda runs, not when the constant is
        // initialized, so the definition order across sources does not matter here.
        return std::make_shared<HttpBuildProposalsRemoteDataSource>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider));
    },
    {.name = "buildProposalsRemoteDataSource"}};

const providers::Provider<std::shared_ptr<BuildProposalsRepository>> buildProposalsRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<BuildProposalsRepository> {
        return std::make_shared<ApiBuildProposalsRepository>(
            ref.watch<std::shared_ptr<BuildProposalsRemoteDataSource>>(buildProposalsRemoteDataSourceProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "buildProposalsRepository"}};

namespace {

std::shared_ptr<BuildProposalsController> createBuildProposalsController(providers::Ref &ref, const QString &islandId)
{
    auto coordinator = ref.watch<std::shared_ptr<SceneMutationCoordinator>>(sceneMutationCoordinatorProvider(islandId));
    // Has to come before the coordinator is moved into the controller below, since the hooks are
    // made from the same pointer.
    IslandSceneActionHooks hooks = islandSceneActionHooks(ref, islandId, coordinator);
    auto controller = std::make_shared<BuildProposalsController>(
        islandId, ref.watch<std::shared_ptr<BuildProposalsRepository>>(buildProposalsRepositoryProvider),
        std::move(coordinator),
        BuildProposalsController::Hooks{std::move(hooks.appliedSceneRefresh), std::move(hooks.activityRefresh)});
    // Needs the finished controller, so it comes last. Nothing else in this function starts the
    // first read or arranges for disposal.
    bindIslandSceneActionController(ref, controller);
    return controller;
}

} // namespace

// The signal is passed along because the controller pointer stays the same while its state
// changes.
const providers::ProviderFamily<std::shared_ptr<BuildProposalsController>, QString> buildProposalsControllerProvider =
    providers::ProviderFamily<std::shared_ptr<BuildProposalsController>, QString>::notifying(
        createBuildProposalsController, &BuildProposalsController::changed,
        {.name = "buildProposalsController", .autoDispose = true});
