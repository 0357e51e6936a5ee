#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// The text chat and the music room of a building as the client works with them. Values are
// plain and immutable once built; strings arrive trimmed from the readers of the data layer.

// Declaration order is the order of the values.
enum class TextChatMessageKind { text, image, video, link, unknown };
enum class ContentRoomItemStatus { active, archived, unknown };

// Read from the wire by upper-casing and comparing; anything else is unknown.
[[nodiscard]] TextChatMessageKind textChatMessageKindFromWire(QStringView text);
[[nodiscard]] ContentRoomItemStatus contentRoomItemStatusFromWire(QStringView text);
// "TEXT", "IMAGE", "VIDEO", "LINK", "UNKNOWN": how a kind is written to the service.
[[nodiscard]] QString textChatMessageKindToWire(TextChatMessageKind kind);
// The value names ("text", "active"), as the timeline cache stores them, and back (exactly).
[[nodiscard]] QString textChatMessageKindName(TextChatMessageKind kind);
[[nodiscard]] QString contentRoomItemStatusName(ContentRoomItemStatus status);
[[nodiscard]] std::optional<TextChatMessageKind> textChatMessageKindFromName(QStringView name);
[[nodiscard]] std::optional<ContentRoomItemStatus> contentRoomItemStatusFromName(QStringView name);
// "TextChatMessageKind.text" and so on.
[[nodiscard]] QString toString(TextChatMessageKind kind);
[[nodiscard]] QString toString(ContentRoomItemStatus status);

struct ContentRoomAuthor {
    QString memberId;
    QString displayName;
    std::optional<QString> avatarMediaId;

    friend bool operator==(const ContentRoomAuthor &, const ContentRoomAuthor &) = default;
};

// The media of a message or track as the room lists it; kind and status stay text.
struct ContentRoomMediaSummary {
    QString id;
    QString kind;
    QString mimeType;
    qint64 sizeBytes = 0;
    std::optional<qint64> durationMs;
    QString status;

    friend bool operator==(const ContentRoomMediaSummary &, const ContentRoomMediaSummary &) = default;
};

struct TextChatMessage {
    QString id;
    QString islandId;
    QString buildingId;
    TextChatMessageKind kind = TextChatMessageKind::unknown;
    std::optional<QString> text;
    std::optional<QString> linkUrl;
    std::optional<ContentRoomMediaSummary> mediaAsset;
    ContentRoomAuthor author;
    bool canArchive = false;
    ContentRoomItemStatus status = ContentRoomItemStatus::unknown;
    QDateTime createdAt;
    QDateTime updatedAt;

    friend bool operator==(const TextChatMessage &, const TextChatMessage &) = default;
};

struct MusicRoomTrack {
    QString id;
    QString islandId;
    QString title;
    std::optional<QString> artist;
    qint64 durationMs = 0;
    ContentRoomAuthor uploadedBy;
    bool canArchive = false;

    friend bool operator==(const MusicRoomTrack &, const MusicRoomTrack &) = default;
};

struct TextChatPage {
    QList<TextChatMessage> messages; // in the order received
    bool canSend = false;
    std::optional<QString> nextCursor;
};

struct MusicRoomPage {
    QList<MusicRoomTrack> tracks;
    bool canUpload = false;
    std::optional<QString> nextCursor;
};

struct MusicTrackStreamInstructions {
    QString method;
    std::optional<QString> streamUrl;
    bool supportsRange = false;

    // A ranged GET of a stream URL: what the player can open.
    [[nodiscard]] bool canPlay() const
    {
        return method == u"GET" && supportsRange && streamUrl && !streamUrl->isEmpty();
    }
};

// One message the user sends. Every retry of that message carries the same client message id.
struct CreateTextChatMessageRequest {
    QString clientMessageId;
    TextChatMessageKind kind = TextChatMessageKind::text;
    std::optional<QString> text;
    std::optional<QString> linkUrl;
    std::optional<QString> mediaAssetId;
};

struct CreateMusicRoomTrackRequest {
    QString mediaAssetId;
    QString title;
    std::optional<QString> artist;
    QString originalFileName;
    qint64 durationMs = 0;
};
