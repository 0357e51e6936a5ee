/*
 * Takes a role through the capability rules to the assets offered for building, so the permission
 * and the filter are tested together. The role decides whether voice rooms may be placed, and the
 * filter then removes them or makes sure that one is present.
 */
#include "features/island_home/domain/island_build_assets.h"
#include "features/island_home/domain/island_home_capabilities.h"

#include <gtest/gtest.h>

namespace {

IslandScenePlaceableAsset asset(const char *id, IslandScenePlaceableKind kind)
{
    IslandScenePlaceableAsset a;
    a.id = QString::fromLatin1(id);
    a.assetKey = a.id;
    a.name = a.id;
    a.kind = kind;
    return a;
}

QStringList ids(const QList<IslandScenePlaceableAsset> &assets)
{
    QStringList out;
    for (const auto &a : assets)
        out << a.id;
    return out;
}

TEST(FilterIslandBuildAssets, FollowsTheRoleTable)
{
    const auto hall = asset("hall", IslandScenePlaceableKind::building);
    const auto tree = asset("tree", IslandScenePlaceableKind::decoration);
    const auto room = asset("room_lounge", IslandScenePlaceableKind::voiceRoom);
    struct Case {
        const char *role;
        QList<IslandScenePlaceableAsset> catalogue;
        QStringList offered;
    };
    // OWNER and ADMIN may place voice rooms; for ADMIN the catalogue's own room is enough, so no
    // basic one is added. A BUILDER whose catalogue holds nothing but a room is left with an empty
    // list.
    const QList<Case> cases{
        {"OWNER", {hall, tree}, {"voice-room-basic", "hall", "tree"}},
        {"ADMIN", {hall, room, tree}, {"hall", "room_lounge", "tree"}},
        {"BUILDER", {hall, room, tree}, {"hall", "tree"}},
        {"BUILDER", {room}, {}},
        {"MEMBER", {hall, room}, {"hall"}},
        {"OWNER", {}, {"voice-room-basic"}},
    };
    for (const Case &c : cases) {
        // The two flags are fixed, so the role is the only input that varies.
        const bool mayPlace = IslandHomeCapabilities::resolve(true, true, QString::fromLatin1(c.role)).canPlaceVoiceRooms;
        EXPECT_EQ(ids(filterIslandBuildAssets(c.catalogue, mayPlace)), c.offered) << c.role;
    }
    const IslandScenePlaceableAsset basic = islandBasicVoiceRoomAsset();
    EXPECT_EQ(basic.name, QStringLiteral("语音房"));
    EXPECT_EQ(basic.kind, IslandScenePlaceableKind::voiceRoom);
    EXPECT_EQ(basic.assetKey, QStringLiteral("voice-room-basic"));
    // One check for both: neither type may be set on a voice room.
    EXPECT_FALSE(basic.decorationType || basic.buildingType);
}

} // namespace
