#pragma once

// Which renderer the island scene shell mounts: the native scene world (`v1`) for an island with a
// scene-world projection on a platform that hosts it, the scene game (`v2`) otherwise. The
// platform is the one this client is built for (its configured client platform), never the host
// it happens to be compiled or run on; the shell takes it as a dependency.

#include "core/config/vantrel_client_platform.h"

#include <optional>

enum class SceneWorldSurfaceSelection { v1, v2 };
enum class SceneWorldTargetPlatform { windows, android, web, other };

class SceneWorldSurfacePolicy final {
public:
    [[nodiscard]] static SceneWorldSurfaceSelection select(bool hasProjection, SceneWorldTargetPlatform platform)
    {
        return hasProjection && hosts(platform) ? SceneWorldSurfaceSelection::v1 : SceneWorldSurfaceSelection::v2;
    }

    // Whether the platform hosts the scene world at all.
    [[nodiscard]] static constexpr bool hosts(SceneWorldTargetPlatform platform)
    {
        return platform == SceneWorldTargetPlatform::windows || platform == SceneWorldTargetPlatform::android;
    }

    // The target platform of a configured client platform; none configured is no known platform.
    [[nodiscard]] static SceneWorldTargetPlatform targetPlatform(std::optional<VantrelClientPlatform> configured)
    {
        if (!configured) {
            return SceneWorldTargetPlatform::other;
        }
        switch (*configured) {
        case VantrelClientPlatform::windows:
            return SceneWorldTargetPlatform::windows;
        case VantrelClientPlatform::android:
            return SceneWorldTargetPlatform::android;
        case VantrelClientPlatform::web:
            return SceneWorldTargetPlatform::web;
        }
        return SceneWorldTargetPlatform::other;
    }
};
