/*
 * Builds the coordinator of one island's scene mutations and gives it two ways to the scene
 * controller: a look at the loaded bundle and a forced refresh. Both look the controller up in the
 * container on each call, so a rebuilt controller is picked up without a new coordinator.
 */
#include "features/island_scene_model/providers/scene_mutation_coordinator_provider.h"

#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"

namespace {

// Epoch 7 gives "epoch:7".
QString sessionKeyOf(qint64 epoch)
{
    return QStringLiteral("epoch:") + QString::number(epoch);
}

} // namespace

std::shared_ptr<SceneMutationCoordinator> createSceneMutationCoordinator(providers::Ref &ref, const QString &islandId)
{
    providers::ProviderContainer *container = &ref.container();
    const qint64 epoch = ref.read<qint64>(sceneMutationSessionEpochProvider);
    auto coordinator = std::make_shared<SceneMutationCoordinator>(
        [container, islandId]() -> SceneBundlePtr {
            // Only a scene that is loaded counts; reconcile loads one when there is none.
            auto *scene = container->readIfExists<std::shared_ptr<IslandSceneController>>(
                islandSceneControllerProvider(islandId));
            // Null both when no controller exists and when the existing one has no bundle yet.
            return scene && *scene ? (*scene)->state().bundle : nullptr;
        },
        [container, islandId]() -> QCoro::Task<bool> {
            // Held while the refresh runs: a scene nobody shows must not be disposed under it.
            const providers::KeepAliveLink keepAlive = container->keepAlive(islandSceneControllerProvider(islandId));
            auto scene = container->read<std::shared_ptr<IslandSceneController>>(islandSceneControllerProvider(islandId));
            if (!scene)
                co_return false;
            const auto refreshed = scene->refresh({.force = true});
            // The keep-alive is a local of the coroutine and lasts across this wait. The captures
            // belong to the closure instead and are read only before it.
            const bool applied = co_await refreshed;
            co_return applied;
        },
        sessionKeyOf(epoch));
    std::weak_ptr<SceneMutationCoordinator> weak = coordinator;
    // The epoch above is read, not watched, so this listener alone carries a change into the
    // coordinator.
    ref.listen<qint64>(sceneMutationSessionEpochProvider, [weak](qint64 &next) {
        auto held = weak.lock();
        if (held && !held->isDisposed())
            held->rotateSession(sessionKeyOf(next));
    });
    ref.onDispose([coordinator] { coordinator->dispose(); });
    return coordinator;
}
