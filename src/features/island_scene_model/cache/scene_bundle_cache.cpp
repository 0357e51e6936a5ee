/*
 * Keeps bundles in a list ordered from least to most recently used: reads and puts move an island
 * to the back, and eviction takes from the front.
 */
#include "features/island_scene_model/cache/scene_bundle_cache.h"

#include "features/island_scene_model/cache/scene_bundle_weight.h"

#include <algorithm>
#include <numeric>

SceneBundleCache::SceneBundleCache(Clock clock)
    : _clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{
}

SceneBundlePtr SceneBundleCache::read(const QString &islandId)
{
    const auto it = std::find_if(_entries.begin(), _entries.end(), [&](const Entry &e) { return e.islandId == islandId; });
    if (it == _entries.end())
        return nullptr;
    // Taken out first: a fresh entry goes back at the end, an expired one is simply not put back.
    // Its expiry is not renewed by reading.
    Entry entry = std::move(*it);
    _entries.erase(it);
    // An entry put at 12:00:00 is already expired at 12:05:00 exactly.
    if (_clock() >= entry.expires)
        return nullptr;
    SceneBundlePtr bundle = entry.bundle;
    _entries.push_back(std::move(entry));
    return bundle;
}

void SceneBundleCache::put(const QString &islandId, SceneBundlePtr bundle)
{
    // A null bundle leaves the island's existing entry in place.
    if (!bundle)
        return;
    const std::int64_t bytes = sceneBundleWeight(*bundle);
    remove(islandId);
    if (bytes > sceneCacheMaxWeight)
        return;
    _entries.push_back(Entry{islandId, std::move(bundle), bytes, _clock().addSecs(lifetime.count())});
    auto total = [this] {
        return std::accumulate(_entries.begin(), _entries.end(), std::int64_t{0},
                               [](std::int64_t sum, const Entry &e) { return sum + e.bytes; });
    };
    // With 10, 10 and 8 MiB the total of 28 exceeds 24, so the oldest goes and 18 remain. The new
    // entry fits by itself, so it survives.
    while (static_cast<int>(_entries.size()) > sceneCacheMaxEntries || total() > sceneCacheMaxWeight)
        _entries.pop_front();
}

void SceneBundleCache::remove(const QString &islandId)
{
    std::erase_if(_entries, [&](const Entry &e) { return e.islandId == islandId; });
}

void SceneBundleCache::clear()
{
    _entries.clear();
}
