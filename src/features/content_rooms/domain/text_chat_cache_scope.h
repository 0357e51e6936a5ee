#pragma once

#include <QString>

// Whose chat of which building: the key of a cached timeline and of the persisted unsent text.
struct TextChatCacheScope {
    QString accountId;
    QString islandId;
    QString buildingId;

    static constexpr const char *storageKeyPrefix = "vantrel.contentRooms.textChat.v1.";

    // The prefix followed by the SHA-256 (lower-case hex) of account, U+001F, island, U+001F,
    // building in UTF-8.
    [[nodiscard]] QString storageKey() const;

    friend bool operator==(const TextChatCacheScope &a, const TextChatCacheScope &b)
    {
        return a.storageKey() == b.storageKey();
    }
};
