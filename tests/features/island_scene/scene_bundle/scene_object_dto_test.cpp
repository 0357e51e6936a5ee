/*
 * Checks how building, decoration and furniture DTOs are read from JSON, mapped to domain objects
 * and written back. Each test starts from a minimal object holding just the required keys and
 * changes what it needs. Absent optional values take defaults, a malformed interaction or
 * capability set is tolerated, and other wrong types must raise SceneWireTypeError. The failure
 * table stores closures, so the parsing happens inside the parameterised test and not while the
 * table is built.
 */
#include "features/island_scene_model/data/scene_object_dto.h"
#include "features/island_scene_model/data/scene_wire_type_error.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

// Position and size must be present but may be empty: their members have defaults, while a null
// size is refused in the table below.
const char *minimalBuilding =
    R"({"id":"b1","islandId":"i1","type":"cafe","name":"海风咖啡","position":{},"size":{}})";
const char *minimalItem =
    R"({"id":"d1","islandId":"i1","type":"lamp","assetKey":"lamp_a","position":{}})";

// Sets one key on a fresh parse of the base text, replacing the value if the key is there and
// adding it if not. It cannot remove a key.
Json with(const char *base, const char *key, const Json &value)
{
    Json object = Json::parse(base);
    object[key] = value;
    return vantrel::test::asReceived(object);
}

TEST(SceneBuildingDto, MinimalObjectReadsWithEveryDefault)
{
    const auto dto = SceneBuildingDto::fromJson(Json::parse(minimalBuilding));
    // An empty position falls back to the origin, but an empty size falls back to one by one, not
    // to zero.
    EXPECT_EQ(dto.position, (ScenePositionDto{0.0, 0.0}));
    EXPECT_EQ(dto.size, (SceneSizeDto{1.0, 1.0}));
    EXPECT_EQ(dto.rotation, 0.0);
    EXPECT_EQ(dto.source, "MANUAL");
    EXPECT_EQ(dto.editCapabilities, BusinessObjectEditCapabilities::none());
    EXPECT_FALSE(dto.isLocked);
    EXPECT_TRUE(dto.allowAiLayoutAdjust);
    EXPECT_TRUE(dto.skinProtected);
    EXPECT_FALSE(dto.originalTransformJson);
    EXPECT_FALSE(dto.lastLayoutAdjustedByPatchId);
    EXPECT_FALSE(dto.interaction);

    const auto written = dto.toJson();
    // Six keys were read and fifteen are written: defaults are spelled out, and absent optionals
    // appear as null instead of being left out.
    EXPECT_EQ(written.size(), 15u);
    EXPECT_TRUE(written.at("lastLayoutAdjustedByPatchId").is_null());
    EXPECT_TRUE(written.at("originalTransformJson").is_null());
    // Comparing the dumped text shows that the number stays floating point; an integer zero would
    // print as 0.
    EXPECT_EQ(written.at("rotation").dump(), "0.0");
    // ordered_json keeps insertion order, so the first key is the one toJson writes first.
    EXPECT_EQ(written.begin().key(), "id");
    EXPECT_EQ(SceneBuildingDto::fromJson(written), dto);
    EXPECT_EQ(SceneBuildingDto::fromJson(written).hash(), dto.hash());
    EXPECT_EQ(dto.position.debugString(), "ScenePositionDto(x: 0.0, y: 0.0)");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(dto.debugString().rfind("SceneBuildingDto(id: b1, islandId: i1", 0), 0u);
}

TEST(SceneBuildingDto, MapsEveryFieldUnchanged)
{
    Json object = Json::parse(minimalBuilding);
    object["position"] = {{"x", 1.4}, {"y", -0.2}};
    // A JSON integer is accepted for a floating point field and read as 90.0.
    object["rotation"] = 90;
    // Inside the capabilities a number does not count as true: transform ends up false without any
    // failure, while the real boolean beside it is kept.
    object["editCapabilities"] = {{"transform", 1}, {"setLock", true}};
    // A null flag means its default, as if the key were absent. The two defaults differ, so
    // isLocked becomes false and allowAiLayoutAdjust becomes true.
    object["isLocked"] = nullptr;
    object["allowAiLayoutAdjust"] = nullptr;
    // This object is carried through as raw JSON, so the domain value must compare equal to it,
    // with the integer rotation included.
    object["originalTransformJson"] = {{"position", {{"x", 0.1}, {"y", 0.2}}}, {"rotation", 0}};
    object["lastLayoutAdjustedByPatchId"] = "patch-7";
    object["interaction"] = {{"enabled", true}, {"action", "SHOW_INFO"}, {"label", "咖啡馆"}};
    const auto dto = SceneBuildingDto::fromJson(object);
    EXPECT_EQ(dto.rotation, 90.0);
    EXPECT_FALSE(dto.editCapabilities.transform);
    EXPECT_TRUE(dto.editCapabilities.setLock);
    EXPECT_FALSE(dto.isLocked);
    EXPECT_TRUE(dto.allowAiLayoutAdjust);

    const auto building = dto.toDomain();
    EXPECT_EQ(building.name, QStringLiteral("海风咖啡"));
    EXPECT_EQ(building.position.x, 1.4); // positions are carried unchecked
    EXPECT_EQ(building.position.y, -0.2);
    ASSERT_TRUE(building.originalTransformJson);
    EXPECT_EQ(building.originalTransformJson->json(), object["originalTransformJson"]);
    EXPECT_EQ(building.lastLayoutAdjustedByPatchId, QStringLiteral("patch-7"));
    ASSERT_TRUE(building.interaction);
    EXPECT_EQ(building.interaction->label, QStringLiteral("咖啡馆"));
}

