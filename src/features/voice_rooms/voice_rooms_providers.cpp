/*
 * Wires each island's voice rooms controller to its data access, runtime and neighbouring
 * controllers. The remote source is built over the API client, the repository over that source and
 * the token storage, and the controller over the repository and the island's scene coordinator,
 * among others. Once built, the controller takes its rooms from a home snapshot or starts a first
 * read. The callbacks handed out by the builder can run after it returns, so they capture copies,
 * a container pointer or weak references, and only the disposal callback holds the controller
 * strongly.
 */
#include "features/voice_rooms/voice_rooms_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/livekit/voice_runtime_provider.h"
#include "core/monitoring/client_operational_event_reporter_provider.h"
#include "core/network/api_client_provider.h"
#include "core/preferences/voice_listening_preferences_provider.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_members/island_members_providers.h"
#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene_model/providers/scene_mutation_coordinator_provider.h"
#include "features/islands/controllers/island_activities_providers.h"
#include "features/voice_rooms/data/api_voice_rooms_repository.h"
#include "features/voice_rooms/data/http_voice_rooms_remote_data_source.h"
#include "features/islands/recovery/island_snapshot_refresh.h"
#include "features/islands/snapshot/island_snapshot_seed.h"

namespace {

// What shows the rooms and who is in them elsewhere, read again after a room changed: the scene
// (forced, at least at the scene version the service acknowledged), the members and, while a view
// shows it, the activity feed, together.
QCoro::Task<void> refreshIslandViews(providers::ProviderContainer *container, QString islandId)
{
    const auto coordinator = container->read(sceneMutationCoordinatorProvider(islandId));
    // Without a coordinator the minimum stays empty: the scene refresh is still forced, but asks
    // for no particular version.
    const std::optional<std::int64_t> acknowledged =
        coordinator ? coordinator->acknowledgedSceneVersion() : std::optional<std::int64_t>();
    const auto scene = container->read(islandSceneControllerProvider(islandId));
    const auto members = container->read(islandMembersControllerProvider(islandId));
    // All refreshes are started before the first co_await, so they overlap; awaiting each one here
    // would run them one after another.
    const auto sceneRefresh = scene->refresh({.force = true, .minimumSceneVersion = acknowledged});
    const auto membersRefresh = members->refresh();
    std::optional<async::SharedFuture<void>> activitiesRefresh;
    // readIfExists does not create the activities controller, so a feed that nobody shows costs no
    // request. The second test covers an existing entry that holds a null pointer.
    if (auto *activities = container->readIfExists(islandActivitiesControllerProvider(islandId)); activities && *activities)
        activitiesRefresh = (*activities)->refresh();
    co_await sceneRefresh.whenSettled();
    co_await membersRefresh.whenSettled();
    if (activitiesRefresh)
        co_await activitiesRefresh->whenSettled();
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
            (void)ref.read<std::shared_ptr<VantrelApiClient>>(apiClientProvider)->prepareNativeVoiceEntry();
            // A plain pointer that owns nothing: the container must outlive the refresh hook and
            // the disposal callback that use it.
            providers::ProviderContainer *container = &ref.container();
            const auto reporter = ref.watch(clientOperationalEventReporterProvider.handle());
            VoiceRoomsController::Dependencies dependencies;
            dependencies.islandId = islandId;
            dependencies.repository = ref.watch<std::shared_ptr<VoiceRoomsRepository>>(voiceRoomsRepositoryProvider);
            dependencies.sceneMutations =
                ref.watch<std::shared_ptr<SceneMutationCoordinator>>(sceneMutationCoordinatorProvider(islandId));
            dependencies.runtime = ref.watch(voiceRuntimeProvider.handle());
            dependencies.listeningPreferences = ref.watch(voiceListeningPreferencesProvider.handle());
            // Read rather than watched, so a replaced scheduler does not rebuild the controller.
            dependencies.scheduler = ref.read(async::schedulerProvider.handle());
            // The island id is captured by value and passed by value into the coroutine, which
            // therefore keeps its own copy across suspensions.
            dependencies.refreshHook = [container, islandId] { return refreshIslandViews(container, islandId); };
            const std::weak_ptr<ClientOperationalEventReporter> weakReporter = reporter;
            dependencies.reportEntry = [weakReporter](VoiceRoomEntryTelemetry telemetry) -> QCoro::Task<void> {
                // The locked pointer lives until the awaited report finishes, so the reporter
                // cannot go away halfway; if it is already gone, the telemetry is dropped.
                if (const auto alive = weakReporter.lock())
                    co_await alive->reportVoiceRoomEntry(std::move(telemetry));
            };
            // The dependencies are moved from here, so every field has to be set above this line.
            auto controller = std::make_shared<VoiceRoomsController>(std::move(dependencies));
            const std::weak_ptr<VoiceRoomsController> weak = controller;
            // The listener holds the controller weakly, so an epoch change that arrives after its
            // release does nothing.
            ref.listen<qint64>(sceneMutationSessionEpochProvider, [weak](qint64 &) {
                if (auto alive = weak.lock()) {
                    // The reset comes first, so that it cannot wipe what the following read brings
                    // in.
                    alive->resetForSession();
                    (void)alive->refresh(true);
                }
            });
            // Let go while the client runs, the island was left: its room is left at the service
            // too. A client that closes keeps the entry, for the service to end or the next
            // start to resume.
            ref.onDispose([controller, container] {
                if (!container->isDisposing())
                    controller->leaveEnteredRoomInBackground();
                // Disposal comes after the leave has been started, and runs whether or not the
                // container is closing.
                controller->dispose();
            });
            if (auto seeded = readIslandHomeSnapshot(ref.container(), islandId)) {
                // The second argument is true when the snapshot holds at least a full page of
                // rooms; one room fewer than kSnapshotVoiceRoomPage gives false.
                auto seeding = controller->replaceFromSnapshot(seeded->voiceRooms,
                                                               seeded->voiceRooms.size() >= kSnapshotVoiceRoomPage);
                (void)seeding;
            } else {
                (void)controller->refresh();
            }
            return controller;
        },
        &VoiceRoomsController::changed, {.name = "voiceRoomsController", .autoDispose = true});

const providers::ProviderFamily<RemoteParticipantAudioPreference, std::pair<QString, QString>>
    remoteParticipantAudioPreferenceProvider{
        [](providers::Ref &ref, const std::pair<QString, QString> &key) {
            const QString memberId = key.second;
            // The key is split here: its first part picks the island's controller, its second the
            // member whose preference is selected.
            return ref.select(voiceRoomsControllerProvider(key.first),
                              [memberId](std::shared_ptr<VoiceRoomsController> &controller) {
                                  return controller->state().audioPreference(memberId);
                              });
        },
        {.name = "remoteParticipantAudioPreference", .autoDispose = true}};
