#include "features/island_sharing/island_sharing_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_sharing/data/api_island_sharing_repository.h"
#include "features/island_sharing/data/http_island_sharing_remote_data_source.h"

const providers::Provider<std::shared_ptr<IslandSharingRemoteDataSource>> islandSharingRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandSharingRemoteDataSource> {
        return std::make_shared<HttpIslandSharingRemoteDataSource>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider));
    },
    {.name = "islandSharingRemoteDataSource"}};

const providers::Provider<std::shared_ptr<IslandSharingRepository>> islandSharingRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandSharingRepository> {
        return std::make_shared<ApiIslandSharingRepository>(
            ref.watch<std::shared_ptr<IslandSharingRemoteDataSource>>(islandSharingRemoteDataSourceProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "islandSharingRepository"}};

const providers::ProviderFamily<std::shared_ptr<ShareLinkManagementController>, QString>
    shareLinkManagementControllerProvider = providers::ProviderFamily<std::shared_ptr<ShareLinkManagementController>, QString>::notifying(
        [](providers::Ref &ref, const QString &islandId) {
            (void)ref.watch<qint64>(sceneMutationSessionEpochProvider);
            auto controller = std::make_shared<ShareLinkManagementController>(
                ref.watch<std::shared_ptr<IslandSharingRepository>>(islandSharingRepositoryProvider), islandId,
                ref.watch<std::shared_ptr<async::Scheduler>>(async::schedulerProvider));
            ref.onDispose([controller] { controller->dispose(); });
            (void)controller->refresh();
            return controller;
        },
        &ShareLinkManagementController::changed,
        {.name = "shareLinkManagementController", .autoDispose = true, .linger = shareLinkManagementLinger});

const providers::ProviderFamily<std::shared_ptr<ShareLinkAcceptController>, QString> shareLinkAcceptControllerProvider =
    providers::ProviderFamily<std::shared_ptr<ShareLinkAcceptController>, QString>::notifying(
        [](providers::Ref &ref, const QString &code) {
            auto controller = std::make_shared<ShareLinkAcceptController>(
                code, ref.watch<std::shared_ptr<IslandSharingRepository>>(islandSharingRepositoryProvider));
            ref.onDispose([controller] { controller->dispose(); });
            (void)controller->load();
            return controller;
        },
        &ShareLinkAcceptController::changed, {.name = "shareLinkAcceptController", .autoDispose = true});

const providers::ProviderFamily<std::shared_ptr<ShareConnectionStatusController>, QString>
    shareConnectionStatusControllerProvider =
        providers::ProviderFamily<std::shared_ptr<ShareConnectionStatusController>, QString>::notifying(
            [](providers::Ref &ref, const QString &code) {
                auto controller = std::make_shared<ShareConnectionStatusController>(
                    ref.watch<std::shared_ptr<IslandSharingRepository>>(islandSharingRepositoryProvider), code);
                ref.onDispose([controller] { controller->dispose(); });
                return controller;
            },
            &ShareConnectionStatusController::changed, {.name = "shareConnectionStatusController", .autoDispose = true});
