/*
 * Turns a placeable's kind, key and type into the path of a packaged picture, and decodes such
 * pictures without blocking the caller. The first lookup of a path starts a pool task and keeps it
 * in the hash; until it is ready, lookups answer loading and keep a poll timer running. The poll
 * counts finished tasks and emits changed(), upon which a caller looks the path up again. The hash
 * and timer have no lock, so lookups belong on the cache's own thread.
 */
#include "features/island_scene_model/runtime/visuals/scene_building_thumbnails.h"

#include "base/async/pool_value.h"

#include <QImageReader>

#include <array>

namespace {

constexpr int kLandmarkThumbnailPollMs = 16;

// The building types that have a landmark thumbnail of their own.
constexpr std::array<const char *, 11> kLandmarkTypes = {
    "CAMPFIRE", "HOUSE", "WORKSHOP", "RADIO_TOWER", "LIBRARY", "CAFE",
    "RESCUE_CENTER", "DORM", "GAME_ROOM", "TEXT_CHAT_ROOM", "MUSIC_ROOM",
};

std::optional<QString> voiceRoomThumbnailName(const QString &assetKey)
{
    if (assetKey == u"voice-room-basic")
        return QStringLiteral("voice_room_a");
    if (assetKey == u"voice-room-cozy")
        return QStringLiteral("voice_room_b");
    if (assetKey == u"voice-room-stage")
        return QStringLiteral("voice_room_stage");
    return std::nullopt;
}

std::optional<QString> buildingThumbnailName(const QString &assetKey, const std::optional<QString> &buildingType)
{
    if (!buildingType)
        return std::nullopt;
    for (const char *type : kLandmarkTypes) {
        // Type and key must agree, case included: HOUSE with "building/HOUSE" gives "house_a",
        // while HOUSE with another key gives none.
        if (*buildingType == QLatin1String(type) && assetKey == QStringLiteral("building/") + QLatin1String(type))
            return buildingType->toLower() + QStringLiteral("_a");
    }
    return std::nullopt;
}

QImage decodeLandmarkThumbnail(const QString &file)
{
    QImageReader reader(file);
    // The size is set before reading, so the reader delivers the scaled picture; a source that is
    // not square is stretched to the square.
    reader.setScaledSize(QSize(SceneBuildingThumbnailCache::decodedSide, SceneBuildingThumbnailCache::decodedSide));
    const QImage image = reader.read();
    return image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

std::optional<QString> sceneBuildingThumbnailAsset(IslandScenePlaceableKind kind, const QString &assetKey,
                                                   const std::optional<QString> &buildingType)
{
    std::optional<QString> name;
    switch (kind) {
    case IslandScenePlaceableKind::voiceRoom:
        // The screening room's picture lies in a directory of its own, so its full path is
        // returned here and skips the prefix and suffix added below.
        if (assetKey == QLatin1String(sceneScreeningRoomAssetKey))
            return QString::fromLatin1(sceneScreeningRoomThumbnail);
        name = voiceRoomThumbnailName(assetKey);
        break;
    case IslandScenePlaceableKind::building:
        name = buildingThumbnailName(assetKey, buildingType);
        break;
    case IslandScenePlaceableKind::decoration:
        break;
    }
    if (!name)
        return std::nullopt;
    return QLatin1String(sceneBuildingThumbnailDirectory) + *name + QStringLiteral("-128.png");
}

SceneBuildingThumbnailCache::SceneBuildingThumbnailCache(QString assetRoot) : _root(std::move(assetRoot))
{
    _poll.setInterval(kLandmarkThumbnailPollMs);
    connect(&_poll, &QTimer::timeout, this, &SceneBuildingThumbnailCache::poll);
}

SceneBuildingThumbnailCache::~SceneBuildingThumbnailCache() = default;

SceneBuildingThumbnailCache::Lookup SceneBuildingThumbnailCache::lookup(const QString &assetPath)
{
    if (_root.isEmpty() || assetPath.isEmpty())
        return {};
    auto found = _images.find(assetPath);
    if (found == _images.end()) {
        const QString file = _root + u'/' + assetPath;
        // The task captures the file name by value and not this, so it touches no member of the
        // cache from the pool thread.
        found = _images.insert(assetPath, async::PoolValue<QImage>::start([file] { return decodeLandmarkThumbnail(file); }));
    }
    if (!found.value()->isReady()) {
        if (!_poll.isActive())
            _poll.start();
        return {Status::loading, nullptr};
    }
    const QImage &image = found.value()->take();
    // A null image means that decoding failed. The entry stays in the hash, so the path is not
    // tried again.
    return image.isNull() ? Lookup{} : Lookup{Status::ready, &image};
}

void SceneBuildingThumbnailCache::poll()
{
    int finished = 0;
    for (const auto &image : std::as_const(_images))
        finished += image->isReady() ? 1 : 0;
    // Stopping comes before the signal: a slot may look up a new path and start the timer again,
    // and a later stop would cancel that.
    if (finished == int(_images.size()))
        _poll.stop();
    // Entries are not removed, so a changed count means newly finished pictures; several finishing
    // within one tick share one signal.
    if (finished != _finished) {
        _finished = finished;
        emit changed();
    }
}
