// The assets building offers by role: voice rooms only where they may be placed, and then at least
// the basic one.

#include "features/island_home/domain/island_build_asset_policy.h"

#include <gtest/gtest.h>

namespace {

// The id serves as name and asset key too, so an entry can be recognised by its id alone.
IslandScenePlaceableAsset asset(const char *id, IslandScenePlaceableKind kind)
{
    IslandScenePlaceableAsset a;
    a.id = QString::fromLatin1(id);
    a.name = a.id;
    a.kind = kind;
    a.assetKey = a.id;
    return a;
}

// Reduces assets to their ids in order, so a comparison covers both the selection and the
// sequence.
QStringList ids(const QList<IslandScenePlaceableAsset> &assets)
{
    QStringList out;
    for (const auto &a : assets) {
        out.append(a.id);
    }
    return out;
}

TEST(IslandBuildAssetPolicy, FollowsTheRoleTable)
{
    const auto house = asset("house", IslandScenePlaceableKind::building);
    const auto lamp = asset("lamp", IslandScenePlaceableKind::decoration);
    const auto cozy = asset("voice-room-cozy", IslandScenePlaceableKind::voiceRoom);
    struct Row {
        const char *name;
        QList<IslandScenePlaceableAsset> catalogue;
        bool mayPlaceVoiceRooms;
        QStringList expected;
    };
    // Without the permission voice rooms are removed and the others keep their order. With it, the
    // basic room is put in front only if the catalogue has no room: {house, cozy, lamp} stays as
    // it is, while {house, lamp} gains one entry. An empty catalogue follows the same rule.
    const std::vector<Row> rows = {
        {"builder: no voice rooms, order kept", {cozy, house, lamp}, false, {"house", "lamp"}},
        {"owner without rooms in the catalogue: the basic room first", {house, lamp}, true, {"voice-room-basic", "house", "lamp"}},
        {"owner with a room: the catalogue unchanged", {house, cozy, lamp}, true, {"house", "voice-room-cozy", "lamp"}},
        {"owner, empty catalogue", {}, true, {"voice-room-basic"}},
        {"builder, empty catalogue", {}, false, {}},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(ids(filterIslandBuildAssets(row.catalogue, row.mayPlaceVoiceRooms)), row.expected) << row.name;
    }
    const IslandScenePlaceableAsset basic = builtInVoiceRoomAsset();
    EXPECT_EQ(basic.name, QStringLiteral("语音房"));
    EXPECT_EQ(basic.kind, IslandScenePlaceableKind::voiceRoom);
    // A voice room is not a building, so the building type stays unset.
    EXPECT_FALSE(basic.buildingType);
}

} // namespace
