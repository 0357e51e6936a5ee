/*
 * Translates the scene's edits into calls on the voice rooms controller and the visual state
 * controller. Most public methods only build a complete request and pass it, with a copy of the
 * controller pointer, to a free coroutine whose bool is the controller's answer. Entering and
 * creating a voice room can also turn a recorded failure into an exception; the other helpers add
 * none of their own. Requests that fit no controller call are answered with false at once.
 */
#include "features/island_home/controllers/island_scene_mutation_commands.h"

#include "core/network/api_failure.h"
#include "features/islands/controllers/island_visual_state_controller.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"

namespace {

// The commands run as free coroutines over copies: the instance that started one may be gone
// before it resumes.

std::optional<ScenePublicationSource> publicationOf(const IslandSceneObjectUpdate &update)
{
    // The pair is all or nothing: scene version 7 without a plan revision gives no publication
    // source at all.
    if (!update.sourceSceneVersion || !update.sourcePlanRevision)
        return std::nullopt;
    return ScenePublicationSource{*update.sourceSceneVersion, *update.sourcePlanRevision};
}

std::optional<VoiceRoomPosition> voiceRoomPositionOf(const std::optional<IslandSceneGridPoint> &point)
{
    // An absent point stays absent rather than becoming 0,0, so an update that does not move the
    // room carries no position.
    if (!point)
        return std::nullopt;
    return VoiceRoomPosition{point->x, point->y};
}

std::optional<IslandVisualPoint> visualPointOf(const std::optional<IslandSceneGridPoint> &point)
{
    // The same rule holds for buildings and decorations: no point in the update means no position
    // in the request.
    if (!point)
        return std::nullopt;
    return IslandVisualPoint{point->x, point->y};
}

// Enters a room and tells a plain refusal from a fresh failure of this very entry. The room id is
// copied into the call, not moved, because it is compared again after the wait.
QCoro::Task<bool> enterRoom(std::shared_ptr<VoiceRoomsController> voiceRooms, QString roomId,
                            std::optional<QString> password)
{
    // Holding the earlier failure keeps that object alive, so a new failure cannot reuse its
    // address and the pointer comparison below is reliable.
    const std::shared_ptr<const ApiFailure> before = voiceRooms->state().actionFailure;
    const bool entered = co_await voiceRooms->enterRoom(roomId, std::move(password));
    if (!entered && voiceRooms->entryFailureRoomId() == roomId) {
        const std::shared_ptr<const ApiFailure> after = voiceRooms->state().actionFailure;
        // If the state held failure A before and still holds A, the caller gets false; if it now
        // holds B for this room, a copy of B is thrown. Without the comparison an old failure
        // would be reported as the result of this entry.
        if (after && after != before)
            throw ApiFailure(*after);
    }
    co_return entered;
}

// The controller pointer and the update are value parameters, so they live in the coroutine's
// frame until the wait ends, even if the commands object is gone by then. The four visual state
// helpers below rely on the same thing.
QCoro::Task<bool> updateRoom(std::shared_ptr<VoiceRoomsController> voiceRooms, VoiceRoomUpdate update)
{
    const bool updated = co_await voiceRooms->updateRoom(std::move(update));
    co_return updated;
}

// A refused update reaches the caller as false only; this helper reads no failure from the state.
QCoro::Task<bool> updateBuilding(std::shared_ptr<IslandVisualStateController> visualState, IslandBuildingUpdate update)
{
    const bool updated = co_await visualState->updateBuilding(std::move(update));
    co_return updated;
}

QCoro::Task<bool> updateDecoration(std::shared_ptr<IslandVisualStateController> visualState,
                                   IslandDecorationUpdate update)
{
    const bool updated = co_await visualState->updateDecoration(std::move(update));
    co_return updated;
}

// Unlike the creation of a voice room, a refused placement comes back as false without a text to
// show.
QCoro::Task<bool> createBuilding(std::shared_ptr<IslandVisualStateController> visualState,
                                 IslandBuildingPlacement placement)
{
    const bool placed = co_await visualState->placeBuilding(std::move(placement));
    co_return placed;
}

QCoro::Task<bool> createDecoration(std::shared_ptr<IslandVisualStateController> visualState,
                                   IslandDecorationPlacement placement)
{
    const bool placed = co_await visualState->placeDecoration(std::move(placement));
    co_return placed;
}

// Creates the room and, when that fails with a failure on record, throws its user-facing text in
// place of the raw failure. With no failure recorded the caller gets a plain false; after a
// success the recorded failure is not looked at.
QCoro::Task<bool> createVoiceRoom(std::shared_ptr<VoiceRoomsController> voiceRooms, VoiceRoomPlacement placement)
{
    const bool created = co_await voiceRooms->createRoom(std::move(placement));
    // Whatever failure the state holds now: a creation refused before it started reports the one
    // of an earlier action when it is still recorded.
    if (!created && voiceRooms->state().actionFailure)
        throw ScenePlacementFailure(voiceRoomPlacementFailureText(*voiceRooms->state().actionFailure));
    co_return created;
}

// Wraps an answer known at once in a task, so a public method can refuse a request without
// becoming a coroutine that would need its own object across a wait.
QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

} // namespace

