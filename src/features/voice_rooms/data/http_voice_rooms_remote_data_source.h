/*
 * Declares the HTTP implementation of the voice-room data source. Request methods take a token
 * supplier first, then by-value arguments that stay valid in the coroutine while the request is
 * pending, and yield DTOs that the repository turns into domain values. The body builders are
 * static and depend on their arguments alone, so they can be used without a client. The shared API
 * client is the sole instance state.
 */
#pragma once

#include "features/voice_rooms/data/voice_rooms_remote_data_source.h"
#include "shared/json/json_fwd.h"

#include <memory>

class VantrelApiClient;

// The voice-room requests over the API client; ids are URI-component encoded into the path, each
// as one segment. Every list read first warms the API client's direct voice-entry route, without
// waiting for it.
class HttpVoiceRoomsRemoteDataSource final : public VoiceRoomsRemoteDataSource {
public:
    // Sent as the "limit" query parameter of each list request, the first page and later ones
    // alike, so a cursor is always used with the same page size.
    static constexpr int pageSize = 20;

    // Explicit, so a client pointer does not silently convert into a data source.
    explicit HttpVoiceRoomsRemoteDataSource(std::shared_ptr<VantrelApiClient> api);

    // Returns one page. To read on, the caller passes the nextCursor of the previous result as
    // cursor; nullopt or an empty string starts from the beginning.
    QCoro::Task<voice_rooms::VoiceRoomListDto> getVoiceRooms(Supplier supplier, QString islandId,
                                                             std::optional<QString> cursor) override;
    QCoro::Task<voice_rooms::VoiceRoomResponseDto> getVoiceRoom(Supplier supplier, QString roomId) override;
    QCoro::Task<voice_rooms::VoiceRoomResponseDto> createVoiceRoom(Supplier supplier,
                                                                   VoiceRoomPlacement placement) override;
    QCoro::Task<voice_rooms::VoiceRoomResponseDto> updateVoiceRoom(Supplier supplier, VoiceRoomUpdate update) override;
    // The context must be non-null and supplies the scene version, idempotency key, expected plan
    // revision and metadata callback.
    QCoro::Task<voice_rooms::VoiceRoomResponseDto> createVoiceRoomVisual(Supplier supplier, VoiceRoomPlacement placement,
                                                                         SceneMutationContextPtr context) override;
    QCoro::Task<voice_rooms::VoiceRoomResponseDto> updateVoiceRoomVisual(Supplier supplier, VoiceRoomUpdate update,
                                                                         SceneMutationContextPtr context) override;
    QCoro::Task<voice_rooms::VoiceRoomEnterResponseDto> enterRoom(Supplier supplier, QString device,
                                                                  QString entryAttemptId,
                                                                  std::optional<QString> password,
                                                                  QString roomId) override;
    QCoro::Task<voice_rooms::VoiceRoomTokenDto> requestToken(Supplier supplier, QString device, QString roomId) override;
    QCoro::Task<voice_rooms::VoiceRoomResponseDto> join(Supplier supplier, QString roomId,
                                                        std::optional<QString> password) override;
    // The response's optional liveKitSync part matters here, as the leave result is built from it.
    QCoro::Task<voice_rooms::VoiceRoomResponseDto> leave(Supplier supplier, QString roomId,
                                                         std::optional<QString> entryAttemptId) override;
    QCoro::Task<voice_rooms::VoiceRoomResponseDto> moveParticipant(Supplier supplier, QString islandId,
                                                                   QString memberId, QString roomId,
                                                                   QString targetVoiceRoomId) override;
    QCoro::Task<voice_rooms::VoiceRoomResponseDto> setGlobalMute(Supplier supplier, QString islandId, QString memberId,
                                                                 bool muted, QString roomId) override;

    // Bodies, keys in the order the service documents them. The publication source never enters
    // a body.
    [[nodiscard]] static Json placementBody(const VoiceRoomPlacement &placement);
    // Holds just the fields that are set. The room and island ids are not among them, since they
    // belong to the path.
    [[nodiscard]] static Json updateBody(const VoiceRoomUpdate &update);
    // device and entryAttemptId are both QStrings, so a swapped pair compiles; the order matches
    // enterRoom.
    [[nodiscard]] static Json enterBody(const QString &device, const QString &entryAttemptId,
                                        const std::optional<QString> &password);
    // {"password"} when one is given and not blank (trimmed), else an empty object.
    [[nodiscard]] static Json joinBody(const std::optional<QString> &password);

private:
    // Each request copies this pointer before it suspends and so can outlive the data source.
    std::shared_ptr<VantrelApiClient> _api;
};
