/*
 * Keeps avatar bytes in an LRU map and mirrors a few of them into the preferences, as one base64
 * entry per picture plus an index that lists their keys. Hydration runs once and is shared as a
 * future; queued writes and removals wait for it, while reads and memory updates act at once. Keys
 * used before hydration ends are remembered, so that a stored copy cannot replace newer bytes or
 * bring back removed ones. Disposal clears the state synchronously, which is why the coroutines
 * recheck isActive between suspensions.
 */
#include "features/media/data/avatar/preferences_avatar_image_cache_store.h"

#include "base/async/outcome.h"
#include "platform/preferences_store.h"
#include "shared/crypto/sha256.h"
#include "shared/json/json.h"
#include "shared/text/whole_text_pattern.h"


PreferencesAvatarImageCacheStore::PreferencesAvatarImageCacheStore(
    std::optional<QString> accountId, std::function<std::shared_ptr<PreferencesStore>()> preferences, Limits limits)
    : _accountId(std::move(accountId)), _obtainPreferences(std::move(preferences)), _limits(limits)
{
}

bool PreferencesAvatarImageCacheStore::isActive() const
{
    return !_disposed && _accountId && !_accountId->trimmed().isEmpty();
}

QString PreferencesAvatarImageCacheStore::cacheHash(const QString &text)
{
    return QString::fromStdString(sha256::hex(text.toUtf8().toStdString()));
}

QString PreferencesAvatarImageCacheStore::prefix() const
{
    return QStringLiteral("vantrel.avatar-cache.v2.") + cacheHash(_accountId.value_or(QString())) + u'.';
}

// The supplier must return a store, because its result is dereferenced directly.
PreferencesStore &PreferencesAvatarImageCacheStore::preferences()
{
    if (!_preferences) {
        _preferences = _obtainPreferences();
    }
    return *_preferences;
}

// Only hydration consults this set, so nothing is recorded once it has ended.
void PreferencesAvatarImageCacheStore::touch(const QString &key)
{
    if (!_hydrated) {
        _touched.insert(key);
    }
}

// Map, order and byte count change together here. The size is read before the entry is erased, and
// the list is changed last because the key may be a reference into it, as in the eviction loop of
// put.
void PreferencesAvatarImageCacheStore::dropFromMemory(const QString &key)
{
    if (const auto found = _memory.constFind(key); found != _memory.constEnd()) {
        _memoryBytes -= found->size();
        _memory.erase(found);
        _order.removeOne(key);
    }
}

// An existing entry is dropped first, so its bytes are not counted twice; a picture too large for
// the level therefore also removes its predecessor. With `oldest`, the key goes to the end that is
// evicted first: when 128 entries are held, a hydrated 129th is evicted again at once and
// displaces none of them.
void PreferencesAvatarImageCacheStore::put(const QString &key, const QByteArray &bytes, bool oldest)
{
    dropFromMemory(key);
    if (bytes.size() > _limits.memoryBytes) {
        return;
    }
    _memory.insert(key, bytes);
    if (oldest) {
        _order.prepend(key);
    } else {
        _order.append(key);
    }
    _memoryBytes += bytes.size();
    while (_order.size() > _limits.memoryEntries || _memoryBytes > _limits.memoryBytes) {
        dropFromMemory(_order.first());
    }
}

async::SharedFuture<void> PreferencesAvatarImageCacheStore::initialize()
{
    if (!isActive()) {
        return async::SharedFuture<void>::ready();
    }
    if (!_hydration) {
        _hydration = async::SharedFuture<void>::fromTask(hydrate());
    }
    return *_hydration;
}

// Does not wait for hydration: a stored avatar that is not loaded yet reads as absent. A hit
// becomes the most recently used entry.
std::optional<QByteArray> PreferencesAvatarImageCacheStore::read(const QString &mediaId)
{
    const QString id = mediaId.trimmed();
    if (!isActive() || id.isEmpty()) {
        return std::nullopt;
    }
    const QString key = cacheHash(id);
    const auto found = _memory.constFind(key);
    if (found == _memory.constEnd()) {
        return std::nullopt;
    }
    _order.removeOne(key);
    _order.append(key);
    touch(key);
    return *found;
}

