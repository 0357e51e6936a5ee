#pragma once

// SceneWorldLlmPreviewBindings: what the island scene shell needs from outside to offer the AI
// preview of authoring candidates on its scene world: the preview protocol version, the forced
// refresh of the island's scene, the loader of the packaged reference projection, the shutdown
// registration, the authoring workspace, the host's close-authoring action, the hand-over of a
// prompt left by island creation and the island's saved versions. Resolved once per build of the island scene view; a disabled
// bundle when authoring is off.
//
//   auto bindings = SceneWorldLlmPreviewBindings::resolve(enabled, close, islandId, container, workspace);
//   if (bindings->complete()) { … }

#include "base/async/shared_future.h"
#include "base/providers/provider.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AuthoringWorkspace;
class IslandSceneSavedVersionsRepository;
namespace providers {
class ProviderContainer;
}

enum class SceneWorldLlmPreviewVersion { v3 };

// "SceneWorldLlmPreviewVersion.v3".
[[nodiscard]] QString sceneWorldLlmPreviewVersionText(SceneWorldLlmPreviewVersion version);

struct SceneWorldLlmPreviewBindings {
    bool enabled = false;
    std::optional<SceneWorldLlmPreviewVersion> version;
    // The island's scene controller refreshed with force to at least the scene version.
    std::function<QCoro::Task<bool>(std::int64_t minimumSceneVersion)> refreshScene;
    std::function<QCoro::Task<SceneWorldProjectionPtr>()> loadReferenceProjection;
    std::function<async::Subscription(ClientRuntimeShutdownCoordinator::Callback)> registerShutdown;
    std::shared_ptr<AuthoringWorkspace> workspace;
    std::function<QCoro::Task<void>()> closeAuthoring;
    std::function<QCoro::Task<void>()> recoverPendingPrompt;
    // Where an applied version is kept and the saved versions are read.
    std::shared_ptr<IslandSceneSavedVersionsRepository> savedVersions;

    // The preview may be offered: enabled with its version, workspace, close-authoring action,
    // shutdown registration and reference-projection loader.
    [[nodiscard]] bool complete() const
    {
        return enabled && version && workspace && closeAuthoring && registerShutdown && loadReferenceProjection;
    }

    // The constant disabled bundle unless enabled.
    [[nodiscard]] static std::shared_ptr<const SceneWorldLlmPreviewBindings>
    resolve(bool enabled, std::function<QCoro::Task<void>()> closeAuthoring, const QString &islandId,
            providers::ProviderContainer &container, std::shared_ptr<AuthoringWorkspace> workspace);
};

// The reference projection packaged with the renderer (its public document and visual surface in
// "web/scene_world_renderer/test_vectors/"), decoded strictly.
[[nodiscard]] QCoro::Task<SceneWorldProjectionPtr> loadSceneWorldReferenceProjection(QString assetRoot);

// The reference projection of the packaged assets: read when first asked for and kept for the
// life of the container (a failed read is kept too).
extern const providers::Provider<async::SharedFuture<SceneWorldProjectionPtr>> sceneWorldReferenceProjectionProvider;
