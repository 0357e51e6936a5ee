#pragma once

// The transfer records of the content-room calls. Each fromJson takes a JSON object and throws
// FormatError with the readers' messages ("Missing required string: id", "Missing required bool:
// canArchive", "Expected JSON object.", "Missing text chat messages.", "Missing music room
// tracks.", "Missing music stream range capability."); the data source turns them into
// INVALID_CONTENT_ROOM_DATA. Unknown kinds and statuses never fail. A chat message is taken in
// within the bounds of text_chat_message_bounds.h ("Text chat message field too long: text");
// its link only when it keeps the link rule (content_room_links.h), else it has none.

#include "features/content_rooms/domain/content_room_values.h"
#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct ContentRoomAuthorDto final {
    QString memberId;
    QString displayName;
    std::optional<QString> avatarMediaId;

    [[nodiscard]] static ContentRoomAuthorDto fromJson(const Json &json);
    [[nodiscard]] ContentRoomAuthor toDomain() const { return {memberId, displayName, avatarMediaId}; }
};

struct ContentRoomMediaSummaryDto final {
    QString id;
    QString kind;
    QString mimeType;
    qint64 sizeBytes = 0;
    std::optional<qint64> durationMs;
    QString status;

    [[nodiscard]] static ContentRoomMediaSummaryDto fromJson(const Json &json);
    [[nodiscard]] ContentRoomMediaSummary toDomain() const { return {id, kind, mimeType, sizeBytes, durationMs, status}; }
};

struct TextChatMessageDto final {
    QString id;
    QString islandId;
    QString buildingId;
    QString kind;
    std::optional<QString> text;
    std::optional<QString> linkUrl;
    std::optional<ContentRoomMediaSummaryDto> mediaAsset;
    ContentRoomAuthorDto author;
    bool canArchive = false;
    QString status;
    QDateTime createdAt;
    QDateTime updatedAt;

    [[nodiscard]] static TextChatMessageDto fromJson(const Json &json);
    [[nodiscard]] TextChatMessage toDomain() const;
};

struct TextChatMessageResponseDto final {
    TextChatMessageDto message;

    [[nodiscard]] static TextChatMessageResponseDto fromJson(const Json &json);
    [[nodiscard]] TextChatMessage toDomain() const { return message.toDomain(); }
};

struct TextChatPageDto final {
    QList<TextChatMessageDto> messages;
    std::optional<QString> nextCursor;
    bool canSend = false;

    // At most `maxMessages` messages (the page size asked for; negative: any number), else
    // "Text chat page holds more messages than asked for.".
    [[nodiscard]] static TextChatPageDto fromJson(const Json &json, int maxMessages = -1);
    [[nodiscard]] TextChatPage toDomain() const;
};

struct MusicRoomTrackDto final {
    QString id;
    QString islandId;
    QString buildingId;
    QString title;
    std::optional<QString> artist;
    QString originalFileName;
    qint64 durationMs = 0;
    ContentRoomMediaSummaryDto mediaAsset;
    ContentRoomAuthorDto uploadedBy;
    bool canArchive = false;
    QString status;
    QDateTime createdAt;
    QDateTime updatedAt;

    [[nodiscard]] static MusicRoomTrackDto fromJson(const Json &json);
    [[nodiscard]] MusicRoomTrack toDomain() const;
};

struct MusicRoomTrackResponseDto final {
    MusicRoomTrackDto track;

    [[nodiscard]] static MusicRoomTrackResponseDto fromJson(const Json &json);
    [[nodiscard]] MusicRoomTrack toDomain() const { return track.toDomain(); }
};

struct MusicRoomPageDto final {
    QList<MusicRoomTrackDto> tracks;
    std::optional<QString> nextCursor;
    bool canUpload = false;

    // At most `maxTracks` tracks, else "Music room page holds more tracks than asked for.".
    [[nodiscard]] static MusicRoomPageDto fromJson(const Json &json, int maxTracks = -1);
    [[nodiscard]] MusicRoomPage toDomain() const;
};

// The "stream" object of a track's stream read.
struct MusicTrackStreamResponseDto final {
    QString mode;
    QString method;
    std::optional<QString> streamUrl;
    std::optional<QString> expiresAt; // validated by toDomain only
    bool supportsRange = false;

    [[nodiscard]] static MusicTrackStreamResponseDto fromJson(const Json &json);
    // FormatError "Invalid music stream expiry." when a given expiry does not parse.
    [[nodiscard]] MusicTrackStreamInstructions toDomain() const;
};

// Request bodies: optional members only when set.
[[nodiscard]] Json createTextChatMessageBody(const CreateTextChatMessageRequest &request);
[[nodiscard]] Json createMusicRoomTrackBody(const CreateMusicRoomTrackRequest &request);
