/*
 * Declares the HTTP implementation of the chat and music calls that ContentRoomsRemoteDataSource
 * defines. Each override hands back a QCoro task, so the caller awaits the reply instead of
 * blocking the thread. The overrides have one shared API client to work through, and the static
 * path helpers depend on no instance. The class is final and adds no public state of its own, so
 * callers can hold it through the base interface.
 */
#pragma once

#include "features/content_rooms/data/content_rooms_remote_data_source.h"

// A forward declaration is enough because shared_ptr may hold an incomplete type; code that calls
// into the client needs its full definition.
class VantrelApiClient;

// The content-room calls over VantrelApiClient: paths under
// /islands/{island}/buildings/{building}/chat/messages and …/music/tracks, each id one
// percent-encoded segment; no idempotency keys (a retried message carries its client message id).
class HttpContentRoomsRemoteDataSource final : public ContentRoomsRemoteDataSource {
public:
    explicit HttpContentRoomsRemoteDataSource(std::shared_ptr<VantrelApiClient> api);

    // Static, so a path can be built and checked without a client.
    [[nodiscard]] static QString chatPath(const QString &islandId, const QString &buildingId);
    [[nodiscard]] static QString musicPath(const QString &islandId, const QString &buildingId);

    // Strings and requests are taken by value here and in the calls below: a coroutine keeps its
    // by-value parameters in its own frame, whereas a reference could dangle once the caller's
    // temporaries are gone after the first suspension.
    QCoro::Task<TextChatPageDto> getMessages(Supplier supplier, QString islandId, QString buildingId,
                                             std::optional<QString> cursor, int limit) override;
    QCoro::Task<TextChatMessageResponseDto> createMessage(Supplier supplier, QString islandId, QString buildingId,
                                                          CreateTextChatMessageRequest request) override;
    QCoro::Task<TextChatMessageResponseDto> archiveMessage(Supplier supplier, QString islandId, QString buildingId,
                                                           QString messageId) override;
    QCoro::Task<MediaAssetResponseDto> getMessageMedia(Supplier supplier, QString islandId, QString buildingId,
                                                       QString messageId) override;
    QCoro::Task<MusicRoomPageDto> getTracks(Supplier supplier, QString islandId, QString buildingId,
                                            std::optional<QString> cursor, int limit) override;
    QCoro::Task<MusicRoomTrackResponseDto> createTrack(Supplier supplier, QString islandId, QString buildingId,
                                                       CreateMusicRoomTrackRequest request) override;
    QCoro::Task<MusicRoomTrackResponseDto> archiveTrack(Supplier supplier, QString islandId, QString buildingId,
                                                        QString trackId) override;
    QCoro::Task<MediaAssetDownloadResponseDto> getTrackDownload(Supplier supplier, QString islandId,
                                                                QString buildingId, QString trackId) override;
    QCoro::Task<MusicTrackStreamResponseDto> getTrackStream(Supplier supplier, QString islandId, QString buildingId,
                                                            QString trackId) override;

private:
    std::shared_ptr<VantrelApiClient> _api;
};
