/*
 * Wires up the stylist feature as a chain of providers: API client, remote data source,
 * repository, and one controller per island id. Each link watches the one below it, so it is built
 * from that provider's current value and depends on its changes.
 */
#include "features/ai_stylist/ai_stylist_providers.h"

#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/ai_stylist/controllers/ai_stylist_controller.h"
#include "features/ai_stylist/data/ai_stylist_remote_data_source.h"
#include "features/ai_stylist/data/api_ai_stylist_repository.h"

const providers::Provider<std::shared_ptr<AiStylistRemoteDataSource>> aiStylistRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<AiStylistRemoteDataSource> {
        return std::make_shared<HttpAiStylistRemoteDataSource>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider));
    },
    {.name = "aiStylistRemoteDataSource"}};

const providers::Provider<std::shared_ptr<AiStylistRepository>> aiStylistRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<AiStylistRepository> {
        return std::make_shared<ApiAiStylistRepository>(
            ref.watch<std::shared_ptr<AiStylistRemoteDataSource>>(aiStylistRemoteDataSourceProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "aiStylistRepository"}};

// The session epoch is watched for the dependency alone and its value is dropped. Without that
// watch, a controller could carry one principal's plans over into the next session.
const providers::ProviderFamily<std::shared_ptr<AiStylistController>, QString> aiStylistControllerProvider =
    providers::ProviderFamily<std::shared_ptr<AiStylistController>, QString>::notifying(
        [](providers::Ref &ref, const QString &islandId) {
            (void)ref.watch<qint64>(sceneMutationSessionEpochProvider);
            auto controller = std::make_shared<AiStylistController>(
                islandId, ref.watch<std::shared_ptr<AiStylistRepository>>(aiStylistRepositoryProvider));
            // The callback holds its own shared pointer, so the controller still exists when
            // dispose() runs. Anyone else still holding it then gets no more state changes, and a
            // late answer is ignored.
            ref.onDispose([controller] { controller->dispose(); });
            return controller;
        },
        &AiStylistController::changed, {.name = "aiStylistController", .autoDispose = true});
