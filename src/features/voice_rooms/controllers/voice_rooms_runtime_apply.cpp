/*
 * Carries a room list taken as the truth into the voice-rooms state in one ordered pass. The
 * microphone of a muted entry goes off first, then the runtime's room and grant are reconciled, a
 * global mute is enforced on a live call, saved volumes are restored, and one new state is built
 * and written. The identity class records which rooms, attempt, grant and runtime session the pass
 * started from, and is compared again after each wait. Values the pass decides come from its
 * starting state; the rest is read afresh just before the write.
 */
#include "features/voice_rooms/controllers/voice_rooms_runtime_apply.h"

#include "base/async/outcome.h"
#include "core/livekit/voice_runtime.h"
#include "features/voice_rooms/controllers/voice_room_runtime_support.h"
#include "features/voice_rooms/controllers/voice_rooms_participant_audio_coordinator.h"

#include <QSet>

namespace {

// The result points into the given list, so it is valid only while that list lives unchanged. Null
// means either no id or an id that is not listed.
const VoiceRoom *listed(const QList<VoiceRoom> &rooms, const std::optional<QString> &id)
{
    if (!id)
        return nullptr;
    for (const VoiceRoom &room : rooms) {
        if (room.id == *id)
            return &room;
    }
    return nullptr;
}

// An absent id gives false just like a closed room, so callers that treat "no room" differently
// test the id first.
bool listedOpen(const QList<VoiceRoom> &rooms, const std::optional<QString> &id)
{
    const VoiceRoom *room = listed(rooms, id);
    return room && room->status != VoiceRoomStatus::closed;
}

VoiceRuntimeStatus globallyMuted(const VoiceRuntimeStatus &status)
{
    return status.copyWith({.micEnabled = false, .message = QString::fromUtf16(voice_room_texts::globallyMuted)});
}

// In list order, each once.
QStringList activeMemberIds(const QList<VoiceRoom> &rooms, const std::function<bool(const VoiceRoom &)> &counts)
{
    QStringList members;
    for (const VoiceRoom &room : rooms) {
        if (!counts(room))
            continue;
        for (const VoiceRoomParticipant &participant : room.activeParticipants()) {
            // A member active in two listed rooms is added at the first one only, which keeps the
            // order stable.
            if (!members.contains(participant.memberId))
                members.append(participant.memberId);
        }
    }
    return members;
}

} // namespace

VoiceRoomsRuntimeApplyIdentity::VoiceRoomsRuntimeApplyIdentity(const VoiceRoomsState &state,
                                                               const VoiceRuntimeStatus &status)
    : _runtimeRoomId(state.runtimeRoomId),
      _lastTokenRoomId(state.lastTokenRoomId),
      _lastToken(state.lastToken),
      _entryRoomId(state.entryRoomId),
      _entryAttemptId(state.entryAttemptId),
      _roomName(status.roomName),
      _participantIdentity(status.participantIdentity)
{
}

// Rooms, preferences and the runtime status are left out on purpose of the comparison: they may
// change during a wait without ending the apply.
bool VoiceRoomsRuntimeApplyIdentity::matchesState(const VoiceRoomsState &state) const
{
    return _runtimeRoomId == state.runtimeRoomId && _lastTokenRoomId == state.lastTokenRoomId
           && _lastToken == state.lastToken && _entryRoomId == state.entryRoomId
           && _entryAttemptId == state.entryAttemptId;
}

bool VoiceRoomsRuntimeApplyIdentity::matchesRuntime(const VoiceRuntimeStatus &status, bool allowDisconnected) const
{
    if (status.roomName == _roomName && status.participantIdentity == _participantIdentity)
        return true;
    // A runtime that was just disconnected has lost its room name and identity and would fail the
    // strict comparison. One that now names another room still fails here.
    return allowDisconnected && !status.isConnected() && !status.roomName && !status.participantIdentity;
}