TEST(SceneItemDto, CategoryDefaultsAndLayerTruncation)
{
    const auto decoration = SceneDecorationDto::fromJson(Json::parse(minimalItem));
    const auto furniture = SceneFurnitureDto::fromJson(Json::parse(minimalItem));
    EXPECT_EQ(decoration.category, "DECORATION");
    EXPECT_EQ(furniture.category, "FURNITURE");
    EXPECT_EQ(decoration.scale, 1.0);
    EXPECT_EQ(decoration.layer, 0);
    // The category default belongs to the type, but a category in the JSON wins, even one that
    // names the other type.
    EXPECT_EQ(SceneDecorationDto::fromJson(with(minimalItem, "category", "FURNITURE")).category, "FURNITURE");
    // Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2, where rounding down would give
    // -3.
    EXPECT_EQ(SceneDecorationDto::fromJson(with(minimalItem, "layer", 2.9)).layer, 2);
    EXPECT_EQ(SceneDecorationDto::fromJson(with(minimalItem, "layer", -2.9)).layer, -2);
    EXPECT_EQ(decoration.toJson().at("layer").dump(), "0");
    EXPECT_EQ(decoration.debugString().rfind("SceneDecorationDto(id: d1", 0), 0u);
    EXPECT_EQ(furniture.debugString().rfind("SceneFurnitureDto(id: d1", 0), 0u);
}

TEST(SceneItemDto, MalformedInteractionAndCapabilitiesAreNoFailure)
{
    Json object = Json::parse(minimalItem);
    // The label begins with a space. The DTO still holds the interaction but marks it invalid, and
    // both the mapping and the writer then leave it out.
    object["interaction"] = {{"enabled", true}, {"action", "SHOW_INFO"}, {"label", " 空格"}};
    // Text where an object belongs grants no capabilities at all, rather than refusing the whole
    // item.
    object["editCapabilities"] = "all";
    const auto dto = SceneDecorationDto::fromJson(object);
    EXPECT_EQ(dto.editCapabilities, BusinessObjectEditCapabilities::none());
    ASSERT_TRUE(dto.interaction);
    EXPECT_FALSE(dto.interaction->isValid);
    EXPECT_FALSE(dto.toDomain().interaction);
    EXPECT_TRUE(dto.toJson().at("interaction").is_null());
}

// Every lambda has its own type, so std::function is needed to keep the different readers in one
// table.
struct TypeFailureCase {
    const char *name;
    std::function<void()> read;
};

class ObjectTypeFailure : public ::testing::TestWithParam<TypeFailureCase> {};

// Wrong JSON types and missing required values are type failures, never format errors.
TEST_P(ObjectTypeFailure, RejectsTheElement)
{
    // The two catch clauses separate the expected error from a FormatError, whose text is
    // reported. With EXPECT_THROW alone that message would be less direct. Any other exception
    // leaves the body and fails the test through the framework.
    try {
        GetParam().read();
        FAIL() << "accepted";
    } catch (const SceneWireTypeError &) {
    } catch (const FormatError &error) {
        FAIL() << "format error " << error.what();
    }
}

// Captures key and value by copy, because the closure runs long after this call has returned. The
// cast to void shows that only the exception matters.
auto building(const char *key, Json value)
{
    return [key, value] { (void)SceneBuildingDto::fromJson(with(minimalBuilding, key, value)); };
}

// The same as building, but on the minimal item and through the furniture reader.
auto item(const char *key, Json value)
{
    return [key, value] { (void)SceneFurnitureDto::fromJson(with(minimalItem, key, value)); };
}

// The last argument turns each row's name into the test name, so names must be unique and use just
// letters, digits and underscores. The 1e300 row is a valid JSON number that no integer layer can
// hold, and it must be refused as a type failure rather than converted.
INSTANTIATE_TEST_SUITE_P(
    Table, ObjectTypeFailure,
    ::testing::Values(
        TypeFailureCase{"building_id_null", building("id", nullptr)},
        TypeFailureCase{"building_name_number", building("name", 3)},
        TypeFailureCase{"building_size_null", building("size", nullptr)},
        TypeFailureCase{"building_position_array", building("position", Json::array())},
        TypeFailureCase{"building_position_x_text", building("position", {{"x", "0.5"}})},
        TypeFailureCase{"building_size_height_bool", building("size", {{"height", true}})},
        TypeFailureCase{"building_rotation_text", building("rotation", "90")},
        TypeFailureCase{"building_locked_text", building("isLocked", "true")},
        TypeFailureCase{"building_source_number", building("source", 1)},
        TypeFailureCase{"building_original_transform_array", building("originalTransformJson", Json::array())},
        TypeFailureCase{"building_patch_id_number", building("lastLayoutAdjustedByPatchId", 7)},
        TypeFailureCase{"item_asset_key_missing", [] {
                            // A missing key differs from a null one, so this row erases the key by
                            // hand instead of using item().
                            Json object = Json::parse(minimalItem);
                            object.erase("assetKey");
                            (void)SceneDecorationDto::fromJson(object);
                        }},
        TypeFailureCase{"item_layer_text", item("layer", "2")},
        TypeFailureCase{"item_layer_out_of_range", item("layer", 1e300)},
        TypeFailureCase{"item_scale_text", item("scale", "1")},
        TypeFailureCase{"item_category_number", item("category", 0)},
        TypeFailureCase{"item_skin_protected_number", item("skinProtected", 1)}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
