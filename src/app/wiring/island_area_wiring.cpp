/*
 * Fills the per-island tables through which an island is refreshed, recovered from a snapshot and
 * updated by realtime events, and gathers the application's provider overrides in one list. Each
 * table starts from the feature's default and then has entries set for areas such as members and
 * voice rooms. Controllers are looked up in the provider container when an event or snapshot
 * arrives, so an area without one is usually skipped. Several snapshot and realtime closures test
 * a flag that disposal clears. The presence and move handlers answer true when they dealt with the
 * event and false to leave it to the ordinary refresh.
 */
#include "app/wiring/island_area_wiring.h"

#include "app/wiring/account_profile_wiring.h"
#include "app/wiring/authoring_wiring.h"
#include "app/wiring/scene_world_wiring.h"
#include "app/wiring/scene_music_wiring.h"
#include "app/wiring/island_home_panels_wiring.h"
#include "app/wiring/island_map_account_wiring.h"
#include "app/wiring/island_map_departure_wiring.h"
#include "app/wiring/media_engine_wiring.h"
#include "app/wiring/screen_share_wiring.h"

#include "base/async/shared_future.h"
#include "base/log/safe_debug_log.h"
#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "features/content_rooms/content_room_providers.h"
#include "features/island_members/island_members_providers.h"
#include "features/island_proposals/build_proposals_providers.h"
#include "features/islands/data/island_snapshot_dto.h"
#include "features/islands/realtime/island_realtime_providers.h"
#include "features/islands/recovery/island_snapshot_recovery_providers.h"
#include "features/islands/refresh/island_refresh_providers.h"
#include "features/island_scene/scene_patches/controllers/scene_patches_controller.h"
#include "features/island_scene/scene_patches/scene_patches_providers.h"
#include "features/voice_bubbles/voice_bubbles_providers.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "shared/json/json.h"

