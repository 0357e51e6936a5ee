/*
 * Runs microphone and input-device operations on the voice runtime and puts their outcome into the
 * controller state through the hooks. Each operation takes a snapshot of the state, checks its
 * preconditions, waits for the runtime, and writes only if the snapshot's runtime side still
 * matches. The microphone toggle marks the room as mutating during its wait and clears the mark
 * with its result; the device operations share one runner and set no mark.
 */
#include "features/voice_rooms/controllers/voice_rooms_runtime_device_coordinator.h"

#include "base/async/outcome.h"
#include "core/livekit/voice_runtime.h"
#include "core/livekit/voice_runtime_failures.h"
#include "features/voice_rooms/controllers/voice_room_runtime_support.h"

VoiceRoomsRuntimeDeviceCoordinator::VoiceRoomsRuntimeDeviceCoordinator(std::shared_ptr<VoiceRuntime> runtime,
                                                                       VoiceRoomsControllerHooks hooks)
    : _runtime(std::move(runtime)), _hooks(std::move(hooks))
{
}

// Compares states only, never the live runtime. The connection state is left out, so a reconnect
// under the same room name and identity does not end ownership, while a replaced grant does.
bool VoiceRoomsRuntimeDeviceCoordinator::owns(const VoiceRoomsState &snapshot) const
{
    if (!_hooks.isActive())
        return false;
    const VoiceRoomsState current = _hooks.readState();
    return current.runtimeRoomId == snapshot.runtimeRoomId && current.entryAttemptId == snapshot.entryAttemptId
           && current.lastToken == snapshot.lastToken
           && current.runtimeStatus.roomName == snapshot.runtimeStatus.roomName
           && current.runtimeStatus.participantIdentity == snapshot.runtimeStatus.participantIdentity;
}

// Reads the state at the time of writing, so a global mute that arrived during the wait is applied
// to the result.
VoiceRuntimeStatus VoiceRoomsRuntimeDeviceCoordinator::guardStatus(const VoiceRuntimeStatus &status) const
{
    return guardVoiceRuntimeStatusForGlobalMute(_hooks.readState(), status);
}

// Also clears the mutation mark that toggleMicrophone set, in the same write as the status.
void VoiceRoomsRuntimeDeviceCoordinator::writeMicrophoneStatus(const QString &roomId, const VoiceRuntimeStatus &status)
{
    _hooks.setState(_hooks.readState().withRuntimeStatus(roomId, guardStatus(status)).withoutMutation());
}

