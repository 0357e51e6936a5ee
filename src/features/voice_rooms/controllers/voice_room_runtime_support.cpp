/*
 * Decides what the voice runtime may do and which status or notice the member sees, without
 * keeping any state of its own. The mute checks build on one another: find the room, find the
 * participant in it, then rewrite the status. The connect and disconnect tasks wrap the runtime
 * and turn its results into values the callers can write into their state. The notice functions
 * translate the service's synchronisation report, testing the most uncertain outcome first.
 */
#include "features/voice_rooms/controllers/voice_room_runtime_support.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_action_id.h"


namespace {

// A room that is not listed gives an empty list, so the mute checks answer false for it.
QList<VoiceRoomParticipant> activeParticipantsForRoom(const QList<VoiceRoom> &rooms, const QString &roomId)
{
    for (const VoiceRoom &room : rooms) {
        if (room.id == roomId)
            return room.activeParticipants();
    }
    return {};
}

// Changes a copy of the reported status only; the runtime's microphone is not touched here.
VoiceRuntimeStatus mutedStatus(const VoiceRuntimeStatus &status, QString message)
{
    return status.copyWith({.micEnabled = false, .message = std::move(message)});
}

} // namespace

bool isVoiceRoomParticipantGloballyMuted(const QList<VoiceRoomParticipant> &participants,
                                         const std::optional<QString> &memberId)
{
    if (!memberId)
        return false;
    for (const VoiceRoomParticipant &participant : participants) {
        if (participant.memberId == *memberId)
            return participant.isGloballyMuted;
    }
    return false;
}

bool isVoiceRoomTokenParticipantGloballyMuted(const QString &roomId, const QList<VoiceRoom> &rooms,
                                              const VoiceRoomToken *token, const std::optional<QString> &tokenRoomId)
{
    // An empty tokenRoomId is unequal to every room id, so a grant without a known room is refused
    // as well.
    if (!token || tokenRoomId != roomId)
        return false;
    return isVoiceRoomParticipantGloballyMuted(activeParticipantsForRoom(rooms, roomId), token->participantIdentity);
}

VoiceRuntimeStatus guardVoiceRuntimeStatusForGlobalMute(const VoiceRoomToken *token,
                                                        const std::optional<QString> &tokenRoomId,
                                                        const QList<VoiceRoom> &rooms,
                                                        const std::optional<QString> &runtimeRoomId,
                                                        const VoiceRuntimeStatus &status)
{
    // Without a runtime room there is nothing to guard, and the optional must be checked before it
    // is dereferenced.
    if (runtimeRoomId && isVoiceRoomTokenParticipantGloballyMuted(*runtimeRoomId, rooms, token, tokenRoomId))
        return mutedStatus(status, QString::fromUtf16(voice_room_texts::globallyMuted));
    return status;
}

VoiceRuntimeStatus guardVoiceRuntimeStatusForGlobalMute(const VoiceRoomsState &state, const VoiceRuntimeStatus &status)
{
    return guardVoiceRuntimeStatusForGlobalMute(state.lastToken.get(), state.lastTokenRoomId, state.rooms,
                                                state.runtimeRoomId, status);
}

// The parameters are taken by value because the coroutine keeps them in its frame across the wait;
// references could dangle by then.
QCoro::Task<VoiceRuntimeStatus> connectVoiceRoomRuntime(VoiceRoomTokenGrant grant, std::shared_ptr<VoiceRuntime> runtime,
                                                        bool enableMicOnConnect)
{
    if (grant.token.mode != VoiceRoomTokenMode::livekit) {
        // A mock entry leaves the runtime disconnected.
        co_return co_await runtime->disconnect();
    }
    // The flag alone is not enough: the access token must be there and not empty, because it is
    // dereferenced for the request below.
    const bool hasToken = grant.token.hasToken && grant.accessToken && !grant.accessToken->isEmpty();
    if (!hasToken || !grant.token.url || grant.token.url->isEmpty())
        throw VoiceRuntimeException(QString::fromUtf16(voice_room_texts::livekitNeedsUrlAndToken));
    VoiceRuntimeConnectRequest request;
    request.url = *grant.token.url;
    request.token = *grant.accessToken;
    request.directSignalingUrl = grant.directSignalingUrl;
    // A missing room name or identity does not stop the connection; it is sent as an empty string,
    // unlike the URL and the token.
    request.roomName = grant.token.roomName.value_or(QString());
    request.participantIdentity = grant.token.participantIdentity.value_or(QString());
    request.enableMicOnConnect = enableMicOnConnect;
    co_return co_await runtime->connect(std::move(request));
}

QCoro::Task<VoiceRuntimeDisconnectResult> disconnectVoiceRoomRuntimeBestEffort(std::shared_ptr<VoiceRuntime> runtime,
                                                                              std::shared_ptr<async::Scheduler> scheduler,
                                                                              QString logTag)
{
    // The time-out arrives as a failed outcome, like an error of the disconnect itself, so both
    // take the path below.
    auto bounded = async::withTimeout<VoiceRuntimeStatus>(*scheduler, runtime->disconnect(), kVoiceRoomDisconnectLimit);
    auto outcome = co_await async::attempt(std::move(bounded));
    if (outcome.succeeded())
        co_return VoiceRuntimeDisconnectResult{std::move(outcome).value(), true};
    safeDebugLog(logTag, outcome.error());
    // Starts from the status the runtime reports now, after the failure, and overrides three
    // fields. The false in the result tells the caller that the microphone being off is not
    // confirmed.
    VoiceRuntimeStatus status = runtime->status().copyWith(
        {.connectionState = VoiceRuntimeConnectionState::error,
         .micEnabled = false,
         .message = QString::fromUtf16(voice_room_texts::disconnectUnconfirmed)});
    co_return VoiceRuntimeDisconnectResult{std::move(status), false};
}

