#include "features/islands/controllers/island_visual_state_controller_provider.h"

#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "features/island_scene/controllers/island_scene_controller.h"
#include "features/island_scene/providers/island_scene_controller_provider.h"
#include "features/island_scene/providers/scene_mutation_coordinator_provider.h"
#include "features/islands/data/islands_data_providers.h"

namespace {

QCoro::Task<void> refreshScene(std::shared_ptr<IslandSceneController> scene,
                               std::shared_ptr<SceneMutationCoordinator> coordinator)
{
    const std::optional<std::int64_t> acknowledged =
        coordinator ? coordinator->acknowledgedSceneVersion() : std::optional<std::int64_t>();
    const auto refreshed = scene->refresh({.force = !acknowledged, .minimumSceneVersion = acknowledged});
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
                const std::weak_ptr<SceneMutationCoordinator> weakCoordinator = coordinator;
                IslandVisualStateController::Hook onChanged = [container, islandId, weakCoordinator]() {
                    auto scene = container->read(islandSceneControllerProvider(islandId));
                    return refreshScene(std::move(scene), weakCoordinator.lock());
                };
                auto controller = std::make_shared<IslandVisualStateController>(
                    islandId, ref.watch<std::shared_ptr<IslandVisualStateRepository>>(islandVisualStateRepositoryProvider),
                    coordinator, std::move(onChanged));
                const std::weak_ptr<IslandVisualStateController> weak = controller;
                ref.listen<qint64>(sceneMutationSessionEpochProvider, [weak](qint64 &) {
                    if (auto alive = weak.lock()) {
                        alive->resetForSession();
                        (void)alive->refresh(true);
                    }
                });
                ref.onDispose([controller] { controller->dispose(); });
                (void)controller->refresh();
                return controller;
            },
            &IslandVisualStateController::changed, {.name = "islandVisualStateController", .autoDispose = true});
