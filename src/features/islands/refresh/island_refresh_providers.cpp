/*
 * Builds an island's table of refresh operations and the coordinator that runs them. The table
 * holds closures that look their controllers up in the container when called, so they use the
 * controller of that moment. As closures can outlive their provider, they share an alive flag that
 * its disposal clears, and the scene paths also compare the session epoch. The coordinator sends a
 * batch to runIslandRefreshBatch, and each target comes back through runTarget to its entry in the
 * table.
 */
#include "features/islands/refresh/island_refresh_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/islands/recovery/island_snapshot_recovery_providers.h"
#include "features/islands/refresh/observed_scene_refresh.h"
#include "features/island_growth/controllers/island_growth_controller.h"
#include "features/island_growth/island_growth_providers.h"
#include "features/island_map/island_map_providers.h"
#include "features/islands/controllers/island_activities_providers.h"
#include "features/islands/controllers/island_visual_state_controller_provider.h"
#include "features/islands/controllers/my_islands_providers.h"
#include "features/islands/controllers/scene_visual_refresh.h"
#include "features/session/session_controller_provider.h"

namespace {

// The fallback for a table without its own sceneThenVisual. The coordinator's runTarget swallows
// failures, so the visual state is refreshed even if the scene failed.
QCoro::Task<void> sceneThenVisualInSequence(IslandRefreshCoordinator::RunTarget runTarget)
{
    co_await runTarget(IslandRefreshTarget::sceneBundle);
    co_await runTarget(IslandRefreshTarget::visualState);
}

} // namespace

IslandRefreshOperations defaultIslandRefreshOperations(providers::Ref &ref, const QString &islandId)
{
    auto &container = ref.container();
    // Kept as the epoch the table was built for; isCurrent compares it with the container's value
    // at the time of the call.
    const qint64 epoch = ref.read(sceneMutationSessionEpochProvider.handle());
    auto alive = std::make_shared<bool>(true);
    ref.onDispose([alive] { *alive = false; });
    // The flag comes first: once the provider is disposed, the container is not read at all.
    const auto isCurrent = [&container, epoch, alive] {
        return *alive && container.read(sceneMutationSessionEpochProvider.handle()) == epoch;
    };
    // Shared by the plain scene refresh and the scene-then-visual path, which differ only in the
    // hook for a revalidated bundle.
    const auto observedScene = [&container, islandId, alive, isCurrent](
                                   std::function<void(const SceneBundlePtr &)> onRevalidatedBundle) {
        ObservedSceneRefresh refresh;
        refresh.isCurrent = isCurrent;
        // Looked up on each call and not stored, because refreshObservedIslandScene calls it again
        // after its wait to see whether the controller was replaced.
        refresh.readScene = [&container, islandId, alive]() -> std::shared_ptr<IslandSceneController> {
            return *alive ? container.read(islandSceneControllerProvider(islandId)) : nullptr;
        };
        refresh.readRecovery = [&container, islandId, alive]() -> std::shared_ptr<IslandSnapshotRecoveryCoordinator> {
            return *alive ? container.read(islandSnapshotRecoveryCoordinatorProvider(islandId)) : nullptr;
        };
        refresh.onRevalidatedBundle = std::move(onRevalidatedBundle);
        return refreshObservedIslandScene(std::move(refresh));
    };

    IslandRefreshOperations operations;
    // Passes an empty hook, so a scene refresh on its own does not rebuild the visual state.
    operations.refresh.insert(IslandRefreshTarget::sceneBundle, [observedScene]() -> QCoro::Task<void> {
        const std::function<void(const SceneBundlePtr &)> noRevalidationHook;
        (void)co_await observedScene(noRevalidationHook);
    });
    // The island's own areas are reloaded only where a controller holds them: one that nobody
    // shows holds nothing to reload, and reading it here would only make and drop it.
    operations.refresh.insert(IslandRefreshTarget::visualState,
                              refreshIfHeld(container, islandVisualStateControllerProvider(islandId),
                                            [](IslandVisualStateController &c) { return c.refresh(); }));
    operations.refresh.insert(IslandRefreshTarget::activities,
                              refreshIfHeld(container, islandActivitiesControllerProvider(islandId),
                                            [](IslandActivitiesController &c) { return c.refresh(); }));
    operations.refresh.insert(IslandRefreshTarget::growth,
                              refreshIfHeld(container, islandGrowthControllerProvider(islandId),
                                            [](IslandGrowthController &c) { return c.refresh(); }));
    // This and the next two operations take no island id and do not check for a held controller;
    // they read their provider whenever the table is alive.
    operations.refresh.insert(IslandRefreshTarget::archipelago, [&container, alive]() -> QCoro::Task<void> {
        if (*alive) {
            co_await container.read(myIslandsControllerProvider.handle())->refresh();
        }
    });
    operations.refresh.insert(IslandRefreshTarget::islandMap, [&container, alive]() -> QCoro::Task<void> {
        if (*alive) {
            // Held in a local so that the callable lives until its task has finished.
            const auto refreshLoaded = container.read(refreshLoadedIslandMapProvider.handle());
            co_await refreshLoaded();
        }
    });
    operations.refresh.insert(IslandRefreshTarget::currentUser, [&container, alive]() -> QCoro::Task<void> {
        if (*alive) {
            const auto session = container.read<std::shared_ptr<SessionController>>(sessionControllerProvider);
            (void)co_await session->refreshProfileInBackground();
        }
    });
    // The scene first, then the visual state rebuilt from the revalidated bundle, read on its own
    // only when the scene refresh gave none. The visual state controller must stay the same one.
    operations.sceneThenVisual = [&container, islandId, alive, isCurrent,
                                  observedScene](IslandRefreshCoordinator::RunTarget runTarget) -> QCoro::Task<void> {
        // Null when the provider holds nothing, and the held pointer may be empty too, so both are
        // tested. With no visual state controller there is nothing to rebuild and the scene is
        // refreshed alone.
        auto *held = *alive ? container.readIfExists(islandVisualStateControllerProvider(islandId)) : nullptr;
        if (!held || !*held) {
            co_await runTarget(IslandRefreshTarget::sceneBundle);
            co_return;
        }
        // An owning copy in this coroutine's frame: the raw pointer handed over below must stay
        // valid through the wait, even if the provider drops the controller.
        const std::shared_ptr<IslandVisualStateController> visual = *held;
        SceneVisualRefresh refresh;
        // Compares identity as well as session: if the controller is dropped and made again while
        // the scene loads, the pointers differ and the result is no longer current. The session
        // test goes first because it also tells whether the container may be read.
        refresh.isCurrent = [&container, islandId, alive, isCurrent, weak = std::weak_ptr(visual)] {
            if (!isCurrent()) {
                return false;
            }
            auto *now = container.readIfExists(islandVisualStateControllerProvider(islandId));
            return now && *now == weak.lock();
        };
        refresh.islandId = islandId;
        refresh.refreshScene = [observedScene](std::function<void(const SceneBundlePtr &)> onRevalidated) -> QCoro::Task<void> {
            (void)co_await observedScene(std::move(onRevalidated));
        };
        // Goes through runTarget, so a failure of the separate read is logged and swallowed like
        // that of any other target.
        refresh.refreshVisualState = [runTarget]() { return runTarget(IslandRefreshTarget::visualState); };
        refresh.visualStateController = visual.get();
        co_await refreshIslandSceneVisualState(std::move(refresh));
    };
    // Reads the scene provider even if nobody holds it yet; after disposal the version is dropped.
    operations.applyMinimumSceneVersion = [&container, islandId, alive](std::int64_t version) {
        if (*alive) {
            container.read(islandSceneControllerProvider(islandId))->requireSceneVersion(version);
        }
    };
    return operations;
}

