/*
 * Wires the client-update feature into the provider container. The policy repository and the
 * action launcher are built from the configuration and feed the update controller, which also gets
 * a snooze store and a callback that prepares the client for installation. Building the controller
 * registers a hook for upgrade failures from the API client and queues a first check. The
 * callbacks refer to the runtime services weakly, so they have to cope with a service that is
 * gone.
 */
#include "features/client_update/client_update_composition.h"

#include "base/async/scheduler_provider.h"
#include "core/config/app_config_provider.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "core/network/api_client_provider.h"
#include "base/providers/provider_container.h"
#include "core/session/initial_island_entry_handoff_provider.h"
#include "core/session/session_runtime_provider.h"
#include "features/client_update/data/api_client_release_policy_repository.h"
#include "features/client_update/data/platform_client_update_action_launcher.h"
#include "features/client_update/data/preferences_client_update_snooze_store.h"
#include "features/client_update/domain/client_update_controller.h"
#include "platform/preferences_store_provider.h"

#include "shared/errors/state_error.h"

#include <QPointer>

using providers::Ref;

const providers::Provider<std::shared_ptr<ClientReleasePolicyRepository>> clientReleasePolicyRepositoryProvider{
    [](Ref &ref) -> std::shared_ptr<ClientReleasePolicyRepository> {
        const AppConfig &config = ref.watch<AppConfig>(appConfigProvider);
        auto apiClient = ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider);
        return std::make_shared<ApiClientReleasePolicyRepository>(std::move(apiClient), config.clientIdentity(), config);
    },
    {.name = "clientReleasePolicyRepository"}};

const providers::Provider<std::shared_ptr<ClientUpdateActionLauncher>> clientUpdateActionLauncherProvider{
    [](Ref &ref) {
        return createPlatformClientUpdateActionLauncher(ref.watch<AppConfig>(appConfigProvider).clientIdentity());
    },
    {.name = "clientUpdateActionLauncher"}};

namespace {

// Readies the client for installing an update: the island entry hand-off is dropped, per-island
// state of the current principal is retired by a new scene-mutation epoch, and every runtime
// service saves its work and shuts down; a teardown that does not report success fails it.
QCoro::Task<void> prepareForInstallation(providers::ProviderContainer &container,
                                         std::weak_ptr<InitialIslandEntryHandoff> weakHandoff,
                                         std::weak_ptr<ClientRuntimeShutdownCoordinator> weakCoordinator)
{
    // A hand-off that no longer exists has nothing to clear, so its absence is accepted, unlike
    // that of the coordinator below.
    if (const auto handoff = weakHandoff.lock()) {
        handoff->clear();
    }
    // The epoch moves on before the shutdown is awaited, and it stays moved even if a later step
    // throws.
    bumpSceneMutationSessionEpoch(container);
    const auto coordinator = weakCoordinator.lock();
    // Without the coordinator nothing can be saved or shut down, so the preparation fails instead
    // of appearing complete.
    if (!coordinator) {
        throw StateError("Required update preparation incomplete.");
    }
    // The local coordinator pointer keeps the object alive until the awaited shutdown ends.
    const async::SharedFuture<void> shutdown = coordinator->shutdownForRequiredUpdate();
    co_await shutdown;
}

} // namespace

const providers::Provider<std::shared_ptr<ClientUpdateController>> clientUpdateControllerProvider =
    providers::Provider<std::shared_ptr<ClientUpdateController>>::notifying(
        [](Ref &ref) {
            auto apiClient = ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider);
            auto launcher = ref.watch<std::shared_ptr<ClientUpdateActionLauncher>>(clientUpdateActionLauncherProvider);
            auto coordinator =
                ref.watch<std::shared_ptr<ClientRuntimeShutdownCoordinator>>(clientRuntimeShutdownCoordinatorProvider);
            auto repository = ref.watch<std::shared_ptr<ClientReleasePolicyRepository>>(clientReleasePolicyRepositoryProvider);
            const AppConfig &config = ref.watch<AppConfig>(appConfigProvider);
            auto scheduler = ref.watch<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);

            // The container outlives every value it holds.
            providers::ProviderContainer &container = ref.container();
            // The store gets a function rather than opened preferences, so they are read from the
            // container on the first snooze read or write and not while the controller is built.
            auto snoozeStore = std::make_shared<PreferencesClientUpdateSnoozeStore>([&container] {
                return container.read<std::shared_ptr<PreferencesStore>>(preferencesStoreProvider);
            });
            std::weak_ptr<ClientRuntimeShutdownCoordinator> weakCoordinator = coordinator;
            // Read and not watched, so a change of the hand-off does not rebuild the update
            // controller.
            std::weak_ptr<InitialIslandEntryHandoff> weakHandoff =
                ref.read<std::shared_ptr<InitialIslandEntryHandoff>>(initialIslandEntryHandoffProvider);
            auto controller = std::make_shared<ClientUpdateController>(
                std::move(repository), config, std::move(launcher),
                [&container, weakHandoff, weakCoordinator] {
                    return prepareForInstallation(container, weakHandoff, weakCoordinator);
                },
                std::move(snoozeStore), *scheduler);

            // The hook and the microtask below can fire after the controller was destroyed; the
            // guard is then null and they do nothing. A shared pointer in them would prolong its
            // life instead.
            QPointer<ClientUpdateController> guard(controller.get());
            // The registration belongs to this build through ref.own, so a rebuilt controller does
            // not leave the earlier hook behind.
            ref.own(apiClient->configureUpgradeRequired([guard](const ApiFailure &failure) {
                if (guard) {
                    guard->requireUpdate(failure);
                }
            }));
            // Deferred so that the check starts after this function has returned the controller,
            // not in the middle of its build.
            scheduler->microtask([guard] {
                if (guard) {
                    guard->check();
                }
            });
            // The captured shared pointer makes sure that the controller still exists when
            // dispose() is called.
            ref.onDispose([controller] { controller->dispose(); });
            return controller;
        },
        &ClientUpdateController::changed, {.name = "clientUpdateController"});