QCoro::Task<VoiceRoomsRuntimeReconciliation> reconcileVoiceRoomsRuntime(QList<VoiceRoom> rooms, VoiceRoomsState state,
                                                                        std::shared_ptr<VoiceRuntime> runtime,
                                                                        std::shared_ptr<async::Scheduler> scheduler)
{
    // Without a grant room there is nothing to drop, so the empty values are simply carried over.
    const bool keepToken = !state.lastTokenRoomId || listedOpen(rooms, state.lastTokenRoomId);
    if (state.runtimeRoomId && !listedOpen(rooms, state.runtimeRoomId)) {
        const VoiceRuntimeDisconnectResult ended = co_await disconnectVoiceRoomRuntimeBestEffort(
            runtime, scheduler, QStringLiteral("voice room reconcile disconnect"));
        // The grant goes together with the runtime room, even if it is for another room that is
        // still listed. The preferences pass through untouched; the caller clears them when it
        // sees that the runtime room was dropped.
        co_return VoiceRoomsRuntimeReconciliation{std::nullopt, nullptr, std::nullopt, ended.status,
                                                  state.audioPreferences};
    }
    // This status is the one of the starting state, not a fresh reading of the runtime.
    VoiceRoomsRuntimeReconciliation kept{.runtimeRoomId = state.runtimeRoomId,
                                         .runtimeStatus = state.runtimeStatus,
                                         .audioPreferences = state.audioPreferences};
    if (keepToken) {
        kept.lastTokenRoomId = state.lastTokenRoomId;
        kept.lastToken = state.lastToken;
    }
    co_return kept;
}

