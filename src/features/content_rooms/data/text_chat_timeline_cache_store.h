#pragma once

#include "features/content_rooms/domain/content_room_values.h"
#include "features/content_rooms/domain/text_chat_cache_scope.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ContentRoomSessionStorage;

// Where the reader was: the timeline's scroll offset in logical pixels and whether it was at
// the newest message.
struct TextChatViewportSnapshot {
    double offset = 0;
    bool atBottom = true;

    friend bool operator==(const TextChatViewportSnapshot &, const TextChatViewportSnapshot &) = default;
};

// A chat as it was last shown: its messages in timeline order, the send permission and the
// position, as of `savedAt` (UTC).
struct TextChatTimelineSnapshot {
    QList<TextChatMessage> messages;
    bool canSend = false;
    QDateTime savedAt;
    std::optional<TextChatViewportSnapshot> viewport;

    // canSend and savedAt are always kept.
    [[nodiscard]] TextChatTimelineSnapshot withMessages(QList<TextChatMessage> next) const;
    [[nodiscard]] TextChatTimelineSnapshot withViewport(std::optional<TextChatViewportSnapshot> next) const;
};

// The last known timeline of each account, island and building within this run, so that a chat
// opened again shows at once where the reader left it. Best effort: it never fails its callers;
// whatever cannot be read back (malformed, oversized, older than 30 minutes or more than 5
// minutes ahead) is removed and reads as absent.
class TextChatTimelineCacheStore final {
public:
    static constexpr int maxMessages = 120;
    static constexpr qint64 maxEncodedBytes = 491520; // 480 KiB of UTF-8
    static constexpr qint64 maxAgeMs = 30 * 60 * 1000;
    static constexpr qint64 maxFutureMs = 5 * 60 * 1000;

    using Clock = std::function<QDateTime()>;

    TextChatTimelineCacheStore(std::shared_ptr<ContentRoomSessionStorage> storage, Clock now);

    [[nodiscard]] std::optional<TextChatTimelineSnapshot> read(const TextChatCacheScope &scope);
    // Keeps the last 120 messages of the scope's room, saved now.
    void writeTimeline(const TextChatCacheScope &scope, const QList<TextChatMessage> &messages, bool canSend,
                       std::optional<TextChatViewportSnapshot> viewport);
    // The stored snapshot with another position; its savedAt stays. Nothing without a snapshot.
    void writeViewport(const TextChatCacheScope &scope, TextChatViewportSnapshot viewport);
    void retain(const TextChatCacheScope &scope);
    void release(const TextChatCacheScope &scope);
    // Forgets every account's timelines.
    void clear();

private:
    void write(const TextChatCacheScope &scope, const TextChatTimelineSnapshot &snapshot);

    std::shared_ptr<ContentRoomSessionStorage> _storage;
    Clock _now;
};

// The stored text of a snapshot and its reader (also used by the tests): encode never fails;
// decode throws FormatError with the message of the first rule broken.
namespace text_chat_timeline_codec {

// The compact JSON of the snapshot with only the messages of the scope's room, dropping the
// oldest until it fits in maxEncodedBytes; none when not even the empty timeline fits.
[[nodiscard]] std::optional<QString> encode(const TextChatCacheScope &scope, const TextChatTimelineSnapshot &snapshot);
[[nodiscard]] TextChatTimelineSnapshot decode(const TextChatCacheScope &scope, const QString &text);

} // namespace text_chat_timeline_codec
