/*
 * Builds an island's mutation coordinator, giving it two callbacks into the scene controller: one
 * reads the current bundle, the other forces a refresh and reports whether it was applied. Epoch 7
 * gives it the session tag "epoch:7", and a changed epoch or controller rebuilds it.
 */
#include "features/island_scene/providers/scene_mutation_coordinator_provider.h"

#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "features/island_scene/providers/island_scene_controller_provider.h"

std::shared_ptr<SceneMutationCoordinator> createSceneMutationCoordinator(providers::Ref &ref, const QString &islandId)
{
    const qint64 epoch = ref.watch<qint64>(sceneMutationSessionEpochProvider);
    auto controller = ref.watch<std::shared_ptr<IslandSceneController>>(islandSceneControllerProvider(islandId));
    // The callbacks hold the controller weakly, so the coordinator does not prolong its life; once
    // it is gone they answer a null bundle and false.
    std::weak_ptr<IslandSceneController> weak = controller;
    auto coordinator = std::make_shared<SceneMutationCoordinator>(
        [weak]() -> SceneBundlePtr {
            auto scene = weak.lock();
            return scene ? scene->state().bundle : nullptr;
        },
        [weak]() -> QCoro::Task<bool> {
            auto scene = weak.lock();
            if (!scene)
                co_return false;
            const auto refreshed = scene->refresh({.force = true});
            const bool applied = co_await refreshed;
            co_return applied;
        },
        QStringLiteral("epoch:") + QString::number(epoch));
    ref.onDispose([coordinator] { coordinator->dispose(); });
    return coordinator;
}