// The commands call through both pointers without a null check, so both controllers must be given
// here.
IslandSceneMutationCommands::IslandSceneMutationCommands(QString islandId,
                                                         std::shared_ptr<IslandVisualStateController> visualState,
                                                         std::shared_ptr<VoiceRoomsController> voiceRooms)
    : _islandId(std::move(islandId)), _visualState(std::move(visualState)), _voiceRooms(std::move(voiceRooms))
{
}

// Not a coroutine itself: the member pointer is copied into the helper's frame during the call,
// and nothing of this object is read after the return.
QCoro::Task<bool> IslandSceneMutationCommands::enterVoiceRoom(QString roomId, std::optional<QString> password) const
{
    return enterRoom(_voiceRooms, std::move(roomId), std::move(password));
}

QCoro::Task<void> IslandSceneMutationCommands::leaveVoiceRoom(QString roomId) const
{
    // This method is a coroutine, so it takes its own copy of the pointer before waiting and does
    // not touch the object afterwards. The void result tells the caller that leaving has finished,
    // not that it succeeded.
    const std::shared_ptr<VoiceRoomsController> voiceRooms = _voiceRooms;
    (void)co_await voiceRooms->leave(std::move(roomId)); // a failure is in the voice rooms' state
}

// Chooses the controller by the object's kind and forwards only the fields that kind's request
// takes. A size is dropped for rooms and decorations, an asset key for buildings, and scale, layer
// and the lock for rooms. Optional values left empty are passed on empty.
QCoro::Task<bool> IslandSceneMutationCommands::updateObject(IslandSceneObjectUpdate update) const
{
    const std::optional<ScenePublicationSource> publication = publicationOf(update);
    switch (update.kind) {
    case SceneObjectKind::voiceRoom:
        // An edit of the object in the scene leaves the room's name and capacity unset; those two
        // go through updateVoiceRoom().
        return updateRoom(_voiceRooms, VoiceRoomUpdate{.islandId = _islandId,
                                                       .voiceRoomId = update.id,
                                                       .name = std::nullopt,
                                                       .assetKey = update.assetKey,
                                                       .position = voiceRoomPositionOf(update.position),
                                                       .rotation = update.rotation,
                                                       .capacity = std::nullopt,
                                                       .publicationSource = publication});
    // A building takes the scene version and the plan revision as separate fields. With version 7
    // and no revision it still sends the 7, whereas a room or decoration would send no source.
    case SceneObjectKind::building: {
        std::optional<IslandVisualSize> size;
        if (update.size)
            size = IslandVisualSize{update.size->width(), update.size->height()};
        // Each source value on its own, also when the other is missing.
        return updateBuilding(_visualState, IslandBuildingUpdate{.islandId = _islandId,
                                                                 .buildingId = update.id,
                                                                 .position = visualPointOf(update.position),
                                                                 .rotation = update.rotation,
                                                                 .size = size,
                                                                 .isLocked = update.locked,
                                                                 .allowAiLayoutAdjust = update.allowAiLayoutAdjust,
                                                                 .sourceSceneVersion = update.sourceSceneVersion,
                                                                 .sourcePlanRevision = update.sourcePlanRevision});
    }
    case SceneObjectKind::decoration:
    case SceneObjectKind::furniture: // furniture is written as a decoration
        return updateDecoration(_visualState,
                                IslandDecorationUpdate{.islandId = _islandId,
                                                       .decorationId = update.id,
                                                       .assetKey = update.assetKey,
                                                       .position = visualPointOf(update.position),
                                                       .rotation = update.rotation,
                                                       .scale = update.scale,
                                                       .layer = update.layer,
                                                       .isLocked = update.locked,
                                                       .allowAiLayoutAdjust = update.allowAiLayoutAdjust,
                                                       .publicationSource = publication});
    }
    // Reached by a kind that has no case above: it is refused without calling either controller.
    return answer(false);
}

// The counterpart of the room case in updateObject(): it sends name, position and capacity, and
// leaves asset key, rotation and publication source unset. Only the id is taken from the given
// room, so its other values have no effect on the request.
QCoro::Task<bool> IslandSceneMutationCommands::updateVoiceRoom(IslandSceneVoiceRoom room,
                                                               IslandSceneVoiceRoomUpdateConfig config) const
{
    // An absent capacity stays absent instead of turning into 0; a given one is carried over into
    // the 64-bit field of the request.
    std::optional<std::int64_t> capacity;
    if (config.capacity)
        capacity = *config.capacity;
    return updateRoom(_voiceRooms, VoiceRoomUpdate{.islandId = _islandId,
                                                   .voiceRoomId = room.id,
                                                   .name = config.name,
                                                   .assetKey = std::nullopt,
                                                   .position = voiceRoomPositionOf(config.position),
                                                   .rotation = std::nullopt,
                                                   .capacity = capacity,
                                                   .publicationSource = std::nullopt});
}

