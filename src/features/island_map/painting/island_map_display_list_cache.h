#pragma once

// The map page's cache of recorded background pictures: at most two, at most 4 MiB together,
// least recently used first out; a picture too large to keep is released at once and its key
// answered with none until the key changes or the cache is cleared.

#include <QList>
#include <QPicture>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QPainter;

// A list of values; equal when every position is equal.
class IslandMapDisplayListKey final {
public:
    IslandMapDisplayListKey() = default;
    explicit IslandMapDisplayListKey(QVariantList values) : _values(std::move(values)) {}
    [[nodiscard]] const QVariantList &values() const { return _values; }
    friend bool operator==(const IslandMapDisplayListKey &a, const IslandMapDisplayListKey &b)
    {
        return a._values == b._values;
    }

private:
    QVariantList _values;
};

class IslandMapDisplayListCache final {
public:
    static constexpr int maximumEntries = 2;
    static constexpr std::int64_t maximumBytes = 4194304;

    // Approximate bytes of a recorded picture; none when it cannot be read.
    using Measure = std::function<std::optional<std::int64_t>(const QPicture &)>;

    explicit IslandMapDisplayListCache(Measure measure = {});

    // The picture for the key, recorded by `record` when it is not stored; none when refused.
    // A disposed cache throws a StateError.
    [[nodiscard]] std::shared_ptr<const QPicture> resolve(const IslandMapDisplayListKey &key,
                                                          const std::function<void(QPainter &)> &record);
    void clear();
    void dispose();

    [[nodiscard]] int entryCount() const { return int(_entries.size()); }
    [[nodiscard]] std::int64_t totalBytes() const { return _totalBytes; }
    [[nodiscard]] int recordedCount() const { return _recorded; }
    [[nodiscard]] int releasedCount() const { return _released; }
    [[nodiscard]] bool isDisposed() const { return _disposed; }
    // Runs when the cache is cleared (the thumbnails it owns drop their bitmaps).
    void setOnClear(std::function<void()> onClear) { _onClear = std::move(onClear); }

private:
    struct Entry {
        IslandMapDisplayListKey key;
        std::shared_ptr<const QPicture> picture;
        std::int64_t bytes = 0;
    };
    void removeOldest();

    Measure _measure;
    QList<Entry> _entries; // least recently used first
    std::int64_t _totalBytes = 0;
    int _recorded = 0;
    int _released = 0;
    std::optional<IslandMapDisplayListKey> _rejected;
    bool _disposed = false;
    std::function<void()> _onClear;
};
