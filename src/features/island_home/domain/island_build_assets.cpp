/*
 * Filters the placeable assets by the right to place voice rooms, adding a built-in room where
 * that right exists but the list offers no room.
 */
#include "features/island_home/domain/island_build_assets.h"

// Both type fields stay empty because the asset is neither a building nor a decoration; its kind
// alone marks it as a room.
IslandScenePlaceableAsset islandBasicVoiceRoomAsset()
{
    return IslandScenePlaceableAsset{.id = QStringLiteral("voice-room-basic"),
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

QList<IslandScenePlaceableAsset> filterIslandBuildAssets(const QList<IslandScenePlaceableAsset> &assets,
                                                         bool mayPlaceVoiceRooms)
{
    if (mayPlaceVoiceRooms) {
        for (const IslandScenePlaceableAsset &asset : assets) {
            // The first room found settles it: the input goes back whole, further rooms and
            // duplicates included.
            if (asset.kind == IslandScenePlaceableKind::voiceRoom)
                return assets;
        }
        // The built-in room goes first and the catalogue keeps its order behind it: [house, tree]
        // becomes [basic room, house, tree].
        QList<IslandScenePlaceableAsset> offered{islandBasicVoiceRoomAsset()};
        offered.append(assets);
        return offered;
    }
    QList<IslandScenePlaceableAsset> offered;
    offered.reserve(assets.size());
    for (const IslandScenePlaceableAsset &asset : assets) {
        // Dropping by kind also removes a catalogue entry that carries the built-in room's id.
        if (asset.kind != IslandScenePlaceableKind::voiceRoom)
            offered.append(asset);
    }
    return offered;
}
