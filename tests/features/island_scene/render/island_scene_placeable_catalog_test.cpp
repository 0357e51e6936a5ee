/*
 * Checks how entries of the asset manifest turn into things that can be placed on the island:
 * voice rooms, buildings and decorations. The item helper builds a manifest entry from a type and
 * optional JSON texts, and the tests hand it to placeableFromSceneAsset, or a list of entries to
 * placeableAssetsFromSceneAssets. The expectations pin down which entries yield nothing and which
 * fallbacks apply to name, size, scale and layer.
 */
#include "features/island_scene_model/render/island_scene_placeable_catalog.h"

#include "support/json_text.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::parseJsonText;

// Leaving out constraints or footprint keeps that member unset, which is a different input from an
// empty object such as "{}".
SceneAssetManifestItem item(const char *type, const char *constraints = nullptr, const char *footprint = nullptr)
{
    SceneAssetManifestItem result;
    result.id = QStringLiteral("a1");
    result.type = QString::fromUtf8(type);
    result.assetKey = QStringLiteral("key_a");
    if (constraints) {
        result.constraints = SceneJsonObject(parseJsonText(constraints));
    }
    if (footprint) {
        result.footprint = SceneJsonObject(parseJsonText(footprint));
    }
    return result;
}

TEST(PlaceableCatalog, VoiceRoomsAreOfferedUnlessPremium)
{
    auto free = item("VOICE_ROOM_SPRITE");
    free.name = QStringLiteral("小屋");
    auto premium = free;
    premium.isPremium = true;
    // Only the middle entry gets through: the first is premium, and the last has its type in lower
    // case, so types are matched by exact case.
    const auto assets = placeableAssetsFromSceneAssets({premium, free, item("voice_room_sprite")});
    ASSERT_EQ(assets.size(), 1);
    EXPECT_EQ(assets[0].kind, IslandScenePlaceableKind::voiceRoom);
    EXPECT_EQ(assets[0].name, u"小屋");
    // No footprint was given, so the size falls back to 1 by 1.
    EXPECT_EQ(assets[0].width, 1.0);
    EXPECT_EQ(assets[0].height, 1.0);
}

TEST(PlaceableCatalog, BuildingsNeedATextBuildingType)
{
    const auto campfire = placeableFromSceneAsset(item("BUILDING_SPRITE", R"({"buildingType": "  CAMPFIRE "})",
                                                       R"({"width": 2, "height": 1.5})"));
    ASSERT_TRUE(campfire);
    EXPECT_EQ(campfire->buildingType, u"CAMPFIRE");
    EXPECT_EQ(campfire->width, 2.0) << "a parsed integer width counts";
    EXPECT_EQ(campfire->height, 1.5);
    EXPECT_EQ(campfire->name, u"key_a") << "shown under its asset key without a name";

    // A type that is empty, blank after trimming, a number or absent makes the building unusable,
    // so nothing is returned.
    for (const char *constraints : {R"({"buildingType": ""})", R"({"buildingType": "   "})", R"({"buildingType": 7})", "{}"}) {
        EXPECT_FALSE(placeableFromSceneAsset(item("BUILDING_SPRITE", constraints))) << constraints;
    }
    EXPECT_FALSE(placeableFromSceneAsset(item("BUILDING_SPRITE")));
    const auto textWidth = placeableFromSceneAsset(item("BUILDING_SPRITE", R"({"buildingType": "HUT"})", R"({"width": "2"})"));
    ASSERT_TRUE(textWidth);
    // A width sent as text is not converted; it counts as missing and becomes 1 without rejecting
    // the asset.
    EXPECT_EQ(textWidth->width, 1.0);
}

TEST(PlaceableCatalog, DecorationsRoundTheirLayerHalfAwayFromZero)
{
    struct Case {
        const char *constraints;
        double scale;
        int layer;
    };
    // Halves move away from zero, so 2.5 gives 3 and -2.5 gives -3. A layer too large for an int,
    // or one sent as text, falls back to 0, and a missing scale to 1.
    const Case cases[] = {
        {R"({"decorationType": "BENCH", "defaultScale": 1.2, "defaultLayer": 2.6})", 1.2, 3},
        {R"({"decorationType": "BENCH", "defaultLayer": -2.5})", 1.0, -3},
        {R"({"decorationType": "BENCH", "defaultLayer": 2.5})", 1.0, 3},
        {R"({"decorationType": "BENCH", "defaultLayer": 4, "defaultScale": 2})", 2.0, 4},
        {R"({"decorationType": "BENCH", "defaultLayer": 1e300})", 1.0, 0},
        {R"({"decorationType": "BENCH", "defaultLayer": "2"})", 1.0, 0},
    };
    for (const Case &c : cases) {
        const auto asset = placeableFromSceneAsset(item("FURNITURE_SPRITE", c.constraints));
        ASSERT_TRUE(asset) << c.constraints;
        EXPECT_EQ(asset->kind, IslandScenePlaceableKind::decoration);
        EXPECT_EQ(asset->decorationType, u"BENCH");
        EXPECT_EQ(asset->defaultScale, c.scale) << c.constraints;
        EXPECT_EQ(asset->defaultLayer, c.layer) << c.constraints;
    }
    EXPECT_FALSE(placeableFromSceneAsset(item("DECORATION_SPRITE", R"({"decorationType": null})")));
}

} // namespace
