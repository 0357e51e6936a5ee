// Which renderer the shell mounts, decided for the client platform this build is configured for:
// the scene world exactly where the island has a projection and that platform hosts it.

#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "features/island_scene/presentation/shell/island_scene_world_views.h"
#include "features/island_scene/shell/scene_world_surface_policy.h"

#include <gtest/gtest.h>

namespace {

TEST(SceneWorldSurfacePolicy, SelectsTheSceneWorldOnlyForAProjectionOnAPlatformThatHostsIt)
{
    struct Row {
        const char *configured;
        bool projection;
        SceneWorldSurfaceSelection expected;
    };
    const Row rows[] = {
        {"windows", true, SceneWorldSurfaceSelection::v1},
        {"android", true, SceneWorldSurfaceSelection::v1},
        {"windows", false, SceneWorldSurfaceSelection::v2},
        {"android", false, SceneWorldSurfaceSelection::v2},
        {"web", true, SceneWorldSurfaceSelection::v2},
        {"web", false, SceneWorldSurfaceSelection::v2},
        {"", true, SceneWorldSurfaceSelection::v2}, // no platform configured
        {"linux", true, SceneWorldSurfaceSelection::v2}, // not a client platform
    };
    for (const Row &row : rows) {
        AppConfig config;
        config.platform = tryParseVantrelClientPlatform(QString::fromLatin1(row.configured));
        async::VirtualScheduler scheduler;
        providers::ProviderContainer container(scheduler, {overrideAppConfig(config)});
        const SceneWorldTargetPlatform platform = container.read(islandSceneWorldPlatformProvider.handle());
        EXPECT_EQ(SceneWorldSurfacePolicy::select(row.projection, platform), row.expected)
            << row.configured << (row.projection ? " with" : " without") << " a projection";
    }
}

} // namespace
