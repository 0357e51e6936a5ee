#pragma once

#include "core/network/api_failure.h"
#include "features/content_rooms/domain/content_room_values.h"

#include <QList>
#include <QString>

#include <optional>

// Load state of a room.
enum class ContentRoomLoadStatus { initial, loading, ready, empty, error };

// "ContentRoomLoadStatus.ready" and so on.
[[nodiscard]] QString toString(ContentRoomLoadStatus status);

// The chat of one building as its controller holds it; replaced whole on every change.
struct TextChatState {
    ContentRoomLoadStatus status = ContentRoomLoadStatus::initial;
    QList<TextChatMessage> messages; // oldest first
    bool canSend = false;
    std::optional<QString> nextCursor; // the next older page; none at the oldest
    std::optional<ApiFailure> failure; // loading or refreshing
    std::optional<ApiFailure> actionFailure; // input checks, sends, archives, older pages
    bool isRefreshing = false;
    bool isLoadingMore = false;
    bool isSending = false;
    std::optional<int> uploadProgress; // 0..100 while a media send uploads
    std::optional<QString> archivingMessageId;

    [[nodiscard]] bool isShown() const
    {
        return status == ContentRoomLoadStatus::ready || status == ContentRoomLoadStatus::empty;
    }
};

// The chat's list operations, shared with the music room.
namespace content_room_lists {

// A merged over B: A's items, then B's whose id A does not hold (the first copy of an id wins).
template <typename Item>
[[nodiscard]] QList<Item> mergeById(const QList<Item> &first, const QList<Item> &second);

// Sorted by createdAt, ties by id in plain string order.
[[nodiscard]] QList<TextChatMessage> chronological(QList<TextChatMessage> messages);

} // namespace content_room_lists

#include <QSet>

template <typename Item>
QList<Item> content_room_lists::mergeById(const QList<Item> &first, const QList<Item> &second)
{
    QList<Item> merged;
    merged.reserve(first.size() + second.size());
    QSet<QString> seen;
    seen.reserve(first.size() + second.size());
    for (const QList<Item> *list : {&first, &second}) {
        for (const Item &item : *list) {
            if (!seen.contains(item.id)) {
                seen.insert(item.id);
                merged.append(item);
            }
        }
    }
    return merged;
}
