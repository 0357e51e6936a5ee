/*
 * Derives each new voice rooms state as a changed copy of the current one, which itself stays
 * untouched. Almost every transition fills a Changes value with just what differs and hands it to
 * withAction, which applies the common rules and ignores the request unless the rooms are loaded.
 * withRooms bypasses that check and so is the way from loading or failure into a loaded state,
 * while forFailure starts from a blank state. The remaining functions answer questions by
 * combining the phase, the action and the mutating room.
 */
#include "features/voice_rooms/controllers/voice_rooms_state.h"

bool isVoiceRoomEntryInProgress(VoiceRoomEntryPhase phase)
{
    return phase == VoiceRoomEntryPhase::authorizing || phase == VoiceRoomEntryPhase::connecting
           || phase == VoiceRoomEntryPhase::enablingMicrophone;
}

// Each call makes a new object, so the same refusal reported twice gives two failures that compare
// as different.
VoiceRoomFailure sharedVoiceRoomFailure(const ApiFailure &failure)
{
    return std::make_shared<const ApiFailure>(failure);
}

// What one transition passes to the common update. The action fields are always taken as given;
// every other field is copied unless its flag or value says otherwise.
struct VoiceRoomsState::Changes {
    std::optional<VoiceRoomAction> action;
    VoiceRoomFailure actionFailure;
    std::optional<QString> mutatingRoomId;
    // A separate flag is needed because an empty value has a meaning here: flag set and no value
    // clears the field, flag unset keeps it. The other replace flags work the same way.
    bool replaceToken = false;
    std::optional<QString> lastTokenRoomId;
    VoiceRoomTokenRef lastToken;
    bool replaceRuntimeRoomId = false;
    std::optional<QString> runtimeRoomId;
    // Needs no flag, since a status is replaced but never cleared; an absent value keeps the
    // current one.
    std::optional<VoiceRuntimeStatus> runtimeStatus;
    std::optional<VoiceRoomAudioPreferences> audioPreferences;
    bool clearRefreshFailure = false;
    VoiceRoomFailure refreshFailure;
    bool clearLiveKitSyncNotice = false;
    std::optional<QString> liveKitSyncNotice;
    std::optional<bool> isRefreshing;
    bool replaceForcedMove = false;
    std::optional<VoiceRoomForcedMove> forcedMove;
    bool replaceEntry = false;
    std::optional<QString> entryRoomId;
    std::optional<QString> entryAttemptId;
    std::optional<VoiceRoomEntryPhase> entryPhase;
};

const VoiceRoomsState &VoiceRoomsState::loadingState()
{
    // The default member values already describe loading. One instance is built on the first call
    // and shared by reference afterwards.
    static const VoiceRoomsState loading;
    return loading;
}

VoiceRoomsState VoiceRoomsState::forFailure(VoiceRoomFailure failure)
{
    VoiceRoomsState state;
    // A null failure is treated as unknown and ends in `error`. The kind has to be read before the
    // pointer is moved into the state below.
    switch (failure ? failure->kind() : ApiFailureKind::unknown) {
    case ApiFailureKind::offline:
        state.status = VoiceRoomsStatus::offline;
        break;
    case ApiFailureKind::forbidden:
        state.status = VoiceRoomsStatus::forbidden;
        break;
    case ApiFailureKind::notFound:
        state.status = VoiceRoomsStatus::notFound;
        break;
    default:
        state.status = VoiceRoomsStatus::error;
        break;
    }
    state.failure = std::move(failure);
    return state;
}

bool VoiceRoomsState::isVoiceSessionTransitionInProgress() const
{
    // A leave counts only while it names a room, so an action of leave without a mutating room is
    // no transition.
    return isEntryInProgress() || (mutatingRoomId && action == VoiceRoomAction::leave);
}

RemoteParticipantAudioPreference VoiceRoomsState::audioPreference(const QString &participantId) const
{
    // An unknown participant gets the default preference: not muted, volume 1.0 and no apply
    // states.
    return audioPreferences.value(participantId);
}

// The pointer leads into this state's own list, so it must not outlive the state or a change to
// its rooms. Null means the room is not listed.
const VoiceRoom *VoiceRoomsState::room(const QString &id) const
{
    for (const VoiceRoom &candidate : rooms) {
        if (candidate.id == id)
            return &candidate;
    }
    return nullptr;
}

std::optional<QString> VoiceRoomsState::participantIdentity() const
{
    return lastToken ? lastToken->participantIdentity : std::nullopt;
}

std::optional<QString> VoiceRoomsState::connectingRoomId() const
{
    if (!action) {
        return std::nullopt;
    }
    // Other actions also set mutatingRoomId without connecting: while room "a" is being left,
    // mutatingRoomId is "a" but the result is none.
    switch (*action) {
    case VoiceRoomAction::enter:
    case VoiceRoomAction::join:
    case VoiceRoomAction::token:
    case VoiceRoomAction::resume:
    case VoiceRoomAction::forcedMove: return mutatingRoomId;
    default: return std::nullopt;
    }
}

