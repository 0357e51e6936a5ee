#pragma once

// The scene world's web engine lives in a module of its own (vantrel_scene_world_engine, in the
// "modules" folder beside or above the program), loaded when the first scene-world surface
// mounts: Qt WebEngine and what it brings (Qt Quick, Qml, the browser engine) are not loaded at
// every start of the client for a scene world most first frames do not show.
//
//   prepareSceneWorldEngineStart();                  // in main, before the QApplication
//   auto host = createSceneWorldViewHost(owners);    // when the first surface mounts

#include <memory>

class SceneWorldNativeOwners;
class SceneWorldViewHost;

class SceneWorldEngine {
public:
    virtual ~SceneWorldEngine() = default;
    // A host of views on the application's owner registry (none: a registry of its own).
    [[nodiscard]] virtual std::shared_ptr<SceneWorldViewHost>
    createHost(std::shared_ptr<SceneWorldNativeOwners> owners) const = 0;
};

// What the web engine needs before the QApplication exists, wherever it is loaded later: no
// sandbox for a root user (the engine refuses to start one otherwise), WebGL on a GPU the engine
// would otherwise refuse (Mesa's llvmpipe under Xvfb, which Chromium's block list turns away), and
// OpenGL contexts shared with the application's.
void prepareSceneWorldEngineStart();

// Loads the module once per process (later calls answer at once); null when it cannot be found
// or loaded, or answers another interface version (logged).
[[nodiscard]] const SceneWorldEngine *loadSceneWorldEngine();

// A host from the loaded engine; where it cannot be loaded, a host without a runtime, whose
// surfaces fail with "SCENE_NATIVE_RUNTIME_MISSING" and show the scene world unavailable.
[[nodiscard]] std::shared_ptr<SceneWorldViewHost> createSceneWorldViewHost(std::shared_ptr<SceneWorldNativeOwners> owners);

// The module's one entry: the engine for this interface version, null for any other.
inline constexpr int kSceneWorldEngineInterface = 1;
inline constexpr char kSceneWorldEngineEntry[] = "vantrelSceneWorldEngine";
using SceneWorldEngineEntry = const SceneWorldEngine *(*)(int interfaceVersion);