QCoro::Task<void> applyAuthoritativeVoiceRooms(VoiceRoomsAuthoritativeApply apply)
{
    // Both references stay valid across the waits because the apply is taken by value and lives in
    // the coroutine frame.
    const auto &runtime = apply.runtime;
    const VoiceRoomsState &state = apply.state;
    // Optional so that it can be replaced after the reconcile; the check below captures it by
    // reference and then sees the replacement.
    std::optional<VoiceRoomsRuntimeApplyIdentity> identity;
    identity.emplace(state, runtime->status());
    const auto owned = [&] {
        return apply.isCurrent() && identity->matchesState(apply.readState()) && identity->matchesRuntime(runtime->status());
    };
    if (!owned())
        co_return;

    // An entry still connecting in a room that mutes the member for everybody: its microphone
    // must not come on with the connect.
    if (state.entryRoomId && state.entryAttemptId && state.isEntryInProgress()
        && runtime->status().connectionState == VoiceRuntimeConnectionState::connecting
        && isVoiceRoomTokenParticipantGloballyMuted(*state.entryRoomId, apply.rooms, state.lastToken.get(),
                                                    state.lastTokenRoomId)) {
        (void)co_await runtime->setMicrophoneEnabled(false);
        if (!owned())
            co_return;
    }

    const VoiceRoomsRuntimeReconciliation reconciled =
        co_await reconcileVoiceRoomsRuntime(apply.rooms, state, runtime, apply.scheduler);
    // Nothing has been written yet, so the state must still match. The runtime may be found
    // disconnected only if the reconcile left no runtime room.
    if (!apply.isCurrent() || !identity->matchesState(apply.readState())
        || !identity->matchesRuntime(runtime->status(), !reconciled.runtimeRoomId))
        co_return;
    // Taken again because the disconnect above may have cleared the runtime's room name and
    // identity. With the old values every later ownership check would fail.
    identity.emplace(state, runtime->status());

    const bool muted = reconciled.runtimeRoomId
                       && isVoiceRoomTokenParticipantGloballyMuted(*reconciled.runtimeRoomId, apply.rooms,
                                                                   reconciled.lastToken.get(),
                                                                   reconciled.lastTokenRoomId);
    const auto guarded = [muted](const VoiceRuntimeStatus &status) { return muted ? globallyMuted(status) : status; };
    VoiceRuntimeStatus statusToWrite = guarded(reconciled.runtimeStatus);
    const VoiceRuntimeStatus &live = runtime->status();
    const bool inCall = live.connectionState == VoiceRuntimeConnectionState::connected
                        || live.connectionState == VoiceRuntimeConnectionState::reconnecting;
    // An unknown microphone counts as on. One known to be off needs no call.
    if (muted && inCall && (live.micEnabled || !live.microphoneStateKnown)) {
        auto switchedOff = co_await async::attempt(runtime->setMicrophoneEnabled(false));
        if (!owned())
            co_return;
        if (switchedOff.succeeded())
            statusToWrite = globallyMuted(switchedOff.value());
        else
            statusToWrite = globallyMuted(runtime->status().copyWith({.microphoneStateKnown = false}));
    }

    // Copied after the microphone switch, so that only changes during the volume restore count as
    // changes below.
    const VoiceRuntimeStatus remembered = runtime->status();
    const QStringList active =
        activeMemberIds(apply.rooms, [](const VoiceRoom &room) { return room.status != VoiceRoomStatus::closed; });
    std::function<bool()> stillOwned = owned;
    VoiceRoomAudioPreferences restored = co_await apply.participantAudio->restorePersistedVolumes(
        reconciled.audioPreferences, stillOwned, active);
    // For a partial list the starting preferences are the base and restored values win: {a: 1, b:
    // 1} with restored {b: 2} gives {a: 1, b: 2}.
    if (!apply.listComplete) {
        VoiceRoomAudioPreferences merged = state.audioPreferences;
        for (auto it = restored.cbegin(); it != restored.cend(); ++it)
            merged.insert(it.key(), it.value());
        restored = std::move(merged);
    }
    if (!owned())
        co_return;
    // The runtime moved on during the restore, so its present status replaces the prepared one,
    // again under the mute guard.
    if (!(runtime->status() == remembered))
        statusToWrite = guarded(runtime->status());

    // Read now: what the apply does not reconcile may have changed during its waits.
    const VoiceRoomsState current = apply.readState();
    VoiceRoomAudioPreferences preferences = current.audioPreferences;
    for (auto it = restored.cbegin(); it != restored.cend(); ++it) {
        // A preference already in the current state wins over the restored one, so a change made
        // during the waits survives.
        if (!preferences.contains(it.key()))
            preferences.insert(it.key(), it.value());
    }
    QSet<QString> listedIds;
    for (const VoiceRoom &room : apply.rooms)
        listedIds.insert(room.id);
    // Members who were active in rooms of the starting state that this list does not contain.
    const QStringList hidden =
        activeMemberIds(state.rooms, [&listedIds](const VoiceRoom &room) { return !listedIds.contains(room.id); });
    const bool runtimeDropped = !reconciled.runtimeRoomId && state.runtimeRoomId;
    QStringList stale;
    for (auto it = preferences.cbegin(); it != preferences.cend(); ++it) {
        const QString &member = it.key();
        // A dropped runtime room makes every preference stale. Otherwise active members keep
        // theirs, and a complete list drops the rest. With a partial list holding only room A, a
        // member last active in unlisted room B is dropped, while one who merely left A is kept,
        // as they may be on a further page.
        const bool isStale = runtimeDropped || (!active.contains(member) && (apply.listComplete || hidden.contains(member)));
        if (isStale)
            stale.append(member);
    }
    // Collected first and removed here, because removing during the walk above would invalidate
    // its iterator.
    for (const QString &member : stale) {
        apply.participantAudio->forgetParticipant(member);
        runtime->clearRemoteParticipantAudioPreference(member);
        preferences.remove(member);
    }

    // Starts from defaults, so whatever is not copied below is reset. There is no wait between the
    // last ownership check and the write, so nothing can slip in between.
    VoiceRoomsState next;
    if (apply.rooms.isEmpty()) {
        next.status = VoiceRoomsStatus::empty;
    } else {
        next.status = VoiceRoomsStatus::ready;
        next.rooms = apply.rooms;
        // A running mutation keeps its marker only while it is a session transition and the list
        // is not empty; otherwise the marker ends with this write.
        if (current.isVoiceSessionTransitionInProgress()) {
            next.mutatingRoomId = current.mutatingRoomId;
            next.action = current.action;
        }
    }
    next.lastTokenRoomId = reconciled.lastTokenRoomId;
    next.lastToken = reconciled.lastToken;
    next.runtimeRoomId = reconciled.runtimeRoomId;
    next.runtimeStatus = statusToWrite;
    next.audioPreferences = std::move(preferences);
    next.liveKitSyncNotice = current.liveKitSyncNotice;
    next.forcedMove = current.forcedMove;
    next.entryRoomId = current.entryRoomId;
    next.entryAttemptId = current.entryAttemptId;
    // The phase is not part of the identity, so it may have advanced during the waits while the
    // attempt stayed the same.
    next.entryPhase = current.entryPhase;
    apply.writeState(std::move(next));
}
