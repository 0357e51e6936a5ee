/*
 * Builds a small valid SceneGraph JSON document and checks how SceneGraphDto reads it, maps it to
 * the domain and refuses broken variants. The zone, object and graph builders supply the accepted
 * baseline. Each GraphCase then alters a fresh copy of it, and GraphReading expects either no
 * exception or a FormatError with exact text. Since the baseline is accepted, a refusal can be
 * traced to the one change made, so an edit to the builders affects the whole table. The last test
 * calls the segment and area helpers directly, without any JSON.
 */
#include "features/island_scene_model/data/scene_graph_dto.h"
#include "features/island_scene_model/data/scene_graph_geometry.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Without an explicit key the zone gets one derived from its id, so "plaza" yields "plaza-key".
// The duplicate_zone_key case spells out that derived value, so changing the suffix would stop it
// from producing a duplicate.
Json zone(const std::string &id, const std::string &key = "")
{
    // Strings alone in braces become a JSON array, while braces holding only name and value pairs
    // become an object. The bounds end at 0.1 + 0.3 = 0.4 on both axes, well inside the 0 to 1
    // range.
    return {{"type", "PLAZA"},
            {"allowedAssetTypes", {"BUILDING_SPRITE", "AMBIENT_PROP"}},
            {"id", id},
            {"key", key.empty() ? id + "-key" : key},
            {"geometry", {{"bounds", {{"x", 0.1}, {"y", 0.1}, {"width", 0.3}, {"height", 0.3}}}}},
            {"tags", Json::array()},
            {"capacity", 4},
            {"isProtected", false}};
}

// The object sits in zone "plaza", so any graph that uses it unchanged needs a zone with that id.
// The null interaction agrees with canInteract being false; cases that set only one of the two
// create the inconsistency they test.
Json object(const std::string &id, const std::string &kind = "BUILDING")
{
    return {{"objectKind", kind},
            {"interaction", nullptr},
            {"source", "MANUAL"},
            {"capabilities", {{"canInteract", false}, {"canEdit", true}, {"canMove", true}}},
            {"id", id},
            {"type", "cafe"},
            {"assetId", nullptr},
            {"assetKey", "cafe_a"},
            {"transform", {{"x", 0.5}, {"y", 0.5}, {"rotation", -45}, {"scale", 1}}},
            {"footprint", Json::object()},
            {"bounds", Json::object()},
            {"zoneId", "plaza"},
            {"anchors", {{"visual", Json::object()}, {"interaction", Json::object()}, {"entrance", Json::object()}}},
            {"collisionMask", Json::object()},
            {"semanticTags", {"warm"}}};
}

// Accepted starting point for the cases. It returns a new value on every call, so a case can alter
// its copy without touching another one.
Json graph()
{
    // The null maxMemoryKb and the absent maxDrawCalls are deliberately different inputs that
    // should both read as an empty limit. In criticalEntrances the extra pair of braces matters:
    // it makes a list holding one object instead of the object itself.
    return {{"schemaVersion", 1},
            {"coordinateSpace", "NORMALIZED"},
            {"zones", {zone("plaza"), zone("shore")}},
            {"objects", {object("b1")}},
            {"constraints",
             {{"performanceBudget", {{"maxActiveObjects", 100}, {"maxMemoryKb", nullptr}}},
              {"schemaVersion", 1},
              {"maxManualObjects", 40},
              {"maxAmbientObjects", nullptr},
              {"protectedObjectIds", Json::array()},
              {"protectedZoneIds", {"shore"}},
              {"minimumObjectDistance", 0},
              {"criticalEntrances", {{{"x", 0.5}}}},
              {"allowedStyleTags", Json::array()}}}};
}

// Swaps the geometry of a "plaza" zone for the given points. Keeping that id lets object b1 still
// find its zone, so a polygon case does not fail on identity instead.
Json polygonZone(const std::vector<std::pair<double, double>> &points)
{
    Json list = Json::array();
    // The list is already an array, so push_back turns the two pairs into a single {"x", "y"}
    // object and appends that.
    for (const auto &[x, y] : points)
        list.push_back({{"x", x}, {"y", y}});
    Json z = zone("plaza");
    // Assigning the whole geometry drops the bounds. Adding the polygon next to them would be
    // refused, because a zone takes exactly one of the two forms.
    z["geometry"] = {{"polygon", list}};
    return z;
}

