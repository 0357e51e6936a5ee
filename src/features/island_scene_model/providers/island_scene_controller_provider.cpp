/*
 * Builds the scene controller of one island and wires it to the session, the bundle cache, the
 * foreground test and the travel handoff. The controller calls out through hooks, and these find
 * it again through a weak pointer in a shared Instance record. A dropped prefetch sets
 * refreshOnAttach in that record. When a watcher arrives, a microtask first tries to take over a
 * held prefetch and otherwise makes up for the dropped one with a refresh.
 */
#include "features/island_scene_model/providers/island_scene_controller_provider.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/session/session_runtime_provider.h"
#include "features/island_scene_model/cache/scene_bundle_cache.h"
#include "features/island_scene_model/domain/island_scene_repository.h"
#include "features/island_scene_model/prefetch/scene_prefetch_handoff.h"
#include "features/island_scene_model/providers/island_scene_data_providers.h"

#include <QGuiApplication>

// False without an application object or with one that is not a QGuiApplication; the lifecycle
// state is then not asked.
bool isApplicationInForeground()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance())
           && currentAppLifecycleState() == AppLifecycleState::resumed;
}

std::shared_ptr<IslandSceneController> createIslandSceneController(providers::Ref &ref, const QString &islandId)
{
    providers::ProviderContainer *container = &ref.container();
    // Watched, so a new epoch rebuilds the controller; the hooks keep this value to recognise that
    // they belong to an older session.
    const qint64 epoch = ref.watch<qint64>(sceneMutationSessionEpochProvider);
    const auto runtime = ref.read<std::shared_ptr<SessionRuntime>>(sessionRuntimeProvider);
    const std::optional<QString> userId = runtime->identity().userId;
    const auto handoff = ref.watch<std::shared_ptr<ScenePrefetchHandoff>>(scenePrefetchHandoffProvider);
    const auto cache = ref.watch<std::shared_ptr<SceneBundleCache>>(sceneBundleCacheProvider);
    const auto repository = ref.watch<std::shared_ptr<IslandSceneRepository>>(islandSceneRepositoryProvider);
    // Whoever watches the controller (an island screen, the home's own providers) counts; a
    // controller only kept alive (a travel prefetch, its first load) is paused.
    const std::function<bool()> listened = ref.listenedTest();
    const auto foreground = ref.read<std::function<bool()>>(islandSceneForegroundProvider);
    const auto scheduler = ref.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);

    // This provider instance: current until it is disposed or rebuilt.
    struct Instance {
        bool alive = true;
        // Set when the handoff drops this controller's prefetch, cleared when a watcher takes one
        // over or starts the refresh.
        bool refreshOnAttach = false;
        // Weak, since the controller owns the hooks and the hooks own this record: a strong
        // pointer would close a cycle.
        std::weak_ptr<IslandSceneController> controller;
    };
    auto instance = std::make_shared<Instance>();
    ref.onDispose([instance] { instance->alive = false; });

    IslandSceneControllerHooks hooks;
    // A retry needs a live instance, a watcher, the foreground and the session of the build. Built
    // at epoch 4, it is refused once the container reads 5, even for the same user; without a user
    // id it is always refused.
    hooks.canRetryInitialLoad = [instance, listened, userId, epoch, container, runtime, foreground] {
        auto controller = instance->controller.lock();
        return instance->alive && controller && listened() && userId
               && container->read<qint64>(sceneMutationSessionEpochProvider) == epoch
               && runtime->identity().userId == userId && foreground && foreground();
    };
    hooks.onBundleLoaded = [cache, islandId](const SceneBundlePtr &bundle) { cache->put(islandId, bundle); };
    // Without the removal, the next controller of this island would start from a bundle the user
    // may no longer see.
    hooks.onAccessLost = [cache, islandId] { cache->remove(islandId); };
    // Weak, because a held prefetch owns the controller, which in turn owns these hooks.
    std::weak_ptr<ScenePrefetchHandoff> weakHandoff = handoff;
    hooks.startTravelPrefetch = [instance, weakHandoff, epoch, container, islandId](quint64 travelSequence) {
        auto handoff = weakHandoff.lock();
        auto controller = instance->controller.lock();
        if (!handoff || !controller || !instance->alive)
            return async::SharedFuture<bool>::ready(false);
        // A dead instance takes no keep-alive, since the island id could by then lead to its
        // successor. Otherwise the returned closure owns the link, and calling it cancels the
        // link.
        ScenePrefetchHandoff::KeepAlive keepAlive = [instance, container, islandId]() -> std::function<void()> {
            if (!instance->alive)
                return {};
            auto link = std::make_shared<providers::KeepAliveLink>(
                container->keepAlive(islandSceneControllerProvider(islandId)));
            return [link] { link->cancel(); };
        };
        return handoff->start(controller, epoch, travelSequence, keepAlive, [instance] { instance->refreshOnAttach = true; });
    };
    hooks.invalidateTravelPrefetch = [instance, weakHandoff] {
        auto handoff = weakHandoff.lock();
        auto controller = instance->controller.lock();
        if (handoff && controller)
            handoff->invalidate(controller.get());
    };

    auto controller = std::make_shared<IslandSceneController>(islandId, repository, cache->read(islandId), std::move(hooks));
    // Until this assignment the hooks find no controller and do nothing or answer false.
    instance->controller = controller;
    ref.onDispose([controller] { controller->dispose(); });

    // Each new watcher may take over a travel prefetch (or refreshes when the prefetch it would
    // have relied on was dropped); as a microtask, so that it sees the watcher in place.
    ref.onAddListener([instance, weakHandoff, listened, scheduler] {
        scheduler->microtask([instance, weakHandoff, listened] {
            auto controller = instance->controller.lock();
            auto handoff = weakHandoff.lock();
            // The watcher may have left, or the provider been rebuilt, before the microtask ran.
            if (!instance->alive || !controller || controller->isDisposed() || !listened()) {
                return;
            }
            // When consume() finds the prefetch stale it runs the invalidation callback at once,
            // which sets refreshOnAttach, so the check below already sees it and refreshes.
            if (handoff && handoff->consume(controller.get()))
                instance->refreshOnAttach = false;
            if (instance->refreshOnAttach) {
                // Cleared first, so that the microtask of a second watcher does not refresh again.
                instance->refreshOnAttach = false;
                (void)controller->refresh();
            }
        });
    });

    // Alive until the first load ended, even when nobody watches yet (a prefetch, a background read).
    auto firstLoad = std::make_shared<providers::KeepAliveLink>(ref.keepAlive());
    const async::SharedFuture<bool> first = controller->refresh();
    // The callback owns the link and cancels it however the load ended, so a failed first load
    // does not pin the controller.
    first.onSettled([firstLoad] { firstLoad->cancel(); });
    return controller;
}
