/*
 * Wires scene patches into the provider container: a data source over the API client, a repository
 * over that source and the token storage, and one controller per island id. The controller
 * receives two hooks that refresh the island's scene and its activities; both do nothing once the
 * entry is disposed or the session epoch has moved. A change of epoch resets the controller and
 * refreshes it. The controller entry is auto-disposed, so whoever uses it for longer has to keep
 * it alive.
 */
#include "features/scene_patches/scene_patches_providers.h"

#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_scene/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene/providers/island_scene_controller_provider.h"
#include "features/island_scene/providers/scene_mutation_coordinator_provider.h"
#include "features/islands/controllers/island_activities_providers.h"
#include "features/islands/controllers/island_visual_state_controller_provider.h"
#include "features/islands/controllers/scene_visual_refresh.h"
#include "features/scene_patches/controllers/scene_patches_controller.h"
#include "features/scene_patches/data/api_scene_patches_repository.h"
#include "features/scene_patches/data/scene_patches_remote_data_source.h"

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

namespace {

std::shared_ptr<ScenePatchesController> createScenePatchesController(providers::Ref &ref, const QString &islandId)
{
    auto coordinator = ref.watch<std::shared_ptr<SceneMutationCoordinator>>(sceneMutationCoordinatorProvider(islandId));
    auto &container = ref.container();
    // The epoch at creation is fixed in the hooks, which compare it with the container's present
    // value each time they run.
    const qint64 epoch = ref.read<qint64>(sceneMutationSessionEpochProvider);
    // Taken before the coordinator is moved into the controller below; the scene hook holds it
    // weakly and so does not prolong its life.
    const std::weak_ptr<SceneMutationCoordinator> weakCoordinator = coordinator;
    // The hooks may be called after disposal. The flag is tested first, so the captured container
    // reference is not used then.
    auto alive = std::make_shared<bool>(true);
    ref.onDispose([alive] { *alive = false; });
    const auto isCurrent = [&container, epoch, alive] {
        return *alive && container.read<qint64>(sceneMutationSessionEpochProvider) == epoch;
    };
    // The scene after a commit, rollback or restore: at least the scene version the service
    // acknowledged, and only while the same session is signed in.
    ScenePatchesController::Hook sceneRefresh = [&container, islandId, isCurrent, weakCoordinator]() -> QCoro::Task<void> {
        if (!isCurrent())
            co_return;
        // Both locals stay in the coroutine frame until the refresh ends, because only raw
        // pointers to the controllers are passed on.
        auto scene = container.read(islandSceneControllerProvider(islandId));
        auto visual = container.read(islandVisualStateControllerProvider(islandId));
        const auto held = weakCoordinator.lock();
        // If the coordinator is gone, the refresh runs without a minimum scene version.
        co_await refreshAppliedSceneAndVisualState(isCurrent, islandId,
                                                   held ? held->acknowledgedSceneVersion() : std::nullopt,
                                                   scene.get(), visual.get());
    };
    ScenePatchesController::Hook activityRefresh = [&container, islandId, isCurrent]() -> QCoro::Task<void> {
        // Looks up an existing activities controller only; with none held there is nothing on show
        // to refresh.
        auto *held = isCurrent() ? container.readIfExists(islandActivitiesControllerProvider(islandId)) : nullptr;
        if (!held || !*held)
            co_return;
        // The copied shared_ptr keeps the controller alive across the await, even if its entry
        // leaves the container meanwhile.
        const std::shared_ptr<IslandActivitiesController> activities = *held;
        co_await activities->refresh();
    };
    auto controller = std::make_shared<ScenePatchesController>(
        islandId, ref.watch<std::shared_ptr<ScenePatchesRepository>>(scenePatchesRepositoryProvider),
        std::move(coordinator), ScenePatchesController::Hooks{std::move(sceneRefresh), std::move(activityRefresh)});
    const std::weak_ptr<ScenePatchesController> weak = controller;
    // The weak pointer makes a late epoch change harmless after the controller is gone. The reset
    // has to precede the refresh, which then runs for the new session.
    ref.listen<qint64>(sceneMutationSessionEpochProvider, [weak](qint64 &) {
        if (auto held = weak.lock()) {
            held->resetForSession();
            (void)held->refresh(true);
        }
    });
    // The strong capture guarantees that the controller still exists when its dispose() is called.
    ref.onDispose([controller] { controller->dispose(); });
    (void)controller->refresh();
    return controller;
}

} // namespace

// Each island id has its own entry, and the controller's changed member is what tells the entry's
// listeners of an update.
const providers::ProviderFamily<std::shared_ptr<ScenePatchesController>, QString> scenePatchesControllerProvider =
    providers::ProviderFamily<std::shared_ptr<ScenePatchesController>, QString>::notifying(
        createScenePatchesController, &ScenePatchesController::changed,
        {.name = "scenePatchesController", .autoDispose = true});
