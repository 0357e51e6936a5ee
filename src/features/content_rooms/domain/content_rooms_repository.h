#pragma once

#include "features/content_rooms/domain/content_room_values.h"
#include "features/media/domain/media_asset.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The service's content rooms of a building: its chat messages and its music tracks. Every
// operation reads the stored access token, throws ApiFailure ("AUTH_CONTEXT_CHANGED" when the
// signed-in principal changed while it ran) and keeps nothing between calls.
class ContentRoomsRepository {
public:
    virtual ~ContentRoomsRepository() = default;

    // One page of 30, newest first from the service; `cursor` names an older page.
    [[nodiscard]] virtual QCoro::Task<TextChatPage> fetchMessages(QString islandId, QString buildingId,
                                                                  std::optional<QString> cursor = std::nullopt) = 0;
    [[nodiscard]] virtual QCoro::Task<TextChatMessage> createMessage(QString islandId, QString buildingId,
                                                                     CreateTextChatMessageRequest request) = 0;
    [[nodiscard]] virtual QCoro::Task<TextChatMessage> archiveMessage(QString islandId, QString buildingId,
                                                                      QString messageId) = 0;
    [[nodiscard]] virtual QCoro::Task<MediaAsset> fetchMessageMedia(QString islandId, QString buildingId,
                                                                    QString messageId) = 0;

    [[nodiscard]] virtual QCoro::Task<MusicRoomPage> fetchTracks(QString islandId, QString buildingId,
                                                                 std::optional<QString> cursor = std::nullopt) = 0;
    [[nodiscard]] virtual QCoro::Task<MusicRoomTrack> createTrack(QString islandId, QString buildingId,
                                                                  CreateMusicRoomTrackRequest request) = 0;
    [[nodiscard]] virtual QCoro::Task<MusicRoomTrack> archiveTrack(QString islandId, QString buildingId,
                                                                   QString trackId) = 0;
    [[nodiscard]] virtual QCoro::Task<MediaAsset> fetchTrackDownload(QString islandId, QString buildingId,
                                                                     QString trackId) = 0;
    // Throws the FormatError "Invalid music stream expiry." for an unreadable expiry.
    [[nodiscard]] virtual QCoro::Task<MusicTrackStreamInstructions> fetchTrackStream(QString islandId,
                                                                                     QString buildingId,
                                                                                     QString trackId) = 0;
};
