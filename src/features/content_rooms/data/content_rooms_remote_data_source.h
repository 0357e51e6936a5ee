/*
 * Declares the requests a content room makes: paging, creating and archiving chat messages and
 * music tracks, and asking for the media behind one of them. An implementation turns the arguments
 * into a request and the answer into the DTO its task yields. The island and building ids select
 * the room, and a message or track id narrows the call to one item in it. The type is abstract, so
 * that the transport can be replaced without a change to its callers.
 */
#pragma once

#include "features/content_rooms/data/content_room_dtos.h"
#include "features/content_rooms/domain/content_room_values.h"
#include "features/media/data/dto/media_asset_dto.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ApiAccessTokenSupplier;

// The content-room requests and their decoding. Each operation takes the supplier of its access
// token first; failures are ApiFailure (a decoding problem as INVALID_CONTENT_ROOM_DATA).
class ContentRoomsRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    // Lets an implementation be destroyed through a pointer to this base.
    virtual ~ContentRoomsRemoteDataSource() = default;

    // Arguments are taken by value, here and below, so that a coroutine owns copies that last
    // while it is suspended. The HTTP implementation leaves an absent or empty cursor out of the
    // query.
    [[nodiscard]] virtual QCoro::Task<TextChatPageDto> getMessages(Supplier supplier, QString islandId,
                                                                   QString buildingId, std::optional<QString> cursor,
                                                                   int limit) = 0;
    [[nodiscard]] virtual QCoro::Task<TextChatMessageResponseDto> createMessage(Supplier supplier, QString islandId,
                                                                                QString buildingId,
                                                                                CreateTextChatMessageRequest request) = 0;
    // Yields the same type as createMessage, so that a caller can handle both answers alike.
    [[nodiscard]] virtual QCoro::Task<TextChatMessageResponseDto> archiveMessage(Supplier supplier, QString islandId,
                                                                                 QString buildingId,
                                                                                 QString messageId) = 0;
    // Finds the media by the id of its message; the caller needs no asset id.
    [[nodiscard]] virtual QCoro::Task<MediaAssetResponseDto> getMessageMedia(Supplier supplier, QString islandId,
                                                                             QString buildingId, QString messageId) = 0;
    // Pages as getMessages does: over HTTP, the limit goes into the query, the bound on the
    // response size and the decoding.
    [[nodiscard]] virtual QCoro::Task<MusicRoomPageDto> getTracks(Supplier supplier, QString islandId,
                                                                  QString buildingId, std::optional<QString> cursor,
                                                                  int limit) = 0;
    [[nodiscard]] virtual QCoro::Task<MusicRoomTrackResponseDto> createTrack(Supplier supplier, QString islandId,
                                                                             QString buildingId,
                                                                             CreateMusicRoomTrackRequest request) = 0;
    [[nodiscard]] virtual QCoro::Task<MusicRoomTrackResponseDto> archiveTrack(Supplier supplier, QString islandId,
                                                                              QString buildingId, QString trackId) = 0;
    [[nodiscard]] virtual QCoro::Task<MediaAssetDownloadResponseDto> getTrackDownload(Supplier supplier,
                                                                                      QString islandId,
                                                                                      QString buildingId,
                                                                                      QString trackId) = 0;
    [[nodiscard]] virtual QCoro::Task<MusicTrackStreamResponseDto> getTrackStream(Supplier supplier, QString islandId,
                                                                                  QString buildingId,
                                                                                  QString trackId) = 0;
};
