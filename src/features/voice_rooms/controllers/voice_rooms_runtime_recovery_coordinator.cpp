/*
 * Mirrors every runtime status into the controller state while a runtime room is set, and calls
 * the recover callback after a delay when the connection has dropped. A status is first written
 * under the global-mute guard, then decides whether the timer is started, kept or cancelled; when
 * the timer fires, the conditions are checked again on the current state. Tries are counted per
 * room up to a limit, and one timer serves all rooms. Suppressing a room blocks its recovery until
 * it is allowed again.
 */
#include "features/voice_rooms/controllers/voice_rooms_runtime_recovery_coordinator.h"

#include "core/livekit/voice_runtime.h"
#include "core/livekit/voice_runtime_operations.h"
#include "features/voice_rooms/controllers/voice_room_runtime_support.h"

namespace {

// Connecting and reconnecting do not count, so recovery does not cut across an attempt the runtime
// is still making.
bool dropped(const VoiceRuntimeStatus &status)
{
    return status.connectionState == VoiceRuntimeConnectionState::disconnected
           || status.connectionState == VoiceRuntimeConnectionState::error;
}

} // namespace

VoiceRoomsRuntimeRecoveryCoordinator::VoiceRoomsRuntimeRecoveryCoordinator(VoiceRoomsControllerHooks hooks,
                                                                           Recover recover,
                                                                           std::shared_ptr<VoiceRuntime> runtime,
                                                                           std::shared_ptr<async::Scheduler> scheduler)
    : _hooks(std::move(hooks)), _recover(std::move(recover)), _runtime(std::move(runtime)), _scheduler(std::move(scheduler))
{
    // Owned here and ended by dispose() or the destructor.
    _statusSubscription = _runtime->onStatus([this](const VoiceRuntimeStatus &status) { handleStatusUpdate(status); });
}

VoiceRoomsRuntimeRecoveryCoordinator::~VoiceRoomsRuntimeRecoveryCoordinator()
{
    dispose();
}

// May be called more than once; the destructor calls it again. The subscription captures a bare
// pointer to this object, so it must be cancelled before the object goes.
void VoiceRoomsRuntimeRecoveryCoordinator::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    cancelScheduled();
    _statusSubscription.cancel();
}

void VoiceRoomsRuntimeRecoveryCoordinator::allowRoom(const QString &roomId)
{
    _suppressed.remove(roomId);
}

// Cancels the pending timer whichever room it was for, and forgets the tries, so the room starts
// from zero once allowed.
void VoiceRoomsRuntimeRecoveryCoordinator::suppressRoom(const QString &roomId)
{
    _suppressed.insert(roomId);
    _tries.remove(roomId);
    cancelScheduled();
}

// A timer already pending keeps the count it was started with: if it was set at 1, firing still
// records 2.
void VoiceRoomsRuntimeRecoveryCoordinator::resetRoomAttempts(const QString &roomId)
{
    _tries.remove(roomId);
}

void VoiceRoomsRuntimeRecoveryCoordinator::cancelScheduled()
{
    _timer.cancel();
    _scheduledRoomId.reset();
}

void VoiceRoomsRuntimeRecoveryCoordinator::handleStatusUpdate(const VoiceRuntimeStatus &status)
{
    if (_disposed)
        return;
    const VoiceRoomsState state = _hooks.readState();
    if (!state.isLoaded() || !state.runtimeRoomId)
        return;
    const QString roomId = *state.runtimeRoomId;
    const VoiceRuntimeStatus guarded = guardVoiceRuntimeStatusForGlobalMute(state, status);
    // Written before the scheduling, which reads the state again through the hook and must find
    // this status there.
    _hooks.setState(state.withRuntimeStatus(roomId, guarded));
    scheduleRecoveryIfNeeded(roomId, guarded);
}

void VoiceRoomsRuntimeRecoveryCoordinator::scheduleRecoveryIfNeeded(const QString &roomId,
                                                                    const VoiceRuntimeStatus &status)
{
    if (status.isConnected()) {
        // A connection clears the count, so the next drop starts again with the first delay.
        _tries.remove(roomId);
        cancelScheduled();
        return;
    }
    if (status.automaticRecoveryAllowed && dropped(status) && shouldAttemptRecovery(_hooks.readState(), roomId)) {
        const int tries = _tries.value(roomId, 0);
        // Repeated drop reports for the same room leave the running timer alone instead of pushing
        // it back. At the limit nothing is scheduled until the count is cleared.
        if (tries >= maxTries || _scheduledRoomId == roomId)
            return;
        cancelScheduled();
        _scheduledRoomId = roomId;
        // Count 0 waits the first delay, any later count the second. The count travels with the
        // timer to fire().
        _timer = _scheduler->after(tries == 0 ? firstDelay : secondDelay, [this, roomId, tries] { fire(roomId, tries); });
        return;
    }
    // The room is neither connected nor due for recovery, for example because the runtime is
    // connecting again. The pending timer ends but the count stays.
    if (_scheduledRoomId == roomId)
        cancelScheduled();
}

void VoiceRoomsRuntimeRecoveryCoordinator::fire(const QString &roomId, int tries)
{
    // Cleared first, so that a drop reported during the recovery can schedule the next try.
    _scheduledRoomId.reset();
    const VoiceRoomsState state = _hooks.readState();
    if (_disposed || state.runtimeRoomId != roomId || !state.runtimeStatus.automaticRecoveryAllowed
        || !dropped(state.runtimeStatus) || !shouldAttemptRecovery(state, roomId))
        return;
    // Counted before the callback starts, so a drop it causes already sees the new number: the
    // first run turns 0 into 1, and the next drop waits the second delay.
    _tries.insert(roomId, tries + 1);
    // The task captures copies and not this object, so the callback does not depend on the
    // coordinator outliving it.
    const Recover recover = _recover;
    unawaitedVoiceRuntimeCleanup([recover, roomId]() -> QCoro::Task<void> { (void)co_await recover(roomId); },
                                 QStringLiteral("voice room automatic recovery"));
}

bool VoiceRoomsRuntimeRecoveryCoordinator::shouldAttemptRecovery(const VoiceRoomsState &state,
                                                                 const QString &roomId) const
{
    if (_suppressed.contains(roomId))
        return false;
    if (state.entryRoomId == roomId && state.isEntryInProgress())
        return false;
    // Only these actions on this very room block recovery; other actions, or the same ones on
    // another room, do not.
    if (state.mutatingRoomId == roomId && state.action) {
        switch (*state.action) {
        case VoiceRoomAction::leave:
        case VoiceRoomAction::close:
        case VoiceRoomAction::resume:
        case VoiceRoomAction::forcedMove:
        case VoiceRoomAction::token:
        case VoiceRoomAction::enter:
        case VoiceRoomAction::mic:
            return false;
        default:
            break;
        }
    }
    // Recovery needs a livekit grant for this room that names an identity, since the membership
    // check below compares against it.
    const VoiceRoomToken *token = state.lastToken.get();
    if (state.lastTokenRoomId != roomId || !token || token->mode != VoiceRoomTokenMode::livekit
        || !token->participantIdentity)
        return false;
    const VoiceRoom *room = state.room(roomId);
    if (!room || room->status == VoiceRoomStatus::closed)
        return false;
    // The list must still show the member as active in the room, so someone the service has
    // removed or moved is not brought back.
    const auto active = room->activeParticipants();
    return std::any_of(active.begin(), active.end(),
                       [&](const VoiceRoomParticipant &p) { return p.memberId == *token->participantIdentity; });
}
