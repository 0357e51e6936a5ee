/*
 * Carries out the writes on voice rooms: create, update, move a participant, global mute and
 * leave. A write marks its action in the state, awaits the service, then records the failure or
 * brings in the result and has the list read again through the hooks. updateRoom, moveParticipant
 * and setGlobalMute share that course in mutate, while createRoom and leave have their own.
 * Creating a room and purely visual updates go through the scene mutation coordinator when there
 * is one. resetForSession and dispose raise the generation, and work started under an older one
 * stops touching the state.
 */
#include "features/voice_rooms/controllers/voice_rooms_rest_mutation_coordinator.h"

#include "base/async/outcome.h"
#include "core/livekit/voice_runtime.h"
#include "core/livekit/voice_runtime_operations.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_action_id.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_failures.h"
#include "features/voice_rooms/controllers/voice_room_runtime_support.h"
#include "features/voice_rooms/domain/voice_rooms_repository.h"
#include "shared/json/json.h"

namespace {

// A write that starts from a published scene (its preview) must meet that very scene: the same
// version, and the same plan revision when the scene has one.
void requireThePreviewedScene(const std::optional<ScenePublicationSource> &source, const SceneMutationContext &context)
{
    // With no source and no expected plan revision there is no preview to hold the write to.
    if (!source && !context.expectedPlanRevision())
        return;
    // A context that expects a plan revision also fails when the write names no source. With a
    // source, both numbers must agree: a preview of version 12 does not pass against a context at
    // version 13.
    const bool matches = source && source->sourceSceneVersion == context.sceneVersion()
                         && context.expectedPlanRevision() == source->sourcePlanRevision;
    if (!matches) {
        throw ApiFailure(ApiFailureKind::validation, QStringLiteral("SCENE_VERSION_CONFLICT"),
                         QStringLiteral("场景已变化，请重新预览后再保存。"), {.status = 409});
    }
}

QCoro::Task<VoiceRoom> plainCreate(std::shared_ptr<VoiceRoomsRepository> repository, VoiceRoomPlacement placement)
{
    // A placement confirmed against a published scene needs the versioned pipeline.
    if (placement.publicationSource)
        throw SceneMutationFailures::clientUpgradeRequired();
    co_return co_await repository->createVoiceRoom(std::move(placement));
}

QCoro::Task<VoiceRoom> visualCreate(std::shared_ptr<VoiceRoomsRepository> repository, VoiceRoomPlacement placement,
                                    SceneMutationContextPtr context)
{
    // Runs before the request, so a stale preview sends nothing; the exception leaves through the
    // task like a failure of the service.
    requireThePreviewedScene(placement.publicationSource, *context);
    co_return co_await repository->createVoiceRoomVisual(std::move(placement), std::move(context));
}

QCoro::Task<VoiceRoom> plainUpdate(std::shared_ptr<VoiceRoomsRepository> repository, VoiceRoomUpdate update)
{
    // An update tied to a published scene is refused in the same way as such a placement, before
    // anything is sent.
    if (update.publicationSource)
        throw SceneMutationFailures::clientUpgradeRequired();
    co_return co_await repository->updateVoiceRoom(std::move(update));
}

QCoro::Task<VoiceRoom> visualUpdate(std::shared_ptr<VoiceRoomsRepository> repository, VoiceRoomUpdate update,
                                    SceneMutationContextPtr context)
{
    requireThePreviewedScene(update.publicationSource, *context);
    co_return co_await repository->updateVoiceRoomVisual(std::move(update), std::move(context));
}

Json positionIdentity(const VoiceRoomPosition &position)
{
    Json json = Json::object();
    json["x"] = position.x;
    json["y"] = position.y;
    return json;
}

void addSource(Json &identity, const std::optional<ScenePublicationSource> &source)
{
    // Merged into the top level of the identity, so the published scene a write started from
    // counts towards its action id.
    if (source)
        identity.update(source->toActionIdentity());
}

// An absent text stays in the identity as null and so differs from an empty one, which becomes an
// empty string.
Json textOrNull(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

// These fields feed the action id under which the retry state runs the write, so they decide which
// placements count as the same action. A new placement field that changes the write belongs here
// as well.
Json createIdentity(const VoiceRoomPlacement &placement)
{
    Json identity = Json::object();
    identity["islandId"] = placement.islandId.toStdString();
    identity["assetKey"] = placement.assetKey.toStdString();
    identity["position"] = positionIdentity(placement.position);
    identity["rotation"] = placement.rotation;
    identity["capacity"] = placement.capacity;
    identity["name"] = textOrNull(placement.name);
    identity["password"] = textOrNull(placement.password);
    addSource(identity, placement.publicationSource);
    return identity;
}

// Only the fields being changed get a key, so a turn alone and a turn with a move have different
// identities. Name and capacity are left out because isPurelyVisual keeps updates that carry them
// away from this path.
Json visualUpdateIdentity(const VoiceRoomUpdate &update)
{
    Json identity = Json::object();
    identity["islandId"] = update.islandId.toStdString();
    identity["voiceRoomId"] = update.voiceRoomId.toStdString();
    if (update.position)
        identity["position"] = positionIdentity(*update.position);
    if (update.rotation)
        identity["rotation"] = *update.rotation;
    if (update.assetKey)
        identity["assetKey"] = update.assetKey->toStdString();
    addSource(identity, update.publicationSource);
    return identity;
}

// A rename or resize, or no visual change at all, is a plain request; only a move, a turn or a new
// skin is a scene write.
bool isPurelyVisual(const VoiceRoomUpdate &update)
{
    // A position with a rotation is a scene write; a position with a new name is not, and goes out
    // whole as a plain request.
    return (update.position || update.rotation || update.assetKey) && !update.name && !update.capacity;
}

} // namespace

VoiceRoomsRestMutationCoordinator::VoiceRoomsRestMutationCoordinator(Dependencies dependencies)
    : _d(std::move(dependencies))
{
}

void VoiceRoomsRestMutationCoordinator::resetForSession()
{
    // Work still awaiting its answer sees a different number and leaves the state alone. The
    // requests themselves are not stopped by this.
    ++_generation;
    _retryState.resetForSession();
}

void VoiceRoomsRestMutationCoordinator::dispose()
{
    ++_generation;
    // The scene mutation coordinator is optional, so the pointer passed here may be null.
    _retryState.cancel(_d.sceneMutations.get());
}

void VoiceRoomsRestMutationCoordinator::writeFailure(quint64 generation, const ApiFailure &failure)
{
    // On the state as it is now: other work may have changed it while the write ran.
    if (current(generation))
        _d.hooks.setState(_d.hooks.readState().withActionFailure(sharedVoiceRoomFailure(failure)));
}

QCoro::Task<bool> VoiceRoomsRestMutationCoordinator::reconcileVoiceRooms()
{
    const auto self = shared_from_this();
    co_return co_await _d.hooks.refreshAfterAction(_d.hooks.readState());
}

std::function<QCoro::Task<bool>()> VoiceRoomsRestMutationCoordinator::reconcileStep()
{
    // The step is handed to the retry state, which this object owns; a strong pointer kept there
    // could hold the coordinator alive through itself. Once the coordinator is gone the step
    // reports false.
    const std::weak_ptr<VoiceRoomsRestMutationCoordinator> weak = weak_from_this();
    return [weak]() -> QCoro::Task<bool> {
        const auto self = weak.lock();
        if (!self)
            co_return false;
        co_return co_await self->reconcileVoiceRooms();
    };
}

QCoro::Task<bool> VoiceRoomsRestMutationCoordinator::createRoom(VoiceRoomPlacement placement)
{
    const auto self = shared_from_this();
    const quint64 generation = _generation;
    const auto &hooks = _d.hooks;
    const VoiceRoomsState earlier = hooks.readState();
    // Without a loaded list nothing is sent and the state stays as it is.
    if (!earlier.isLoaded())
        co_return false;
    hooks.setState(earlier.asCreating());

    const auto repository = _d.repository;
    // The operations hold their own copies of the repository and the placement, so they can run
    // later, or more than once, without depending on this frame.
    SceneMutationCoordinator::LegacyOperation<VoiceRoom> legacy = [repository, placement] {
        return plainCreate(repository, placement);
    };
    std::function<QCoro::Task<VoiceRoom>()> write = legacy;
    // Without a scene mutation coordinator the plain request remains the write, and plainCreate
    // then refuses a placement that names a published scene.
    if (const auto coordinator = _d.sceneMutations) {
        SceneMutationCoordinator::VersionedOperation<VoiceRoom> visual = [repository, placement](SceneMutationContextPtr context) {
            return visualCreate(repository, placement, std::move(context));
        };
        const QString actionId = sceneMutationActionId(QStringLiteral("voice-room.create"), createIdentity(placement));
        // The raw this is valid while the write runs because self stays in the coroutine's frame
        // until the end.
        write = [this, actionId, coordinator, legacy, visual] {
            return _retryState.execute<VoiceRoom>(actionId, coordinator, legacy, reconcileStep(), visual);
        };
    }
    auto created = co_await async::attempt<ApiFailure>(async::invokeTask(write));
    // Checked after each await: a session change or dispose in between must not let this old
    // result into the state.
    if (!current(generation))
        co_return false;
    if (const ApiFailure *failure = created.failure()) {
        writeFailure(generation, *failure);
        co_return false;
    }
    const VoiceRoom room = std::move(created).value();
    // The room from the answer is applied before the list is read again. The outcome of that read
    // is ignored below, since the room has been created either way.
    co_await hooks.applyMutatedRoom(room, hooks.readState());
    if (!current(generation))
        co_return false;
    (void)co_await hooks.refreshAfterAction(hooks.readState());
    if (!current(generation))
        co_return false;
    co_await hooks.runRefreshHook();
    co_return current(generation);
}

QCoro::Task<bool> VoiceRoomsRestMutationCoordinator::updateRoom(VoiceRoomUpdate update)
{
    const auto self = shared_from_this();
    const auto repository = _d.repository;
    const QString roomId = update.voiceRoomId;
    SceneMutationCoordinator::LegacyOperation<VoiceRoom> legacy = [repository, update] {
        return plainUpdate(repository, update);
    };
    std::function<QCoro::Task<VoiceRoom>()> operation = legacy;
    const auto coordinator = _d.sceneMutations;
    // An update that also renames or resizes takes the plain path even when a coordinator is
    // there.
    if (coordinator && isPurelyVisual(update)) {
        SceneMutationCoordinator::VersionedOperation<VoiceRoom> visual = [repository, update](SceneMutationContextPtr context) {
            return visualUpdate(repository, update, std::move(context));
        };
        // The action id is worked out only when mutate runs the operation, so not at all when the
        // list is not loaded.
        operation = [this, update, coordinator, legacy, visual] {
            const QString actionId =
                sceneMutationActionId(QStringLiteral("voice-room.visual.update"), visualUpdateIdentity(update));
            return _retryState.execute<VoiceRoom>(actionId, coordinator, legacy, reconcileStep(), visual);
        };
    }
    const auto &hooks = _d.hooks;
    VoiceRoomMutateOptions<VoiceRoom> options;
    // Holds a copy of the hooks and reads the state when it is called, so the room goes into the
    // state as it is after the write and not as it was before.
    options.applyImmediateResult = [hooks](VoiceRoom room) { return hooks.applyMutatedRoom(std::move(room), hooks.readState()); };
    co_return co_await mutate<VoiceRoom>(roomId, VoiceRoomAction::update, std::move(operation), std::move(options));
}

QCoro::Task<bool> VoiceRoomsRestMutationCoordinator::moveParticipant(QString memberId, QString sourceRoomId,
                                                                    QString targetRoomId)
{
    const auto repository = _d.repository;
    // The island id is copied into the operation, which therefore does not need this object to
    // stay alive. The action is marked on the source room, not on the target.
    std::function<QCoro::Task<VoiceRoom>()> operation = [repository, islandId = _d.islandId, memberId, sourceRoomId,
                                                         targetRoomId] {
        return repository->moveParticipant(islandId, memberId, sourceRoomId, targetRoomId);
    };
    // The returned room is not applied: the list read afterwards shows the move.
    return mutate<VoiceRoom>(sourceRoomId, VoiceRoomAction::moveParticipant, std::move(operation));
}

QCoro::Task<bool> VoiceRoomsRestMutationCoordinator::setGlobalMute(QString memberId, bool muted, QString roomId)
{
    const auto repository = _d.repository;
    std::function<QCoro::Task<VoiceRoomGlobalMuteResult>()> operation = [repository, islandId = _d.islandId, memberId,
                                                                         muted, roomId] {
        return repository->setGlobalMute(islandId, memberId, muted, roomId);
    };
    VoiceRoomMutateOptions<VoiceRoomGlobalMuteResult> options;
    const auto hooks = _d.hooks;
    // Runs only after the list read was applied. A result without a notice also clears one left by
    // an earlier action; mutate then finds its marker gone and skips its own clean-up.
    options.afterSuccess = [hooks](const VoiceRoomGlobalMuteResult &result) {
        // Either write also ends the action.
        const VoiceRoomsState state = hooks.readState();
        const auto notice = voiceRoomLiveKitSyncNoticeFor(result.liveKitSync);
        hooks.setState(notice ? state.withLiveKitSyncNotice(notice) : state.withoutLiveKitSyncNotice());
    };
    return mutate<VoiceRoomGlobalMuteResult>(std::move(roomId), VoiceRoomAction::globalMute, std::move(operation),
                                             std::move(options));
}

// The shared course of a write, in fixed order: mark, write, apply the immediate result, read the
// list, afterSuccess, refresh hook, clear the marker. A true answer means that the write succeeded
// and the generation still holds; it does not promise that the list read was applied.
template <typename T>
QCoro::Task<bool> VoiceRoomsRestMutationCoordinator::mutate(QString roomId, VoiceRoomAction action,
                                                            std::function<QCoro::Task<T>()> operation,
                                                            VoiceRoomMutateOptions<T> options)
{
    const auto self = shared_from_this();
    const quint64 generation = _generation;
    const auto &hooks = _d.hooks;
    const VoiceRoomsState earlier = hooks.readState();
    if (!earlier.isLoaded())
        co_return false;
    hooks.setState(earlier.asMutating(roomId, action));
    auto done = co_await async::attempt<ApiFailure>(async::invokeTask(operation));
    if (!current(generation))
        co_return false;
    if (const ApiFailure *failure = done.failure()) {
        writeFailure(generation, *failure);
        co_return false;
    }
    // Kept in a local because both the immediate step and afterSuccess may need it, with awaits
    // between them.
    const T result = std::move(done).value();
    if (options.applyImmediateResult) {
        co_await options.applyImmediateResult(result);
        if (!current(generation))
            co_return false;
    }
    const bool applied = co_await hooks.refreshAfterAction(hooks.readState());
    if (!current(generation))
        co_return false;
    if (applied && options.afterSuccess)
        options.afterSuccess(result);
    if (options.runHook)
        co_await hooks.runRefreshHook();
    // Read anew, because the list read, afterSuccess and the hook may each have changed the state
    // since the last look.
    const VoiceRoomsState now = hooks.readState();
    // A marker another change set meanwhile is left alone.
    if (current(generation) && now.isActing(roomId, action))
        hooks.setState(now.withoutMutation());
    co_return current(generation);
}

// The template's body is in this source file, so this line makes the VoiceRoom form available to
// other translation units. Using another result type elsewhere needs a line of its own.
template QCoro::Task<bool> VoiceRoomsRestMutationCoordinator::mutate<VoiceRoom>(QString, VoiceRoomAction,
                                                                                std::function<QCoro::Task<VoiceRoom>()>,
                                                                                VoiceRoomMutateOptions<VoiceRoom>);

// Ends the local call and tells the service side by side, so a slow disconnect does not hold back
// the request. The room's call data is cleared at the start and is not put back if the request
// fails; the failure is then recorded in the state.
QCoro::Task<bool> VoiceRoomsRestMutationCoordinator::leave(QString roomId)
{
    const auto self = shared_from_this();
    const quint64 generation = _generation;
    const auto &hooks = _d.hooks;
    const auto runtime = _d.runtime;
    const VoiceRoomsState state = hooks.readState();
    if (!state.isLoaded())
        co_return false;
    const bool runtimeRoom = state.runtimeRoomId == roomId;
    // If the runtime is not in this room there is nothing to disconnect, and a ready result with
    // confirmed set to true stands in. The notice chosen below then does not take the missing call
    // for an unconfirmed disconnect.
    async::SharedFuture<VoiceRuntimeDisconnectResult> disconnect =
        runtimeRoom ? async::SharedFuture<VoiceRuntimeDisconnectResult>::fromTask(disconnectVoiceRoomRuntimeBestEffort(
                          runtime, _d.scheduler, QStringLiteral("voice room leave disconnect")))
                    : async::SharedFuture<VoiceRuntimeDisconnectResult>::ready({runtime->status(), true});
    // Also covers a room for which only a grant was received and no connection is recorded.
    if (runtimeRoom || state.lastTokenRoomId == roomId)
        hooks.setState(hooks.readState().withoutRuntimeToken(runtime->status()));
    hooks.setState(hooks.readState().asMutating(roomId, VoiceRoomAction::leave));

    // Started before the disconnect is awaited; its outcome is picked up further down.
    const auto leaving = async::SharedFuture<VoiceRoomLeaveResult>::fromTask(_d.repository->leaveWithOutcome(roomId, std::nullopt));
    const VoiceRuntimeDisconnectResult ended = co_await disconnect;
    // Needs the leave marker to be still on this room, so that an action begun meanwhile is not
    // overwritten. The marker is set again with the new status, because the service has yet to
    // answer.
    if (ended.confirmed && runtimeRoom && current(generation) && hooks.readState().isActing(roomId, VoiceRoomAction::leave)) {
        // The call shows as ended before the service answers.
        hooks.setState(hooks.readState().withoutRuntimeToken(ended.status).asMutating(roomId, VoiceRoomAction::leave));
    }
    auto left = co_await async::attempt<ApiFailure>(leaving);
    if (!current(generation))
        co_return false;
    if (const ApiFailure *failure = left.failure()) {
        writeFailure(generation, *failure);
        co_return false;
    }
    const VoiceRoomLeaveResult result = std::move(left).value();
    co_await hooks.applyMutatedRoom(result.room, hooks.readState());
    if (!current(generation))
        co_return false;
    // Ending the action and adding the notice go into one state write, so no state in between is
    // published.
    VoiceRoomsState after = hooks.readState().withoutMutation();
    if (const auto notice = voiceRoomLeaveSyncNoticeFor(result, ended.confirmed))
        after = after.withLiveKitSyncNotice(notice);
    hooks.setState(std::move(after));

    // The list is read in the background and the caller does not wait for it. The weak pointer
    // lets the coordinator go away before this work starts.
    const std::weak_ptr<VoiceRoomsRestMutationCoordinator> weak = weak_from_this();
    unawaitedVoiceRuntimeCleanup(
        [weak, generation]() -> QCoro::Task<void> {
            auto alive = weak.lock();
            if (!alive || !alive->current(generation))
                co_return;
            const auto hooksCopy = alive->_d.hooks;
            // Gives up the strong reference during the read, so this work does not prolong the
            // coordinator's life; the copied hooks are enough for it. The pointer and the
            // generation are checked again before the refresh hook runs.
            alive.reset();
            (void)co_await hooksCopy.refreshAfterAction(hooksCopy.readState());
            alive = weak.lock();
            if (alive && alive->current(generation))
                co_await hooksCopy.runRefreshHook();
        },
        QStringLiteral("voice room leave refresh"));
    // The service has accepted the leave at this point; the list read may still be under way.
    co_return true;
}