// The grant is passed in with roomId as its own room, so the check also works before the state
// holds it as lastToken. Both the room and the attempt must match, or a newer entry's state would
// answer for this one.
bool voiceRoomEntryObservedMute(const VoiceRoomsState &state, const QString &entryAttemptId, const QString &roomId,
                                const VoiceRoomToken &token)
{
    return state.entryRoomId == roomId && state.entryAttemptId == entryAttemptId
           && isVoiceRoomTokenParticipantGloballyMuted(roomId, state.rooms, &token, roomId);
}

QCoro::Task<std::optional<VoiceRuntimeStatus>> voiceRoomEntryListeningStatus(std::shared_ptr<VoiceRuntime> runtime,
                                                                            VoiceRuntimeStatus status,
                                                                            VoiceRoomMicrophonePolicy policy,
                                                                            VoiceRoomsState state, bool observedMute,
                                                                            QString roomId)
{
    // A mute seen earlier in the entry counts even if this copy of the state no longer shows it,
    // or does not show it yet.
    const bool globallyMuted =
        observedMute
        || isVoiceRoomTokenParticipantGloballyMuted(roomId, state.rooms, state.lastToken.get(), state.lastTokenRoomId);
    const bool permissionBlocked =
        status.micPermission == MicPermissionState::denied || status.micPermission == MicPermissionState::unavailable;
    // The microphone may go on only when all three agree: the policy allows it, nobody muted the
    // member, and the permission is neither denied nor unavailable.
    if (policy.allowed && !globallyMuted && !permissionBlocked)
        co_return std::nullopt;
    // An unknown microphone state is treated as on, so a muted member is switched off in doubt. A
    // missing permission or a refusing policy alone makes no call to the runtime. A failure of the
    // call reaches the caller.
    if (globallyMuted && (status.micEnabled || !status.microphoneStateKnown))
        status = co_await runtime->setMicrophoneEnabled(false);
    // The global mute outranks the policy's reason, and that outranks the text the runtime already
    // gave.
    QString message;
    if (globallyMuted)
        message = QString::fromUtf16(voice_room_texts::globallyMuted);
    else if (policy.reason)
        message = *policy.reason;
    else if (status.message)
        message = *status.message;
    else
        message = QString::fromUtf16(voice_room_texts::listeningOnly);
    co_return mutedStatus(status, std::move(message));
}

QString generateVoiceRoomEntryAttemptId()
{
    // The same UUID v4 text, from the same secure source, as the scene writes' idempotency keys.
    return generateSceneMutationIdempotencyKey();
}

std::optional<QString> voiceRoomLeaveSyncNoticeFor(const VoiceRoomLeaveResult &result, bool disconnectConfirmed)
{
    // An unconfirmed local disconnect comes first, since the member's own microphone may still be
    // live whatever the service reports.
    if (!disconnectConfirmed)
        return QString::fromUtf16(voice_room_texts::leftMicrophonePending);
    // A report without details counts as nothing left to do. With details, every condition must
    // hold: applied set but providerEffect still pending gives the clean-up notice. No report at
    // all gives that notice too.
    if (result.liveKitSyncReported) {
        const auto &sync = result.liveKitSync;
        const bool clean = sync && sync->providerEffect != VoiceRoomProviderEffect::pending && sync->applied
                           && sync->status == VoiceRoomLiveKitSyncStatus::applied
                           && sync->mode != VoiceRoomLiveKitSyncMode::unknown;
        if (!sync || clean)
            return std::nullopt;
    }
    return QString::fromUtf16(voice_room_texts::leftCleanupPending);
}

std::optional<QString> voiceRoomLiveKitSyncNoticeFor(const std::optional<VoiceRoomLiveKitSync> &sync)
{
    if (!sync)
        return std::nullopt;
    // Pending goes before the removal test, so a participant marked as removed is not told to
    // rejoin while the effect is still open.
    if (sync->providerEffect == VoiceRoomProviderEffect::pending)
        return QString::fromUtf16(voice_room_texts::settingsSavedPending);
    if (sync->providerEffect == VoiceRoomProviderEffect::removedFallback || sync->participantRemoved) {
        // Both the flag and the status must say applied. A removal with applied set but another
        // status gives the "saved, still pending" text instead of the request to enter again.
        const bool applied = sync->applied && sync->status == VoiceRoomLiveKitSyncStatus::applied;
        return QString::fromUtf16(applied ? voice_room_texts::removedRejoin : voice_room_texts::settingsSavedPending);
    }
    if (sync->requiresAttention())
        return QString::fromUtf16(voice_room_texts::muteSyncDelayed);
    return std::nullopt;
}

VoiceRuntimeStatus voiceRoomRuntimeErrorStatus(const VoiceRoomToken *token, QString message,
                                               bool automaticRecoveryAllowed)
{
    // Built from a default status, so no microphone or device detail of the failed connection is
    // carried over. Without a token the room name and identity stay unset.
    VoiceRuntimeStatus status;
    status.connectionState = VoiceRuntimeConnectionState::error;
    if (token) {
        status.roomName = token->roomName;
        status.participantIdentity = token->participantIdentity;
    }
    status.automaticRecoveryAllowed = automaticRecoveryAllowed;
    status.message = std::move(message);
    return status;
}

// Wrapped as an ApiFailure so that a runtime failure goes through the same mapping as the
// service's failures.
VoiceRoomFailure voiceRuntimeConnectFailure(QString message)
{
    return sharedVoiceRoomFailure(
        ApiFailure(ApiFailureKind::unknown, QStringLiteral("VOICE_RUNTIME_CONNECT_FAILED"), std::move(message)));
}
