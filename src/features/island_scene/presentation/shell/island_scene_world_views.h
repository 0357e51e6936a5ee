#pragma once

// How the island scene shell shows the native scene world: the surface of a mount's generation
// and the unavailable panel. The application fills these from the scene-world feature (which
// hosts the web engine), so the scene feature itself never links the engine; without them the
// shell mounts the scene game on every platform.
//
//   providers::ProviderContainer container(scheduler, {islandSceneWorldViewsProvider.overrideWith(...)});

#include "base/providers/provider.h"
#include "features/island_scene/shell/scene_world_surface_policy.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;
struct IslandSceneWorldMount;
namespace providers {
class ProviderContainer;
}

struct IslandSceneWorldViews final {
    // A new surface for the mount's generation.
    std::function<QWidget *(const IslandSceneWorldMount &mount, QWidget *parent)> surface;
    // The same generation again, with its new presentation and flags.
    std::function<void(QWidget *surface, const IslandSceneWorldMount &mount)> update;
    std::function<QWidget *(const QString &code, std::function<void()> retry, QWidget *parent)> unavailable;
    // Starts the web engine and loads the page ahead of the first surface, which takes them.
    std::function<void()> warmUp;
};

// Where the client is configured for a platform that hosts the scene world, the views start the
// web engine and load the page now, while the session is restored and the island fetched.
void warmUpIslandSceneWorld(providers::ProviderContainer &container);

inline const providers::Provider<std::shared_ptr<const IslandSceneWorldViews>> islandSceneWorldViewsProvider{
    [](providers::Ref &) { return std::shared_ptr<const IslandSceneWorldViews>(); }, {.name = "islandSceneWorldViews"}};

// The platform the surface policy decides for: the client platform this build is configured for.
extern const providers::Provider<SceneWorldTargetPlatform> islandSceneWorldPlatformProvider;
