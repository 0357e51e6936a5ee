#pragma once

#include "features/islands/domain/island_refresh_target.h"

#include <cstdint>
#include <optional>

struct RealtimeEvent;

// Why one realtime event does or does not reload the scene bundle.
enum class SceneVersionRefreshAction {
    compatibilityRefresh,   // no scene version; the targets include the scene bundle
    preserveBaseTargets,    // no scene version, no scene bundle target
    ignoreStaleSceneBundle, // the loaded bundle is already at or above the event's version
    refreshNewVersion,      // the event's version is the next one, or no bundle is loaded
    refreshGap,             // the event's version is more than one above the loaded one
};

struct SceneVersionRefreshDecision final {
    IslandRefreshTargetSet targets;
    SceneVersionRefreshAction action = SceneVersionRefreshAction::preserveBaseTargets;
};

// An event naming a scene version newer than the loaded bundle forces a bundle refresh; one the
// bundle already has drops it, whatever the event's kind asked for. `currentSceneVersion` is the
// scene controller's loaded bundle version, none when no bundle is loaded.
[[nodiscard]] SceneVersionRefreshDecision decideSceneVersionRefreshTargets(
    std::optional<std::int64_t> eventSceneVersion, std::optional<std::int64_t> currentSceneVersion,
    const IslandRefreshTargetSet &baseTargets);
[[nodiscard]] SceneVersionRefreshDecision decideSceneVersionRefreshTargets(
    const RealtimeEvent &event, std::optional<std::int64_t> currentSceneVersion,
    const IslandRefreshTargetSet &baseTargets);
