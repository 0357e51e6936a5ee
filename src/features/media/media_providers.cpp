/*
 * Wires the media feature together: the remote data source, the record store, the byte transfer
 * and the repository, with the upload coordinator behind it. The objects built here learn the
 * current account through a reader that asks the session runtime at each call, so a sign-out needs
 * no rebuild to be noticed. Running uploads are ended from three places, all set up with the
 * repository: client shutdown, a changed session identity and disposal of the provider. The last
 * two providers derive the current account and the recorded uploads of a scope from the session.
 */
#include "features/media/media_providers.h"
#include "features/media/media_providers_internal.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "core/network/api_client_provider.h"
#include "core/network/closed_with_container.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/media/data/datasources/http_media_assets_remote_data_source.h"
#include "features/media/data/datasources/http_media_upload_data_source.h"
#include "features/media/data/datasources/media_upload_sessions_remote_data_source.h"
#include "features/media/data/datasources/media_verification_poll_gate.h"
#include "features/media/data/repositories/api_media_assets_repository.h"
#include "features/media/data/stores/preferences_media_upload_recovery_store.h"
#include "features/media/data/upload/media_upload_coordinator.h"
#include "platform/preferences_store_provider.h"

namespace {

// Gives an account only for an active identity with a non-empty user id; every other state reads
// as no account, so callers need a single test.
std::optional<QString> accountOf(const SessionIdentity &identity)
{
    if (identity.lifecycle == SessionIdentityLifecycle::active && identity.userId && !identity.userId->isEmpty()) {
        return identity.userId;
    }
    return std::nullopt;
}

// Reads the runtime's identity at each call, so that a change is seen by the next check of every
// running upload.
std::function<std::optional<QString>()> accountReader(const std::shared_ptr<SessionRuntime> &runtime)
{
    // The returned reader may outlive the session runtime, so it holds only a weak pointer. Once
    // the runtime is gone it answers as if nobody were signed in.
    std::weak_ptr<SessionRuntime> weak = runtime;
    return [weak]() -> std::optional<QString> {
        auto alive = weak.lock();
        return alive ? accountOf(alive->identity()) : std::nullopt;
    };
}

} // namespace

const providers::Provider<std::optional<QSslConfiguration>> mediaStorageTlsProvider{
    [](providers::Ref &) -> std::optional<QSslConfiguration> { return std::nullopt; }, {.name = "mediaStorageTls"}};

const providers::Provider<std::shared_ptr<MediaVerificationPollGate>> mediaVerificationPollGateProvider{
    [](providers::Ref &ref) {
        return std::make_shared<MediaVerificationPollGate>(ref.watch(async::schedulerProvider.handle()));
    },
    {.name = "mediaVerificationPollGate"}};

const providers::Provider<std::shared_ptr<MediaAssetsRemoteDataSource>> mediaAssetsRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<MediaAssetsRemoteDataSource> {
        auto api = ref.watch(apiClientProvider.handle());
        // Read and not watched, because identity changes arrive through accountReader and should
        // not replace the data source.
        auto runtime = ref.read(sessionRuntimeProvider.handle());
        return std::make_shared<HttpMediaAssetsRemoteDataSource>(api, ref.watch(async::schedulerProvider.handle()),
                                                                 ref.watch(mediaVerificationPollGateProvider.handle()),
                                                                 accountReader(runtime));
    },
    {.name = "mediaAssetsRemoteDataSource"}};

const providers::Provider<std::shared_ptr<MediaUploadRecoveryStore>> mediaUploadRecoveryStoreProvider{
    [](providers::Ref &ref) -> std::shared_ptr<MediaUploadRecoveryStore> {
        return std::make_shared<PreferencesMediaUploadRecoveryStore>(ref.watch(preferencesStoreProvider.handle()));
    },
    {.name = "mediaUploadRecoveryStore"}};

const providers::Provider<std::shared_ptr<HttpMediaUploadDataSource>> mediaUploadDataSourceProvider{
    [](providers::Ref &ref) {
        const AppConfig &config = ref.watch(appConfigProvider.handle());
        return closedWithContainer(ref, std::make_shared<HttpMediaUploadDataSource>(
                                            ref.watch(async::schedulerProvider.handle()), config.mediaStorageOrigin,
                                            ref.watch(mediaStorageTlsProvider.handle())));
    },
    {.name = "mediaUploadDataSource"}};

