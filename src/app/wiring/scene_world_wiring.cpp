#include "app/wiring/scene_world_wiring.h"

#include "base/async/outcome.h"
#include "base/async/scheduler_provider.h"
#include "base/async/shared_future.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "features/island_scene/presentation/shell/island_scene_world_views.h"
#include "features/island_scene/shell/island_scene_world_mount.h"
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "features/island_scene/scene_world/assets/scene_world_native_assets.h"
#include "features/island_scene/scene_world/host/scene_world_native_owners.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "features/island_scene/scene_world/policy/scene_world_origin.h"
#include "features/island_scene/scene_world/presentation/scene_world_surface.h"
#include "features/island_scene/scene_world/presentation/scene_world_unavailable_panel.h"
#include "features/island_scene/scene_world/web/scene_world_engine_module.h"
#include "features/island_scene/scene_world/web/scene_world_view_host.h"

namespace {

// Where the scene world's install action leads: how the web engine the page runs in (its render
// process, its GPU needs) is installed and set up on each platform.
constexpr const char *kRuntimeDownload = "https://doc.qt.io/qt-6/qtwebengine-platform-notes.html";

SceneWorldSurfaceConfig surfaceConfig(const IslandSceneWorldMount &mount)
{
    SceneWorldSurfaceConfig config;
    config.islandId = mount.identity.islandId;
    config.actorId = mount.identity.actorId;
    config.sceneVersion = mount.identity.sceneVersion;
    config.ownerRevision = mount.identity.ownerRevision;
    config.surfaceGeneration = mount.identity.surfaceGeneration;
    config.projection = mount.projection ? mount.projection->toRendererJson(true) : nullptr;
    config.planRevision = mount.identity.planRevision;
    config.contentHash = mount.identity.contentHash;
    config.surfaceContentHash = mount.identity.surfaceContentHash;
    config.screeningRoomIds = mount.screeningRoomIds;
    config.onReady = mount.onReady;
    config.onFailure = mount.onFailure;
    config.onEvent = mount.onEvent;
    config.onController = mount.onController;
    config.presentation = SceneWorldPresentation{mount.presentation.offset, mount.presentation.scale,
                                                 mount.presentation.transitionScale};
    config.active = mount.active;
    config.reducedMotion = mount.reducedMotion;
    return config;
}

} // namespace

providers::ProviderOverride sceneWorldViewsWiring()
{
    return islandSceneWorldViewsProvider.overrideWith([](providers::Ref &ref) {
        auto scheduler = ref.read(async::schedulerProvider.handle());
        const AppConfig config = ref.read(appConfigProvider.handle());
        // The web engine is loaded with its module by the warm-up (or the first surface).
        auto owners = ref.read(sceneWorldNativeOwnersProvider.handle());
        auto made = std::make_shared<std::shared_ptr<SceneWorldViewHost>>();
        auto host = [owners, made] {
            if (!*made) {
                *made = createSceneWorldViewHost(owners);
            }
            return *made;
        };
        // The packaged page is read and verified once, on the thread pool, when the warm-up or the
        // first surface needs it.
        auto assets = std::make_shared<std::optional<async::SharedFuture<SceneWorldNativeAssets>>>();
        auto loadAssets = [host, assets]() -> QCoro::Task<SceneWorldNativeAssets> {
            if (!*assets || (*assets)->hasFailed()) {
                auto source = std::make_shared<DirectorySceneWorldAssetSource>(locateSceneWorldAssetRoot());
                *assets = async::SharedFuture<SceneWorldNativeAssets>::fromTask(SceneWorldNativeAssets::loadOnPool(source));
            }
            const auto loading = **assets;
            SceneWorldNativeAssets loaded = co_await loading;
            host()->setResourcePolicy(loaded.policy());
            co_return loaded;
        };
        const QUrl webApp(config.webAppOrigin.isEmpty() ? QString() : config.webAppOrigin + u'/');
        IslandSceneWorldViews views;
        views.surface = [scheduler, host, loadAssets](const IslandSceneWorldMount &mount, QWidget *parent) -> QWidget * {
            return new SceneWorldSurface(surfaceConfig(mount), {scheduler.get(), host(), loadAssets}, parent);
        };
        views.update = [](QWidget *widget, const IslandSceneWorldMount &mount) {
            if (auto *surface = qobject_cast<SceneWorldSurface *>(widget)) {
                surface->updateConfig(surfaceConfig(mount));
            }
        };
        views.warmUp = [host, loadAssets] {
            // At once, before the window's pages are built: the engine and the page's render
            // process start while the packaged assets are verified on the thread pool, and the
            // page's requests wait for their policy (which loadAssets hands the host).
            auto warming = [](auto host, auto loadAssets) -> QCoro::Task<void> {
                auto loading = async::attempt(loadAssets());
                host()->warmUp(QString::fromLatin1(kSceneWorldOriginRoot));
                auto loaded = co_await std::move(loading);
                (void)loaded; // a failure is the first surface's to show
            };
            auto started = warming(host, loadAssets);
            (void)started;
        };
        views.unavailable = [webApp](const QString &code, std::function<void()> retry, QWidget *parent) -> QWidget * {
            SceneWorldUnavailablePanel::Options options;
            options.code = code;
            options.onRetry = std::move(retry);
            options.webApp = webApp;
            options.runtimeDownload = QUrl(QString::fromLatin1(kRuntimeDownload));
            return new SceneWorldUnavailablePanel(std::move(options), parent);
        };
        // The application's exit (or a required update) ends every page before its profile while
        // the loop still runs; a container disposed without that ends them at once.
        const auto shutdown = ref.read(clientRuntimeShutdownCoordinatorProvider.handle());
        std::weak_ptr<ClientRuntimeShutdownCoordinator> coordinator = shutdown;
        ref.own(shutdown->registerCallback([made, coordinator]() -> QCoro::Task<void> {
            const auto running = coordinator.lock();
            if (!running || !running->isRunningWithoutTimeout() || !*made) {
                co_return; // a session's end keeps the host for the next one
            }
            const std::shared_ptr<SceneWorldViewHost> host = *made;
            co_await host->shutdown();
        }));
        ref.onDispose([made] {
            if (*made) {
                (*made)->closeAll();
            }
            made->reset();
        });
        return std::shared_ptr<const IslandSceneWorldViews>(std::make_shared<IslandSceneWorldViews>(std::move(views)));
    });
}
