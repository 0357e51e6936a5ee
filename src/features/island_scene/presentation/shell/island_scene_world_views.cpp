/*
 * Works out the target platform from the watched app configuration and, on request, has the
 * registered views start up early. The warm-up does nothing when no views are registered, when
 * they carry no warmUp function or when the policy does not host the platform.
 */
#include "features/island_scene/presentation/shell/island_scene_world_views.h"

#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"

const providers::Provider<SceneWorldTargetPlatform> islandSceneWorldPlatformProvider{
    [](providers::Ref &ref) {
        return SceneWorldSurfacePolicy::targetPlatform(ref.watch<AppConfig>(appConfigProvider).platform);
    },
    {.name = "islandSceneWorldPlatform"}};

void warmUpIslandSceneWorld(providers::ProviderContainer &container)
{
    const auto views = container.read<std::shared_ptr<const IslandSceneWorldViews>>(islandSceneWorldViewsProvider);
    if (views && views->warmUp
        && SceneWorldSurfacePolicy::hosts(container.read<SceneWorldTargetPlatform>(islandSceneWorldPlatformProvider))) {
        views->warmUp();
    }
}
