/*
 * Declares the ContentRoomsRepository that works through a remote data source and stored tokens.
 * Callers use the domain interface and get domain objects back, while the DTOs stay inside the
 * implementation. The object holds only two shared handles, so operations may overlap without
 * sharing any progress between them.
 */
#pragma once

#include "features/content_rooms/domain/content_rooms_repository.h"

#include <memory>

// Forward declarations are enough here, because the header only holds shared pointers to these
// types.
class AuthTokenStorage;
class ContentRoomsRemoteDataSource;

// Each operation with a fresh stored-token supplier, its result or failure given only after the
// check that the signed-in principal has not changed meanwhile. Pages are always of 30.
class ApiContentRoomsRepository final : public ContentRoomsRepository {
public:
    // Sent with both the message and the track page requests, so changing it alters both lists.
    static constexpr int pageSize = 30;

    ApiContentRoomsRepository(std::shared_ptr<ContentRoomsRemoteDataSource> remote,
                              std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<TextChatPage> fetchMessages(QString islandId, QString buildingId,
                                            std::optional<QString> cursor) override;
    // The request's clientMessageId is the caller's to choose and to repeat on a retry.
    QCoro::Task<TextChatMessage> createMessage(QString islandId, QString buildingId,
                                               CreateTextChatMessageRequest request) override;
    QCoro::Task<TextChatMessage> archiveMessage(QString islandId, QString buildingId, QString messageId) override;
    QCoro::Task<MediaAsset> fetchMessageMedia(QString islandId, QString buildingId, QString messageId) override;
    QCoro::Task<MusicRoomPage> fetchTracks(QString islandId, QString buildingId,
                                           std::optional<QString> cursor) override;
    QCoro::Task<MusicRoomTrack> createTrack(QString islandId, QString buildingId,
                                            CreateMusicRoomTrackRequest request) override;
    QCoro::Task<MusicRoomTrack> archiveTrack(QString islandId, QString buildingId, QString trackId) override;
    QCoro::Task<MediaAsset> fetchTrackDownload(QString islandId, QString buildingId, QString trackId) override;
    QCoro::Task<MusicTrackStreamInstructions> fetchTrackStream(QString islandId, QString buildingId,
                                                               QString trackId) override;

private:
    // Operations take their own copy of this handle before they suspend.
    std::shared_ptr<ContentRoomsRemoteDataSource> _remote;
    // Read through a supplier made for each operation; no token is kept in this class.
    std::shared_ptr<AuthTokenStorage> _tokens;
};
