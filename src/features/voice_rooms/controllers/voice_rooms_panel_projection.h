#pragma once

#include "features/voice_rooms/controllers/voice_rooms_state.h"

#include <QList>
#include <QString>

#include <optional>

class VoiceRoomsController;

// The slice of an island's voice rooms that the voice rooms panel and the sound settings show:
// listening-volume changes, the forced move and the entry attempt id are left out, so they do
// not rebuild those views. Failures and the grant compare by identity, everything else by value.
struct VoiceRoomsPanelProjection final {
    VoiceRoomsStatus status = VoiceRoomsStatus::loading;
    QList<VoiceRoom> rooms;
    VoiceRoomFailure failure;
    VoiceRoomFailure refreshFailure;
    VoiceRoomFailure actionFailure;
    std::optional<QString> mutatingRoomId;
    std::optional<VoiceRoomAction> action;
    std::optional<QString> lastTokenRoomId;
    VoiceRoomTokenRef lastToken;
    std::optional<QString> runtimeRoomId;
    VoiceRuntimeStatus runtimeStatus;
    std::optional<QString> entryRoomId;
    VoiceRoomEntryPhase entryPhase = VoiceRoomEntryPhase::idle;
    std::optional<QString> liveKitSyncNotice;
    bool isRefreshing = false;
    bool canLoadMore = false;
    bool loadingMore = false;
    VoiceRoomFailure loadMoreFailure;

    [[nodiscard]] static VoiceRoomsPanelProjection fromState(const VoiceRoomsState &state, bool canLoadMore = false,
                                                             bool loadingMore = false,
                                                             VoiceRoomFailure loadMoreFailure = nullptr);
    [[nodiscard]] static VoiceRoomsPanelProjection of(const VoiceRoomsController &controller);

    // The room the member is in or entering: the entry room, else the runtime room, else the room
    // of the last grant.
    [[nodiscard]] std::optional<QString> currentRoomId() const;
    [[nodiscard]] const VoiceRoom *room(const QString &id) const;

    friend bool operator==(const VoiceRoomsPanelProjection &, const VoiceRoomsPanelProjection &) = default;
};

// No status, or a connection that is disconnected or failed.
[[nodiscard]] bool voiceRoomNeedsRuntimeRecovery(const std::optional<VoiceRuntimeStatus> &status);

// The rooms with the current room first, the others in list order; unchanged without one.
[[nodiscard]] QList<VoiceRoom> voiceRoomsCurrentFirst(const VoiceRoomsPanelProjection &projection);

// The room an automatic resume may take the member back to: only with a member id, a loaded
// list (not empty), no action failure, sync notice, mutation, runtime room or entry in progress;
// then the first open room that lists the member among its active participants.
[[nodiscard]] std::optional<QString> voiceRoomAutoResumeCandidate(const VoiceRoomsPanelProjection &projection,
                                                                  const std::optional<QString> &memberId);

// A room that is open and has fewer active participants than its capacity.
[[nodiscard]] bool voiceRoomAcceptsParticipant(const VoiceRoom &room);
[[nodiscard]] bool isVoiceRoomClosed(const VoiceRoom &room);
