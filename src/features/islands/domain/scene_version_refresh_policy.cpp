/*
 * Decides which targets a realtime event refreshes by adjusting a copy of the base targets. Only
 * the scene bundle target is ever added or removed; the others pass through unchanged. The event
 * overload just extracts the version and delegates.
 */
#include "features/islands/domain/scene_version_refresh_policy.h"

#include "core/realtime/realtime_event.h"

SceneVersionRefreshDecision decideSceneVersionRefreshTargets(std::optional<std::int64_t> eventSceneVersion,
                                                             std::optional<std::int64_t> currentSceneVersion,
                                                             const IslandRefreshTargetSet &baseTargets)
{
    SceneVersionRefreshDecision decision{.targets = baseTargets};
    if (!eventSceneVersion) {
        decision.action = decision.targets.contains(IslandRefreshTarget::sceneBundle)
                              ? SceneVersionRefreshAction::compatibilityRefresh
                              : SceneVersionRefreshAction::preserveBaseTargets;
        return decision;
    }
    // Equal versions count as stale: loaded 5 with event 5 or 4 removes the bundle target, while
    // event 6 goes on.
    if (currentSceneVersion && *currentSceneVersion >= *eventSceneVersion) {
        decision.targets.remove(IslandRefreshTarget::sceneBundle);
        decision.action = SceneVersionRefreshAction::ignoreStaleSceneBundle;
        return decision;
    }
    decision.targets.add(IslandRefreshTarget::sceneBundle);
    // With 4 loaded, event 5 gives 4 + 1 >= 5, a new version; event 7 gives 5 >= 7, false, hence a
    // gap. Both reload the bundle.
    decision.action = !currentSceneVersion || *currentSceneVersion + 1 >= *eventSceneVersion
                          ? SceneVersionRefreshAction::refreshNewVersion
                          : SceneVersionRefreshAction::refreshGap;
    return decision;
}

SceneVersionRefreshDecision decideSceneVersionRefreshTargets(const RealtimeEvent &event,
                                                             std::optional<std::int64_t> currentSceneVersion,
                                                             const IslandRefreshTargetSet &baseTargets)
{
    return decideSceneVersionRefreshTargets(event.meta.sceneVersion, currentSceneVersion, baseTargets);
}