VoiceRoomsState VoiceRoomsState::withAction(const Changes &c) const
{
    // While loading or in a failure status the transition is dropped and the caller gets an equal
    // copy back.
    if (!isLoaded())
        return *this;
    VoiceRoomsState next = *this;
    next.failure.reset();
    // Taken without a condition, so a transition that should keep the action in flight must pass
    // the current action and room itself, as asRefreshing does.
    next.action = c.action;
    next.actionFailure = c.actionFailure;
    next.mutatingRoomId = c.mutatingRoomId;
    if (c.replaceToken) {
        next.lastTokenRoomId = c.lastTokenRoomId;
        next.lastToken = c.lastToken;
    }
    if (c.replaceRuntimeRoomId)
        next.runtimeRoomId = c.runtimeRoomId;
    if (c.runtimeStatus)
        next.runtimeStatus = *c.runtimeStatus;
    if (c.audioPreferences)
        next.audioPreferences = *c.audioPreferences;
    // Clearing wins over a new value, and a null value without the clear flag keeps the previous
    // failure. The sync notice follows the same rule.
    if (c.clearRefreshFailure)
        next.refreshFailure.reset();
    else if (c.refreshFailure)
        next.refreshFailure = c.refreshFailure;
    if (c.clearLiveKitSyncNotice)
        next.liveKitSyncNotice.reset();
    else if (c.liveKitSyncNotice)
        next.liveKitSyncNotice = c.liveKitSyncNotice;
    if (c.isRefreshing)
        next.isRefreshing = *c.isRefreshing;
    if (c.replaceForcedMove)
        next.forcedMove = c.forcedMove;
    if (c.replaceEntry) {
        next.entryRoomId = c.entryRoomId;
        next.entryAttemptId = c.entryAttemptId;
    }
    if (c.entryPhase)
        next.entryPhase = *c.entryPhase;
    // Only the room list and the mutating room are dropped; the action stays. Marking an enter of
    // "r1" in `empty` therefore leaves action enter without a room, and both isActing and
    // connectingRoomId report nothing for "r1".
    if (next.status == VoiceRoomsStatus::empty) {
        next.rooms.clear();
        next.mutatingRoomId.reset();
    }
    return next;
}

// Works from any status and leaves the action, entry and runtime fields alone, so a refreshed list
// does not interrupt an entry in progress.
VoiceRoomsState VoiceRoomsState::withRooms(QList<VoiceRoom> listed) const
{
    VoiceRoomsState next = *this;
    next.status = VoiceRoomsStatus::ready;
    next.rooms = std::move(listed);
    next.failure.reset();
    return next;
}

VoiceRoomsState VoiceRoomsState::asRefreshing() const
{
    // The action and its room are handed on so that a refresh does not end them; the last action
    // failure is dropped.
    return withAction({.action = action, .mutatingRoomId = mutatingRoomId, .clearRefreshFailure = true,
                       .isRefreshing = true});
}

VoiceRoomsState VoiceRoomsState::withRefreshFailure(VoiceRoomFailure failure) const
{
    return withAction({.action = action, .mutatingRoomId = mutatingRoomId, .refreshFailure = std::move(failure),
                       .isRefreshing = false});
}

VoiceRoomsState VoiceRoomsState::asMutating(std::optional<QString> roomId, VoiceRoomAction what) const
{
    return withAction({.action = what, .mutatingRoomId = std::move(roomId), .clearLiveKitSyncNotice = true});
}

VoiceRoomsState VoiceRoomsState::asCreating() const
{
    return withAction({.action = VoiceRoomAction::create, .clearLiveKitSyncNotice = true});
}

VoiceRoomsState VoiceRoomsState::withActionFailure(VoiceRoomFailure failure) const
{
    // No action or room is passed, so the failure also ends the action in flight. The entry and
    // runtime fields survive.
    return withAction({.actionFailure = std::move(failure), .clearLiveKitSyncNotice = true});
}

VoiceRoomsState VoiceRoomsState::withEntryPhase(QString attemptId, VoiceRoomEntryPhase phase, QString roomId,
                                                std::optional<QString> newRuntimeRoomId,
                                                std::optional<VoiceRuntimeStatus> newRuntimeStatus) const
{
    // Any phase outside these three, idle included, marks the room as mutating; withoutEntry is
    // the transition that returns to idle.
    const bool settled = phase == VoiceRoomEntryPhase::ready || phase == VoiceRoomEntryPhase::listeningOnly
                         || phase == VoiceRoomEntryPhase::failed;
    Changes changes{.runtimeStatus = std::move(newRuntimeStatus),
                    .clearLiveKitSyncNotice = true,
                    .replaceEntry = true,
                    .entryRoomId = roomId,
                    .entryAttemptId = std::move(attemptId),
                    .entryPhase = phase};
    // For "r1", authorizing gives action enter and mutating room "r1". Reaching ready clears both,
    // yet entryRoomId and the attempt id stay, and a later leave finds its attempt through them.
    if (!settled) {
        changes.action = VoiceRoomAction::enter;
        changes.mutatingRoomId = roomId;
    }
    if (newRuntimeRoomId) {
        changes.replaceRuntimeRoomId = true;
        changes.runtimeRoomId = std::move(newRuntimeRoomId);
    }
    return withAction(changes);
}

