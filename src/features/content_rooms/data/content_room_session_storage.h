#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// A small process-wide store of strings, for what a content room remembers within one run of
// the client (nothing reaches the disk). Synchronous, UI thread only.
class ContentRoomSessionStorage {
public:
    virtual ~ContentRoomSessionStorage() = default;

    [[nodiscard]] virtual std::optional<QString> read(const QString &key) = 0;
    virtual void write(const QString &key, const QString &value) = 0;
    virtual void remove(const QString &key) = 0;
    // Pinned keys are never evicted; pins nest.
    virtual void pin(const QString &key) = 0;
    virtual void unpin(const QString &key) = 0;
    // Removes every entry whose key starts with the prefix; pins stay.
    virtual void clearNamespace(const QString &prefix) = 0;
};

// At most 8 entries and 2 MiB of values (UTF-8), least recently used first out; reads and writes
// refresh a key. Over budget only while what is left is pinned.
class InMemoryContentRoomSessionStorage final : public ContentRoomSessionStorage {
public:
    static constexpr int maxEntries = 8;
    static constexpr qint64 maxBytes = 2 * 1024 * 1024;

    std::optional<QString> read(const QString &key) override;
    void write(const QString &key, const QString &value) override;
    void remove(const QString &key) override;
    void pin(const QString &key) override;
    void unpin(const QString &key) override;
    void clearNamespace(const QString &prefix) override;

    [[nodiscard]] int entryCount() const { return int(_entries.size()); }
    [[nodiscard]] qint64 usedBytes() const { return _usedBytes; }
    [[nodiscard]] QList<QString> keys() const;

private:
    struct Entry {
        QString key;
        QString value;
        qint64 bytes = 0;
    };

    void trim();
    [[nodiscard]] qsizetype indexOf(const QString &key) const;

    QList<Entry> _entries; // least recently used first
    QHash<QString, int> _pins;
    qint64 _usedBytes = 0;
};

[[nodiscard]] std::shared_ptr<ContentRoomSessionStorage> createContentRoomSessionStorage();
