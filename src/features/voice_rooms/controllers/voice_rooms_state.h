#pragma once

#include "core/livekit/voice_runtime.h"
#include "core/network/api_failure.h"
#include "features/voice_rooms/domain/voice_room_values.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The phase of the room list; the panel picks its view by position, so the order is fixed.
enum class VoiceRoomsStatus { loading, ready, empty, offline, forbidden, notFound, error };
// The action in flight; the panel keys its progress label on this order. Nothing starts `close`.
enum class VoiceRoomAction { create, update, join, leave, close, token, resume, mic, globalMute, moveParticipant,
                             forcedMove, enter };
enum class VoiceRoomEntryPhase { idle, authorizing, connecting, enablingMicrophone, ready, listeningOnly, failed };

[[nodiscard]] bool isVoiceRoomEntryInProgress(VoiceRoomEntryPhase phase);

// The local listening volume and mute of one remote participant, with how the runtime applied
// them. The volume is saved per signed-in user; the mute is not.
struct RemoteParticipantAudioPreference final {
    bool locallyMuted = false;
    double volume = 1.0;
    std::optional<VoiceParticipantAudioApplyState> muteApplyState;
    std::optional<QString> muteApplyMessage;
    std::optional<VoiceParticipantAudioApplyState> volumeApplyState;
    std::optional<QString> volumeApplyMessage;
    friend bool operator==(const RemoteParticipantAudioPreference &, const RemoteParticipantAudioPreference &) = default;
};

// A move an administrator made, from the realtime event, while it is being carried out.
struct VoiceRoomForcedMove final {
    QString sourceRoomId;
    QString targetRoomId;
    QString memberId;
    friend bool operator==(const VoiceRoomForcedMove &, const VoiceRoomForcedMove &) = default;
};

// Failures and the last grant are held by shared pointer: they are compared by identity (a grant
// with equal content is still a new grant; two refusals of a wrong password are two failures).
using VoiceRoomFailure = std::shared_ptr<const ApiFailure>;
using VoiceRoomTokenRef = std::shared_ptr<const VoiceRoomToken>;
using VoiceRoomAudioPreferences = QHash<QString, RemoteParticipantAudioPreference>;

[[nodiscard]] VoiceRoomFailure sharedVoiceRoomFailure(const ApiFailure &failure);

// The one immutable state of an island's voice rooms. Every transition but withRooms goes through
// one common update: it changes neither the loading state nor a failure state, it sets the action,
// the action failure and the mutating room to exactly what it passes (clearing what it does not
// pass), and in `empty` it leaves the rooms empty and no mutating room.
struct VoiceRoomsState final {
    VoiceRoomsStatus status = VoiceRoomsStatus::loading;
    QList<VoiceRoom> rooms;
    VoiceRoomFailure failure;        // only in the four failure statuses
    VoiceRoomFailure refreshFailure; // a failed refresh while rooms are shown
    VoiceRoomFailure actionFailure;  // the last user action's
    std::optional<QString> mutatingRoomId;
    std::optional<VoiceRoomAction> action;
    std::optional<QString> lastTokenRoomId;
    VoiceRoomTokenRef lastToken; // never an access token
    std::optional<QString> runtimeRoomId;
    VoiceRuntimeStatus runtimeStatus;
    VoiceRoomAudioPreferences audioPreferences;
    std::optional<QString> liveKitSyncNotice;
    std::optional<VoiceRoomForcedMove> forcedMove;
    std::optional<QString> entryRoomId;
    std::optional<QString> entryAttemptId;
    VoiceRoomEntryPhase entryPhase = VoiceRoomEntryPhase::idle;
    bool isRefreshing = false;

    [[nodiscard]] static const VoiceRoomsState &loadingState();
    // Offline, forbidden and notFound keep their statuses; every other kind is `error`.
    [[nodiscard]] static VoiceRoomsState forFailure(VoiceRoomFailure failure);

