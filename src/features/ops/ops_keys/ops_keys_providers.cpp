/*
 * Wires the key slots into the provider container: the repository is built from the API client and
 * token storage, and the controller from that repository and the scheduler. The controller's
 * changed signal is what the provider announces, and its identity follows the signed-in account.
 */
#include "features/ops/ops_keys/ops_keys_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/ops/ops_keys/ops_keys_controller.h"
#include "features/ops/ops_keys/ops_keys_repository.h"
#include "features/ops/ops_module_account.h"

const providers::Provider<std::shared_ptr<OpsKeysRepository>> opsKeysRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<OpsKeysRepository> {
        return std::make_shared<ApiOpsKeysRepository>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "opsKeysRepository"}};

const providers::Provider<std::shared_ptr<OpsKeysController>> opsKeysControllerProvider =
    providers::Provider<std::shared_ptr<OpsKeysController>>::notifying(
        [](providers::Ref &ref) {
            auto controller = std::make_shared<OpsKeysController>(
                ref.watch<std::shared_ptr<OpsKeysRepository>>(opsKeysRepositoryProvider),
                ref.watch<std::shared_ptr<async::Scheduler>>(async::schedulerProvider));
            // Only SUPER_ADMIN yields a user id; other roles map to no identity, and without one
            // the controller's load returns at once. Because the key is the user id, a switch
            // between two administrators also counts as a new identity.
            bindOpsModuleIdentity<OpsKeysController>(ref, controller, [](const OpsModuleAccount &account) -> std::optional<QString> {
                if (account.role != u"SUPER_ADMIN")
                    return std::nullopt;
                return account.userId;
            });
            return controller;
        },
        &OpsKeysController::changed, {.name = "opsKeysController", .autoDispose = true});