std::shared_ptr<IslandRefreshCoordinator> createIslandRefreshCoordinator(providers::Ref &ref, const QString &islandId)
{
    // The value is not used: watching it makes a new epoch rebuild the coordinator, whose
    // predecessor is then disposed by the hook below.
    ref.watch(sceneMutationSessionEpochProvider.handle());
    // The closures below share ownership of the table, so it stays valid for a batch that is still
    // running after the provider has let it go.
    const auto operations = ref.watch(islandRefreshOperationsProvider(islandId));
    auto scheduler = ref.read(async::schedulerProvider.handle());

    IslandRefreshCoordinator::Dependencies dependencies;
    dependencies.applyMinimumSceneVersion = [operations](std::int64_t version) {
        if (operations->applyMinimumSceneVersion) {
            operations->applyMinimumSceneVersion(version);
        }
    };
    dependencies.refreshTarget = [operations](IslandRefreshTarget target) -> QCoro::Task<void> {
        // A missing target gives an empty function and is skipped. The copy stays in this
        // coroutine's frame, which keeps the operation's captures alive while it runs.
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
    // The coordinator holds the scheduler only by reference, and its destructor still cancels
    // timers. The deleter therefore owns the scheduler until the delete is done.
    auto coordinator = std::shared_ptr<IslandRefreshCoordinator>(
        new IslandRefreshCoordinator(*scheduler, std::move(dependencies)),
        [scheduler](IslandRefreshCoordinator *owned) { delete owned; });
    // Disposes explicitly, since another holder of the pointer could otherwise keep the timers and
    // pending targets going.
    ref.onDispose([coordinator] { coordinator->dispose(); });
    return coordinator;
}
