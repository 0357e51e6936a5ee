/*
 * Collects, for one island, the callbacks and shared objects that the scene preview calls later,
 * and loads the packaged reference projection that one of those callbacks hands out. When enabled,
 * resolve reads the shutdown coordinator, the saved versions and the pending prompts from the
 * container at once, while the scene controller and the reference projection are looked up when
 * their callbacks run. Those two callbacks hold the container as a plain pointer, so it must
 * outlive their use.
 */
#include "features/island_scene/authoring/runtime/scene_world_llm_preview_bindings.h"

#include "base/async/shared_future.h"
#include "base/providers/provider_container.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene/authoring/authoring_providers.h"
#include "features/island_scene/authoring/controllers/authoring_workspace.h"
#include "features/island_scene/scene_patches/scene_patches_providers.h"
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"

namespace {

constexpr const char *referenceFolder = "web/scene_world_renderer/test_vectors/";
constexpr const char *referenceStem = "reference_island";

} // namespace

// The cached value is the future itself, so a caller that arrives while the files are still being
// read awaits the same load instead of starting a second one.
const providers::Provider<async::SharedFuture<SceneWorldProjectionPtr>> sceneWorldReferenceProjectionProvider{
    [](providers::Ref &) {
        return async::SharedFuture<SceneWorldProjectionPtr>::fromTask(
            loadSceneWorldReferenceProjection(locateSceneWorldAssetRoot()));
    },
    {.name = "sceneWorldReferenceProjection"}};

QString sceneWorldLlmPreviewVersionText(SceneWorldLlmPreviewVersion version)
{
    switch (version) {
    case SceneWorldLlmPreviewVersion::v3:
        return QStringLiteral("SceneWorldLlmPreviewVersion.v3");
    }
    // Reached only by a value outside the enumerators, for example one cast from an integer; the
    // result is then a null string.
    return QString();
}

// The root is taken by value because the coroutine can suspend, and a reference to the caller's
// string could dangle by the time it resumes.
QCoro::Task<SceneWorldProjectionPtr> loadSceneWorldReferenceProjection(QString assetRoot)
{
    const DirectorySceneWorldAssetSource assets(assetRoot);
    const QString folder = QString::fromLatin1(referenceFolder) + QString::fromLatin1(referenceStem);
    // Both documents are read at the same time.
    QCoro::Task<QByteArray> publicRead = assets.read(folder + QStringLiteral(".public.json"));
    QCoro::Task<QByteArray> surfaceRead = assets.read(folder + QStringLiteral(".visual-surface.json"));
    const QByteArray publicBytes = co_await std::move(publicRead);
    const QByteArray surfaceBytes = co_await std::move(surfaceRead);
    // The views borrow the byte arrays, which stay alive in the coroutine, and carry an explicit
    // size, so parsing does not depend on a terminator.
    Json document = parseJson(std::string_view(publicBytes.constData(), publicBytes.size()));
    const Json surface = parseJson(std::string_view(surfaceBytes.constData(), surfaceBytes.size()));
    // Checked before the merge because the next step adds a key to the first document. An array or
    // a bare number in either file ends in a FormatError that reaches whoever awaits the task.
    if (!document.is_object() || !surface.is_object()) {
        throw FormatError("Invalid reference projection.");
    }
    // The decoder takes one document, so the surface is nested under this key; a value already
    // there is replaced.
    document["visualSurface"] = surface;
    co_return decodeSceneWorldProjection(std::move(document));
}

std::shared_ptr<const SceneWorldLlmPreviewBindings>
SceneWorldLlmPreviewBindings::resolve(bool enabled, std::function<QCoro::Task<void>()> closeAuthoring,
                                      const QString &islandId, providers::ProviderContainer &container,
                                      std::shared_ptr<AuthoringWorkspace> workspace)
{
    // Disabled calls share this one object. Its default fields make complete() false, and nothing
    // is read from the container for it.
    static const auto disabled = std::make_shared<const SceneWorldLlmPreviewBindings>();
    if (!enabled) {
        return disabled;
    }
    auto bindings = std::make_shared<SceneWorldLlmPreviewBindings>();
    bindings->enabled = true;
    bindings->version = SceneWorldLlmPreviewVersion::v3;
    providers::ProviderContainer *scope = &container;
    // The scope and the island id are read before the co_await. Captures belong to the closure and
    // not to the coroutine, so using them after a suspension would require the bundle to be still
    // alive.
    bindings->refreshScene = [scope, islandId](std::int64_t minimumSceneVersion) -> QCoro::Task<bool> {
        // Held while the refresh runs: a scene nobody shows must not be disposed under it.
        const providers::KeepAliveLink keepAlive = scope->keepAlive(islandSceneControllerProvider(islandId));
        const std::shared_ptr<IslandSceneController> scene = scope->read(islandSceneControllerProvider(islandId));
        if (!scene) {
            co_return false;
        }
        IslandSceneRefreshOptions options;
        options.force = true;
        options.minimumSceneVersion = minimumSceneVersion;
        const async::SharedFuture<bool> refreshed = scene->refresh(options);
        const bool done = co_await refreshed;
        co_return done;
    };
    // Read once for the container, when a preview first asks for it.
    bindings->loadReferenceProjection = [scope]() -> QCoro::Task<SceneWorldProjectionPtr> {
        const async::SharedFuture<SceneWorldProjectionPtr> loading = scope->read(sceneWorldReferenceProjectionProvider.handle());
        co_return co_await loading;
    };
    // Held weakly so that a bundle still in use does not prolong the coordinator's life.
    const std::weak_ptr<ClientRuntimeShutdownCoordinator> shutdown =
        container.read(clientRuntimeShutdownCoordinatorProvider.handle());
    bindings->registerShutdown = [shutdown](ClientRuntimeShutdownCoordinator::Callback callback) {
        const std::shared_ptr<ClientRuntimeShutdownCoordinator> held = shutdown.lock();
        // Once the coordinator is gone the callback is dropped uncalled and the caller gets an
        // empty subscription.
        return held ? held->registerCallback(std::move(callback)) : async::Subscription();
    };
    // Copied rather than moved, because the weak pointer below is made from the same argument;
    // after a move it would be empty and prompt recovery would do nothing.
    bindings->workspace = workspace;
    bindings->closeAuthoring = std::move(closeAuthoring);
    bindings->savedVersions = container.read(islandSceneSavedVersionsRepositoryProvider.handle());
    const std::shared_ptr<PendingIslandSceneAuthoringPrompts> pending =
        container.read(pendingIslandSceneAuthoringPromptsProvider.handle());
    // The callback alone does not keep the workspace alive, though the bundle does. Inside it, the
    // locked pointer holds the workspace until recovery ends, and a workspace already gone makes
    // the call a no-op.
    const std::weak_ptr<AuthoringWorkspace> weakWorkspace = workspace;
    bindings->recoverPendingPrompt = [weakWorkspace, pending]() -> QCoro::Task<void> {
        if (const std::shared_ptr<AuthoringWorkspace> held = weakWorkspace.lock()) {
            co_await held->recoverAndConsume(pending);
        }
    };
    return bindings;
}