QCoro::Task<bool> VoiceRoomsRuntimeDeviceCoordinator::toggleMicrophone(QString roomId)
{
    // Keeps the coordinator alive until the coroutine has finished its wait.
    const auto self = shared_from_this();
    const VoiceRoomsState snapshot = _hooks.readState();
    const VoiceRuntimeStatus &status = snapshot.runtimeStatus;
    const bool possiblyOn = status.micEnabled || !status.microphoneStateKnown;
    // While reconnecting only switching off is let through; a microphone known to be off has to
    // wait for the connection.
    const bool reachable =
        status.isConnected() || (status.connectionState == VoiceRuntimeConnectionState::reconnecting && possiblyOn);
    if (!owns(snapshot) || snapshot.runtimeRoomId != roomId || !reachable)
        co_return false;
    // Only switching on is refused here, with the mute text as the message and no call to the
    // runtime. An unknown microphone passes because its target is off.
    if (status.microphoneStateKnown && !status.micEnabled
        && isVoiceRoomTokenParticipantGloballyMuted(roomId, snapshot.rooms, snapshot.lastToken.get(),
                                                    snapshot.lastTokenRoomId)) {
        _hooks.setState(snapshot.withRuntimeStatus(
            roomId, status.copyWith({.micEnabled = false, .message = QString::fromUtf16(voice_room_texts::globallyMuted)})));
        co_return false;
    }
    // While this mark stands, automatic recovery does not start for the room.
    _hooks.setState(snapshot.asMutating(roomId, VoiceRoomAction::mic));
    // Known on gives off, known off gives on, and unknown gives off.
    const bool target = status.microphoneStateKnown ? !status.micEnabled : false;
    const auto runtime = _runtime;
    auto switched = co_await async::attempt<VoiceRuntimeException>(runtime->setMicrophoneEnabled(target));
    if (!owns(snapshot))
        co_return false;
    if (switched.succeeded()) {
        writeMicrophoneStatus(roomId, switched.value());
        co_return true;
    }
    // The stored failure is thrown again so that it can be sorted by type, with the timeout
    // handled ahead of other runtime failures.
    try {
        switched.rethrowIfFailed();
    } catch (const VoiceRuntimeOperationTimeoutException &) {
        if (_hooks.readState().runtimeRoomId == roomId)
            writeMicrophoneStatus(roomId, voiceRuntimeStatusForMicrophoneTimeout(runtime->status()));
    } catch (const VoiceRuntimeException &failure) {
        VoiceRuntimeStatus failed = runtime->status();
        // An unknown microphone stays unknown; only the message is replaced then.
        if (failed.microphoneStateKnown)
            failed = voiceRuntimeStatusForMicrophoneFailure(failed);
        writeMicrophoneStatus(roomId, failed.copyWith({.message = failure.message()}));
    } catch (...) {
        writeMicrophoneStatus(roomId, voiceRuntimeStatusForMicrophoneFailure(runtime->status())
                                          .copyWith({.message = QString::fromUtf16(voice_room_texts::micToggleFailed)}));
    }
    co_return false;
}

// The selection flag only chooses the fallback text for a failure that is no runtime exception.
// Unlike the toggle, this needs a full connection; reconnecting is refused.
QCoro::Task<bool> VoiceRoomsRuntimeDeviceCoordinator::runDeviceOperation(
    QString roomId, bool selection, std::function<QCoro::Task<VoiceRuntimeStatus>()> operation)
{
    const auto self = shared_from_this();
    const VoiceRoomsState snapshot = _hooks.readState();
    if (!owns(snapshot) || snapshot.runtimeRoomId != roomId || !snapshot.runtimeStatus.isConnected())
        co_return false;
    auto done = co_await async::attempt<VoiceRuntimeException>(async::invokeTask(operation));
    if (!owns(snapshot))
        co_return false;
    // Written onto the present state rather than the snapshot, so that changes made elsewhere
    // during the wait are kept.
    const VoiceRoomsState current = _hooks.readState();
    if (done.succeeded()) {
        _hooks.setState(current.withRuntimeStatus(roomId, done.value()));
        co_return true;
    }
    QString message;
    if (const VoiceRuntimeException *failure = done.failure())
        message = failure->message();
    else
        message = QString::fromUtf16(selection ? voice_room_texts::deviceSwitchFailed : voice_room_texts::deviceRefreshFailed);
    // A failure changes the message alone; the rest of the status stays as it is now.
    _hooks.setState(current.withRuntimeStatus(roomId, current.runtimeStatus.copyWith({.message = message})));
    co_return false;
}

QCoro::Task<bool> VoiceRoomsRuntimeDeviceCoordinator::selectAudioInputDevice(QString roomId, QString deviceId)
{
    // The operation holds the runtime itself, so it does not depend on this object's member.
    const auto runtime = _runtime;
    return runDeviceOperation(std::move(roomId), true, [runtime, deviceId] { return runtime->selectAudioInputDevice(deviceId); });
}

QCoro::Task<bool> VoiceRoomsRuntimeDeviceCoordinator::refreshAudioInputs(QString roomId)
{
    const auto runtime = _runtime;
    return runDeviceOperation(std::move(roomId), false, [runtime] { return runtime->refreshAudioInputs(); });
}
