/*
 * Wires up the parts the session repository is made of, each as a provider whose builder watches
 * what it depends on. createSessionRepository watches these parts in turn and assembles them, and
 * sessionRepositoryProvider hands the result out under its interface type. Because the providers
 * are inline constants, all files that include this header refer to the same provider objects.
 */
#pragma once

#include "base/providers/provider_container.h"
#include "base/async/scheduler_provider.h"
#include "core/config/app_config_provider.h"
#include "core/diagnostics/auth_diagnostics_provider.h"
#include "core/network/api_client_provider.h"
#include "core/network/closed_with_container.h"
#include "base/providers/provider.h"
#include "core/session/initial_island_entry_handoff_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/session/data/datasources/http_session_remote_data_source.h"
#include "features/session/data/datasources/supabase_auth_remote_data_source.h"
#include "features/session/data/repositories/api_session_repository.h"
#include "features/session/data/repositories/hosted_auth_callback_handler.h"
#include "features/session/data/repositories/recovery_session_vault.h"

#include <memory>

// The config is watched although its value is dropped: the watch alone makes the data source
// depend on it.
inline const providers::Provider<std::shared_ptr<SessionRemoteDataSource>> sessionRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<SessionRemoteDataSource> {
        (void)ref.watch<AppConfig>(appConfigProvider);
        return std::make_shared<HttpSessionRemoteDataSource>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider),
            ref.watch<std::shared_ptr<InitialIslandEntryHandoff>>(initialIslandEntryHandoffProvider));
    },
    {.name = "sessionRemoteDataSource"}};

inline const providers::Provider<std::shared_ptr<HostedAuthRemoteDataSource>> hostedAuthRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<HostedAuthRemoteDataSource> {
        return closedWithContainer(ref, std::make_shared<SupabaseAuthRemoteDataSource>(
                                            ref.watch<AppConfig>(appConfigProvider),
                                            ref.watch<std::shared_ptr<async::Scheduler>>(async::schedulerProvider)));
    },
    {.name = "hostedAuthRemoteDataSource"}};

// The token storage is not passed to the handler. Watching it ties the handler to that storage, so
// a replaced storage also brings a new handler.
inline const providers::Provider<std::shared_ptr<HostedAuthCallbackHandler>> hostedAuthCallbackHandlerProvider{
    [](providers::Ref &ref) -> std::shared_ptr<HostedAuthCallbackHandler> {
        (void)ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider);
        return std::make_shared<NoopHostedAuthCallbackHandler>(); // one per container, none per process
    },
    {.name = "hostedAuthCallbackHandler"}};

// Watches nothing, so a change that rebuilds the repository does not by itself replace the vault
// the repository is given.
inline const providers::Provider<std::shared_ptr<RecoverySessionVault>> recoverySessionVaultProvider{
    [](providers::Ref &) { return std::make_shared<RecoverySessionVault>(); }, {.name = "recoverySessionVault"}};

// The session repository of the container. Installs the API client's transition starter and the
// scoped auth recovery that runs the hosted refresh.
[[nodiscard]] std::shared_ptr<SessionRepository> createSessionRepository(providers::Ref &ref);

// Goes through createSessionRepository because building also installs callbacks on the API client;
// a repository constructed directly would leave the client without its auth recovery.
inline const providers::Provider<std::shared_ptr<SessionRepository>> sessionRepositoryProvider{
    [](providers::Ref &ref) { return createSessionRepository(ref); }, {.name = "sessionRepository"}};
