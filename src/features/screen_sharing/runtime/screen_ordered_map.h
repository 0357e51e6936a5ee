#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

// A small map from watch session id to a value that keeps insertion order: the runtime's tables
// hold at most a handful of entries, and "the first entry whose first edge ..." reads them in the
// order they were first stored. Replacing a value keeps its place.
template <typename Value>
class ScreenOrderedMap final {
public:
    using Entry = std::pair<QString, Value>;

    [[nodiscard]] Value *find(const QString &key)
    {
        const auto it = locate(key);
        return it == _entries.end() ? nullptr : &it->second;
    }
    [[nodiscard]] const Value *find(const QString &key) const
    {
        const auto it = std::find_if(_entries.begin(), _entries.end(), [&](const Entry &e) { return e.first == key; });
        return it == _entries.end() ? nullptr : &it->second;
    }
    [[nodiscard]] bool contains(const QString &key) const { return find(key) != nullptr; }
    void insertOrAssign(const QString &key, Value value)
    {
        if (Value *held = find(key)) {
            *held = std::move(value);
            return;
        }
        _entries.emplace_back(key, std::move(value));
    }
    // Whether there was an entry to take out.
    bool erase(const QString &key)
    {
        const auto it = locate(key);
        if (it == _entries.end()) {
            return false;
        }
        _entries.erase(it);
        return true;
    }
    [[nodiscard]] QStringList keys() const
    {
        QStringList keys;
        for (const Entry &entry : _entries) {
            keys.append(entry.first);
        }
        return keys;
    }
    [[nodiscard]] std::size_t size() const { return _entries.size(); }
    [[nodiscard]] bool empty() const { return _entries.empty(); }
    void clear() { _entries.clear(); }
    [[nodiscard]] const std::vector<Entry> &entries() const { return _entries; }
    [[nodiscard]] std::vector<Entry> &entries() { return _entries; }

private:
    typename std::vector<Entry>::iterator locate(const QString &key)
    {
        return std::find_if(_entries.begin(), _entries.end(), [&](const Entry &e) { return e.first == key; });
    }

    std::vector<Entry> _entries;
};
