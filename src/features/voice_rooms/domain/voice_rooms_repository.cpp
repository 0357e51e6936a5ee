/*
 * Reduces both leaves to leaveWithOutcome, with or without an attempt id, and passes on only the
 * room, dropping the sync report.
 */
#include "features/voice_rooms/domain/voice_rooms_repository.h"

QCoro::Task<VoiceRoom> VoiceRoomsRepository::leaveEntry(QString entryAttemptId, QString roomId)
{
    const VoiceRoomLeaveResult result = co_await leaveWithOutcome(std::move(roomId), std::move(entryAttemptId));
    co_return result.room;
}

QCoro::Task<VoiceRoom> VoiceRoomsRepository::leave(QString roomId)
{
    const VoiceRoomLeaveResult result = co_await leaveWithOutcome(std::move(roomId), std::nullopt);
    co_return result.room;
}