namespace {

// Null both when the provider has no value yet and when it holds an empty pointer. The result is
// not owned: it is for use at once, and code that suspends copies the shared pointer instead.
template <typename Controller>
Controller *heldController(providers::ProviderContainer &container,
                           const providers::ProviderHandle<std::shared_ptr<Controller>> &handle)
{
    auto *held = container.readIfExists(handle);
    return held && *held ? held->get() : nullptr;
}

std::shared_ptr<const IslandRefreshOperations> islandRefreshOperations(providers::Ref &ref, const QString &islandId)
{
    // The closures below capture islandId by value, because the parameter is only a reference, and
    // the container by reference, so the container must outlive the table.
    auto &container = ref.container();
    // The defaults come first and are then added to, so targets not named below keep what the
    // feature gave them.
    IslandRefreshOperations operations = defaultIslandRefreshOperations(ref, islandId);
    operations.refresh.insert(IslandRefreshTarget::members,
                              refreshIfHeld(container, islandMembersControllerProvider(islandId),
                                          [](IslandMembersController &c) { return c.refresh(); }));
    operations.refresh.insert(IslandRefreshTarget::buildProposals,
                              refreshIfHeld(container, buildProposalsControllerProvider(islandId),
                                          [](BuildProposalsController &c) { return c.refresh(); }));
    operations.refresh.insert(IslandRefreshTarget::voiceRooms,
                              refreshIfHeld(container, voiceRoomsControllerProvider(islandId),
                                          [](VoiceRoomsController &c) { return c.refresh(); }));
    operations.refresh.insert(IslandRefreshTarget::voiceBubbles,
                              refreshIfHeld(container, voiceBubblesControllerProvider(islandId),
                                          [](VoiceBubblesController &c) { return c.refresh(); }));
    // The island's open chat and music panels reload (nothing when none is held).
    operations.refresh.insert(IslandRefreshTarget::textChat, [&container, islandId]() -> QCoro::Task<void> {
        // Nothing is awaited here, so the task is finished as soon as this call returns; its end
        // says nothing about whether the panels have reloaded.
        refreshContentRoomChat(container, islandId);
        co_return;
    });
    operations.refresh.insert(IslandRefreshTarget::musicRoom, [&container, islandId]() -> QCoro::Task<void> {
        refreshContentRoomMusic(container, islandId);
        co_return;
    });
    operations.refresh.insert(IslandRefreshTarget::scenePatches,
                              refreshIfHeld(container, scenePatchesControllerProvider(islandId),
                                          [](ScenePatchesController &c) { return c.refresh(); }));
    return std::make_shared<const IslandRefreshOperations>(std::move(operations));
}

std::shared_ptr<const IslandSnapshotApplication> islandSnapshotApplication(providers::Ref &ref, const QString &islandId)
{
    auto &container = ref.container();
    auto alive = std::make_shared<bool>(true);
    // The returned table is shared and may outlive this provider. The flag is shared with the
    // three replace closures, which test it before they touch the container.
    ref.onDispose([alive] { *alive = false; });
    IslandSnapshotApplication application = defaultIslandSnapshotApplication(ref, islandId);
    application.replaceMembers = [&container, islandId, alive](const IslandSnapshot &snapshot) {
        if (auto *members = *alive ? heldController(container, islandMembersControllerProvider(islandId)) : nullptr) {
            members->replaceFromSnapshot(snapshot.members, snapshot.membership, snapshot.presence,
                                         snapshot.presenceFetchedAt);
        }
    };
    application.replaceVoiceRooms = [&container, islandId, alive](const QList<VoiceRoom> &rooms,
                                                                  bool hasMore) -> QCoro::Task<void> {
        if (!*alive) {
            co_return;
        }
        auto *held = container.readIfExists(voiceRoomsControllerProvider(islandId));
        if (!held || !*held) {
            co_return;
        }
        // held points into the container, whose entry may go while the replacement is awaited; the
        // copy keeps the controller alive until the end. Nothing captured by the closure is used
        // after the await.
        const std::shared_ptr<VoiceRoomsController> voiceRooms = *held;
        co_await voiceRooms->replaceFromSnapshot(rooms, hasMore);
    };
    application.replaceVoiceBubbles = [&container, islandId, alive](const QList<VoiceBubble> &bubbles) {
        if (auto *voiceBubbles = *alive ? heldController(container, voiceBubblesControllerProvider(islandId)) : nullptr) {
            voiceBubbles->replaceFromSnapshot(bubbles);
        }
    };
    application.refreshScenePatches = refreshIfHeld(container, scenePatchesControllerProvider(islandId),
                                                  [](ScenePatchesController &c) { return c.refresh(); });
    application.refreshBuildProposals = refreshIfHeld(container, buildProposalsControllerProvider(islandId),
                                                    [](BuildProposalsController &c) { return c.refresh(); });
    return std::make_shared<const IslandSnapshotApplication>(std::move(application));
}

// The user's member id on the island: from the members' own membership, else the identity of the
// last voice-room token.
std::optional<QString> ownMemberId(providers::ProviderContainer &container, const QString &islandId)
{
    // A held members controller without a membership does not end the search: the voice rooms are
    // asked next, and their answer may be empty too. The move handler takes an empty result as not
    // known yet, not as someone else.
    if (auto *members = heldController(container, islandMembersControllerProvider(islandId));
        members && members->state().myMembership) {
        return members->state().myMembership->member.id;
    }
    if (auto *voiceRooms = heldController(container, voiceRoomsControllerProvider(islandId))) {
        return voiceRooms->state().participantIdentity();
    }
    return std::nullopt;
}

// The move's outcome is in the voice rooms' state.
QCoro::Task<void> followForcedMove(std::shared_ptr<VoiceRoomsController> voiceRooms, VoiceRoomParticipantMovedEvent move)
{
    (void)co_await voiceRooms->handleForcedMove(move.sourceVoiceRoomId, move.targetMemberId, move.targetVoiceRoomId);
}

// A move that came before the user's member id was known: the members are read again, and the
// move is followed when it was the user's. Failures end it quietly (the event's own refresh of
// the voice rooms still runs).
QCoro::Task<void> followMoveAfterMembershipRefresh(providers::ProviderContainer &container, QString islandId,
                                                   VoiceRoomParticipantMovedEvent move, std::function<bool()> isCurrent)
{
    // The members may not be on screen, so the controller is held here for the whole coroutine;
    // without the hold an auto-disposed one could go while its refresh is awaited.
    const async::Subscription hold = container.keepAlive(islandMembersControllerProvider(islandId));
    const std::shared_ptr<IslandMembersController> members = container.read(islandMembersControllerProvider(islandId));
    const auto refreshed = co_await async::attempt(members->refresh());
    // The session may have changed or the handlers been disposed during the await, so this is
    // asked again before the result is used or the container is searched for the voice rooms.
    if (!refreshed.succeeded() || !isCurrent()) {
        co_return;
    }
    const auto &membership = members->state().myMembership;
    if (!membership || !isVoiceRoomParticipantMoveForMember(move, membership->member.id)) {
        co_return;
    }
    auto *held = container.readIfExists(voiceRoomsControllerProvider(islandId));
    if (held && *held) {
        const std::shared_ptr<VoiceRoomsController> voiceRooms = *held;
        co_await followForcedMove(voiceRooms, std::move(move));
    }
}

std::shared_ptr<const IslandRealtimeHandlers> islandRealtimeHandlers(providers::Ref &ref, const QString &islandId)
{
    auto &container = ref.container();
    const qint64 epoch = ref.read(sceneMutationSessionEpochProvider.handle());
    auto alive = std::make_shared<bool>(true);
    ref.onDispose([alive] { *alive = false; });
    // The epoch was read once, when the table was built, and is compared at each event: with a
    // table built at epoch 3, an event that arrives at epoch 4 is not applied. The alive flag is
    // tested first, so after disposal the container is not reached.
    const auto isCurrent = [&container, epoch, alive] {
        return *alive && container.read(sceneMutationSessionEpochProvider.handle()) == epoch;
    };
    IslandRealtimeHandlers handlers = defaultIslandRealtimeHandlers(ref, islandId);
    // One online presence applied to the members shown; anything else falls back to a refresh.
    handlers.onPresenceUpdated = [&container, islandId, isCurrent](const Json &data) {
        if (!isCurrent() || !data.is_object() || !data.contains("presence")) {
            return false;
        }
        // The reader takes a list, so the single entry is wrapped in an array. A count other than
        // 1 means that the entry was not taken, and the answer is then false, as it is when no
        // members controller is held.
        const QList<IslandMemberPresence> entries = readPositiveIslandPresence(Json::array({data.at("presence")}));
        auto *members = heldController(container, islandMembersControllerProvider(islandId));
        return entries.size() == 1 && members && members->applyPresence(entries.first());
    };
    // A chat event of one building reloads that building's chat, only under the session it was
    // subscribed for.
    handlers.onTextChatChanged = [&container, islandId, isCurrent](std::optional<QString> buildingId) {
        if (isCurrent()) {
            refreshContentRoomChat(container, islandId, std::move(buildingId));
        }
    };
    // A move of the user to another room: the voice rooms confirm it against the service's list
    // and take the voice connection along; a move of someone else is the event's ordinary refresh.
    handlers.onVoiceRoomParticipantMoved = [&container, islandId, isCurrent](const Json &data) {
        const auto move = VoiceRoomParticipantMovedEvent::tryParse(data);
        if (!isCurrent() || !move) {
            return false;
        }
        const std::optional<QString> own = ownMemberId(container, islandId);
        if (!own) {
            // The false below lets the ordinary refresh go ahead while the spawned task finds out
            // whose move it was; that task follows the move itself if it turns out to be the
            // user's.
            async::spawn(followMoveAfterMembershipRefresh(container, islandId, *move, isCurrent));
            return false;
        }
        // With the own id m1, a move of m2 stops here and is left to the refresh, while a move of
        // m1 goes on.
        if (!isVoiceRoomParticipantMoveForMember(*move, own)) {
            return false;
        }
        auto *held = container.readIfExists(voiceRoomsControllerProvider(islandId));
        if (!held || !*held) {
            return false;
        }
        // The coroutine takes its own copy of the shared pointer and of the move, so neither
        // depends on held or on the event data once this handler has returned.
        async::spawn(followForcedMove(*held, *move));
        return true;
    };
    return std::make_shared<const IslandRealtimeHandlers>(std::move(handlers));
}

} // namespace

std::vector<providers::ProviderOverride> islandAreaWiring()
{
    std::vector<providers::ProviderOverride> wiring = {
        islandRefreshOperationsProvider.overrideWith(islandRefreshOperations),
        islandSnapshotApplicationProvider.overrideWith(islandSnapshotApplication),
        islandRealtimeHandlersProvider.overrideWith(islandRealtimeHandlers),
        // The island scene shows the native scene world through the scene-world feature.
        sceneWorldViewsWiring(), sceneMusicWiring(), islandMapDepartureWiring(), islandHomeLocalActionWiring(), islandHomePanelsWiring(),
        islandMapAccountWiring(), accountProfileViewsWiring(),
        // Not an island area: the one list of the application's own wiring.
        mediaEngineWiring(), screenShareDiagnosticsWiring()};
    // Assisted authoring on the islands' scenes.
    for (providers::ProviderOverride &authoring : authoringWiring()) {
        // authoringWiring returns a list and not a single override, so its entries are appended
        // one by one. The temporary list lives until the loop ends, which makes moving out of it
        // valid.
        wiring.push_back(std::move(authoring));
    }
    return wiring;
}
