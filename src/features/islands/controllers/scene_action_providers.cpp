#include "features/islands/controllers/scene_action_providers.h"

#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/islands/controllers/island_activities_providers.h"
#include "features/islands/controllers/island_visual_state_controller_provider.h"
#include "features/islands/controllers/scene_visual_refresh.h"

IslandSceneActionHooks islandSceneActionHooks(providers::Ref &ref, const QString &islandId,
                                              const std::shared_ptr<SceneMutationCoordinator> &coordinator)
{
    auto &container = ref.container();
    const qint64 epoch = ref.read<qint64>(sceneMutationSessionEpochProvider);
    const std::weak_ptr<SceneMutationCoordinator> weakCoordinator = coordinator;
    auto alive = std::make_shared<bool>(true);
    ref.onDispose([alive] { *alive = false; });
    const auto isCurrent = [&container, epoch, alive] {
        return *alive && container.read<qint64>(sceneMutationSessionEpochProvider) == epoch;
    };
    // The visual state follows the scene: rebuilt from the revalidated bundle, else read on its own.
    SceneActionFrame::Hook sceneRefresh = [&container, islandId, isCurrent, weakCoordinator]() -> QCoro::Task<void> {
        if (!isCurrent())
            co_return;
        auto scene = container.read(islandSceneControllerProvider(islandId));
        auto visual = container.read(islandVisualStateControllerProvider(islandId));
        const auto held = weakCoordinator.lock();
        co_await refreshAppliedSceneAndVisualState(isCurrent, islandId,
                                                   held ? held->acknowledgedSceneVersion() : std::nullopt, scene.get(),
                                                   visual.get());
    };
    SceneActionFrame::Hook activityRefresh = [&container, islandId, isCurrent]() -> QCoro::Task<void> {
        auto *held = isCurrent() ? container.readIfExists(islandActivitiesControllerProvider(islandId)) : nullptr;
        if (!held || !*held)
            co_return;
        // The feed follows in the background: an action is settled by its write and the scene,
        // never held back by a read of the activity feed (which runs on in its controller).
        (void)(*held)->refresh();
    };
    return {std::move(sceneRefresh), std::move(activityRefresh)};
}
