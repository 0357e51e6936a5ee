#include "features/islands/refresh/island_refresh_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "features/island_scene/providers/island_scene_controller_provider.h"
#include "features/islands/recovery/island_snapshot_recovery_providers.h"
#include "features/islands/refresh/observed_scene_refresh.h"

namespace {

QCoro::Task<void> sceneThenVisualInSequence(IslandRefreshCoordinator::RunTarget runTarget)
{
    co_await runTarget(IslandRefreshTarget::sceneBundle);
    co_await runTarget(IslandRefreshTarget::visualState);
}

} // namespace

IslandRefreshOperations defaultIslandRefreshOperations(providers::Ref &ref, const QString &islandId)
{
    auto &container = ref.container();
    const qint64 epoch = ref.read(sceneMutationSessionEpochProvider.handle());
    auto alive = std::make_shared<bool>(true);
    ref.onDispose([alive] { *alive = false; });

    IslandRefreshOperations operations;
    operations.refresh.insert(IslandRefreshTarget::sceneBundle, [&container, islandId, epoch, alive]() -> QCoro::Task<void> {
        ObservedSceneRefresh refresh;
        refresh.isCurrent = [&container, epoch, alive] {
            return *alive && container.read(sceneMutationSessionEpochProvider.handle()) == epoch;
        };
        refresh.readScene = [&container, islandId, alive]() -> std::shared_ptr<IslandSceneController> {
            return *alive ? container.read(islandSceneControllerProvider(islandId)) : nullptr;
        };
        refresh.readRecovery = [&container, islandId, alive]() -> std::shared_ptr<IslandSnapshotRecoveryCoordinator> {
            return *alive ? container.read(islandSnapshotRecoveryCoordinatorProvider(islandId)) : nullptr;
        };
        (void)co_await refreshObservedIslandScene(std::move(refresh));
    });
    operations.applyMinimumSceneVersion = [&container, islandId, alive](std::int64_t version) {
        if (*alive) {
            container.read(islandSceneControllerProvider(islandId))->requireSceneVersion(version);
        }
    };
    return operations;
}

std::shared_ptr<IslandRefreshCoordinator> createIslandRefreshCoordinator(providers::Ref &ref, const QString &islandId)
{
    ref.watch(sceneMutationSessionEpochProvider.handle());
    const auto operations = ref.watch(islandRefreshOperationsProvider(islandId));
    auto scheduler = ref.read(async::schedulerProvider.handle());

    IslandRefreshCoordinator::Dependencies dependencies;
    dependencies.applyMinimumSceneVersion = [operations](std::int64_t version) {
        if (operations->applyMinimumSceneVersion) {
            operations->applyMinimumSceneVersion(version);
        }
    };
    dependencies.refreshTarget = [operations](IslandRefreshTarget target) -> QCoro::Task<void> {
        const auto operation = operations->refresh.value(target);
        if (operation) {
            co_await operation();
        }
    };
    dependencies.refreshBatch = [operations](const IslandRefreshTargetSet &targets,
                                             IslandRefreshCoordinator::RunTarget runTarget) {
        auto sceneThenVisual = operations->sceneThenVisual
                                   ? operations->sceneThenVisual
                                   : std::function<QCoro::Task<void>(IslandRefreshCoordinator::RunTarget)>(
                                         &sceneThenVisualInSequence);
        return runIslandRefreshBatch(targets, std::move(runTarget), std::move(sceneThenVisual));
    };
    auto coordinator = std::shared_ptr<IslandRefreshCoordinator>(
        new IslandRefreshCoordinator(*scheduler, std::move(dependencies)),
        [scheduler](IslandRefreshCoordinator *owned) { delete owned; });
    ref.onDispose([coordinator] { coordinator->dispose(); });
    return coordinator;
}