TEST(SceneGraphDto, ReadsAndMapsAValidGraph)
{
    const auto dto = SceneGraphDto::fromJson(graph());
    EXPECT_EQ(dto.zones.size(), 2u);
    EXPECT_EQ(dto.constraints.maxActiveObjects, 100);
    // One limit is null in the input and the other is missing; neither may turn into zero, which
    // would be a real limit.
    EXPECT_FALSE(dto.constraints.maxMemoryKb);
    EXPECT_FALSE(dto.constraints.maxDrawCalls);
    EXPECT_EQ(dto.constraints.minimumObjectDistance, 0.0);
    // Both sides come from separately built documents, so equality and hash must depend on content
    // and not on object identity.
    EXPECT_EQ(SceneGraphDto::fromJson(graph()), dto);
    EXPECT_EQ(SceneGraphDto::fromJson(graph()).hash(), dto.hash());

    const auto mapped = dto.toDomain();
    // The size is asserted, not just expected, because the lines after it index element 0.
    ASSERT_EQ(mapped.zones.size(), 2);
    EXPECT_EQ(mapped.zones[0].id, QStringLiteral("plaza"));
    // The geometry must come through the mapping as the same JSON it was read from. The temporary
    // graph lives until the end of the statement, so the reference into it stays valid during the
    // comparison.
    EXPECT_EQ(mapped.zones[0].geometry.json(), graph()["zones"][0]["geometry"]);
    ASSERT_EQ(mapped.objects.size(), 1);
    EXPECT_EQ(mapped.objects[0].objectKind, QStringLiteral("BUILDING"));
    EXPECT_EQ(mapped.objects[0].transform.rotation, -45.0);
    EXPECT_TRUE(mapped.objects[0].capabilities.canMove);
    EXPECT_FALSE(mapped.objects[0].interaction);
    EXPECT_EQ(mapped.constraints.protectedZoneIds, QStringList{"shore"});
}

// One row of the table: the change edits the valid graph in place, and the message is the exact
// text expected from the reader.
struct GraphCase {
    const char *name;
    std::function<void(Json &)> change;
    const char *message; // nullptr: accepted
};

class GraphReading : public ::testing::TestWithParam<GraphCase> {};

// Runs one row. The change is applied first and asReceived second, so the reader sees the
// converted document and not the value built in memory.
TEST_P(GraphReading, AcceptsOrRejectsWithTheMessage)
{
    Json input = graph();
    GetParam().change(input);
    input = vantrel::test::asReceived(input);
    if (!GetParam().message) {
        EXPECT_NO_THROW((void)SceneGraphDto::fromJson(input));
        return;
    }
    // Only FormatError is caught, so any other exception type fails the test. FAIL returns from
    // the test body and does not throw, so the handler cannot swallow it.
    try {
        (void)SceneGraphDto::fromJson(input);
        FAIL() << "accepted";
    } catch (const FormatError &error) {
        // Compares the characters, not the pointers, so even a small rewording of a message breaks
        // its case.
        EXPECT_STREQ(error.what(), GetParam().message);
    }
}

// Returns a reference into the graph so that callers can write through it. Look it up again after
// adding zones, since growing the array can move its elements.
Json &firstZone(Json &g)
{
    return g["zones"][0];
}

Json &firstObject(Json &g)
{
    return g["objects"][0];
}

// Works only while the first zone still has bounds. The cases set x to 0.5 and vary the width:
// 0.5000000005 ends 5e-10 past 1 and is tolerated, while 0.51 ends at 1.01 and is refused.
Json &bounds(Json &g)
{
    return firstZone(g)["geometry"]["bounds"];
}

// The closure copies the points because it is stored in the table and runs long after this call
// has returned.
auto polygon(std::vector<std::pair<double, double>> points)
{
    return [points](Json &g) { firstZone(g) = polygonZone(points); };
}

