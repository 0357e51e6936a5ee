/*
 * Keeps chat timelines in session storage as encoded text, one entry per scope key. Writing trims
 * the messages, stamps the time and passes the snapshot through the codec; reading reverses this
 * and checks size, structure and age before handing anything out. An entry that fails one of these
 * checks is removed, so the next read finds nothing instead of decoding it again. Codec errors are
 * logged here and reach the caller only as an absent snapshot.
 */
#include "features/content_rooms/data/text_chat_timeline_cache_store.h"

#include "base/log/safe_debug_log.h"
#include "features/content_rooms/data/content_room_session_storage.h"
#include "shared/errors/format_error.h"

// Copies the whole snapshot and replaces one member, so a member added to the struct later is
// carried over without a change here.
TextChatTimelineSnapshot TextChatTimelineSnapshot::withMessages(QList<TextChatMessage> next) const
{
    TextChatTimelineSnapshot copy = *this;
    copy.messages = std::move(next);
    return copy;
}

TextChatTimelineSnapshot TextChatTimelineSnapshot::withViewport(std::optional<TextChatViewportSnapshot> next) const
{
    TextChatTimelineSnapshot copy = *this;
    copy.viewport = next;
    return copy;
}

TextChatTimelineCacheStore::TextChatTimelineCacheStore(std::shared_ptr<ContentRoomSessionStorage> storage, Clock now)
    : _storage(std::move(storage)), _now(std::move(now))
{
}

std::optional<TextChatTimelineSnapshot> TextChatTimelineCacheStore::read(const TextChatCacheScope &scope)
{
    const QString key = scope.storageKey();
    const std::optional<QString> value = _storage->read(key);
    if (!value) {
        return std::nullopt;
    }
    // Cheap bound first: UTF-8 takes at least one byte per UTF-16 unit and at most three.
    if (value->isEmpty() || (value->size() > maxEncodedBytes / 3 && value->toUtf8().size() > maxEncodedBytes)) {
        // Reached for an empty value or one above 491520 bytes. Up to 163840 UTF-16 units no
        // conversion is needed, since three bytes for each still fit.
        _storage->remove(key);
        return std::nullopt;
    }
    try {
        TextChatTimelineSnapshot snapshot = text_chat_timeline_codec::decode(scope, *value);
        // Positive when the snapshot lies in the past. Saved ten minutes ago gives 600000 and is
        // kept; a clock since set back by six minutes gives -360000, beyond the allowed -300000,
        // and the entry is dropped.
        const qint64 age = snapshot.savedAt.msecsTo(_now());
        if (age <= maxAgeMs && age >= -maxFutureMs) {
            return snapshot;
        }
    } catch (const std::exception &error) {
        safeDebugLog("text-chat-cache", error);
    }
    _storage->remove(key);
    return std::nullopt;
}

void TextChatTimelineCacheStore::writeTimeline(const TextChatCacheScope &scope, const QList<TextChatMessage> &messages,
                                               bool canSend, std::optional<TextChatViewportSnapshot> viewport)
{
    TextChatTimelineSnapshot snapshot;
    // The newest messages are at the end, so the tail is kept: with 150 messages, mid(30) leaves
    // indices 30 to 149. The codec refuses to decode more than 120, so an uncapped list would be
    // lost at the next read.
    snapshot.messages = messages.size() > maxMessages ? messages.mid(messages.size() - maxMessages) : messages;
    snapshot.canSend = canSend;
    snapshot.savedAt = _now().toUTC();
    snapshot.viewport = viewport;
    write(scope, snapshot);
}

void TextChatTimelineCacheStore::writeViewport(const TextChatCacheScope &scope, TextChatViewportSnapshot viewport)
{
    // Going through read means that an expired or malformed entry is removed here and not written
    // again. As savedAt is carried over, scrolling does not prolong the life of old messages.
    if (const std::optional<TextChatTimelineSnapshot> stored = read(scope)) {
        write(scope, stored->withViewport(viewport));
    }
}

void TextChatTimelineCacheStore::retain(const TextChatCacheScope &scope)
{
    _storage->pin(scope.storageKey());
}

void TextChatTimelineCacheStore::release(const TextChatCacheScope &scope)
{
    _storage->unpin(scope.storageKey());
}

void TextChatTimelineCacheStore::clear()
{
    try {
        // Works by key prefix, so no list of the scopes in use has to be kept.
        _storage->clearNamespace(QString::fromLatin1(TextChatCacheScope::storageKeyPrefix));
    } catch (const std::exception &error) {
        safeDebugLog("text-chat-cache", error);
    }
}

void TextChatTimelineCacheStore::write(const TextChatCacheScope &scope, const TextChatTimelineSnapshot &snapshot)
{
    const QString key = scope.storageKey();
    try {
        if (const std::optional<QString> encoded = text_chat_timeline_codec::encode(scope, snapshot)) {
            _storage->write(key, *encoded);
        } else {
            // Nothing could be encoded within the limit, so the earlier entry goes too; otherwise
            // a later read would return a timeline that this write was meant to replace.
            _storage->remove(key);
        }
    } catch (const std::exception &error) {
        safeDebugLog("text-chat-cache", error);
    }
}
