/*
 * Records a layer's drawing as a QPicture, hands the same picture out while its key stays, and
 * keeps running totals of what one game holds. ScenePictureCache::resolve looks the key up,
 * records on a miss, compares the result with the held picture, and only then measures and stores
 * it. Each stored picture is added to the registry's totals once and subtracted once by
 * disposeEntry, with the byte figure saved in its entry, so the totals can return to zero. The
 * registry holds plain pointers to caches, so a cache registers in its constructor and unregisters
 * in its destructor.
 */
#include "features/island_scene_model/game/systems/scene_picture_cache.h"

#include "shared/errors/state_error.h"

#include <QPainter>
#include <QRect>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

constexpr int maximumCountedPictures = 1048576;
constexpr std::int64_t maximumCountedBytes = std::int64_t(1) << 62;

// The recorded command stream is what a QPicture keeps in memory; its length is a stable estimate.
std::int64_t recordedDataBytes(const QPicture &picture) { return std::int64_t(picture.size()); }

// The bounds a finished recording wrote into its header: the magic, a checksum, the format
// version, the begin record, then left, top, width and height (big-endian). Asking QPicture
// itself first verifies a checksum over all the recorded data, on the GUI thread; the header
// says the same. Anything unexpected leaves the picture to answer for itself.
std::optional<QRect> recordedBounds(const QPicture &picture)
{
    // The magic takes 4 bytes and the checksum 2, which puts the version at 6. Four 32-bit numbers
    // from 12 on end at 12 + 16 = 28, so a picture under 28 bytes is turned away before anything
    // is read.
    constexpr std::size_t magicSize = 4;
    constexpr std::size_t versionAt = 6;
    constexpr std::size_t boundsAt = 12;
    constexpr std::size_t boundsEnd = boundsAt + 4 * sizeof(qint32);
    constexpr qint16 firstVersionWithBounds = 4;
    if (picture.size() < boundsEnd) {
        return std::nullopt;
    }
    const auto *data = reinterpret_cast<const uchar *>(picture.data());
    if (std::memcmp(data, "QPIC", magicSize) != 0 || qFromBigEndian<qint16>(data + versionAt) < firstVersionWithBounds) {
        return std::nullopt;
    }
    const QRect bounds(qFromBigEndian<qint32>(data + boundsAt), qFromBigEndian<qint32>(data + boundsAt + 4),
                       qFromBigEndian<qint32>(data + boundsAt + 8), qFromBigEndian<qint32>(data + boundsAt + 12));
    if (bounds.isEmpty()) {
        return std::nullopt;
    }
    return bounds;
}

// The same recorded commands replay to the same pixels.
bool sameRecording(const QPicture &held, const QPicture &recorded)
{
    // The size test comes first because memcmp reads held.size() bytes from both buffers.
    return held.size() == recorded.size() && std::memcmp(held.data(), recorded.data(), held.size()) == 0;
}

} // namespace

ScenePictureRegistry::ScenePictureRegistry()
    : _measure(recordedDataBytes)
{
}

void ScenePictureRegistry::registerCache(ScenePictureCache *cache)
{
    if (_disposed) {
        throw StateError("Cannot register a picture cache after disposal.");
    }
    // Registering a cache twice leaves one pointer, so one unregisterCache is enough.
    if (!_caches.contains(cache)) {
        _caches.append(cache);
    }
}

void ScenePictureRegistry::unregisterCache(ScenePictureCache *cache) { _caches.removeAll(cache); }

std::int64_t ScenePictureRegistry::measure(const QPicture &picture) const
{
    try {
        // An unset measure counts as 0 bytes, like a failing one; a picture that cannot be
        // measured is still stored and still counts toward the picture limit.
        const std::int64_t bytes = _measure ? _measure(picture) : 0;
        return std::max<std::int64_t>(bytes, 0);
    } catch (...) {
        return 0;
    }
}

void ScenePictureRegistry::pictureStored(std::int64_t approximateBytes, bool evicted)
{
    ++_storedCount;
    if (evicted) {
        ++_replacementCount;
    }
    _pictureCount = std::min(_pictureCount + 1, maximumCountedPictures);
    _approximateBytes = std::clamp(_approximateBytes + approximateBytes, std::int64_t(0), maximumCountedBytes);
}

void ScenePictureRegistry::pictureDisposed(std::int64_t approximateBytes)
{
    // The floor at 0 keeps a surplus disposal from driving the totals negative, which would let
    // later pictures slip under the budget.
    _pictureCount = std::clamp(_pictureCount - 1, 0, maximumCountedPictures);
    _approximateBytes = std::clamp(_approximateBytes - approximateBytes, std::int64_t(0), maximumCountedBytes);
    ++_disposedCount;
}

