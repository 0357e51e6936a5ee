/*
 * Decides which palette assets to offer, depending on whether voice rooms may be placed, and
 * supplies a fixed basic room when the list has none.
 */
#include "features/island_home/domain/island_build_asset_policy.h"

#include <algorithm>

IslandScenePlaceableAsset builtInVoiceRoomAsset()
{
    return {.id = QStringLiteral("voice-room-basic"),
            .name = QStringLiteral("语音房"),
            .kind = IslandScenePlaceableKind::voiceRoom,
            .assetKey = QStringLiteral("voice-room-basic"),
            .decorationType = std::nullopt,
            .buildingType = std::nullopt,
            .defaultScale = 1.0,
            .defaultLayer = 0,
            .width = 1.0,
            .height = 1.0};
}

// With permission, [tree] becomes [basic room, tree] and an empty list becomes just the basic
// room; [tree, room] is returned unchanged. Without it, [tree, room] becomes [tree].
QList<IslandScenePlaceableAsset> filterIslandBuildAssets(const QList<IslandScenePlaceableAsset> &assets,
                                                         bool mayPlaceVoiceRooms)
{
    const auto isRoom = [](const IslandScenePlaceableAsset &asset) {
        return asset.kind == IslandScenePlaceableKind::voiceRoom;
    };
    if (!mayPlaceVoiceRooms) {
        QList<IslandScenePlaceableAsset> kept;
        std::copy_if(assets.begin(), assets.end(), std::back_inserter(kept), [&](const auto &a) { return !isRoom(a); });
        return kept;
    }
    // The test is by kind, not id, so any catalogue room keeps the built-in one out.
    if (std::any_of(assets.begin(), assets.end(), isRoom)) {
        return assets;
    }
    QList<IslandScenePlaceableAsset> withRoom{builtInVoiceRoomAsset()};
    withRoom.append(assets);
    return withRoom;
}
