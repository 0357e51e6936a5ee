/*
 * Copies the voice rooms state into a plain value and answers questions about its rooms from that
 * copy. fromState does the copying and of() feeds it from a live controller. The free functions
 * below read nothing but their arguments, so they give the same answer for the same snapshot.
 * currentRoomId decides which room counts as the member's own, and voiceRoomsCurrentFirst builds
 * its order on that answer.
 */
#include "features/voice_rooms/controllers/voice_rooms_panel_projection.h"

#include "features/voice_rooms/controllers/voice_rooms_controller.h"

// Copies field by field: a field added to the projection must be added here too, or it keeps its
// default and its changes never reach the views.
VoiceRoomsPanelProjection VoiceRoomsPanelProjection::fromState(const VoiceRoomsState &state, bool canLoadMore,
                                                               bool loadingMore, VoiceRoomFailure loadMoreFailure)
{
    VoiceRoomsPanelProjection p;
    p.status = state.status;
    p.rooms = state.rooms;
    p.failure = state.failure;
    p.refreshFailure = state.refreshFailure;
    p.actionFailure = state.actionFailure;
    p.mutatingRoomId = state.mutatingRoomId;
    p.action = state.action;
    p.lastTokenRoomId = state.lastTokenRoomId;
    p.lastToken = state.lastToken;
    p.runtimeRoomId = state.runtimeRoomId;
    p.runtimeStatus = state.runtimeStatus;
    p.entryRoomId = state.entryRoomId;
    p.entryPhase = state.entryPhase;
    p.liveKitSyncNotice = state.liveKitSyncNotice;
    p.isRefreshing = state.isRefreshing;
    p.canLoadMore = canLoadMore;
    p.loadingMore = loadingMore;
    p.loadMoreFailure = std::move(loadMoreFailure);
    return p;
}

VoiceRoomsPanelProjection VoiceRoomsPanelProjection::of(const VoiceRoomsController &controller)
{
    return fromState(controller.state(), controller.canLoadMore(), controller.isLoadingMore(),
                     controller.loadMoreFailure());
}

std::optional<QString> VoiceRoomsPanelProjection::currentRoomId() const
{
    if (entryRoomId)
        return entryRoomId;
    if (runtimeRoomId)
        return runtimeRoomId;
    return lastTokenRoomId;
}

// The pointer leads into this projection's own list, so it is valid only while the projection
// lives and its rooms stay unchanged. An unknown id gives null.
const VoiceRoom *VoiceRoomsPanelProjection::room(const QString &id) const
{
    for (const VoiceRoom &candidate : rooms) {
        if (candidate.id == id)
            return &candidate;
    }
    return nullptr;
}

bool voiceRoomNeedsRuntimeRecovery(const std::optional<VoiceRuntimeStatus> &status)
{
    if (!status)
        return true;
    return status->connectionState == VoiceRuntimeConnectionState::disconnected
           || status->connectionState == VoiceRuntimeConnectionState::error;
}

QList<VoiceRoom> voiceRoomsCurrentFirst(const VoiceRoomsPanelProjection &projection)
{
    const std::optional<QString> current = projection.currentRoomId();
    if (!current)
        return projection.rooms;
    QList<VoiceRoom> ordered;
    ordered.reserve(projection.rooms.size());
    // Two passes keep the list order of the other rooms: from A, B, C with B current, this one
    // takes B and the next appends A and C, giving B, A, C. A current room missing from the list
    // leaves the order as it was.
    for (const VoiceRoom &room : projection.rooms) {
        if (room.id == *current)
            ordered.prepend(room);
    }
    for (const VoiceRoom &room : projection.rooms) {
        if (room.id != *current)
            ordered.append(room);
    }
    return ordered;
}

bool isVoiceRoomClosed(const VoiceRoom &room)
{
    return room.status == VoiceRoomStatus::closed || room.closedAt.has_value();
}

bool voiceRoomAcceptsParticipant(const VoiceRoom &room)
{
    // Only active participants take up places: with a capacity of 4, a room with 3 of them accepts
    // one more and a room with 4 does not.
    return !isVoiceRoomClosed(room) && room.activeParticipants().size() < room.capacity;
}

std::optional<QString> voiceRoomAutoResumeCandidate(const VoiceRoomsPanelProjection &projection,
                                                    const std::optional<QString> &memberId)
{
    if (!memberId || projection.status != VoiceRoomsStatus::ready || projection.actionFailure
        || projection.liveKitSyncNotice || projection.mutatingRoomId || projection.runtimeRoomId
        || isVoiceRoomEntryInProgress(projection.entryPhase))
        return std::nullopt;
    for (const VoiceRoom &room : projection.rooms) {
        // A closed room may still list the member, so it is passed over and the search goes on.
        if (isVoiceRoomClosed(room))
            continue;
        for (const VoiceRoomParticipant &participant : room.activeParticipants()) {
            if (participant.memberId == *memberId)
                return room.id;
        }
    }
    return std::nullopt;
}
