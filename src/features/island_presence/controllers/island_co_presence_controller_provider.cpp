/*
 * Builds the controller, its socket transport and the ties that drive them for a single island.
 * The session starts at once when a user id is already known, and afterwards the runtime's change
 * signal and the shutdown coordinator drive it. The shutdown callback refers to the controller
 * weakly, the signal connection ends with it, and the dispose hook closes it.
 */
#include "features/island_presence/controllers/island_co_presence_controller_provider.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "core/realtime/socket_io_client_provider.h"
#include "core/session/session_runtime_provider.h"
#include "features/island_presence/data/socket_io_island_session_transport.h"

namespace {

// The weak pointer is taken by value so that the coroutine frame has its own copy, and the locked
// pointer keeps the runtime alive across the await.
QCoro::Task<std::optional<QString>> readRuntimeToken(std::weak_ptr<SessionRuntime> runtime)
{
    if (auto alive = runtime.lock()) {
        co_return co_await alive->readAccessToken();
    }
    co_return std::nullopt;
}

} // namespace

std::shared_ptr<IslandCoPresenceController> createIslandCoPresenceController(providers::Ref &ref,
                                                                             const QString &islandId)
{
    const AppConfig &config = ref.watch(appConfigProvider.handle());
    auto runtime = ref.read(sessionRuntimeProvider.handle());
    auto client = ref.read(socketIoClientProvider.handle());
    auto scheduler = ref.read(async::schedulerProvider.handle());

    auto transport = std::make_shared<SocketIoIslandSessionTransport>(
        config.clientIdentity(), [client](const QUrl &url, const socketio::SocketIoOptions &options) {
            return createIslandSessionSocketPeer(client, url, options);
        });
    std::weak_ptr<SessionRuntime> weakRuntime = runtime;
    // The controller holds the scheduler by reference, so the deleter captures the shared pointer
    // to keep it alive until the delete is done.
    auto controller = std::shared_ptr<IslandCoPresenceController>(
        new IslandCoPresenceController([weakRuntime] { return readRuntimeToken(weakRuntime); }, transport,
                                       config.wsUrl, *scheduler),
        [scheduler](IslandCoPresenceController *owned) { delete owned; });

    if (const auto userId = runtime->identity().userId) {
        // QCoro tasks start eagerly and go on after the task object is destroyed, so creation does
        // not wait for the connect attempt.
        auto started = controller->start(islandId, *userId);
    }
    // Qt drops the connection when either object is destroyed, so raw pointers are enough here. A
    // change that leaves the user id equal to the one in the state does nothing.
    QObject::connect(runtime.get(), &SessionRuntime::changed, controller.get(),
                     [controller = controller.get(), runtime = runtime.get(), islandId] {
                         const auto userId = runtime->identity().userId;
                         if (!userId) {
                             controller->stop();
                         } else if (controller->state().selfUserId != userId) {
                             auto started = controller->start(islandId, *userId);
                         }
                     });

    auto &shutdown = *ref.read(clientRuntimeShutdownCoordinatorProvider.handle());
    std::weak_ptr<IslandCoPresenceController> weak = controller;
    ref.own(shutdown.registerCallback([weak] {
        if (auto alive = weak.lock()) {
            alive->stop();
        }
    }));
    ref.onDispose([controller] { controller->dispose(); });
    return controller;
}
