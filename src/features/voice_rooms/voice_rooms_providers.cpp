#include "features/voice_rooms/voice_rooms_providers.h"

#include "base/providers/provider_container.h"
#include "core/livekit/voice_runtime_provider.h"
#include "core/network/api_client_provider.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_scene/controllers/island_scene_controller.h"
#include "features/island_scene/providers/island_scene_controller_provider.h"
#include "features/island_scene/providers/scene_mutation_coordinator_provider.h"
#include "features/voice_rooms/data/api_voice_rooms_repository.h"
#include "features/voice_rooms/data/http_voice_rooms_remote_data_source.h"
#include "features/islands/recovery/island_snapshot_refresh.h"
#include "features/islands/snapshot/island_snapshot_seed.h"

namespace {

// The island's scene shows the rooms and who is in them: read again after a room changed, forced
// and at least at the scene version the service acknowledged.
QCoro::Task<void> refreshScene(providers::ProviderContainer *container, QString islandId)
{
    const auto coordinator = container->read(sceneMutationCoordinatorProvider(islandId));
    const std::optional<std::int64_t> acknowledged =
        coordinator ? coordinator->acknowledgedSceneVersion() : std::optional<std::int64_t>();
    const auto scene = container->read(islandSceneControllerProvider(islandId));
    const auto refreshed = scene->refresh({.force = true, .minimumSceneVersion = acknowledged});
    (void)co_await refreshed;
}

} // namespace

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
            providers::ProviderContainer *container = &ref.container();
            VoiceRoomsController::RefreshHook refreshHook = [container, islandId] {
                return refreshScene(container, islandId);
            };
            auto controller = std::make_shared<VoiceRoomsController>(
                islandId, ref.watch<std::shared_ptr<VoiceRoomsRepository>>(voiceRoomsRepositoryProvider),
                ref.watch<std::shared_ptr<SceneMutationCoordinator>>(sceneMutationCoordinatorProvider(islandId)),
                std::move(refreshHook), VoiceRoomsController::AttemptIds(),
                ref.read(voiceRuntimeProvider.handle()));
            const std::weak_ptr<VoiceRoomsController> weak = controller;
            ref.listen<qint64>(sceneMutationSessionEpochProvider, [weak](qint64 &) {
                if (auto alive = weak.lock()) {
                    alive->resetForSession();
                    (void)alive->refresh();
                }
            });
            ref.onDispose([controller] { controller->dispose(); });
            if (auto seeded = readIslandHomeSnapshot(ref.container(), islandId)) {
                auto seeding = controller->replaceFromSnapshot(seeded->voiceRooms,
                                                               seeded->voiceRooms.size() >= kSnapshotVoiceRoomPage);
                (void)seeding;
            } else {
                (void)controller->refresh();
            }
            return controller;
        },
        &VoiceRoomsController::changed, {.name = "voiceRoomsController", .autoDispose = true});
