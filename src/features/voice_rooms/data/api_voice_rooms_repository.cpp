/*
 * Turns voice-room operations into requests made with the stored token and hands back domain
 * values. A method wraps one data source request in a lambda that takes a token supplier, and
 * storedPrincipalCall runs that lambda against the token storage. Operations that need just the
 * room pass through roomOf inside the lambda, so the DTO is unwrapped before storedPrincipalCall
 * finishes; the others await the DTO and convert it afterwards. The lambdas hold copies of the
 * data source pointer and the arguments, so a request they start does not reach back into the
 * repository.
 */
#include "features/voice_rooms/data/api_voice_rooms_repository.h"

#include "core/network/stored_principal_call.h"
#include "features/voice_rooms/data/voice_rooms_remote_data_source.h"

using namespace voice_rooms;
using Supplier = VoiceRoomsRemoteDataSource::Supplier;

// Each coroutine below names its call before awaiting it: a lambda made inside a co_await
// expression does not outlive its first suspension with GCC 12.

namespace {

// Awaits a single-room response and keeps just its room; a liveKitSync part is dropped here. The
// task is taken by value so that it lives in this coroutine's frame until it finishes: callers
// pass a temporary and do not await it in the same expression, so a reference would dangle.
QCoro::Task<VoiceRoom> roomOf(QCoro::Task<VoiceRoomResponseDto> call)
{
    const VoiceRoomResponseDto dto = co_await std::move(call);
    co_return dto.room.toDomain();
}

} // namespace

ApiVoiceRoomsRepository::ApiVoiceRoomsRepository(std::shared_ptr<VoiceRoomsRemoteDataSource> remote,
                                                 std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

QCoro::Task<VoiceRoomList> ApiVoiceRoomsRepository::fetchVoiceRoomsPage(QString islandId, std::optional<QString> cursor)
{
    // The local copy keeps the data source alive while this coroutine is suspended, even if the
    // repository is destroyed meanwhile. No member is read after the await.
    const auto remote = _remote;
    const auto call = [remote, islandId, cursor](Supplier s) { return remote->getVoiceRooms(std::move(s), islandId, cursor); };
    const VoiceRoomListDto dto = co_await storedPrincipalCall(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<VoiceRoom> ApiVoiceRoomsRepository::fetchVoiceRoom(QString roomId)
{
    // Not a coroutine: the task of storedPrincipalCall is returned as it is, so the lambda needs
    // no name of its own here.
    return storedPrincipalCall(_tokens, [remote = _remote, roomId](Supplier s) {
        return roomOf(remote->getVoiceRoom(std::move(s), roomId));
    });
}

QCoro::Task<VoiceRoom> ApiVoiceRoomsRepository::createVoiceRoom(VoiceRoomPlacement placement)
{
    // The lambda is not mutable, so the data source receives a copy of placement and the captured
    // one stays intact should the lambda run again.
    return storedPrincipalCall(_tokens, [remote = _remote, placement](Supplier s) {
        return roomOf(remote->createVoiceRoom(std::move(s), placement));
    });
}

QCoro::Task<VoiceRoom> ApiVoiceRoomsRepository::updateVoiceRoom(VoiceRoomUpdate update)
{
    return storedPrincipalCall(_tokens, [remote = _remote, update](Supplier s) {
        return roomOf(remote->updateVoiceRoom(std::move(s), update));
    });
}

QCoro::Task<VoiceRoom> ApiVoiceRoomsRepository::createVoiceRoomVisual(VoiceRoomPlacement placement,
                                                                      SceneMutationContextPtr context)
{
    // Copying context copies the pointer, so the data source works on the caller's own context
    // object.
    return storedPrincipalCall(_tokens, [remote = _remote, placement, context](Supplier s) {
        return roomOf(remote->createVoiceRoomVisual(std::move(s), placement, context));
    });
}

QCoro::Task<VoiceRoom> ApiVoiceRoomsRepository::updateVoiceRoomVisual(VoiceRoomUpdate update,
                                                                      SceneMutationContextPtr context)
{
    return storedPrincipalCall(_tokens, [remote = _remote, update, context](Supplier s) {
        return roomOf(remote->updateVoiceRoomVisual(std::move(s), update, context));
    });
}

QCoro::Task<VoiceRoomEntryResult> ApiVoiceRoomsRepository::enterRoom(QString device, QString entryAttemptId,
                                                                     std::optional<QString> password, QString roomId)
{
    const auto remote = _remote;
    const auto call = [remote, device, entryAttemptId, password, roomId](Supplier s) {
        return remote->enterRoom(std::move(s), device, entryAttemptId, password, roomId);
    };
    const VoiceRoomEnterResponseDto dto = co_await storedPrincipalCall(_tokens, call);
    // The domain result carries the room, attempt id, grant and microphone policy; the response's
    // disposition ends here.
    co_return dto.toDomain();
}

QCoro::Task<VoiceRoomTokenGrant> ApiVoiceRoomsRepository::requestTokenGrant(QString device, QString roomId)
{
    const auto remote = _remote;
    const auto call = [remote, device, roomId](Supplier s) { return remote->requestToken(std::move(s), device, roomId); };
    const VoiceRoomTokenDto dto = co_await storedPrincipalCall(_tokens, call);
    co_return dto.toGrant();
}

QCoro::Task<VoiceRoom> ApiVoiceRoomsRepository::join(QString roomId, std::optional<QString> password)
{
    return storedPrincipalCall(_tokens, [remote = _remote, roomId, password](Supplier s) {
        return roomOf(remote->join(std::move(s), roomId, password));
    });
}

QCoro::Task<VoiceRoomLeaveResult> ApiVoiceRoomsRepository::leaveWithOutcome(QString roomId,
                                                                            std::optional<QString> entryAttemptId)
{
    const auto remote = _remote;
    const auto call = [remote, roomId, entryAttemptId](Supplier s) { return remote->leave(std::move(s), roomId, entryAttemptId); };
    const VoiceRoomResponseDto dto = co_await storedPrincipalCall(_tokens, call);
    // roomOf would lose the liveKitSync part, which the leave result needs along with whether the
    // service reported it.
    co_return dto.toLeaveResult();
}

QCoro::Task<VoiceRoom> ApiVoiceRoomsRepository::moveParticipant(QString islandId, QString memberId, QString roomId,
                                                                QString targetVoiceRoomId)
{
    // All four ids are QStrings, so a swapped pair still compiles. roomId is the room in the
    // request path, targetVoiceRoomId the destination sent in the body.
    return storedPrincipalCall(_tokens, [remote = _remote, islandId, memberId, roomId, targetVoiceRoomId](Supplier s) {
        return roomOf(remote->moveParticipant(std::move(s), islandId, memberId, roomId, targetVoiceRoomId));
    });
}

QCoro::Task<VoiceRoomGlobalMuteResult> ApiVoiceRoomsRepository::setGlobalMute(QString islandId, QString memberId,
                                                                              bool muted, QString roomId)
{
    const auto remote = _remote;
    const auto call = [remote, islandId, memberId, muted, roomId](Supplier s) {
        return remote->setGlobalMute(std::move(s), islandId, memberId, muted, roomId);
    };
    const VoiceRoomResponseDto dto = co_await storedPrincipalCall(_tokens, call);
    // Just the sync outcome is returned; the room in the response is parsed but not passed on.
    co_return dto.toGlobalMuteResult();
}
