#include "features/voice_rooms/controllers/voice_rooms_state.h"

namespace {

VoiceRoomsState cleared(VoiceRoomsState state)
{
    state.action = VoiceRoomAction::none;
    state.mutatingRoomId.reset();
    state.actionFailure.reset();
    return state;
}

} // namespace

VoiceRoomsState VoiceRoomsState::withRooms(QList<VoiceRoom> list, bool more) const
{
    VoiceRoomsState next = cleared(*this);
    next.status = list.isEmpty() ? VoiceRoomsStatus::empty : VoiceRoomsStatus::ready;
    next.rooms = std::move(list);
    next.hasMore = more;
    next.loadFailure.reset();
    return next;
}

VoiceRoomsState VoiceRoomsState::withLoadFailure(std::shared_ptr<const ApiFailure> failure) const
{
    VoiceRoomsState next = cleared(*this);
    if (!next.isLoaded())
        next.status = VoiceRoomsStatus::error;
    next.loadFailure = std::move(failure);
    return next;
}

VoiceRoomsState VoiceRoomsState::withRoom(const VoiceRoom &updated) const
{
    VoiceRoomsState next = cleared(*this);
    bool replaced = false;
    for (VoiceRoom &listed : next.rooms) {
        if (listed.id == updated.id) {
            listed = updated;
            replaced = true;
        }
    }
    if (!replaced)
        next.rooms.append(updated);
    next.status = VoiceRoomsStatus::ready;
    return next;
}

VoiceRoomsState VoiceRoomsState::withAction(VoiceRoomAction newAction, std::optional<QString> roomId) const
{
    VoiceRoomsState next = *this;
    next.action = newAction;
    next.mutatingRoomId = std::move(roomId);
    next.actionFailure.reset();
    return next;
}

VoiceRoomsState VoiceRoomsState::withActionFailure(std::shared_ptr<const ApiFailure> failure) const
{
    VoiceRoomsState next = cleared(*this);
    next.actionFailure = std::move(failure);
    return next;
}

VoiceRoomsState VoiceRoomsState::withEntry(QString roomId, QString attemptId, VoiceRoomToken token) const
{
    VoiceRoomsState next = cleared(*this);
    next.runtimeRoomId = roomId;
    next.entryAttemptId = std::move(attemptId);
    next.lastToken = std::move(token);
    next.lastTokenRoomId = std::move(roomId);
    return next;
}

VoiceRoomsState VoiceRoomsState::withoutEntry() const
{
    VoiceRoomsState next = cleared(*this);
    next.runtimeRoomId.reset();
    next.entryAttemptId.reset();
    return next;
}

const VoiceRoom *VoiceRoomsState::room(const QString &id) const
{
    for (const VoiceRoom &listed : rooms) {
        if (listed.id == id)
            return &listed;
    }
    return nullptr;
}

std::optional<QString> VoiceRoomsState::participantIdentity() const
{
    return lastToken ? lastToken->participantIdentity : std::nullopt;
}
