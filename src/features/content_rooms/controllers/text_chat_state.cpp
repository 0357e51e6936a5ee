/*
 * Gives load states their text names and puts chat messages in the order the timeline shows them.
 */
#include "features/content_rooms/controllers/text_chat_state.h"

#include <algorithm>

QString toString(ContentRoomLoadStatus status)
{
    switch (status) {
    case ContentRoomLoadStatus::initial: return QStringLiteral("ContentRoomLoadStatus.initial");
    case ContentRoomLoadStatus::loading: return QStringLiteral("ContentRoomLoadStatus.loading");
    case ContentRoomLoadStatus::ready: return QStringLiteral("ContentRoomLoadStatus.ready");
    case ContentRoomLoadStatus::empty: return QStringLiteral("ContentRoomLoadStatus.empty");
    case ContentRoomLoadStatus::error: return QStringLiteral("ContentRoomLoadStatus.error");
    }
    // Reached only by a value outside the enumerators, which yields a null string.
    return {};
}

QList<TextChatMessage> content_room_lists::chronological(QList<TextChatMessage> messages)
{
    std::stable_sort(messages.begin(), messages.end(), [](const TextChatMessage &a, const TextChatMessage &b) {
        if (a.createdAt != b.createdAt) {
            return a.createdAt < b.createdAt;
        }
        // With equal times, "a10" comes before "a9", because ids compare as text, not as numbers.
        return a.id < b.id;
    });
    return messages;
}
