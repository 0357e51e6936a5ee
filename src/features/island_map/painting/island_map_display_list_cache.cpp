/*
 * Keeps recorded pictures in a list ordered from least to most recently used. A hit moves to the
 * end; a miss is recorded, measured, and then stored or refused, and old entries leave from the
 * front while a limit is exceeded. The byte total has to change together with the list.
 */
#include "features/island_map/painting/island_map_display_list_cache.h"

#include "shared/errors/state_error.h"

#include <QPainter>

#include <algorithm>

IslandMapDisplayListCache::IslandMapDisplayListCache(Measure measure) : _measure(std::move(measure))
{
    if (!_measure) {
        _measure = [](const QPicture &picture) -> std::optional<std::int64_t> {
            return picture.isNull() ? std::optional<std::int64_t>(0) : std::optional<std::int64_t>(picture.size());
        };
    }
}

std::shared_ptr<const QPicture> IslandMapDisplayListCache::resolve(const IslandMapDisplayListKey &key,
                                                                   const std::function<void(QPainter &)> &record)
{
    if (_disposed) {
        throw StateError("Cannot record a disposed map display-list cache.");
    }
    if (_rejected && *_rejected == key) {
        return nullptr;
    }
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        if (_entries.at(i).key == key) {
            Entry entry = _entries.takeAt(i);
            auto picture = entry.picture;
            _entries.append(std::move(entry));
            return picture;
        }
    }
    auto picture = std::make_shared<QPicture>();
    {
        // The scope ends the painter, and with it the recording, before the picture is measured.
        QPainter painter(picture.get());
        record(painter);
    }
    ++_recorded;
    // A picture that cannot be measured counts as one byte too large and is refused.
    const std::int64_t bytes = _measure(*picture).value_or(maximumBytes + 1);
    if (bytes > maximumBytes) {
        ++_released;
        _rejected = key;
        return nullptr;
    }
    _entries.append(Entry{key, picture, bytes});
    _totalBytes += bytes;
    // The new picture fits on its own, so the loop stops before reaching it.
    while (_entries.size() > maximumEntries || _totalBytes > maximumBytes) {
        removeOldest();
    }
    return picture;
}

void IslandMapDisplayListCache::removeOldest()
{
    if (_entries.isEmpty()) {
        return;
    }
    const Entry oldest = _entries.takeFirst();
    ++_released;
    _totalBytes = std::max<std::int64_t>(0, _totalBytes - oldest.bytes);
}

void IslandMapDisplayListCache::clear()
{
    _released += int(_entries.size());
    _entries.clear();
    _rejected.reset();
    _totalBytes = 0;
    if (_onClear) {
        _onClear();
    }
}

void IslandMapDisplayListCache::dispose()
{
    if (_disposed) {
        return;
    }
    // Clearing first lets the clear callback run once more before it is dropped.
    clear();
    _disposed = true;
    _onClear = {};
}
