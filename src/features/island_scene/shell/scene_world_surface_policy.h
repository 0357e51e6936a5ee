#pragma once

// Which renderer the island scene shell mounts: the native scene world (`v1`) for an island with a
// scene-world projection on a platform that hosts it, the scene game (`v2`) otherwise. The
// platform is the shell's dependency, so a test can select the scene world on any platform.

enum class SceneWorldSurfaceSelection { v1, v2 };
enum class SceneWorldTargetPlatform { windows, android, linux, macos, other };

class SceneWorldSurfacePolicy final {
public:
    [[nodiscard]] static SceneWorldSurfaceSelection select(bool hasProjection, SceneWorldTargetPlatform platform)
    {
        const bool hosts = platform == SceneWorldTargetPlatform::windows || platform == SceneWorldTargetPlatform::android;
        return hasProjection && hosts ? SceneWorldSurfaceSelection::v1 : SceneWorldSurfaceSelection::v2;
    }

    // The platform this client was built for.
    [[nodiscard]] static constexpr SceneWorldTargetPlatform currentPlatform()
    {
#if defined(Q_OS_WIN) || defined(_WIN32)
        return SceneWorldTargetPlatform::windows;
#elif defined(Q_OS_ANDROID) || defined(__ANDROID__)
        return SceneWorldTargetPlatform::android;
#elif defined(__APPLE__)
        return SceneWorldTargetPlatform::macos;
#elif defined(__linux__)
        return SceneWorldTargetPlatform::linux;
#else
        return SceneWorldTargetPlatform::other;
#endif
    }
};
