/*
 * Brings an island's scene and its visual state up to date together, preferably from a single
 * scene read. The scene refresh passes a freshly revalidated bundle to a callback, which rebuilds
 * the visual state from it and notes whether that took effect. If it did not, the visual state is
 * read separately, provided the caller's session is still current.
 */
#include "features/islands/controllers/scene_visual_refresh.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "features/islands/controllers/island_visual_state_controller.h"
#include "features/islands/domain/scene_bundle_visual_state.h"

#include <QPointer>

#include <memory>

QCoro::Task<void> refreshIslandSceneVisualState(SceneVisualRefresh refresh)
{
    QPointer<IslandVisualStateController> visual(refresh.visualStateController);
    // Taken before the scene is requested, so the token handed back with the bundle dates from the
    // start of the refresh and not from the bundle's arrival.
    const std::optional<IslandVisualRefreshToken> token = visual ? visual->refreshToken() : std::nullopt;
    // The callback is moved into refreshScene, so its result comes back through a shared flag,
    // which stays valid even if the callback outlives this coroutine.
    auto applied = std::make_shared<bool>(false);
    std::function<void(const SceneBundlePtr &)> onRevalidatedBundle =
        [isCurrent = refresh.isCurrent, islandId = refresh.islandId, visual, token, applied](const SceneBundlePtr &bundle) {
            if (!isCurrent() || !bundle || !visual || bundle->island.id != islandId)
                return; // a bundle of another island: an island switch is under way
            *applied = visual->replaceFromSceneRefresh(sceneBundleVisualState(*bundle), token);
        };
    const auto scene = co_await async::attempt(async::invokeTask(refresh.refreshScene, std::move(onRevalidatedBundle)));
    if (scene.failed()) {
        // A failed scene refresh or hydration ("Visual island mismatch.") falls back to the
        // visual state's own read below.
        safeDebugLog("island-scene-visual-hydration", scene.error());
    }
    // The flag is still false after a failed refresh, without a fresh bundle, for a bundle of
    // another island, or when the controller declined the replacement.
    if (!*applied && refresh.isCurrent()) {
        QCoro::Task<void> own = refresh.refreshVisualState();
        co_await std::move(own);
    }
}

QCoro::Task<void> refreshAppliedSceneAndVisualState(std::function<bool()> isCurrent, QString islandId,
                                                    std::optional<std::int64_t> minimumSceneVersion,
                                                    IslandSceneController *sceneController,
                                                    IslandVisualStateController *visualStateController)
{
    // Either controller may be destroyed while a refresh is awaited; a QPointer then reads as null
    // instead of dangling.
    QPointer<IslandSceneController> scene(sceneController);
    QPointer<IslandVisualStateController> visual(visualStateController);
    SceneVisualRefresh refresh;
    refresh.isCurrent = isCurrent;
    refresh.islandId = islandId;
    refresh.visualStateController = visualStateController;
    refresh.refreshScene = [scene, isCurrent, minimumSceneVersion](
                               std::function<void(const SceneBundlePtr &)> onRevalidatedBundle) -> QCoro::Task<void> {
        if (!scene)
            co_return;
        // Kept for comparison after the wait: an unchanged receipt means this refresh revalidated
        // nothing.
        const std::shared_ptr<const void> receiptBefore = scene->revalidationReceipt();
        const async::SharedFuture<bool> refreshing =
            scene->refresh({.force = true, .minimumSceneVersion = minimumSceneVersion});
        const bool refreshed = co_await refreshing;
        // Everything is tested again after the wait. A newer refresh may have replaced this one as
        // the latest, or the scene may still be behind the required version; in both cases no
        // bundle is passed on and the separate read follows.
        if (!refreshed || !isCurrent() || !scene || scene->isDisposed() || !scene->latestRefresh()
            || !scene->latestRefresh()->sameAs(refreshing) || !scene->coversRequiredSceneVersion()) {
            co_return;
        }
        const SceneBundlePtr bundle = scene->state().bundle;
        const auto &receipt = scene->revalidationReceipt();
        if (bundle && scene->ownsRevalidatedRefresh(refreshing) && receipt && receipt != receiptBefore)
            onRevalidatedBundle(bundle);
    };
    refresh.refreshVisualState = [visual]() -> QCoro::Task<void> {
        if (!visual)
            co_return;
        const async::SharedFuture<bool> refreshing = visual->refresh(true);
        (void)co_await refreshing;
    };
    QCoro::Task<void> task = refreshIslandSceneVisualState(std::move(refresh));
    co_await std::move(task);
}
