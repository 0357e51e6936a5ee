/*
 * Builds the container's session repository and ties it to the API client in both directions. The
 * repository can ask the client to begin an auth transition, and the client can ask the repository
 * to refresh the hosted session and read back an access token. Both callbacks hold weak pointers,
 * so neither object keeps the other alive through them. Construction also spawns a clean-up of
 * leftover tokens, which nothing here waits for.
 */
#include "features/session/session_repository_providers.h"

#include "base/async/shared_future.h"
#include "core/network/api_auth_request_context.h"

namespace {

QCoro::Task<void> revokeLeftoverHostedSession(std::weak_ptr<HostedAuthRemoteDataSource> hostedAuth, QString accessToken)
{
    // The locked pointer keeps the data source alive across the await. If it is already gone, the
    // task ends without a sign-out.
    if (const auto alive = hostedAuth.lock()) {
        co_await alive->signOut(std::move(accessToken), HostedAuthSignOutScope::local);
    }
}

} // namespace

std::shared_ptr<SessionRepository> createSessionRepository(providers::Ref &ref)
{
    auto client = ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider);
    (void)ref.watch<AppConfig>(appConfigProvider);
    ApiSessionRepository::Dependencies deps;
    deps.sessions = ref.watch<std::shared_ptr<SessionRemoteDataSource>>(sessionRemoteDataSourceProvider);
    deps.tokens = ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider);
    deps.hostedAuth = ref.watch<std::shared_ptr<HostedAuthRemoteDataSource>>(hostedAuthRemoteDataSourceProvider);
    deps.callbacks = ref.watch<std::shared_ptr<HostedAuthCallbackHandler>>(hostedAuthCallbackHandlerProvider);
    deps.csrf = ref.watch<std::shared_ptr<WebSessionCsrfStore>>(webSessionCsrfStoreProvider);
    deps.recoveryVault = ref.watch<std::shared_ptr<RecoverySessionVault>>(recoverySessionVaultProvider);
    deps.diagnostics = ref.watch<std::shared_ptr<AuthDiagnostics>>(authDiagnosticsProvider);
    deps.scheduler = ref.watch<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);
    // Tokens that a process killed in the middle of a save left behind its sign-out tombstone are
    // removed, and their session is signed out as a sign-out would (best-effort).
    async::spawn(discardLeftoverAuthSession(
        deps.tokens, [hostedAuth = std::weak_ptr<HostedAuthRemoteDataSource>(deps.hostedAuth)](QString accessToken) {
            return revokeLeftoverHostedSession(hostedAuth, std::move(accessToken));
        }));
    // The clean-up above has to read deps before this line, because the move takes its pointers
    // away.
    auto repository = std::make_shared<ApiSessionRepository>(std::move(deps));

    std::weak_ptr<VantrelApiClient> weakClient = client;
    repository->configureAuthContextTransition([weakClient]() -> std::shared_ptr<ApiAuthTransition> {
        auto alive = weakClient.lock();
        // A null transition tells the repository that the client no longer exists.
        return alive ? alive->beginAuthTransition() : nullptr;
    });

    std::weak_ptr<ApiSessionRepository> weak = repository;
    ref.own(client->configureScopedAuthRecovery([weak](ApiAuthRecoveryContext context) -> QCoro::Task<ApiAuthRecoveryResult> {
        auto repository = weak.lock();
        if (!repository) {
            co_return ApiAuthRecoveryResult{};
        }
        std::function<void()> ensureCurrent = [context] { context.ensureCurrent(); };
        const bool refreshed = co_await repository->refreshHostedSessionForApi(std::move(ensureCurrent));
        // The refresh may have taken a while, so the context is checked again before the token is
        // read, and once more after that read.
        context.ensureCurrent();
        std::optional<QString> token;
        if (refreshed) {
            token = co_await repository->readAccessToken();
        }
        context.ensureCurrent();
        // A token travels only with a successful refresh; a refresh that finds no stored token
        // yields true with an empty token.
        co_return ApiAuthRecoveryResult{refreshed, refreshed ? token : std::nullopt};
    }));
    return repository;
}
