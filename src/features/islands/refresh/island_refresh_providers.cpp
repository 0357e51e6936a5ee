#include "features/islands/refresh/island_refresh_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"

namespace {

QCoro::Task<void> sceneThenVisualInSequence(IslandRefreshCoordinator::RunTarget runTarget)
{
    co_await runTarget(IslandRefreshTarget::sceneBundle);
    co_await runTarget(IslandRefreshTarget::visualState);
}

} // namespace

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
