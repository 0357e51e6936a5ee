#pragma once

// ScenePictureCache and ScenePictureRegistry: the recorded pictures of a game's layers and their
// account against the game's picture budget (12 pictures, 64 MiB of approximate memory).
//
// A layer draws its static content once into a picture under an integer key of its inputs and
// replays it while the key stays; each cache keeps only its latest picture. A new key whose
// recording comes out byte for byte the same as the held picture keeps the held one, so that
// whatever was made from it (a layer's raster) stays: a change of light that moves none of a
// layer's colours by a level costs that layer a recording, not a new raster. The registry counts
// every picture all caches of one game hold, and drops optional detail once, when the game first
// goes over budget.
//
//   ScenePictureCache terrain(registry);
//   terrain.paint(canvas, qHash(inputs), [&](QPainter &p) { drawTerrain(p); });

#include <QList>
#include <QPicture>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QPainter;
class ScenePictureCache;

class ScenePictureRegistry final {
public:
    static constexpr int budgetPictureCount = 12;
    static constexpr std::int64_t budgetApproximateBytes = 67108864; // 64 MiB

    // How many bytes a recorded picture takes; throws or answers a negative value on failure,
    // which counts as 0.
    using PictureMeasure = std::function<std::int64_t(const QPicture &)>;

    ScenePictureRegistry();
    ScenePictureRegistry(const ScenePictureRegistry &) = delete;
    ScenePictureRegistry &operator=(const ScenePictureRegistry &) = delete;

    // StateError "Cannot register a picture cache after disposal." once disposed.
    void registerCache(ScenePictureCache *cache);
    void unregisterCache(ScenePictureCache *cache);
    // The layers' rasters of those pictures: their pixels are retained memory too, most of it (a
    // few hundred KB of pictures become tens of MiB of pixels at a device scale of 2).
    // `release` drops the raster's pixels; disposeAll calls it.
    void registerRaster(const void *raster, std::function<void()> release);
    void unregisterRaster(const void *raster);
    void rasterBytesChanged(std::int64_t delta);
    // A raster was made anew from a picture.
    void rasterMade() { ++_rasterMadeCount; }

    void pictureStored(std::int64_t approximateBytes, bool evicted);
    void pictureDisposed(std::int64_t approximateBytes);
    void pictureKept() { ++_keptCount; }

    void updateMaximumPictureCount() { _maximumPictureCount = budgetPictureCount; }
    // Clears every optional cache, once; nothing turns optional details on again.
    void disableOptionalDetails();
    // Clears every cache and raster and closes the registry; true when no picture, no raster and
    // no byte is left.
    bool disposeAll();

    [[nodiscard]] bool isOverBudget() const
    {
        return _pictureCount > _maximumPictureCount || _approximateBytes > _maximumApproximateBytes;
    }
    [[nodiscard]] bool isEmpty() const { return _pictureCount == 0 && _approximateBytes == 0 && _rasterBytes == 0; }

    [[nodiscard]] int pictureCount() const { return _pictureCount; }
    [[nodiscard]] std::int64_t approximateBytes() const { return _approximateBytes; }
    [[nodiscard]] std::int64_t rasterBytes() const { return _rasterBytes; }
    // What holding this game costs: its pictures and their rasters. The render surface's arbiter
    // parks a game and accepts its release on this figure.
    [[nodiscard]] std::int64_t retainedBytes() const { return _approximateBytes + _rasterBytes; }
    [[nodiscard]] int storedCount() const { return _storedCount; }
    [[nodiscard]] int replacementCount() const { return _replacementCount; }
    [[nodiscard]] int disposedCount() const { return _disposedCount; }
    // New keys whose recording equalled the held picture, which was kept.
    [[nodiscard]] int keptCount() const { return _keptCount; }
    [[nodiscard]] int rasterMadeCount() const { return _rasterMadeCount; }
    [[nodiscard]] bool optionalDetailsEnabled() const { return _optionalDetailsEnabled; }
    [[nodiscard]] bool isDisposed() const { return _disposed; }
    [[nodiscard]] int maximumPictureCount() const { return _maximumPictureCount; }
    [[nodiscard]] std::int64_t maximumApproximateBytes() const { return _maximumApproximateBytes; }

    [[nodiscard]] std::int64_t measure(const QPicture &picture) const;
    // Expires with the registry; a cache that outlives it no longer reports to it.
    [[nodiscard]] std::weak_ptr<const bool> lifetime() const { return _lifetime; }
    // Replaces the size estimate (tests use fixed sizes).
    void setPictureMeasure(PictureMeasure measure) { _measure = std::move(measure); }

private:
    QList<ScenePictureCache *> _caches; // registration order
    QList<std::pair<const void *, std::function<void()>>> _rasters; // registration order
    PictureMeasure _measure;
    int _maximumPictureCount = budgetPictureCount;
    std::int64_t _maximumApproximateBytes = budgetApproximateBytes;
    int _pictureCount = 0;
    std::int64_t _approximateBytes = 0;
    std::int64_t _rasterBytes = 0;
    int _storedCount = 0;
    int _replacementCount = 0;
    int _disposedCount = 0;
    int _keptCount = 0;
    int _rasterMadeCount = 0;
    bool _optionalDetailsEnabled = true;
    bool _disposed = false;
    std::shared_ptr<const bool> _lifetime = std::make_shared<const bool>(true);
};

class ScenePictureCache final {
public:
    using Draw = std::function<void(QPainter &)>;
    using PicturePtr = std::shared_ptr<const QPicture>;

    // Registers with the registry, which must outlive the cache.
    explicit ScenePictureCache(ScenePictureRegistry &registry, bool optional = false);
    ~ScenePictureCache();
    ScenePictureCache(const ScenePictureCache &) = delete;
    ScenePictureCache &operator=(const ScenePictureCache &) = delete;

    // The picture of the key: replayed when held, else recorded by `draw` (evicting the last one,
    // unless the recording equals it: then the last one is kept under the new key).
    PicturePtr resolve(std::uint64_t key, const Draw &draw);
    // resolve, then replays the picture at the canvas's current transform.
    void paint(QPainter &canvas, std::uint64_t key, const Draw &draw);
    void clear();

    [[nodiscard]] bool isOptional() const { return _optional; }
    [[nodiscard]] int size() const { return int(_entries.size()); }
    [[nodiscard]] int evictedCount() const { return _evictedCount; }

private:
    struct Entry {
        std::uint64_t key = 0;
        PicturePtr picture;
        std::int64_t approximateBytes = 0;
    };

    static constexpr int capacity = 1;

    void disposeEntry(const Entry &entry);

    ScenePictureRegistry &_registry;
    std::weak_ptr<const bool> _registryLifetime;
    bool _optional;
    QList<Entry> _entries; // least recently used first
    int _evictedCount = 0;
};