    [[nodiscard]] bool isLoaded() const { return status == VoiceRoomsStatus::ready || status == VoiceRoomsStatus::empty; }
    [[nodiscard]] bool isEntryInProgress() const { return isVoiceRoomEntryInProgress(entryPhase); }
    // An entry in progress or a leave in flight.
    [[nodiscard]] bool isVoiceSessionTransitionInProgress() const;
    [[nodiscard]] RemoteParticipantAudioPreference audioPreference(const QString &participantId) const;
    [[nodiscard]] const VoiceRoom *room(const QString &id) const;
    // The member id the last grant named (the conferencing identity is the member id).
    [[nodiscard]] std::optional<QString> participantIdentity() const;
    // The room being entered: the one changing while the action in flight is an entry (enter,
    // join, token, resume) or a forced move; else none.
    [[nodiscard]] std::optional<QString> connectingRoomId() const;
    [[nodiscard]] bool isActing(const QString &roomId, VoiceRoomAction what) const
    {
        return mutatingRoomId == roomId && action == what;
    }

    // Status ready (also for an empty list) with these rooms; all else copied, the failure dropped.
    [[nodiscard]] VoiceRoomsState withRooms(QList<VoiceRoom> rooms) const;
    [[nodiscard]] VoiceRoomsState asRefreshing() const;
    [[nodiscard]] VoiceRoomsState withRefreshFailure(VoiceRoomFailure failure) const;
    [[nodiscard]] VoiceRoomsState asMutating(std::optional<QString> roomId, VoiceRoomAction action) const;
    [[nodiscard]] VoiceRoomsState asCreating() const;
    [[nodiscard]] VoiceRoomsState withActionFailure(VoiceRoomFailure failure) const;
    // While the phase is not ready, listeningOnly or failed the room is mutating with `enter`.
    // The runtime room is replaced only when one is given.
    [[nodiscard]] VoiceRoomsState withEntryPhase(QString entryAttemptId, VoiceRoomEntryPhase phase,
                                                 QString roomId, std::optional<QString> runtimeRoomId = std::nullopt,
                                                 std::optional<VoiceRuntimeStatus> runtimeStatus = std::nullopt) const;
    [[nodiscard]] VoiceRoomsState withToken(std::optional<QString> roomId, VoiceRoomTokenRef token) const;
    [[nodiscard]] VoiceRoomsState withoutRuntimeToken(VoiceRuntimeStatus runtimeStatus) const;
    // An absent room clears the runtime room; the action in flight is kept.
    [[nodiscard]] VoiceRoomsState withRuntimeStatus(std::optional<QString> runtimeRoomId,
                                                    VoiceRuntimeStatus runtimeStatus) const;
    [[nodiscard]] VoiceRoomsState withoutEntry(VoiceRuntimeStatus runtimeStatus,
                                               std::optional<VoiceRoomAction> action = std::nullopt,
                                               std::optional<QString> mutatingRoomId = std::nullopt) const;
    [[nodiscard]] VoiceRoomsState withForcedMove(VoiceRoomForcedMove move) const;
    [[nodiscard]] VoiceRoomsState withoutForcedMove() const;
    // An absent notice leaves the previous one.
    [[nodiscard]] VoiceRoomsState withLiveKitSyncNotice(std::optional<QString> notice) const;
    [[nodiscard]] VoiceRoomsState withoutLiveKitSyncNotice() const;
    [[nodiscard]] VoiceRoomsState withoutMutation() const;
    [[nodiscard]] VoiceRoomsState withAudioPreference(const QString &participantId,
                                                      RemoteParticipantAudioPreference preference) const;
    [[nodiscard]] VoiceRoomsState withoutAudioPreferences(const QStringList &participantIds) const;
    // Only for a participant with a stored preference; otherwise this very state.
    [[nodiscard]] VoiceRoomsState withAudioApplyResult(const VoiceParticipantAudioApplyResult &result) const;

private:
    struct Changes;
    [[nodiscard]] VoiceRoomsState withAction(const Changes &changes) const;
};
