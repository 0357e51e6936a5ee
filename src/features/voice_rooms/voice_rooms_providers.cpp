#include "features/voice_rooms/voice_rooms_providers.h"

#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/voice_rooms/data/api_voice_rooms_repository.h"
#include "features/voice_rooms/data/http_voice_rooms_remote_data_source.h"

const providers::Provider<std::shared_ptr<VoiceRoomsRemoteDataSource>> voiceRoomsRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<VoiceRoomsRemoteDataSource> {
        return std::make_shared<HttpVoiceRoomsRemoteDataSource>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider));
    },
    {.name = "voiceRoomsRemoteDataSource"}};

const providers::Provider<std::shared_ptr<VoiceRoomsRepository>> voiceRoomsRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<VoiceRoomsRepository> {
        return std::make_shared<ApiVoiceRoomsRepository>(
            ref.watch<std::shared_ptr<VoiceRoomsRemoteDataSource>>(voiceRoomsRemoteDataSourceProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "voiceRoomsRepository"}};

const providers::ProviderFamily<std::shared_ptr<VoiceRoomsController>, QString> voiceRoomsControllerProvider =
    providers::ProviderFamily<std::shared_ptr<VoiceRoomsController>, QString>::notifying(
        [](providers::Ref &ref, const QString &islandId) {
            auto controller = std::make_shared<VoiceRoomsController>(
                islandId, ref.watch<std::shared_ptr<VoiceRoomsRepository>>(voiceRoomsRepositoryProvider));
            const std::weak_ptr<VoiceRoomsController> weak = controller;
            ref.listen<qint64>(sceneMutationSessionEpochProvider, [weak](qint64 &) {
                if (auto alive = weak.lock()) {
                    alive->resetForSession();
                    (void)alive->refresh();
                }
            });
            ref.onDispose([controller] { controller->dispose(); });
            (void)controller->refresh();
            return controller;
        },
        &VoiceRoomsController::changed, {.name = "voiceRoomsController", .autoDispose = true});
