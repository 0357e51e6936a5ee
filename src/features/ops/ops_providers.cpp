/*
 * Wires the operations console's objects together: the API client feeds a data source, that and
 * the token storage feed a repository, and the repository feeds a controller. The console and AI
 * usage branches have the same shape and share the watch on the signed-in principal and the start
 * of the load. A controller's build subscribes to the principal, makes the controller, registers
 * its disposal and then starts the load. Within these builds the principal is watched by the
 * controllers alone, not by the data sources or repositories.
 */
#include "features/ops/ops_providers.h"

#include "base/log/safe_debug_log.h"
#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/ops/data/data_sources/http_ops_remote_data_source.h"
#include "features/ops/data/data_sources/ops_ai_remote_data_source.h"
#include "features/ops/data/repositories/api_ops_ai_repository.h"
#include "features/ops/data/repositories/api_ops_repository.h"
#include "features/ops/controllers/ops_ai_controller.h"
#include "features/ops/controllers/ops_console_controller.h"
#include "features/session/session_controller_provider.h"

#include <optional>
#include <utility>

namespace {

using ConsolePrincipal = std::pair<std::optional<QString>, std::optional<QString>>; // user id, console role

// Rebuilds the caller on every change of the signed-in user, the console role or the session
// epoch; gives whether the user has a console role now.
bool watchConsolePrincipal(providers::Ref &ref)
{
    (void)ref.watch<qint64>(sceneMutationSessionEpochProvider);
    // Narrows the session state to the two values that matter here, so other session changes need
    // not rebuild the controllers. A user u1 with the role "" gives a pair with both values set,
    // yet the check below still returns false.
    const ConsolePrincipal principal =
        ref.select(sessionControllerProvider.handle(), [](const std::shared_ptr<SessionController> &session) {
            const auto &user = session->state().currentUser;
            if (!user)
                return ConsolePrincipal{};
            return ConsolePrincipal{user->id, user->ops.role};
        });
    return principal.first.has_value() && principal.second.has_value() && !principal.second->isEmpty();
}

// Not awaited: the controller keeps every failure of the load in its state; anything else is
// logged.
template <typename Controller>
QCoro::Task<void> startLoad(std::shared_ptr<Controller> controller, const char *tag)
{
    // The coroutine takes the controller by value, so its frame keeps the object alive until the
    // load has ended, even if the provider has dropped it meanwhile.
    const auto outcome = co_await async::attempt(controller->load());
    if (outcome.failed())
        safeDebugLog(tag, outcome.error());
}

} // namespace

const providers::Provider<std::shared_ptr<OpsRemoteDataSource>> opsRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<OpsRemoteDataSource> {
        return std::make_shared<HttpOpsRemoteDataSource>(ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider));
    },
    {.name = "opsRemoteDataSource"}};

const providers::Provider<std::shared_ptr<OpsRepository>> opsRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<OpsRepository> {
        // Both inputs are watched, so a replaced API client travels down the chain: new data
        // source, new repository, new controller.
        return std::make_shared<ApiOpsRepository>(
            ref.watch<std::shared_ptr<OpsRemoteDataSource>>(opsRemoteDataSourceProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "opsRepository"}};

const providers::Provider<std::shared_ptr<OpsConsoleController>> opsConsoleControllerProvider =
    providers::Provider<std::shared_ptr<OpsConsoleController>>::notifying(
        [](providers::Ref &ref) {
            // Watched before the role is tested, so a user without a role is subscribed too and
            // gets a loading controller once a role arrives.
            const bool hasConsoleRole = watchConsolePrincipal(ref);
            auto controller =
                std::make_shared<OpsConsoleController>(ref.watch<std::shared_ptr<OpsRepository>>(opsRepositoryProvider));
            // The callback holds its own reference, so the controller still exists when its
            // disposal runs.
            ref.onDispose([controller] { controller->dispose(); });
            // Dropping the returned task does not cancel it: a QCoro task starts at the call and
            // runs on by itself.
            if (hasConsoleRole)
                (void)startLoad(controller, "ops-console-load");
            return controller;
        },
        &OpsConsoleController::changed, {.name = "opsConsoleController"});

const providers::Provider<std::shared_ptr<OpsAiRepository>> opsAiRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<OpsAiRepository> {
        // The AI data source has no provider of its own; it is made here and replaced together
        // with the repository.
        return std::make_shared<ApiOpsAiRepository>(
            std::make_shared<OpsAiRemoteDataSource>(ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider)),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "opsAiRepository"}};

const providers::Provider<std::shared_ptr<OpsAiController>> opsAiControllerProvider =
    providers::Provider<std::shared_ptr<OpsAiController>>::notifying(
        [](providers::Ref &ref) {
            const bool hasConsoleRole = watchConsolePrincipal(ref);
            auto controller =
                std::make_shared<OpsAiController>(ref.watch<std::shared_ptr<OpsAiRepository>>(opsAiRepositoryProvider));
            ref.onDispose([controller] { controller->dispose(); });
            if (hasConsoleRole)
                (void)startLoad(controller, "ops-ai-load");
            return controller;
        },
        &OpsAiController::changed, {.name = "opsAiController"});
