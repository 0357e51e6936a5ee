#pragma once

// What the island scene shell asks its view to show when it mounts the native scene world: the
// owner identity and projection of one surface generation, and the callbacks through which that
// generation's surface reports its page session, its readiness, its failure and its events. The
// view keys the surface by the generation: a new generation always gets a new surface.

#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/render/island_scene_geometry.h"
#include "features/island_scene/scene_world/host/scene_world_host_identity.h"
#include "features/island_scene/scene_world/host/scene_world_surface_controller.h"

#include <QStringList>

#include <functional>
#include <memory>

class SceneWorldNativeSession;
struct SceneWorldSemanticEvent;

struct IslandSceneWorldMount final {
    std::int64_t generation = 0;
    SceneWorldHostIdentity identity;
    SceneWorldProjectionPtr projection;
    QStringList screeningRoomIds;
    ScenePresentationTransform presentation;
    bool active = true;
    bool reducedMotion = false;
    std::function<void(const std::shared_ptr<SceneWorldNativeSession> &)> onController;
    std::function<void(const SceneWorldDiagnostics &)> onReady;
    std::function<void(const QString &code)> onFailure;
    // The page's events; a context event ("lost" or "restored") also goes to the context watch.
    std::function<void(const SceneWorldSemanticEvent &)> onEvent;
};