void ScenePictureRegistry::disableOptionalDetails()
{
    if (!_optionalDetailsEnabled) {
        return;
    }
    _optionalDetailsEnabled = false;
    // Iterates over a copy, so the loop stays valid even if the registration list changes while
    // caches are cleared.
    const QList<ScenePictureCache *> snapshot = _caches;
    for (ScenePictureCache *cache : snapshot) {
        if (cache->isOptional()) {
            cache->clear();
        }
    }
}

bool ScenePictureRegistry::disposeAll()
{
    if (!_disposed) {
        const QList<ScenePictureCache *> snapshot = _caches;
        for (ScenePictureCache *cache : snapshot) {
            cache->clear();
        }
        _caches.clear();
        // A copy again, since a release callback may call unregisterRaster and change _rasters
        // during the loop. The loop itself subtracts no raster bytes: the result is true only if
        // the releases have reported theirs through rasterBytesChanged.
        const auto rasters = _rasters;
        for (const auto &[raster, release] : rasters) {
            release();
        }
        _disposed = true;
    }
    return isEmpty();
}

void ScenePictureRegistry::registerRaster(const void *raster, std::function<void()> release)
{
    // Registering the same raster again replaces its callback and moves it to the end of the
    // order.
    unregisterRaster(raster);
    _rasters.append({raster, std::move(release)});
}

void ScenePictureRegistry::unregisterRaster(const void *raster)
{
    _rasters.removeIf([raster](const auto &entry) { return entry.first == raster; });
}

void ScenePictureRegistry::rasterBytesChanged(std::int64_t delta)
{
    _rasterBytes = std::max<std::int64_t>(0, _rasterBytes + delta);
}

ScenePictureCache::ScenePictureCache(ScenePictureRegistry &registry, bool optional)
    : _registry(registry)
    , _registryLifetime(registry.lifetime())
    , _optional(optional)
{
    _registry.registerCache(this);
}

ScenePictureCache::~ScenePictureCache()
{
    if (_registryLifetime.expired()) {
        return; // e.g. a layer whose load outlived its game
    }
    // Clearing here takes the held pictures out of the registry's totals; unregistering then
    // removes the pointer that disposeAll would otherwise follow.
    clear();
    _registry.unregisterCache(this);
}

void ScenePictureCache::disposeEntry(const Entry &entry)
{
    if (!_registryLifetime.expired()) {
        _registry.pictureDisposed(entry.approximateBytes);
    }
    // Counts pictures dropped by clear() as well as those pushed out by a new key.
    ++_evictedCount;
}

ScenePictureCache::PicturePtr ScenePictureCache::resolve(std::uint64_t key, const Draw &draw)
{
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        if (_entries[i].key == key) {
            Entry entry = _entries.takeAt(i);
            // A hit moves to the back, as the front is what gets evicted; draw is not called.
            _entries.append(entry);
            return entry.picture;
        }
    }
    auto picture = std::make_shared<QPicture>();
    {
        // The painter lives in its own block because its destructor ends the recording; the data
        // must be complete before it is compared, parsed or measured below.
        QPainter recorder(picture.get());
        if (draw) {
            draw(recorder);
        }
    }
    // With key 5 held and key 9 recording the same bytes, the entry becomes key 9 and the caller
    // gets the same pointer as before. The byte figure stays right, so nothing is stored or
    // disposed in the registry. Asking for key 5 afterwards records again.
    if (!_entries.isEmpty() && capacity == 1 && sameRecording(*_entries.last().picture, *picture)) {
        Entry &held = _entries.last();
        held.key = key;
        _registry.pictureKept();
        return held.picture;
    }
    if (const std::optional<QRect> bounds = recordedBounds(*picture)) {
        picture->setBoundingRect(*bounds);
    }
    const std::int64_t bytes = _registry.measure(*picture);
    bool evicted = false;
    // Evicts before storing, so a full cache takes the registry's picture count from 1 to 0 and
    // back to 1, never through 2.
    while (_entries.size() >= capacity) {
        disposeEntry(_entries.takeFirst());
        evicted = true;
    }
    _entries.append(Entry{key, picture, bytes});
    _registry.pictureStored(bytes, evicted);
    return picture;
}

void ScenePictureCache::paint(QPainter &canvas, std::uint64_t key, const Draw &draw)
{
    const PicturePtr picture = resolve(key, draw);
    canvas.drawPicture(0, 0, *picture);
}

void ScenePictureCache::clear()
{
    // Empties the member first, so size() is already 0 while the old entries are reported as
    // disposed.
    const QList<Entry> entries = std::exchange(_entries, {});
    for (const Entry &entry : entries) {
        disposeEntry(entry);
    }
}
