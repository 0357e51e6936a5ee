/*
 * Builds the topology repository from the watched API client and token store, and the controller
 * from that repository and the scheduler. A binding then pushes the signed-in account into the
 * controller as a single string key, or as nothing when there is no account. When the provider is
 * disposed, the controller is deactivated and then disposed.
 */
#include "features/ops/topology/providers/topology_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/ops/ops_module_account.h"
#include "features/ops/topology/data/api_topology_repository.h"
#include "features/ops/topology/presentation/controllers/topology_controller.h"

const providers::Provider<std::shared_ptr<TopologyRepository>> topologyRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<TopologyRepository> {
        return std::make_shared<ApiTopologyRepository>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "topologyRepository"}};

const providers::Provider<std::shared_ptr<TopologyController>> topologyControllerProvider =
    providers::Provider<std::shared_ptr<TopologyController>>::notifying(
        [](providers::Ref &ref) {
            auto controller = std::make_shared<TopologyController>(
                ref.watch<std::shared_ptr<TopologyRepository>>(topologyRepositoryProvider),
                ref.watch<std::shared_ptr<async::Scheduler>>(async::schedulerProvider));
            // The account callback holds only a weak reference, so it doesn't keep the controller
            // alive and does nothing once the controller is gone.
            const std::weak_ptr<TopologyController> weak = controller;
            bindOpsModuleAccount(ref, controller.get(), [weak](const std::optional<OpsModuleAccount> &account) {
                if (const auto bound = weak.lock()) {
                    // User id and role share one key, so a role change alone yields a different
                    // account: user u1 with role ADMIN gives "u1:ADMIN", and without a role "u1:".
                    if (account)
                        bound->setAccount(account->userId + u':' + account->role.value_or(QString()));
                    else
                        bound->setAccount(std::nullopt);
                }
            });
            // The captured shared pointer keeps the controller valid until both calls have run.
            ref.onDispose([controller] {
                controller->setActive(false);
                controller->dispose();
            });
            return controller;
        },
        &TopologyController::changed, {.name = "topologyController", .autoDispose = true});