// The queued work holds the store weakly and is skipped, without an error, if the store is gone or
// inactive when its turn comes. The store must be owned by a shared_ptr, or the weak pointer is
// empty and all queued work is skipped.
async::SharedFuture<void> PreferencesAvatarImageCacheStore::enqueue(std::function<QCoro::Task<void>()> operation)
{
    std::weak_ptr<PreferencesAvatarImageCacheStore> weak = weak_from_this();
    std::function<QCoro::Task<void>()> guarded = [weak, operation = std::move(operation)]() -> QCoro::Task<void> {
        auto self = weak.lock();
        if (!self || !self->isActive()) {
            co_return;
        }
        co_await operation();
    };
    return _writes.enqueue<void>(std::move(guarded));
}

async::SharedFuture<void> PreferencesAvatarImageCacheStore::write(const QString &mediaId, const QByteArray &bytes)
{
    const QString id = mediaId.trimmed();
    if (!isActive() || id.isEmpty() || bytes.isEmpty()) {
        return async::SharedFuture<void>::ready();
    }
    const QString key = cacheHash(id);
    touch(key);
    // Memory changes before the call returns, so a following read sees the new bytes. Only the key
    // is queued; persist takes whatever bytes memory holds by then.
    put(key, bytes, false);
    std::weak_ptr<PreferencesAvatarImageCacheStore> weak = weak_from_this();
    return enqueue([weak, key]() -> QCoro::Task<void> {
        if (auto self = weak.lock()) {
            co_await self->persist(key);
        }
    });
}

async::SharedFuture<void> PreferencesAvatarImageCacheStore::remove(const QString &mediaId)
{
    const QString id = mediaId.trimmed();
    if (!isActive() || id.isEmpty()) {
        return async::SharedFuture<void>::ready();
    }
    const QString key = cacheHash(id);
    touch(key);
    dropFromMemory(key);
    std::weak_ptr<PreferencesAvatarImageCacheStore> weak = weak_from_this();
    return enqueue([weak, key]() -> QCoro::Task<void> {
        auto self = weak.lock();
        if (!self) {
            co_return;
        }
        // Removing earlier would let a hydration still under way put the key back into the index.
        co_await self->initialize();
        if (self->isActive()) {
            co_await self->removePersistentEntry(key);
        }
    });
}

void PreferencesAvatarImageCacheStore::dispose()
{
    // Stored entries are left in the preferences, where a later store for the same account can
    // load them.
    _disposed = true;
    _memory.clear();
    _order.clear();
    _persistentSizes.clear();
    _index.clear();
    _touched.clear();
    _memoryBytes = 0;
}

QCoro::Task<void> PreferencesAvatarImageCacheStore::storeIndex()
{
    auto self = shared_from_this();
    Json index = Json::array();
    for (const QString &key : _index) {
        index.push_back(key.toStdString());
    }
    co_await preferences().set(prefix() + QStringLiteral("index"), index);
}

