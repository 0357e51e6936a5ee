#pragma once

// The packaged thumbnails of buildings and voice rooms in the "toy-landmarks-v2" visuals, and the
// cache that decodes them: each picture is read and decoded once, at 128 x 128, on the global
// thread pool, and kept; `changed()` tells when a decoding has finished (or failed).
//
//   const std::optional<QString> path = sceneBuildingThumbnailAsset(asset);   // a HOUSE: house_a
//   const SceneBuildingThumbnailCache::Lookup found = cache.lookup(*path);    // never blocks

#include "features/island_scene_model/runtime/visuals/island_scene_placeable_kind.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace async {
template <typename T>
class PoolValue;
}

inline constexpr const char *sceneBuildingThumbnailDirectory = "assets/scene_world_visuals/toy_landmarks_v2/thumbnails/";
inline constexpr const char *sceneScreeningRoomThumbnail =
    "assets/scene_world_visuals/screening_room_v1/thumbnails/voice_room_screening-128.png";
// What the screening room shows when its own picture cannot be read.
inline constexpr const char *sceneScreeningRoomThumbnailFallback =
    "assets/scene_world_visuals/toy_landmarks_v2/thumbnails/voice_room_a-128.png";
inline constexpr const char *sceneScreeningRoomAssetKey = "voice-room-screening";

// The application asset path of the asset's thumbnail; none for assets that have none.
[[nodiscard]] std::optional<QString> sceneBuildingThumbnailAsset(IslandScenePlaceableKind kind, const QString &assetKey,
                                                                 const std::optional<QString> &buildingType);

template <typename P>
[[nodiscard]] std::optional<QString> sceneBuildingThumbnailAsset(const P &asset)
{
    return sceneBuildingThumbnailAsset(asset.kind, asset.assetKey, asset.buildingType);
}

class SceneBuildingThumbnailCache final : public QObject {
    Q_OBJECT

public:
    static constexpr int decodedSide = 128;

    enum class Status { loading, ready, failed };
    struct Lookup {
        Status status = Status::failed;
        const QImage *image = nullptr; // while ready; owned by the cache
    };

    // Pictures are read from `assetRoot` (the packaged assets' folder); with an empty root every
    // picture fails.
    explicit SceneBuildingThumbnailCache(QString assetRoot);
    ~SceneBuildingThumbnailCache() override;

    // Starts the decoding of `assetPath` the first time it is asked for.
    [[nodiscard]] Lookup lookup(const QString &assetPath);
    [[nodiscard]] const QString &assetRoot() const { return _root; }
    // How many pictures were asked for so far (each is decoded once).
    [[nodiscard]] int decodings() const { return int(_images.size()); }

signals:
    void changed();

private:
    void poll();

    QString _root;
    QHash<QString, std::shared_ptr<async::PoolValue<QImage>>> _images;
    QTimer _poll;
    int _finished = 0; // decodings seen done by the poll
};
