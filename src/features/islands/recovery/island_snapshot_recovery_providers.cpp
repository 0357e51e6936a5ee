#include "features/islands/recovery/island_snapshot_recovery_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"

std::shared_ptr<IslandSnapshotRecoveryFailure> createIslandSnapshotRecoveryFailure(providers::Ref &ref)
{
    ref.watch(sceneMutationSessionEpochProvider.handle());
    return std::make_shared<IslandSnapshotRecoveryFailure>();
}

std::shared_ptr<IslandSnapshotRecoveryCoordinator> createIslandSnapshotRecoveryCoordinator(providers::Ref &ref,
                                                                                           const QString &islandId)
{
    const qint64 epoch = ref.watch(sceneMutationSessionEpochProvider.handle());
    auto delay = ref.watch(islandSnapshotRecoveryDelayProvider.handle());
    auto scheduler = ref.read(async::schedulerProvider.handle());
    auto alive = std::make_shared<bool>(true);
    ref.onDispose([alive] { *alive = false; });
    auto &container = ref.container();

    auto refreshSnapshot = [&container, islandId, epoch, alive]() -> QCoro::Task<qint64> {
        IslandSnapshotApplication application =
            *container.read(islandSnapshotApplicationProvider(islandId));
        const auto isCurrent = [&container, epoch, alive] {
            return *alive && container.read(sceneMutationSessionEpochProvider.handle()) == epoch;
        };
        application.isCurrent = isCurrent;
        application.setRecoveryFailure = [&container, islandId, isCurrent](std::optional<ApiFailure> failure) {
            if (isCurrent()) {
                container.read(islandSnapshotRecoveryFailureProvider(islandId))->set(std::move(failure));
            }
        };
        const qint64 revision = co_await refreshIslandSnapshot(std::move(application));
        co_return revision;
    };
    const auto shouldRetry = [](const std::exception_ptr &error) {
        try {
            std::rethrow_exception(error);
        } catch (const ApiFailure &failure) {
            return !isTerminalIslandSnapshotFailure(failure);
        } catch (...) {
            return true;
        }
    };
    auto coordinator = std::shared_ptr<IslandSnapshotRecoveryCoordinator>(
        new IslandSnapshotRecoveryCoordinator(*scheduler, refreshSnapshot, shouldRetry, delay),
        [scheduler](IslandSnapshotRecoveryCoordinator *owned) { delete owned; });
    ref.onDispose([coordinator] { coordinator->dispose(); });
    return coordinator;
}
