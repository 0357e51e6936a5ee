#pragma once

#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "features/islands/controllers/scene_action_frame.h"

#include <QString>

#include <memory>

// The provider side of an island's scene-action controller (build proposals, scene patches).

// The hooks after an action, bound to the entry's session: `appliedSceneRefresh` refreshes the
// island's scene to at least the scene version the coordinator acknowledged, then its visual
// state; `activityRefresh` reloads the island's activity feed when something holds it. Both do
// nothing once the principal changed or the entry was disposed.
struct IslandSceneActionHooks {
    SceneActionFrame::Hook appliedSceneRefresh;
    SceneActionFrame::Hook activityRefresh;
};
[[nodiscard]] IslandSceneActionHooks islandSceneActionHooks(providers::Ref &ref, const QString &islandId,
                                                            const std::shared_ptr<SceneMutationCoordinator> &coordinator);

// Every new principal resets the controller and reads afresh; the entry's disposal disposes it;
// it reads once now.
template <typename Controller>
void bindIslandSceneActionController(providers::Ref &ref, const std::shared_ptr<Controller> &controller)
{
    const std::weak_ptr<Controller> weak = controller;
    ref.listen<qint64>(sceneMutationSessionEpochProvider, [weak](qint64 &) {
        if (auto held = weak.lock()) {
            held->resetForSession();
            (void)held->refresh(true);
        }
    });
    ref.onDispose([controller] { controller->dispose(); });
    (void)controller->refresh();
}
