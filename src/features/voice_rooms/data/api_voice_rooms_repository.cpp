#include "features/voice_rooms/data/api_voice_rooms_repository.h"

#include "core/network/stored_principal_call.h"
#include "features/voice_rooms/data/voice_rooms_remote_data_source.h"

using namespace voice_rooms;

ApiVoiceRoomsRepository::ApiVoiceRoomsRepository(std::shared_ptr<VoiceRoomsRemoteDataSource> remote,
                                                 std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

QCoro::Task<VoiceRoomList> ApiVoiceRoomsRepository::fetchVoiceRoomsPage(QString islandId, std::optional<QString> cursor)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const VoiceRoomListDto dto = co_await whilePrincipalCurrent(supplier, remote->getVoiceRooms(supplier, islandId, cursor));
    co_return dto.toDomain();
}

QCoro::Task<VoiceRoom> ApiVoiceRoomsRepository::fetchVoiceRoom(QString roomId)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const VoiceRoomResponseDto dto = co_await whilePrincipalCurrent(supplier, remote->getVoiceRoom(supplier, roomId));
    co_return dto.room.toDomain();
}

QCoro::Task<VoiceRoom> ApiVoiceRoomsRepository::createVoiceRoom(VoiceRoomPlacement placement)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const VoiceRoomResponseDto dto =
        co_await whilePrincipalCurrent(supplier, remote->createVoiceRoom(supplier, std::move(placement)));
    co_return dto.room.toDomain();
}

QCoro::Task<VoiceRoom> ApiVoiceRoomsRepository::updateVoiceRoom(VoiceRoomUpdate update)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const VoiceRoomResponseDto dto = co_await whilePrincipalCurrent(supplier, remote->updateVoiceRoom(supplier, std::move(update)));
    co_return dto.room.toDomain();
}

QCoro::Task<VoiceRoom> ApiVoiceRoomsRepository::createVoiceRoomVisual(VoiceRoomPlacement placement,
                                                                      SceneMutationContextPtr context)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const VoiceRoomResponseDto dto = co_await whilePrincipalCurrent(
        supplier, remote->createVoiceRoomVisual(supplier, std::move(placement), std::move(context)));
    co_return dto.room.toDomain();
}

QCoro::Task<VoiceRoom> ApiVoiceRoomsRepository::updateVoiceRoomVisual(VoiceRoomUpdate update,
                                                                      SceneMutationContextPtr context)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const VoiceRoomResponseDto dto =
        co_await whilePrincipalCurrent(supplier, remote->updateVoiceRoomVisual(supplier, std::move(update), std::move(context)));
    co_return dto.room.toDomain();
}

QCoro::Task<VoiceRoomEntryResult> ApiVoiceRoomsRepository::enterRoom(QString device, QString entryAttemptId,
                                                                     std::optional<QString> password, QString roomId)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const VoiceRoomEnterResponseDto dto = co_await whilePrincipalCurrent(
        supplier, remote->enterRoom(supplier, std::move(device), std::move(entryAttemptId), std::move(password),
                                    std::move(roomId)));
    co_return dto.toDomain();
}

QCoro::Task<VoiceRoomLeaveResult> ApiVoiceRoomsRepository::leaveWithOutcome(QString roomId,
                                                                            std::optional<QString> entryAttemptId)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const VoiceRoomResponseDto dto =
        co_await whilePrincipalCurrent(supplier, remote->leave(supplier, std::move(roomId), std::move(entryAttemptId)));
    co_return dto.toLeaveResult();
}
