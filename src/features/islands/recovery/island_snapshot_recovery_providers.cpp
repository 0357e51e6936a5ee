/*
 * Connects the recovery coordinator to the work one island needs: fetching the snapshot, handing
 * its sections to controllers and refreshing the scene. For each attempt the coordinator's
 * callback takes the application's steps, adds the currency check and the failure sink, and passes
 * them to refreshIslandSnapshot. Alive flags and the session epoch keep an attempt that outlives
 * its provider or session from acting on the new one. Errors come back as exceptions, which the
 * retry rule sorts into terminal and retryable.
 */
#include "features/islands/recovery/island_snapshot_recovery_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/islands/controllers/island_activities_providers.h"
#include "features/islands/controllers/island_visual_state_controller_provider.h"
#include "features/islands/data/islands_data_providers.h"

// Leaves isCurrent and setRecoveryFailure unset, since they depend on the session epoch; the
// coordinator's factory fills them in for each attempt.
IslandSnapshotApplication defaultIslandSnapshotApplication(providers::Ref &ref, const QString &islandId)
{
    auto &container = ref.container();
    auto alive = std::make_shared<bool>(true);
    ref.onDispose([alive] { *alive = false; });
    IslandSnapshotApplication application;
    application.fetchSnapshot = [&container, islandId, alive]() -> QCoro::Task<IslandSnapshot> {
        // This step has no empty result to return, so a disposed provider is reported by throwing;
        // refreshScene answers false instead.
        if (!*alive) {
            throw islandSnapshotSupersededFailure();
        }
        // The local pointer keeps the repository alive while the request is pending.
        const auto repository = container.read<std::shared_ptr<IslandsRepository>>(islandsRepositoryProvider);
        IslandSnapshot snapshot = co_await repository->fetchIslandSnapshot(islandId);
        co_return snapshot;
    };
    // Sections go only to controllers that exist: one created later starts from its own read.
    application.replaceVisualState = [&container, islandId, alive](const IslandVisualState &state) {
        if (auto *held = *alive ? container.readIfExists(islandVisualStateControllerProvider(islandId)) : nullptr) {
            (*held)->replaceFromSnapshot(state);
        }
    };
    application.replaceActivities = [&container, islandId, alive](const QList<IslandActivity> &activities) {
        if (auto *held = *alive ? container.readIfExists(islandActivitiesControllerProvider(islandId)) : nullptr) {
            (*held)->replaceFromSnapshot(activities);
        }
    };
    application.refreshScene = [&container, islandId, alive](std::optional<std::int64_t> version) -> QCoro::Task<bool> {
        if (!*alive) {
            co_return false;
        }
        // Unlike the section steps, this does not skip a missing controller: it uses a plain read,
        // and the local pointer keeps the scene alive during the refresh.
        const auto scene = container.read(islandSceneControllerProvider(islandId));
        const auto refreshed = scene->refresh({.force = true, .minimumSceneVersion = version});
        const bool covered = co_await refreshed;
        co_return covered;
    };
    application.sceneFailure = [&container, islandId, alive]() -> std::optional<ApiFailure> {
        auto *held = *alive ? container.readIfExists(islandSceneControllerProvider(islandId)) : nullptr;
        if (!held || !*held) {
            return std::nullopt;
        }
        const IslandSceneState &state = (*held)->state();
        // A failed refresh takes precedence over the scene's general failure; the result is empty
        // when neither is set.
        return state.refreshFailure ? state.refreshFailure : state.failure;
    };
    application.sceneCoversRequiredVersion = [&container, islandId, alive] {
        auto *held = *alive ? container.readIfExists(islandSceneControllerProvider(islandId)) : nullptr;
        // A missing scene controller counts as not covering the required version.
        return held && *held && (*held)->coversRequiredSceneVersion();
    };
    return application;
}

std::shared_ptr<IslandSnapshotRecoveryFailure> createIslandSnapshotRecoveryFailure(providers::Ref &ref)
{
    // A new session epoch gets a fresh holder, so a failure from the previous session is not
    // carried over.
    ref.watch(sceneMutationSessionEpochProvider.handle());
    return std::make_shared<IslandSnapshotRecoveryFailure>();
}

std::shared_ptr<IslandSnapshotRecoveryCoordinator> createIslandSnapshotRecoveryCoordinator(providers::Ref &ref,
                                                                                           const QString &islandId)
{
    // The value is kept as well as watched: each attempt compares it with the epoch current at
    // that moment.
    const qint64 epoch = ref.watch(sceneMutationSessionEpochProvider.handle());
    auto delay = ref.watch(islandSnapshotRecoveryDelayProvider.handle());
    auto scheduler = ref.read(async::schedulerProvider.handle());
    auto alive = std::make_shared<bool>(true);
    ref.onDispose([alive] { *alive = false; });
    auto &container = ref.container();

    auto refreshSnapshot = [&container, islandId, epoch, alive]() -> QCoro::Task<qint64> {
        // The application lives while the attempt runs: its steps end when their provider goes.
        const async::Subscription held = container.keepAlive(islandSnapshotApplicationProvider(islandId));
        // A copy, so the callbacks set below belong to this attempt and do not change the object
        // shared through the provider.
        IslandSnapshotApplication application =
            *container.read(islandSnapshotApplicationProvider(islandId));
        // Both conditions are needed. A coordinator built at epoch 3 is outdated as soon as the
        // container reads 4, even if its own provider has not been disposed yet. The flag comes
        // first, so after disposal the container is not read.
        const auto isCurrent = [&container, epoch, alive] {
            return *alive && container.read(sceneMutationSessionEpochProvider.handle()) == epoch;
        };
        application.isCurrent = isCurrent;
        application.setRecoveryFailure = [&container, islandId, isCurrent](std::optional<ApiFailure> failure) {
            // Keeps a late result of an old attempt out of the holder that the new session reads.
            if (isCurrent()) {
                container.read(islandSnapshotRecoveryFailureProvider(islandId))->set(std::move(failure));
            }
        };
        const qint64 revision = co_await refreshIslandSnapshot(std::move(application));
        co_return revision;
    };
    // Rethrowing is how the type behind the exception pointer is found. An ApiFailure is retried
    // unless terminal; an exception of another type is always retried.
    const auto shouldRetry = [](const std::exception_ptr &error) {
        try {
            std::rethrow_exception(error);
        } catch (const ApiFailure &failure) {
            return !isTerminalIslandSnapshotFailure(failure);
        } catch (...) {
            return true;
        }
    };
    // The coordinator stores a reference to the scheduler, so the deleter keeps the scheduler
    // alive until the coordinator is gone.
    auto coordinator = std::shared_ptr<IslandSnapshotRecoveryCoordinator>(
        new IslandSnapshotRecoveryCoordinator(*scheduler, refreshSnapshot, shouldRetry, delay),
        [scheduler](IslandSnapshotRecoveryCoordinator *owned) { delete owned; });
    // Ends a pending retry wait when the provider goes, even if someone still holds the
    // coordinator.
    ref.onDispose([coordinator] { coordinator->dispose(); });
    return coordinator;
}
