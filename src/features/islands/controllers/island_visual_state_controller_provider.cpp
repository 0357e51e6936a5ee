/*
 * Builds the visual-state controller of an island and connects it to the scene, the activity feed
 * and the session epoch. The controller gets a hook that looks up the scene and the feed when it
 * runs, not when the controller is built, and then refreshes both. Building ends either with
 * content from the home snapshot or with a first refresh under way.
 */
#include "features/islands/controllers/island_visual_state_controller_provider.h"

#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene_model/providers/scene_mutation_coordinator_provider.h"
#include "features/islands/controllers/island_activities_providers.h"
#include "features/islands/data/islands_data_providers.h"
#include "features/islands/snapshot/island_snapshot_seed.h"

namespace {

// After a write: the scene (forced while nothing was acknowledged, else to at least the
// acknowledged version) and the activity feed, when it is held, together.
QCoro::Task<void> refreshSceneAndFeed(std::shared_ptr<IslandSceneController> scene,
                                      std::shared_ptr<SceneMutationCoordinator> coordinator,
                                      std::shared_ptr<IslandActivitiesController> activities)
{
    // Without a coordinator or an acknowledged version this is empty, which gives force true and
    // no minimum below. With version 12 acknowledged it gives force false and a minimum of 12.
    const std::optional<std::int64_t> acknowledged =
        coordinator ? coordinator->acknowledgedSceneVersion() : std::optional<std::int64_t>();
    // The future is kept and awaited only after the feed was asked to refresh, so the feed does
    // not wait for the scene. The feed's own result is not awaited.
    const auto refreshed = scene->refresh({.force = !acknowledged, .minimumSceneVersion = acknowledged});
    if (activities) {
        (void)activities->refresh();
    }
    (void)co_await refreshed;
}

} // namespace

const providers::ProviderFamily<std::shared_ptr<IslandVisualStateController>, QString>
    islandVisualStateControllerProvider =
        providers::ProviderFamily<std::shared_ptr<IslandVisualStateController>, QString>::notifying(
            [](providers::Ref &ref, const QString &islandId) {
                auto coordinator = ref.watch<std::shared_ptr<SceneMutationCoordinator>>(
                    sceneMutationCoordinatorProvider(islandId));
                providers::ProviderContainer *container = &ref.container();
                // The hook must not prolong the coordinator's life. If it is gone, lock() gives
                // null and the scene refresh is forced.
                const std::weak_ptr<SceneMutationCoordinator> weakCoordinator = coordinator;
                IslandVisualStateController::Hook onChanged = [container, islandId, weakCoordinator]() {
                    auto scene = container->read(islandSceneControllerProvider(islandId));
                    // Null when no feed is held; a write does not create one just to refresh it.
                    auto *activities = container->readIfExists(islandActivitiesControllerProvider(islandId));
                    return refreshSceneAndFeed(std::move(scene), weakCoordinator.lock(),
                                               activities ? *activities : nullptr);
                };
                auto controller = std::make_shared<IslandVisualStateController>(
                    islandId, ref.watch<std::shared_ptr<IslandVisualStateRepository>>(islandVisualStateRepositoryProvider),
                    coordinator, std::move(onChanged));
                const std::weak_ptr<IslandVisualStateController> weak = controller;
                // The listener holds the controller weakly and does nothing once it is gone.
                ref.listen<qint64>(sceneMutationSessionEpochProvider, [weak](qint64 &) {
                    if (auto alive = weak.lock()) {
                        // Reset comes first, so the new read starts from a cleared controller. The
                        // refresh is forced because an unforced one could join a read begun for
                        // the previous session.
                        alive->resetForSession();
                        (void)alive->refresh(true);
                    }
                });
                ref.onDispose([controller] { controller->dispose(); });
                if (auto seeded = readIslandHomeSnapshot(ref.container(), islandId)) {
                    controller->replaceFromSnapshot(seeded->visualState);
                } else {
                    (void)controller->refresh();
                }
                return controller;
            },
            &IslandVisualStateController::changed, {.name = "islandVisualStateController", .autoDispose = true});
