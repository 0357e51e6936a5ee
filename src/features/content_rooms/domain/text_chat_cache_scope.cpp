/*
 * Derives the storage key by hashing the three ids, which keeps them out of the key's readable
 * text.
 */
#include "features/content_rooms/domain/text_chat_cache_scope.h"

#include "shared/crypto/sha256.h"

QString TextChatCacheScope::storageKey() const
{
    // The separator keeps "ab" + "c" apart from "a" + "bc".
    const QString joined = accountId + QChar(0x1F) + islandId + QChar(0x1F) + buildingId;
    const QByteArray bytes = joined.toUtf8();
    return QString::fromLatin1(storageKeyPrefix) +
           QString::fromStdString(sha256::hex(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
}
