/*
 * A list ordered by recency and a hash of its iterators let lookups and evictions avoid scanning.
 */
#include "features/island_scene/scene_world/policy/scene_world_model_cache.h"

std::optional<QByteArray> SceneWorldModelCache::take(const QString &path)
{
    const auto found = _index.find(path);
    if (found == _index.end()) {
        return std::nullopt;
    }
    // Splicing relinks the node without invalidating its iterator, so the index needs no update.
    _entries.splice(_entries.end(), _entries, found.value());
    return found.value()->bytes;
}

void SceneWorldModelCache::insert(const QString &path, const QByteArray &bytes)
{
    if (const auto found = _index.find(path); found != _index.end()) {
        _bytes -= found.value()->bytes.size();
        _entries.erase(found.value());
        _index.erase(found);
    }
    // With budget 10 and sizes 4 and 5, inserting 3 evicts only the 4; an oversized model empties
    // the cache yet is still stored.
    while (!_entries.empty() && _bytes + bytes.size() > _budget) {
        _bytes -= _entries.front().bytes.size();
        _index.remove(_entries.front().path);
        _entries.pop_front();
    }
    _entries.push_back(Entry{path, bytes});
    _index.insert(path, std::prev(_entries.end()));
    _bytes += bytes.size();
}
