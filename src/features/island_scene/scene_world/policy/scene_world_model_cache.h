#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <list>
#include <optional>

// The models the page asked for, least recently used first, within a byte budget. Buffers are
// shared, never copied per request.
class SceneWorldModelCache final {
public:
    static constexpr qint64 kDefaultBudget = 33'554'432; // 32 MiB

    explicit SceneWorldModelCache(qint64 budget = kDefaultBudget) : _budget(budget) {}

    // The model at `path`, which becomes the most recent; none when it is not cached.
    [[nodiscard]] std::optional<QByteArray> take(const QString &path);
    // Evicts the least recently used models until `bytes` fits (or the cache is empty), then
    // keeps it as the most recent.
    void insert(const QString &path, const QByteArray &bytes);

    [[nodiscard]] qint64 bytes() const { return _bytes; }
    [[nodiscard]] bool contains(const QString &path) const { return _index.contains(path); }
    [[nodiscard]] qsizetype size() const { return _index.size(); }

private:
    struct Entry {
        QString path;
        QByteArray bytes;
    };
    qint64 _budget;
    qint64 _bytes = 0;
    std::list<Entry> _entries; // least recently used first
    QHash<QString, std::list<Entry>::iterator> _index;
};
