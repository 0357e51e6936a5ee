/*
 * Abstract boundary between the voice-room code and the service: each operation is a pure virtual
 * coroutine returning a Dto, so another implementation can stand behind the same calls. Arguments
 * are taken by value because a coroutine may suspend and outlive its caller's locals, where a
 * reference parameter could dangle. The two Visual writes give the same Dto as their plain
 * counterparts and differ by the extra context.
 */
#pragma once

#include "features/island_scene_model/domain/scene_mutation/scene_mutation_context.h"
#include "features/voice_rooms/data/voice_room_dtos.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// A forward declaration is enough, since a shared_ptr to an incomplete type can be declared and
// passed on.
class ApiAccessTokenSupplier;

// The voice-room requests and their decoding. Each operation takes the supplier of its access
// token first; failures are ApiFailure (a decoding problem as INVALID_VOICE_ROOM_DATA).
class VoiceRoomsRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    // Virtual, so that deleting an implementation through this base type runs its own destructor.
    virtual ~VoiceRoomsRemoteDataSource() = default;

    [[nodiscard]] virtual QCoro::Task<voice_rooms::VoiceRoomListDto> getVoiceRooms(Supplier supplier, QString islandId,
                                                                                   std::optional<QString> cursor) = 0;
    [[nodiscard]] virtual QCoro::Task<voice_rooms::VoiceRoomResponseDto> getVoiceRoom(Supplier supplier,
                                                                                      QString roomId) = 0;
    [[nodiscard]] virtual QCoro::Task<voice_rooms::VoiceRoomResponseDto> createVoiceRoom(
        Supplier supplier, VoiceRoomPlacement placement) = 0;
    [[nodiscard]] virtual QCoro::Task<voice_rooms::VoiceRoomResponseDto> updateVoiceRoom(Supplier supplier,
                                                                                         VoiceRoomUpdate update) = 0;
    // The same writes as scene mutations: the context's expected scene version (and plan
    // revision) in the body, its idempotency key, and the response's scene version recorded.
    [[nodiscard]] virtual QCoro::Task<voice_rooms::VoiceRoomResponseDto> createVoiceRoomVisual(
        Supplier supplier, VoiceRoomPlacement placement, SceneMutationContextPtr context) = 0;
    [[nodiscard]] virtual QCoro::Task<voice_rooms::VoiceRoomResponseDto> updateVoiceRoomVisual(
        Supplier supplier, VoiceRoomUpdate update, SceneMutationContextPtr context) = 0;
    // The password comes before the room id here but after it in join. The other text arguments
    // share one type, so swapped ones still compile.
    [[nodiscard]] virtual QCoro::Task<voice_rooms::VoiceRoomEnterResponseDto> enterRoom(
        Supplier supplier, QString device, QString entryAttemptId, std::optional<QString> password, QString roomId) = 0;
    [[nodiscard]] virtual QCoro::Task<voice_rooms::VoiceRoomTokenDto> requestToken(Supplier supplier, QString device,
                                                                                   QString roomId) = 0;
    [[nodiscard]] virtual QCoro::Task<voice_rooms::VoiceRoomResponseDto> join(Supplier supplier, QString roomId,
                                                                              std::optional<QString> password) = 0;
    // The attempt id is optional here, while enterRoom requires one.
    [[nodiscard]] virtual QCoro::Task<voice_rooms::VoiceRoomResponseDto> leave(
        Supplier supplier, QString roomId, std::optional<QString> entryAttemptId) = 0;
    // Four QStrings in a row: the compiler can't catch a swap of the room id and the target room
    // id.
    [[nodiscard]] virtual QCoro::Task<voice_rooms::VoiceRoomResponseDto> moveParticipant(
        Supplier supplier, QString islandId, QString memberId, QString roomId, QString targetVoiceRoomId) = 0;
    [[nodiscard]] virtual QCoro::Task<voice_rooms::VoiceRoomResponseDto> setGlobalMute(
        Supplier supplier, QString islandId, QString memberId, bool muted, QString roomId) = 0;
};
