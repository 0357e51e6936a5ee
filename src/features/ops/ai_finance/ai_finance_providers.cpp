/*
 * Wires the finance repository and its controller into the provider container. The controller gets
 * its repository and scheduler from other providers, and its identity from the signed-in account
 * through the module binding. Its changed() signal is what tells watchers about new state.
 */
#include "features/ops/ai_finance/ai_finance_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/ops/ai_finance/ai_finance_controller.h"
#include "features/ops/ai_finance/ai_finance_repository.h"
#include "features/ops/ops_module_account.h"

const providers::Provider<std::shared_ptr<AiFinanceRepository>> aiFinanceRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<AiFinanceRepository> {
        return std::make_shared<ApiAiFinanceRepository>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "aiFinanceRepository"}};

const providers::Provider<std::shared_ptr<AiFinanceController>> aiFinanceControllerProvider =
    providers::Provider<std::shared_ptr<AiFinanceController>>::notifying(
        [](providers::Ref &ref) {
            auto controller = std::make_shared<AiFinanceController>(
                ref.watch<std::shared_ptr<AiFinanceRepository>>(aiFinanceRepositoryProvider),
                ref.watch<std::shared_ptr<async::Scheduler>>(async::schedulerProvider));
            // The key joins user and role, so user "42" going from "AUDITOR" to "OPERATOR" becomes
            // a new identity and the controller drops its document.
            bindOpsModuleIdentity<AiFinanceController>(ref, controller, [](const OpsModuleAccount &account) -> std::optional<QString> {
                // Without a role the identity is none, and the controller then refuses to load.
                if (!account.role)
                    return std::nullopt;
                return account.userId + u':' + *account.role;
            });
            return controller;
        },
        &AiFinanceController::changed, {.name = "aiFinanceController", .autoDispose = true});
