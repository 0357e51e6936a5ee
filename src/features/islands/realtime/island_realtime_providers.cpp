#include "features/islands/realtime/island_realtime_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/realtime/realtime_service_provider.h"
#include "core/session/session_runtime_provider.h"
#include "features/island_scene/providers/island_scene_controller_provider.h"
#include "features/islands/recovery/island_snapshot_recovery_providers.h"
#include "features/islands/refresh/island_refresh_providers.h"

std::shared_ptr<IslandRealtimeController> createIslandRealtimeController(providers::Ref &ref, const QString &islandId)
{
    ref.watch(sceneMutationSessionEpochProvider.handle());
    const auto userId = ref.select(sessionRuntimeProvider.handle(),
                                   [](const std::shared_ptr<SessionRuntime> &runtime) { return runtime->identity().userId; });
    if (!userId) {
        return nullptr;
    }
    auto scheduler = ref.read(async::schedulerProvider.handle());
    auto refresh = ref.watch(islandRefreshCoordinatorProvider(islandId));
    const auto handlers = ref.watch(islandRealtimeHandlersProvider(islandId));
    auto &container = ref.container();

    IslandRealtimeController::Dependencies d;
    d.islandId = islandId;
    d.userId = *userId;
    d.realtimeService = ref.read(realtimeServiceProvider.handle());
    d.snapshotRecovery = ref.watch(islandSnapshotRecoveryCoordinatorProvider(islandId));
    std::weak_ptr<IslandRefreshCoordinator> weakRefresh = refresh;
    d.enqueueRefresh = [weakRefresh](const IslandRefreshTargetSet &targets) {
        if (auto coordinator = weakRefresh.lock()) {
            coordinator->enqueue(targets);
        }
    };
    d.onSceneVersionObserved = [weakRefresh](std::int64_t version) {
        if (auto coordinator = weakRefresh.lock()) {
            coordinator->requireSceneVersion(version);
        }
    };
    d.readSceneVersion = [&container, islandId]() -> std::optional<std::int64_t> {
        const auto *scene = container.readIfExists(islandSceneControllerProvider(islandId));
        if (!scene || !*scene || !(*scene)->state().bundle) {
            return std::nullopt;
        }
        return (*scene)->state().bundle->island.sceneVersion;
    };
    d.onVoiceRoomParticipantMoved = handlers->onVoiceRoomParticipantMoved;
    d.onTextChatChanged = handlers->onTextChatChanged;
    d.onPresenceUpdated = handlers->onPresenceUpdated;
    d.onGrowthSignatureFormed = handlers->onGrowthSignatureFormed;
    auto controller = std::shared_ptr<IslandRealtimeController>(
        new IslandRealtimeController(std::move(d), *scheduler),
        [scheduler](IslandRealtimeController *owned) { delete owned; });
    ref.onDispose([controller] { controller->dispose(); });
    return controller;
}