QCoro::Task<bool> IslandSceneMutationCommands::placeBuilding(IslandScenePlacementRequest request) const
{
    // The building type is dereferenced below, so an asset without one is refused here, before any
    // controller call. The size then comes from the asset, while point and rotation come from the
    // request.
    if (!request.asset.buildingType)
        return answer(false);
    return createBuilding(_visualState,
                          IslandBuildingPlacement{.islandId = _islandId,
                                                  .type = *request.asset.buildingType,
                                                  .name = request.asset.name,
                                                  .position = {request.point.x, request.point.y},
                                                  .rotation = request.rotation,
                                                  .size = {request.asset.width, request.asset.height},
                                                  .publicationSource = request.publicationSource});
}

QCoro::Task<bool> IslandSceneMutationCommands::placeDecoration(IslandScenePlacementRequest request) const
{
    // The same guard as for buildings, on the decoration type. Scale and layer start from the
    // asset's defaults, since they are not read from the request.
    if (!request.asset.decorationType)
        return answer(false);
    // Decorations stand upright whatever the request's rotation.
    return createDecoration(_visualState,
                            IslandDecorationPlacement{.islandId = _islandId,
                                                      .type = *request.asset.decorationType,
                                                      .assetKey = request.asset.assetKey,
                                                      .position = {request.point.x, request.point.y},
                                                      .rotation = 0.0,
                                                      .scale = request.asset.defaultScale,
                                                      .layer = request.asset.defaultLayer,
                                                      .publicationSource = request.publicationSource});
}

QCoro::Task<bool> IslandSceneMutationCommands::placeVoiceRoom(IslandScenePlacementRequest request,
                                                              IslandSceneVoiceRoomConfig config) const
{
    // The asset key alone decides the purpose: an exact match with the screening key gives a
    // screening room, and every other key gives an ordinary voice room. No asset is turned down
    // here, unlike in the two placements above.
    const VoiceRoomPurpose purpose = request.asset.assetKey == u"voice-room-screening" ? VoiceRoomPurpose::screening
                                                                                       : VoiceRoomPurpose::voice;
    return createVoiceRoom(_voiceRooms, VoiceRoomPlacement{.islandId = _islandId,
                                                           .purpose = purpose,
                                                           .assetKey = request.asset.assetKey,
                                                           .position = {request.point.x, request.point.y},
                                                           .name = config.name,
                                                           .rotation = request.rotation,
                                                           .capacity = config.capacity,
                                                           .password = config.password,
                                                           .publicationSource = request.publicationSource});
}

// Picks the first matching text, so the order of the tests is part of the result: the specific
// codes come before the broad kinds, and the last line catches whatever is left.
QString voiceRoomPlacementFailureText(const ApiFailure &failure)
{
    const QString &code = failure.code();
    // Tested before any kind, so a conflict code gets the advice to choose another spot even when
    // the failure's kind is validation or server.
    if (code == u"VOICE_ROOM_PLACEMENT_CONFLICT")
        return QStringLiteral("这个位置已经有物件，请换个位置。");
    // Either sign is enough: the room's own code with another kind, or the forbidden kind with
    // another code.
    if (code == u"VOICE_ROOM_FORBIDDEN" || failure.kind() == ApiFailureKind::forbidden)
        return QStringLiteral("当前账号没有编辑语音房的权限。");
    // These kinds are settled before validation is considered, so an offline failure gets the
    // connection text whatever its message says. The remaining kinds fall through to the tests
    // below.
    switch (failure.kind()) {
    case ApiFailureKind::offline:
        return QStringLiteral("暂时连接不到服务器，放置失败。");
    case ApiFailureKind::rateLimited:
        return QStringLiteral("操作太频繁，请稍后重试。");
    case ApiFailureKind::server:
        return QStringLiteral("服务器暂时无法创建语音房，请稍后重试。");
    default:
        break;
    }
    // The message is lowered first, so "assetKey" matches the lower-case search word. This has to
    // come before the general validation text, which would otherwise also take validation failures
    // about the asset.
    if (code == u"VALIDATION_ERROR" && failure.message().toLower().contains(u"assetkey"))
        return QStringLiteral("这个语音房素材暂时不可用，请刷新或稍后重试。");
    // A validation failure about the capacity, say, does not mention the asset key and ends here.
    if (failure.kind() == ApiFailureKind::validation)
        return QStringLiteral("语音房设置不符合要求，请检查名称、容量和放置位置。");
    return QStringLiteral("语音房没有放置成功，请换个位置或稍后重试。");
}
