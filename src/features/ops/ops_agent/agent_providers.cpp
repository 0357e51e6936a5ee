/*
 * Builds the agent's repository and its controller and ties them to their surroundings. The
 * controller takes the repository and the scheduler from their providers, gets its account from
 * the module's account binding and passes changed() on to those who watch it. Disposal stops it
 * through the same provider.
 */
#include "features/ops/ops_agent/agent_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/ops/ops_agent/agent_controller.h"
#include "features/ops/ops_agent/api_agent_repository.h"
#include "features/ops/ops_module_account.h"

const providers::Provider<std::shared_ptr<AgentRepository>> agentRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<AgentRepository> {
        return std::make_shared<ApiAgentRepository>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "agentRepository"}};

const providers::Provider<std::shared_ptr<AgentController>> agentControllerProvider =
    providers::Provider<std::shared_ptr<AgentController>>::notifying(
        [](providers::Ref &ref) {
            auto controller = std::make_shared<AgentController>(
                ref.watch<std::shared_ptr<AgentRepository>>(agentRepositoryProvider),
                ref.watch<std::shared_ptr<async::Scheduler>>(async::schedulerProvider));
            // The binding gets a weak pointer, so its callback adds no owner. Having no account is
            // passed on as an empty id and role, which clears the state and blocks new work.
            const std::weak_ptr<AgentController> weak = controller;
            bindOpsModuleAccount(ref, controller.get(), [weak](const std::optional<OpsModuleAccount> &account) {
                if (const auto bound = weak.lock()) {
                    if (account)
                        bound->setAccount(account->userId, account->role);
                    else
                        bound->setAccount(std::nullopt, std::nullopt);
                }
            });
            // The order matters: after dispose, setActive returns at once and would leave the
            // active flag set.
            ref.onDispose([controller] {
                controller->setActive(false);
                controller->dispose();
            });
            return controller;
        },
        &AgentController::changed, {.name = "agentController", .autoDispose = true});