const providers::Provider<std::shared_ptr<MediaAssetsRepository>> mediaAssetsRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<MediaAssetsRepository> {
        auto remote = ref.watch(mediaAssetsRemoteDataSourceProvider.handle());
        auto tokens = ref.watch(authTokenStorageProvider.handle());
        auto uploads = ref.watch(mediaUploadDataSourceProvider.handle());
        auto runtime = ref.read(sessionRuntimeProvider.handle());
        // The repository and the coordinator get the same reader, so both judge the current
        // account in the same way.
        const auto account = accountReader(runtime);
        auto repository = std::make_shared<ApiMediaAssetsRepository>(remote, tokens, uploads, account);

        auto sessions = std::make_shared<ApiMediaUploadSessionsRemoteDataSource>(ref.watch(apiClientProvider.handle()));
        auto store = ref.watch(mediaUploadRecoveryStoreProvider.handle());
        std::weak_ptr<SessionRuntime> weakRuntime = runtime;
        // The locked pointer is a local of the coroutine and keeps the runtime alive across the
        // co_await. A runtime that is already gone yields no token.
        MediaUploadCoordinator::TokenReader readToken = [weakRuntime]() -> QCoro::Task<std::optional<QString>> {
            auto alive = weakRuntime.lock();
            if (!alive) {
                co_return std::nullopt;
            }
            co_return co_await alive->readAccessToken();
        };
        auto coordinator = std::make_shared<MediaUploadCoordinator>(account, readToken, repository, sessions, store,
                                                                    uploads, ref.watch(async::schedulerProvider.handle()));
        // The coordinator needs the repository in its constructor, so the repository is built
        // first and receives the coordinator afterwards. This has to happen before the repository
        // is handed out.
        repository->setCoordinator(coordinator);

        auto &shutdown = *ref.read(clientRuntimeShutdownCoordinatorProvider.handle());
        std::weak_ptr<MediaUploadCoordinator> weak = coordinator;
        // Weak, so that the callback registered with the shutdown coordinator does not own that
        // same coordinator and keep it alive.
        std::weak_ptr<ClientRuntimeShutdownCoordinator> weakShutdown = ref.read(clientRuntimeShutdownCoordinatorProvider.handle());
        auto unregister = std::make_shared<async::Subscription>(shutdown.registerCallback([weak, weakShutdown]() -> async::SharedFuture<void> {
            auto alive = weak.lock();
            auto coordinatorOfShutdown = weakShutdown.lock();
            if (!alive) {
                return async::SharedFuture<void>::ready();
            }
            // A shutdown that runs without a timeout can wait, so it gets the future of the
            // checkpoint. Otherwise the uploads are stopped at once and a ready future is
            // returned, which leaves the shutdown nothing to wait for.
            if (coordinatorOfShutdown && coordinatorOfShutdown->isRunningWithoutTimeout()) {
                return alive->checkpointForRequiredUpdate();
            }
            alive->stopAll();
            return async::SharedFuture<void>::ready();
        }));
        // Ends the registration with the provider, so a rebuilt repository does not leave the
        // callback of its predecessor behind.
        ref.onDispose([unregister] { unregister->cancel(); });

        // The identity is kept by value, because the listener may be given the same runtime object
        // again with its identity already changed, and comparing pointers would miss that. It sits
        // on the heap so that the listener can update it between calls.
        auto previous = std::make_shared<SessionIdentity>(runtime->identity());
        ref.listen<std::shared_ptr<SessionRuntime>>(sessionRuntimeProvider, [weak, previous](std::shared_ptr<SessionRuntime> &now) {
            // The runtime can notify for other reasons than a new identity; without this test such
            // a notification would stop uploads that are still valid.
            if (now->identity() == *previous) {
                return;
            }
            *previous = now->identity();
            if (auto alive = weak.lock()) {
                alive->stopAll();
            }
        });
        // Holding the strong pointer here also keeps the coordinator alive until disposal, which
        // the weak pointers in the callbacks above do not do.
        ref.onDispose([coordinator] { coordinator->stopAll(); });
        return repository;
    },
    {.name = "mediaAssetsRepository"}};

const providers::Provider<std::optional<QString>> mediaUploadAccountProvider{
    [](providers::Ref &ref) {
        // Selecting only the account spares dependents a rebuild when the runtime notifies but the
        // account stays the same.
        return ref.select(sessionRuntimeProvider.handle(),
                          [](std::shared_ptr<SessionRuntime> &runtime) { return accountOf(runtime->identity()); });
    },
    {.name = "mediaUploadAccount"}};

// The selected identity is discarded on purpose: selecting it makes the query run again for a new
// identity, which watching the repository would not do, as that provider only reads and listens to
// the runtime. With autoDispose an unused result is dropped, and the next user queries the records
// afresh.
const providers::ProviderFamily<async::SharedFuture<QList<MediaUploadRecovery>>, QString> mediaUploadRecoveriesProvider{
    [](providers::Ref &ref, const QString &scope) {
        (void)ref.select(sessionRuntimeProvider.handle(),
                         [](std::shared_ptr<SessionRuntime> &runtime) { return runtime->identity(); });
        auto repository = ref.watch(mediaAssetsRepositoryProvider.handle());
        // The list is a snapshot for one scope; a record saved afterwards shows up only when the
        // provider runs again.
        return async::SharedFuture<QList<MediaUploadRecovery>>::fromTask(repository->pendingUploads(scope));
    },
    {.name = "mediaUploadRecoveries", .autoDispose = true}};
