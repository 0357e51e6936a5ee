#pragma once

#include "features/island_scene_model/domain/scene_mutation/scene_mutation_context.h"
#include "features/voice_rooms/domain/voice_room_values.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// An island's voice rooms at the service. Every operation fails by throwing ApiFailure; it keeps
// no cache and makes no decision (the controller and its coordinators do). Operations are
// independent and may run side by side.
class VoiceRoomsRepository {
public:
    virtual ~VoiceRoomsRepository() = default;

    // Pages of 20; a non-empty cursor asks for the page after it.
    [[nodiscard]] virtual QCoro::Task<VoiceRoomList> fetchVoiceRoomsPage(QString islandId,
                                                                         std::optional<QString> cursor) = 0;
    [[nodiscard]] virtual QCoro::Task<VoiceRoom> fetchVoiceRoom(QString roomId) = 0;
    [[nodiscard]] virtual QCoro::Task<VoiceRoom> createVoiceRoom(VoiceRoomPlacement placement) = 0;
    [[nodiscard]] virtual QCoro::Task<VoiceRoom> updateVoiceRoom(VoiceRoomUpdate update) = 0;
    // The same two writes through the scene-mutation pipeline, with the context it opened.
    [[nodiscard]] virtual QCoro::Task<VoiceRoom> createVoiceRoomVisual(VoiceRoomPlacement placement,
                                                                       SceneMutationContextPtr context) = 0;
    [[nodiscard]] virtual QCoro::Task<VoiceRoom> updateVoiceRoomVisual(VoiceRoomUpdate update,
                                                                       SceneMutationContextPtr context) = 0;
    // The password is sent only when it is not blank, trimmed.
    [[nodiscard]] virtual QCoro::Task<VoiceRoomEntryResult> enterRoom(QString device, QString entryAttemptId,
                                                                      std::optional<QString> password,
                                                                      QString roomId) = 0;
    // A fresh conferencing grant for a room the member is already in.
    [[nodiscard]] virtual QCoro::Task<VoiceRoomTokenGrant> requestTokenGrant(QString device, QString roomId) = 0;
    [[nodiscard]] virtual QCoro::Task<VoiceRoom> join(QString roomId, std::optional<QString> password) = 0;
    // With the attempt id when one is given, else without any body.
    [[nodiscard]] virtual QCoro::Task<VoiceRoomLeaveResult> leaveWithOutcome(
        QString roomId, std::optional<QString> entryAttemptId) = 0;
    [[nodiscard]] virtual QCoro::Task<VoiceRoom> moveParticipant(QString islandId, QString memberId, QString roomId,
                                                                 QString targetVoiceRoomId) = 0;
    [[nodiscard]] virtual QCoro::Task<VoiceRoomGlobalMuteResult> setGlobalMute(QString islandId, QString memberId,
                                                                               bool muted, QString roomId) = 0;

    // The leave of one entry attempt, and the bare leave; both give only the room.
    [[nodiscard]] QCoro::Task<VoiceRoom> leaveEntry(QString entryAttemptId, QString roomId);
    [[nodiscard]] QCoro::Task<VoiceRoom> leave(QString roomId);
};
