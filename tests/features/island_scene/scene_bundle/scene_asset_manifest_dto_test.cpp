/*
 * Checks the reading of one asset manifest entry from JSON, writing it back, and mapping it to the
 * domain type. The entry helper gives the smallest valid object, with an id, a type and an asset
 * key, and can set one more key. The tests separate three outcomes: a missing value takes its
 * default, an open object of the wrong shape is dropped, and a plain field of the wrong type
 * throws SceneWireTypeError.
 */
#include "features/island_scene_model/data/scene_asset_manifest_dto.h"
#include "features/island_scene_model/data/scene_wire_type_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// Without a key the minimal entry comes back; a key that is already there, such as assetKey, is
// overwritten.
Json entry(const char *key = nullptr, const Json &value = nullptr)
{
    Json object = Json::parse(R"({"id":"a1","type":"BUILDING_SPRITE","assetKey":"cafe_a"})");
    if (key)
        object[key] = value;
    return vantrel::test::asReceived(object);
}

TEST(SceneAssetManifestDto, MinimalEntryReadsWithEveryDefault)
{
    const auto dto = SceneAssetManifestDto::fromJson(entry());
    EXPECT_FALSE(dto.name || dto.imageUrl || dto.atlasUrl || dto.thumbnailUrl || dto.category);
    EXPECT_TRUE(dto.tags.empty());
    EXPECT_TRUE(dto.styleTags.empty());
    EXPECT_FALSE(dto.isPremium);
    EXPECT_EQ(dto.estimatedMemoryKb, 0);
    EXPECT_EQ(dto.frameCount, 1);
    EXPECT_FALSE(dto.width || dto.height);
    EXPECT_FALSE(dto.footprintJson || dto.boundsJson || dto.anchorJson || dto.constraintsJson);
    const auto written = dto.toJson();
    // Unset fields are written too: the entry had 3 keys and the result has 19.
    EXPECT_EQ(written.size(), 19u);
    EXPECT_EQ(SceneAssetManifestDto::fromJson(written), dto);
    EXPECT_EQ(dto.debugString().rfind("SceneAssetManifestDto(id: a1", 0), 0u);
}

TEST(SceneAssetManifestDto, NumbersOpenObjectsAndMapping)
{
    Json object = entry();
    object["frameCount"] = 12.9;
    object["width"] = 256;
    object["tags"] = {"cafe", "warm"};
    // An array or a text where an object belongs reads as absent instead of failing the entry,
    // while an empty object is kept as a value.
    object["footprintJson"] = Json::array({1, 2});
    object["constraintsJson"] = "buildingType";
    object["boundsJson"] = Json::object();
    object["anchorJson"] = {{"x", 0.5}};
    const auto dto = SceneAssetManifestDto::fromJson(object);
    // Fractions are cut off, not rounded: 12.9 becomes 12.
    EXPECT_EQ(dto.frameCount, 12);
    EXPECT_EQ(dto.width, 256);
    EXPECT_FALSE(dto.footprintJson);
    EXPECT_FALSE(dto.constraintsJson);
    ASSERT_TRUE(dto.boundsJson);
    EXPECT_TRUE(dto.boundsJson->json().empty());

    object["footprintJson"] = {{"width", 2}, {"height", 1}};
    object["constraintsJson"] = {{"buildingType", "cafe"}};
    const auto item = SceneAssetManifestDto::fromJson(object).toDomain();
    EXPECT_EQ(item.tags, QStringList({"cafe", "warm"}));
    ASSERT_TRUE(item.footprint && item.constraints);
    EXPECT_EQ(item.footprint->json()["width"], 2);
    EXPECT_EQ(item.constraints->json()["buildingType"], "cafe");
}

TEST(SceneAssetManifestDto, TypeFailures)
{
    // One wrong element fails the whole tag list, and a number beyond the integer range fails just
    // as a text does.
    for (const auto &object : {entry("tags", Json::array({"a", 1})), entry("tags", "a"),
                               entry("assetKey", nullptr), entry("name", 5), entry("isPremium", "no"),
                               entry("frameCount", "1"), entry("width", -1e300)}) {
        EXPECT_THROW((void)SceneAssetManifestDto::fromJson(object), SceneWireTypeError) << object.dump();
    }
}

} // namespace
