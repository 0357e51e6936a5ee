#include "features/island_proposals/build_proposals_providers.h"

#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_proposals/data/api_build_proposals_repository.h"
#include "features/island_proposals/data/http_build_proposals_remote_data_source.h"
#include "features/island_scene/providers/island_scene_controller_provider.h"
#include "features/island_scene/providers/scene_mutation_coordinator_provider.h"
#include "features/islands/controllers/island_activities_providers.h"
#include "features/islands/controllers/island_visual_state_controller_provider.h"
#include "features/islands/controllers/scene_visual_refresh.h"

const providers::Provider<std::shared_ptr<BuildProposalsRemoteDataSource>> buildProposalsRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<BuildProposalsRemoteDataSource> {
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
    auto &container = ref.container();
    const qint64 epoch = ref.read<qint64>(sceneMutationSessionEpochProvider);
    const std::weak_ptr<SceneMutationCoordinator> weakCoordinator = coordinator;
    // The scene refresh after an apply: at least to the scene version the service acknowledged,
    // and only while the same session is signed in.
    // The visual state follows the scene: rebuilt from the revalidated bundle, else read on its own.
    auto alive = std::make_shared<bool>(true);
    ref.onDispose([alive] { *alive = false; });
    const auto isCurrent = [&container, epoch, alive] {
        return *alive && container.read<qint64>(sceneMutationSessionEpochProvider) == epoch;
    };
    BuildProposalsController::Hook sceneRefresh = [&container, islandId, isCurrent, weakCoordinator]() -> QCoro::Task<void> {
        if (!isCurrent())
            co_return;
        auto scene = container.read(islandSceneControllerProvider(islandId));
        auto visual = container.read(islandVisualStateControllerProvider(islandId));
        const auto coordinator = weakCoordinator.lock();
        co_await refreshAppliedSceneAndVisualState(isCurrent, islandId,
                                                   coordinator ? coordinator->acknowledgedSceneVersion() : std::nullopt,
                                                   scene.get(), visual.get());
    };
    BuildProposalsController::Hook activityRefresh = [&container, islandId, isCurrent]() -> QCoro::Task<void> {
        auto *held = isCurrent() ? container.readIfExists(islandActivitiesControllerProvider(islandId)) : nullptr;
        if (!held || !*held)
            co_return;
        const std::shared_ptr<IslandActivitiesController> activities = *held;
        co_await activities->refresh();
    };
    auto controller = std::make_shared<BuildProposalsController>(
        islandId, ref.watch<std::shared_ptr<BuildProposalsRepository>>(buildProposalsRepositoryProvider),
        std::move(coordinator), BuildProposalsController::Hooks{std::move(sceneRefresh), std::move(activityRefresh)});
    const std::weak_ptr<BuildProposalsController> weak = controller;
    ref.listen<qint64>(sceneMutationSessionEpochProvider, [weak](qint64 &) {
        if (auto alive = weak.lock()) {
            alive->resetForSession();
            (void)alive->refresh(true);
        }
    });
    ref.onDispose([controller] { controller->dispose(); });
    (void)controller->refresh();
    return controller;
}

} // namespace

const providers::ProviderFamily<std::shared_ptr<BuildProposalsController>, QString> buildProposalsControllerProvider =
    providers::ProviderFamily<std::shared_ptr<BuildProposalsController>, QString>::notifying(
        createBuildProposalsController, &BuildProposalsController::changed,
        {.name = "buildProposalsController", .autoDispose = true});
