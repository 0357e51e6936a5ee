/*
 * Maps an object to the name of the landmark thumbnail that stands for it and looks up that
 * landmark's size. A skin key, when present, settles the result by itself; otherwise the position
 * on the scene grid may choose between the A and B forms, and failing that the variant or asset
 * key must name a known form. Without a key the size lookup returns none as well.
 */
#include "features/island_map/layout/island_map_thumbnail_key.h"

#include <QStringList>

#include <cmath>

namespace {

const QStringList &landmarkKinds()
{
    static const QStringList kinds{QStringLiteral("CAMPFIRE"),  QStringLiteral("HOUSE"),
                                   QStringLiteral("WORKSHOP"),  QStringLiteral("RADIO_TOWER"),
                                   QStringLiteral("LIBRARY"),   QStringLiteral("CAFE"),
                                   QStringLiteral("RESCUE_CENTER"), QStringLiteral("DORM"),
                                   QStringLiteral("GAME_ROOM"), QStringLiteral("TEXT_CHAT_ROOM"),
                                   QStringLiteral("MUSIC_ROOM"), QStringLiteral("VOICE_ROOM")};
    return kinds;
}

QString buildingAssetKey(const QString &kind)
{
    return QStringLiteral("building/") + kind.toLower() + QStringLiteral("_v2");
}

bool isWhole(double value)
{
    return std::isfinite(value) && std::floor(value) == value;
}

// Expects a whole number. fabs matters because fmod keeps the sign: -3 would give -1 and pass for
// even.
bool isOdd(double whole)
{
    return std::fmod(std::fabs(whole), 2.0) == 1.0;
}

} // namespace

bool isIslandMapLandmarkKind(const QString &kind)
{
    return landmarkKinds().contains(kind);
}

std::optional<QString> islandMapThumbnailKey(const IslandMapObject &object, bool sceneGrid)
{
    const QString &kind = object.kind;
    const QString voiceRoom = QStringLiteral("VOICE_ROOM");
    if (object.skinKey) {
        const QString &skin = *object.skinKey;
        if (kind != voiceRoom) {
            if (isIslandMapLandmarkKind(kind) && skin == QStringLiteral("building/") + kind.toUpper()) {
                return kind + QStringLiteral("_A");
            }
            return std::nullopt;
        }
        if (skin == QLatin1String("voice-room-basic")) return QStringLiteral("VOICE_ROOM_A");
        if (skin == QLatin1String("voice-room-cozy")) return QStringLiteral("VOICE_ROOM_B");
        if (skin == QLatin1String("voice-room-stage")) return QStringLiteral("VOICE_ROOM_STAGE");
        if (skin == QLatin1String("voice-room-screening")) return QStringLiteral("VOICE_ROOM_SCREENING");
        return std::nullopt;
    }
    if (sceneGrid && !object.variant && isIslandMapLandmarkKind(kind) && object.assetKey == buildingAssetKey(kind)
        && object.footprintWidth && object.footprintDepth) {
        // The footprint corner with the smaller coordinates. Its parity alternates the two forms
        // like a chessboard: centre (10.5, 8) with a 3 x 2 footprint gives corner (9, 7), both
        // odd, so A; one cell further in x gives (10, 7), so B.
        const double x0 = object.centerX - *object.footprintWidth / 2;
        const double z0 = object.centerZ - *object.footprintDepth / 2;
        if (isWhole(x0) && isWhole(z0)) {
            return kind + (isOdd(x0) != isOdd(z0) ? QStringLiteral("_B") : QStringLiteral("_A"));
        }
    }
    if (!isIslandMapLandmarkKind(kind)) {
        return std::nullopt;
    }
    const QString v = object.variant.value_or(object.assetKey);
    // Without a variant, v is the asset key itself, so this holds at once and the name tests below
    // decide.
    const bool matches = object.assetKey == buildingAssetKey(kind) || object.assetKey == v;
    if (v != QLatin1String("VOICE_ROOM_STAGE") && v != QLatin1String("VOICE_ROOM_SCREENING")) {
        if (matches && (v == kind + QStringLiteral("_A") || v == kind + QStringLiteral("_B"))) {
            return v;
        }
        return std::nullopt;
    }
    if (kind != voiceRoom) {
        return std::nullopt;
    }
    if (matches || object.assetKey == QLatin1String("VOICE_ROOM_A")) {
        return v;
    }
    return std::nullopt;
}

std::optional<IslandMapThumbnailDimensions>
islandMapObjectThumbnailDimensions(const IslandMapObject &object, const IslandMapVisual &visual,
                                   const IslandMapThumbnailDimensionsLookup &lookup)
{
    // Calling an empty std::function would throw, so a missing lookup is answered here.
    if (!lookup) {
        return std::nullopt;
    }
    const std::optional<QString> key =
        islandMapThumbnailKey(object, visual.coordinateSpace == QStringLiteral("SCENE_GRID"));
    if (!key) {
        return std::nullopt;
    }
    if (auto dimensions = lookup(*key)) {
        return dimensions;
    }
    if (*key == QLatin1String("VOICE_ROOM_SCREENING")) {
        return lookup(QStringLiteral("VOICE_ROOM_A"));
    }
    return std::nullopt;
}
