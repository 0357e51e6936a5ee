/*
 * Forces a scene refresh and returns the resulting scene version; a missing lookup or scene fails
 * like a refresh that did not run.
 */
#include "app/frame/authoring_scene_refresh.h"

#include "shared/errors/state_error.h"

QCoro::Task<qint64> refreshIslandSceneForAuthoring(IslandSceneRefreshTargetLookup lookup, QString islandId)
{
    const std::shared_ptr<IslandSceneRefreshTarget> scene = lookup ? lookup(islandId) : nullptr;
    bool refreshed = false;
    if (scene) {
        refreshed = co_await scene->refresh(true);
    }
    if (!refreshed) {
        throw StateError("Scene refresh unavailable.");
    }
    const std::optional<qint64> version = scene->bundleSceneVersion();
    // Refreshed, but the controller holds no bundle.
    co_return version.value_or(-1);
}
