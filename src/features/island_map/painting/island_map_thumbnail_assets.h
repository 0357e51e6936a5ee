#pragma once

// The packaged landmark thumbnails of the map. The two packs' manifests ("toy-landmarks-v2", 25
// entries, and "screening-room-v1", 1 entry) are read once, on the first load; every landmark's
// dimensions are known from then on. Pictures are read on demand, one at a time in the order
// they were first asked for, checked against the manifest's SHA-256, decoded at 96 x 96 and kept
// (at most 26). A key whose manifest entry, file, digest or picture is wrong becomes failed and
// is not tried again until `clear`; the map then draws a vector marker. UI thread only.

#include "features/island_map/layout/island_map_thumbnail_key.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class SceneWorldAssetSource;

class IslandMapThumbnailAssets final : public QObject {
    Q_OBJECT
public:
    static constexpr int decodedSize = 96;
    static constexpr int maximumBitmaps = 26;
    static constexpr const char *landmarkDirectory = "assets/scene_world_visuals/toy_landmarks_v2/";
    static constexpr const char *screeningDirectory = "assets/scene_world_visuals/screening_room_v1/";

    // One 128-px thumbnail of a pack: its packaged path and expected digest.
    struct Entry {
        QString assetPath;
        QString sha256;
    };
    using Table = QHash<QString, Entry>;

    explicit IslandMapThumbnailAssets(std::shared_ptr<const SceneWorldAssetSource> source, QObject *parent = nullptr);
    ~IslandMapThumbnailAssets() override;

    // Queues the keys that are neither loaded nor failed ("VOICE_ROOM_SCREENING" brings
    // "VOICE_ROOM_A") and starts loading; returns at once.
    void ensureLoaded(const QStringList &keys);
    // A null image when the key has none.
    [[nodiscard]] QImage bitmap(const QString &key) const { return _bitmaps.value(key); }
    [[nodiscard]] std::optional<IslandMapThumbnailDimensions> dimensions(const QString &key) const;
    // The bitmaps and dimensions as they are now, for a painter off the UI thread (copies shared
    // with the assets until either side changes).
    [[nodiscard]] QHash<QString, QImage> bitmapsNow() const { return _bitmaps; }
    [[nodiscard]] QHash<QString, IslandMapThumbnailDimensions> dimensionsNow() const { return _dimensions; }
    [[nodiscard]] quint64 revision() const { return _revision; }
    [[nodiscard]] bool isFailed(const QString &key) const { return _failed.contains(key); }
    [[nodiscard]] bool isLoading() const { return _running; }
    [[nodiscard]] int decodedCount() const { return _decoded; }
    [[nodiscard]] int releasedCount() const { return _released; }
    [[nodiscard]] int bitmapCount() const { return int(_bitmaps.size()); }

    // Drops every bitmap, the pending and failed keys; a running load stops at its next check.
    // The dimensions and the manifests stay.
    void clear();
    void dispose();

    // One pack's table, dimensions added to `dimensions` as entries are read. Throws a FormatError
    // ("Map thumbnail revision.", "Map thumbnail count.", "Map screening thumbnail key.",
    // "Map thumbnail metadata.") for a pack that breaks the format.
    static Table readPack(const QByteArray &manifestText, const QString &directory, const QString &revision, int count,
                          QHash<QString, IslandMapThumbnailDimensions> &dimensions);

signals:
    void changed();

private:
    QCoro::Task<void> drain(quint64 generation);
    QCoro::Task<std::shared_ptr<const Table>> manifest();
    QCoro::Task<std::shared_ptr<const Table>> readManifest();

    std::shared_ptr<const SceneWorldAssetSource> _source;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    QHash<QString, QImage> _bitmaps;
    QHash<QString, IslandMapThumbnailDimensions> _dimensions;
    QStringList _pending;
    QStringList _failed;
    std::shared_ptr<const Table> _table;
    bool _manifestRead = false;
    bool _manifestFailed = false;
    bool _running = false;
    bool _disposed = false;
    quint64 _generation = 0;
    quint64 _revision = 0;
    int _decoded = 0;
    int _released = 0;
};