VoiceRoomsState VoiceRoomsState::withToken(std::optional<QString> roomId, VoiceRoomTokenRef token) const
{
    // The room and the token are replaced as a pair, so a null token with no room clears both.
    return withAction({.replaceToken = true, .lastTokenRoomId = std::move(roomId), .lastToken = std::move(token)});
}

VoiceRoomsState VoiceRoomsState::withoutRuntimeToken(VoiceRuntimeStatus status) const
{
    // Flags without values clear the token and the runtime room. The entry fields stay, which is
    // the difference from withoutEntry.
    return withAction({.replaceToken = true, .replaceRuntimeRoomId = true, .runtimeStatus = std::move(status)});
}

VoiceRoomsState VoiceRoomsState::withRuntimeStatus(std::optional<QString> roomId, VoiceRuntimeStatus status) const
{
    return withAction({.action = action,
                       .mutatingRoomId = mutatingRoomId,
                       .replaceRuntimeRoomId = true,
                       .runtimeRoomId = std::move(roomId),
                       .runtimeStatus = std::move(status)});
}

VoiceRoomsState VoiceRoomsState::withoutEntry(VoiceRuntimeStatus status, std::optional<VoiceRoomAction> what,
                                              std::optional<QString> roomId) const
{
    // Clears token, runtime room, entry room and attempt id together and sets the phase to idle. A
    // leave calls it first with its action and room, to stay marked as running, and at the end
    // without them, to finish.
    return withAction({.action = what,
                       .mutatingRoomId = std::move(roomId),
                       .replaceToken = true,
                       .replaceRuntimeRoomId = true,
                       .runtimeStatus = std::move(status),
                       .replaceEntry = true,
                       .entryPhase = VoiceRoomEntryPhase::idle});
}

VoiceRoomsState VoiceRoomsState::withForcedMove(VoiceRoomForcedMove move) const
{
    return withAction({.replaceForcedMove = true, .forcedMove = std::move(move)});
}

VoiceRoomsState VoiceRoomsState::withoutForcedMove() const
{
    return withAction({.replaceForcedMove = true});
}

VoiceRoomsState VoiceRoomsState::withLiveKitSyncNotice(std::optional<QString> notice) const
{
    // No clear flag is set, which is why an absent notice keeps the earlier one;
    // withoutLiveKitSyncNotice is the way to remove it.
    return withAction({.liveKitSyncNotice = std::move(notice)});
}

VoiceRoomsState VoiceRoomsState::withoutLiveKitSyncNotice() const
{
    return withAction({.clearLiveKitSyncNotice = true});
}

VoiceRoomsState VoiceRoomsState::withoutMutation() const
{
    // An empty Changes is not a plain copy: it clears the action, the action failure and the
    // mutating room.
    return withAction({});
}

VoiceRoomsState VoiceRoomsState::withAudioPreference(const QString &participantId,
                                                     RemoteParticipantAudioPreference preference) const
{
    // The hash is implicitly shared, and the insert detaches this copy, so the current state keeps
    // its old preferences.
    VoiceRoomAudioPreferences next = audioPreferences;
    next.insert(participantId, std::move(preference));
    return withAction({.audioPreferences = std::move(next)});
}

VoiceRoomsState VoiceRoomsState::withoutAudioPreferences(const QStringList &participantIds) const
{
    VoiceRoomAudioPreferences next = audioPreferences;
    // Ids without a stored preference are simply passed over.
    for (const QString &id : participantIds)
        next.remove(id);
    return withAction({.audioPreferences = std::move(next)});
}

VoiceRoomsState VoiceRoomsState::withAudioApplyResult(const VoiceParticipantAudioApplyResult &result) const
{
    const auto stored = audioPreferences.constFind(result.participantIdentity);
    // A result can arrive for a participant whose preference was removed or never stored; it must
    // not create a new entry.
    if (stored == audioPreferences.constEnd())
        return *this;
    RemoteParticipantAudioPreference preference = *stored;
    // Records only how applying went, for the one control the result names; the chosen volume and
    // mute stay as they were.
    if (result.control == VoiceParticipantAudioControl::volume) {
        preference.volumeApplyState = result.state;
        preference.volumeApplyMessage = result.message;
    } else {
        preference.muteApplyState = result.state;
        preference.muteApplyMessage = result.message;
    }
    return withAudioPreference(result.participantIdentity, std::move(preference));
}
