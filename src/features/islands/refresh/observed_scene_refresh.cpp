/*
 * Refreshes the scene controller and, after the wait, checks that the result still belongs to the
 * island's present scene. Only then does it hand on a revalidated bundle or ask for a recovery;
 * the answer is true only for a successful refresh that covers the required version.
 */
#include "features/islands/refresh/observed_scene_refresh.h"

#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "features/islands/recovery/island_snapshot_recovery_coordinator.h"

QCoro::Task<bool> refreshObservedIslandScene(ObservedSceneRefresh refresh)
{
    const auto scene = refresh.readScene ? refresh.readScene() : nullptr;
    if (!scene) {
        co_return false;
    }
    // Taken before the refresh, so a different receipt afterwards shows that a revalidation took
    // place in between.
    const std::shared_ptr<const void> receipt = scene->revalidationReceipt();
    const async::SharedFuture<bool> future = scene->refresh();
    const bool refreshed = co_await future;

    // A replaced or disposed controller, or a newer refresh on the same one, makes this result
    // stale: neither hook nor recovery may follow from it.
    const bool current = (!refresh.isCurrent || refresh.isCurrent()) && refresh.readScene() == scene &&
                         !scene->isDisposed() && scene->latestRefresh() && scene->latestRefresh()->sameAs(future);
    if (!current) {
        co_return false;
    }
    const bool covers = scene->coversRequiredSceneVersion();
    if (refreshed && covers) {
        const auto &bundle = scene->state().bundle;
        const auto &now = scene->revalidationReceipt();
        // Without a new receipt the hook is skipped, yet the answer is still true, as the scene
        // covers the version.
        if (bundle && scene->ownsRevalidatedRefresh(future) && now && now != receipt && refresh.onRevalidatedBundle) {
            refresh.onRevalidatedBundle(bundle);
        }
        co_return true;
    }
    // A refresh still running may yet reach the version, so no recovery is requested meanwhile.
    if (!covers && !scene->state().refreshing) {
        const auto &state = scene->state();
        const std::optional<ApiFailure> failure = state.refreshFailure ? state.refreshFailure : state.failure;
        if (failure && isTerminalIslandSnapshotFailure(*failure)) {
            co_return false; // lost access, a missing island or a client too old: no repair
        }
        // Skipped when a recovery is already required, so repeated batches do not request it
        // again.
        if (auto recovery = refresh.readRecovery ? refresh.readRecovery() : nullptr; recovery && !recovery->recoveryRequired()) {
            recovery->requestRecovery();
        }
    }
    co_return false;
}