QCoro::Task<void> PreferencesAvatarImageCacheStore::persist(QString key)
{
    auto self = shared_from_this();
    co_await initialize();
    if (!isActive()) {
        co_return;
    }
    const auto found = _memory.constFind(key);
    // Without bytes in memory (removed or evicted since the write), or with too many for one
    // entry, a stored copy would be outdated, so it is deleted.
    if (found == _memory.constEnd() || found->size() > _limits.persistentEntryBytes) {
        co_await removePersistentEntry(key);
        co_return;
    }
    // Copied because _memory can change while the steps below are suspended.
    const QByteArray bytes = *found;
    _persistentSizes.insert(key, bytes.size());
    _index.removeAll(key);
    _index.prepend(key);
    qint64 sum = 0;
    for (const qint64 size : _persistentSizes) {
        sum += size;
    }
    // Evicts from the end of the index, the least recently persisted. Four entries of 786,432
    // bytes fill the 3,145,728 exactly; a fifth makes 3,932,160, and one goes.
    while (!_index.isEmpty() && (_index.size() > _limits.persistentEntries || sum > _limits.persistentBytes)) {
        const QString evicted = _index.takeLast();
        sum -= _persistentSizes.take(evicted);
        if (!isActive()) {
            co_return;
        }
        co_await preferences().remove(prefix() + QStringLiteral("entry.") + evicted);
    }
    // The loop can evict the new key itself when the limits are too small for it. The entry is
    // written before the index names it; an old index that still names evicted entries does no
    // harm, as hydration skips missing ones.
    if (isActive() && _persistentSizes.contains(key)) {
        co_await preferences().set(prefix() + QStringLiteral("entry.") + key, Json(bytes.toBase64().toStdString()));
    }
    if (isActive()) {
        co_await storeIndex();
    }
}

QCoro::Task<void> PreferencesAvatarImageCacheStore::removePersistentEntry(QString key)
{
    auto self = shared_from_this();
    if (!isActive()) {
        co_return;
    }
    _persistentSizes.remove(key);
    _index.removeAll(key);
    co_await preferences().remove(prefix() + QStringLiteral("entry.") + key);
    if (isActive()) {
        co_await storeIndex();
    }
}

QCoro::Task<void> PreferencesAvatarImageCacheStore::hydrate()
{
    auto self = shared_from_this();
    static const WholeTextPattern cacheKey(u"[a-f0-9]{64}");
    const auto load = [this]() -> QCoro::Task<void> {
        const std::optional<Json> stored = co_await preferences().get(prefix() + QStringLiteral("index"));
        QStringList keys;
        if (stored && stored->is_array()) {
            for (const Json &entry : *stored) {
                if (keys.size() == _limits.persistentEntries) {
                    break;
                }
                // An element that is not a string becomes an empty key, which fails the pattern
                // below but still uses up one of the places.
                keys.append(entry.is_string() ? QString::fromStdString(entry.get<std::string>()) : QString());
            }
        }
        qint64 sum = 0;
        for (const QString &key : keys) {
            if (!isActive()) {
                break;
            }
            if (!cacheKey.matches(key) || _persistentSizes.contains(key)) {
                continue;
            }
            const std::optional<Json> text = co_await preferences().get(prefix() + QStringLiteral("entry.") + key);
            if (!isActive()) {
                break;
            }
            // The encoded length is checked before decoding: 786,432 bytes make 1,048,576 base64
            // characters, the limit.
            if (!text || !text->is_string() || text->get_ref<const std::string &>().empty()
                || static_cast<qint64>(text->get_ref<const std::string &>().size()) > storedEntryCharacters) {
                continue;
            }
            const auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text->get<std::string>()),
                                                               QByteArray::AbortOnBase64DecodingErrors);
            const QByteArray *decoded = &result.decoded;
            // An entry that would pass the total is skipped, yet a smaller one after it may still
            // fit.
            if (!result || decoded->isEmpty() || decoded->size() > _limits.persistentEntryBytes
                || sum + decoded->size() > _limits.persistentBytes) {
                continue;
            }
            _persistentSizes.insert(key, decoded->size());
            _index.append(key);
            // A touched key is still indexed, so that later evictions count its stored copy, but
            // memory keeps its newer state. Prepending in index order a, b, c leaves c, b, a, so
            // a, the latest persisted, is evicted last.
            if (!_touched.contains(key)) {
                put(key, *decoded, true);
            }
            sum += decoded->size();
        }
    };
    // A read failure ends hydration with what it loaded so far.
    (void)co_await async::attempt(async::invokeTask(load));
    _hydrated = true;
    _touched.clear();
}