// Gives n corners on a circle of radius 0.4 around (0.5, 0.5). Coordinates stay between 0.1 and
// 0.9 and the shape is convex, so only the number of points can decide: 32 pass and 33 do not.
std::vector<std::pair<double, double>> regular(int n)
{
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        points.emplace_back(0.5 + 0.4 * std::cos(a), 0.5 + 0.4 * std::sin(a));
    }
    return points;
}

// A well-formed interaction in which only the flag varies. On an object whose canInteract is
// false, an enabled one is refused and a disabled one is accepted.
Json interaction(bool enabled)
{
    return {{"enabled", enabled}, {"action", "SHOW_INFO"}, {"label", "咖啡馆"}};
}

constexpr const char *polygonInvalid = "SceneGraph zone polygon is invalid.";
// Shared by several rules: zone ids and zone keys must each be unique, and a zoneId, if present,
// must name an existing zone. Object ids are unique per kind, so a second BUILDING "b1" clashes
// while a DECORATION "b1" does not.
constexpr const char *identityInvalid = "SceneGraph identity references are invalid.";

// Neighbouring rows often mark both sides of a limit. The small triangle has area 0.002 * 0.001 /
// 2 = 1e-6 and passes; with both legs 0.001 it has 5e-7 and fails. The bow tie's signed area
// cancels to 0, but the crossed quadrilateral still has 0.25, so only a crossing check can refuse
// it. Row names become test names, which GoogleTest requires to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, GraphReading,
    ::testing::Values(
        // Polygons.
        GraphCase{"unit_square", polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), nullptr},
        GraphCase{"small_triangle", polygon({{0, 0}, {0.002, 0}, {0, 0.001}}), nullptr},
        GraphCase{"crossed_quadrilateral", polygon({{0, 0}, {1, 1}, {1, 0}, {0, 0.5}}), polygonInvalid},
        GraphCase{"bow_tie", polygon({{0, 0}, {1, 1}, {1, 0}, {0, 1}}), polygonInvalid},
        GraphCase{"collinear", polygon({{0, 0}, {0.5, 0}, {1, 0}}), polygonInvalid},
        GraphCase{"area_below_minimum", polygon({{0, 0}, {0.001, 0}, {0, 0.001}}), polygonInvalid},
        GraphCase{"repeated_point", polygon({{0, 0}, {1, 0}, {1, 1}, {1, 0}}), polygonInvalid},
        GraphCase{"fourth_point_on_first_edge", polygon({{0, 0}, {1, 0}, {0.5, 0.8}, {0.5, 0}}), polygonInvalid},
        GraphCase{"two_points", polygon({{0, 0}, {1, 0}}), polygonInvalid},
        GraphCase{"three_points", polygon(regular(3)), nullptr},
        GraphCase{"thirty_two_points", polygon(regular(32)), nullptr},
        GraphCase{"thirty_three_points", polygon(regular(33)), polygonInvalid},
        GraphCase{"point_out_of_range", polygon({{0, 0}, {1.5, 0}, {1, 1}}), "SceneGraph coordinate is out of range."},
        GraphCase{"point_not_object", [](Json &g) { firstZone(g) = polygonZone({{0, 0}, {1, 0}, {1, 1}});
                      // The bad point is written afterwards because polygonZone can only build
                      // numeric pairs. The list itself stays valid, so the complaint is about its
                      // element.
                      firstZone(g)["geometry"]["polygon"][1] = 3; }, "SceneGraph object is invalid."},
        GraphCase{"point_text", [](Json &g) { firstZone(g) = polygonZone({{0, 0}, {1, 0}, {1, 1}});
                      // Text that looks like a number must not be converted.
                      firstZone(g)["geometry"]["polygon"][1]["x"] = "1"; }, "SceneGraph number is invalid."},
        GraphCase{"polygon_not_list", [](Json &g) { firstZone(g)["geometry"] = {{"polygon", Json::object()}}; },
                  "SceneGraph list is invalid."},
        // Bounds and geometry shape.
        GraphCase{"bounds_within_tolerance", [](Json &g) { bounds(g)["x"] = 0.5; bounds(g)["width"] = 0.5000000005; }, nullptr},
        GraphCase{"bounds_too_wide", [](Json &g) { bounds(g)["x"] = 0.5; bounds(g)["width"] = 0.51; },
                  "SceneGraph zone bounds are invalid."},
        GraphCase{"bounds_zero_width", [](Json &g) { bounds(g)["width"] = 0; }, "SceneGraph scale is invalid."},
        GraphCase{"both_geometries", [](Json &g) { firstZone(g)["geometry"]["polygon"] = Json::array(); },
                  "SceneGraph zone geometry is invalid."},
        GraphCase{"null_polygon_beside_bounds", [](Json &g) { firstZone(g)["geometry"]["polygon"] = nullptr; },
                  "SceneGraph zone geometry is invalid."},
        GraphCase{"no_geometry", [](Json &g) { firstZone(g)["geometry"] = Json::object(); },
                  "SceneGraph zone geometry is invalid."},
        // Sizes.
        GraphCase{"200_zones_500_objects", [](Json &g) {
                      // Starts from an empty list so that the loop gives exactly 200 zones, the
                      // largest accepted count.
                      g["zones"] = Json::array();
                      for (int i = 0; i < 200; ++i)
                          g["zones"].push_back(zone("z" + std::to_string(i)));
                      // The generated objects all refer to "plaza", so one zone has to carry that
                      // id. Its key stays "z0-key" and remains unique.
                      g["zones"][0]["id"] = "plaza";
                      g["objects"] = Json::array();
                      for (int i = 0; i < 500; ++i)
                          g["objects"].push_back(object("o" + std::to_string(i)));
                  }, nullptr},
        GraphCase{"201_zones", [](Json &g) {
                      // The two baseline zones plus 199 make 201. All ids differ, so size is the
                      // only rule broken.
                      for (int i = 0; i < 199; ++i)
                          g["zones"].push_back(zone("z" + std::to_string(i)));
                  }, "SceneGraph exceeds the supported size."},
        GraphCase{"501_objects", [](Json &g) {
                      // The baseline object plus 500 makes 501, one over the limit, again without
                      // a duplicate id.
                      for (int i = 0; i < 500; ++i)
                          g["objects"].push_back(object("o" + std::to_string(i)));
                  }, "SceneGraph exceeds the supported size."},
        // Identity.
        GraphCase{"duplicate_zone_key", [](Json &g) { g["zones"][1]["key"] = "plaza-key"; }, identityInvalid},
        GraphCase{"duplicate_zone_id", [](Json &g) { g["zones"][1]["id"] = "plaza"; }, identityInvalid},
        GraphCase{"duplicate_building", [](Json &g) { g["objects"].push_back(object("b1")); }, identityInvalid},
        GraphCase{"same_id_other_kind", [](Json &g) { g["objects"].push_back(object("b1", "DECORATION")); }, nullptr},
        GraphCase{"unknown_zone", [](Json &g) { firstObject(g)["zoneId"] = "forest"; }, identityInvalid},
        GraphCase{"no_zone", [](Json &g) { firstObject(g).erase("zoneId"); }, nullptr},
        // Interactions and capabilities.
        GraphCase{"can_interact_without_interaction", [](Json &g) { firstObject(g)["capabilities"]["canInteract"] = true; },
                  "SceneGraph interaction capability is inconsistent."},
        GraphCase{"enabled_interaction_not_interactive", [](Json &g) { firstObject(g)["interaction"] = interaction(true); },
                  "SceneGraph interaction capability is inconsistent."},
        GraphCase{"disabled_interaction_not_interactive", [](Json &g) { firstObject(g)["interaction"] = interaction(false); }, nullptr},
        GraphCase{"malformed_interaction", [](Json &g) { firstObject(g)["interaction"] = Json::object(); },
                  "SceneGraph interaction is invalid."},
        GraphCase{"capability_text", [](Json &g) { firstObject(g)["capabilities"]["canMove"] = "yes"; },
                  "SceneGraph capabilities are invalid."},
        // Enumerations, numbers and strings.
        GraphCase{"schema_1_0", [](Json &g) { g["schemaVersion"] = 1.0; }, nullptr},
        GraphCase{"schema_1_5", [](Json &g) { g["schemaVersion"] = 1.5; }, "SceneGraph integer is invalid."},
        GraphCase{"schema_huge", [](Json &g) { g["schemaVersion"] = 1e300; }, "SceneGraph integer is invalid."},
        GraphCase{"schema_2", [](Json &g) { g["schemaVersion"] = 2; }, "Unsupported SceneGraph schema."},
        GraphCase{"pixel_space", [](Json &g) { g["coordinateSpace"] = "PIXELS"; }, "Unsupported SceneGraph schema."},
        GraphCase{"constraints_schema_2", [](Json &g) { g["constraints"]["schemaVersion"] = 2; },
                  "SceneGraph constraints are unsupported."},
        GraphCase{"zone_type", [](Json &g) { firstZone(g)["type"] = "plaza"; }, "SceneGraph zone type is invalid."},
        GraphCase{"asset_type", [](Json &g) { firstZone(g)["allowedAssetTypes"] = {"SPRITE"}; },
                  "SceneGraph zone asset type is invalid."},
        GraphCase{"object_kind", [](Json &g) { firstObject(g)["objectKind"] = "TREE"; }, "SceneGraph object kind is invalid."},
        GraphCase{"object_source", [](Json &g) { firstObject(g)["source"] = "USER"; }, "SceneGraph object source is invalid."},
        GraphCase{"capacity_negative", [](Json &g) { firstZone(g)["capacity"] = -1; }, "SceneGraph integer is out of range."},
        GraphCase{"capacity_absent", [](Json &g) { firstZone(g).erase("capacity"); }, nullptr},
        GraphCase{"blank_id", [](Json &g) { firstObject(g)["id"] = "   "; }, "SceneGraph value is missing."},
        GraphCase{"ideographic_blank_id", [](Json &g) { firstObject(g)["id"] = "\u3000"; }, "SceneGraph value is missing."},
        GraphCase{"padded_id", [](Json &g) { firstObject(g)["id"] = " b1 "; }, nullptr},
        GraphCase{"blank_tag", [](Json &g) { firstObject(g)["semanticTags"] = {""}; }, "SceneGraph string list is invalid."},
        GraphCase{"negative_distance", [](Json &g) { g["constraints"]["minimumObjectDistance"] = -0.5; },
                  "SceneGraph number is out of range."},
        GraphCase{"transform_out_of_range", [](Json &g) { firstObject(g)["transform"]["x"] = 1.01; },
                  "SceneGraph coordinate is out of range."},
        GraphCase{"zero_scale", [](Json &g) { firstObject(g)["transform"]["scale"] = 0; }, "SceneGraph scale is invalid."},
        GraphCase{"anchors_missing_entrance", [](Json &g) { firstObject(g)["anchors"].erase("entrance"); },
                  "SceneGraph object is invalid."},
        GraphCase{"protected_flag_text", [](Json &g) { firstZone(g)["isProtected"] = "no"; }, "SceneGraph boolean is invalid."},
        GraphCase{"zones_not_list", [](Json &g) { g["zones"] = Json::object(); }, "SceneGraph list is invalid."},
        GraphCase{"zone_not_object", [](Json &g) { g["zones"][1] = "shore"; }, "SceneGraph object is invalid."}),
    [](const auto &info) { return std::string(info.param.name); });

// Touching counts as intersecting, which matters for polygons whose later point lies on an earlier
// edge.
TEST(SceneGraphGeometry, SegmentsThatTouchIntersect)
{
    using namespace sceneGraphGeometry;
    EXPECT_TRUE(segmentsIntersect({0, 0}, {1, 1}, {0, 1}, {1, 0}));
    EXPECT_TRUE(segmentsIntersect({0, 0}, {1, 0}, {0.5, 0}, {0.5, 1})); // endpoint on the segment
    EXPECT_TRUE(segmentsIntersect({0, 0}, {1, 0}, {0.5, 0}, {2, 0}));   // collinear overlap
    EXPECT_FALSE(segmentsIntersect({0, 0}, {1, 0}, {2, 0}, {3, 0}));    // collinear apart
    // Parallel segments one unit apart have no common point, so this covers the plain negative
    // result without collinearity.
    EXPECT_FALSE(segmentsIntersect({0, 0}, {1, 0}, {0, 1}, {1, 1}));
    EXPECT_DOUBLE_EQ(polygonArea({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), 1.0);
}

} // namespace
