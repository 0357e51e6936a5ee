#pragma once

#include "base/async/serial_queue.h"
#include "features/media/data/avatar/avatar_image_cache_store.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <functional>
#include <memory>

class PreferencesStore;

struct AvatarCacheLimits {
    int memoryEntries = 128;
    qint64 memoryBytes = 16777216;
    int persistentEntries = 8;
    qint64 persistentEntryBytes = 786432;
    qint64 persistentBytes = 3145728;
};

// The avatar cache of one account: an LRU memory level (128 entries, 16 MiB) and a persistent
// level in the preferences store (8 entries of at most 786,432 bytes, 3 MiB in all) under
// "vantrel.avatar-cache.v2." + SHA-256 of the account id, keyed by SHA-256 of the media id, so
// that neither id can be read from the stored keys. Without an account (or once disposed) it is
// inert. Persistent operations run one at a time, after hydration.
class PreferencesAvatarImageCacheStore final : public AvatarImageCacheStore,
                                               public std::enable_shared_from_this<PreferencesAvatarImageCacheStore> {
public:
    using Limits = AvatarCacheLimits;
    static constexpr qint64 storedEntryCharacters = 1048576;

    // The preferences store is obtained on first use.
    PreferencesAvatarImageCacheStore(std::optional<QString> accountId,
                                     std::function<std::shared_ptr<PreferencesStore>()> preferences, Limits limits = {});

    async::SharedFuture<void> initialize() override;
    std::optional<QByteArray> read(const QString &mediaId) override;
    async::SharedFuture<void> write(const QString &mediaId, const QByteArray &bytes) override;
    async::SharedFuture<void> remove(const QString &mediaId) override;
    void dispose() override;

    [[nodiscard]] bool isActive() const;
    [[nodiscard]] static QString cacheHash(const QString &text);
    [[nodiscard]] QString prefix() const;
    [[nodiscard]] int memoryEntryCount() const { return static_cast<int>(_order.size()); }

private:
    void put(const QString &key, const QByteArray &bytes, bool oldest);
    void dropFromMemory(const QString &key);
    void touch(const QString &key);
    async::SharedFuture<void> enqueue(std::function<QCoro::Task<void>()> operation);
    QCoro::Task<void> hydrate();
    QCoro::Task<void> persist(QString key);
    QCoro::Task<void> removePersistentEntry(QString key);
    QCoro::Task<void> storeIndex();
    PreferencesStore &preferences();

    std::optional<QString> _accountId;
    std::function<std::shared_ptr<PreferencesStore>()> _obtainPreferences;
    std::shared_ptr<PreferencesStore> _preferences;
    Limits _limits;
    QList<QString> _order; // least recently used first
    QHash<QString, QByteArray> _memory;
    qint64 _memoryBytes = 0;
    QHash<QString, qint64> _persistentSizes;
    QList<QString> _index; // most recently persisted first
    QSet<QString> _touched;
    bool _hydrated = false;
    std::optional<async::SharedFuture<void>> _hydration;
    async::SerialQueue _writes;
    bool _disposed = false;
};
