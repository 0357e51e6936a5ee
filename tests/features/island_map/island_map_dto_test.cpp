/*
 * Checks how island map JSON becomes the domain map, and how far one bad value reaches. The
 * fixture supplies valid documents, and tables of cases change them. A broken graph makes
 * IslandMapDto::fromJson throw a FormatError, while a broken node visual just leaves that node
 * without a picture. Several limits are tried from both sides, such as 101 nodes refused and 100
 * accepted, or six edges at one island against five.
 */
#include "features/island_map/data/island_map_dto.h"
#include "island_map_fixture.h"
#include "shared/errors/format_error.h"

#include <gtest/gtest.h>

namespace {

using namespace island_map_test;

TEST(IslandMapDto, DecodesTheFixture)
{
    Json m = map(2);
    // The fixture map has no edges and no visuals, so both are added here; the second node stays
    // without a visual for comparison.
    m["edges"].push_back(edge("n0", "n1"));
    m["nodes"][0]["visual"] = visual();
    const IslandMap decoded = IslandMapDto::fromJson(wire(m)).toDomain();
    ASSERT_EQ(decoded.nodes.size(), 2);
    EXPECT_EQ(decoded.centerIslandId, QStringLiteral("n0"));
    EXPECT_EQ(decoded.cacheTtl, std::chrono::seconds(30));
    EXPECT_EQ(decoded.nodes[0].growth.stage, IslandGrowthStage::growing);
    ASSERT_TRUE(decoded.nodes[0].visual);
    const IslandMapTerrain &terrain = *decoded.nodes[0].visual->terrain;
    // 64 * 64 cells, put together from 16 chunks of 256.
    EXPECT_EQ(terrain.heights.size(), 4096);
    // Index 63 * 64 + 63 = 4095 is the last cell, so the fixture's height of 3 shows that the grid
    // is filled to its end.
    EXPECT_EQ(terrain.heights.at(63 * 64 + 63), 3);
    EXPECT_EQ(terrain.land.at(0), 1);
    EXPECT_FALSE(decoded.nodes[1].visual);
    EXPECT_EQ(decoded.edges[0].kind, IslandMapEdgeKind::affinity);
    // Without nodes the fixture also leaves out the centre, and such a map is valid.
    EXPECT_TRUE(IslandMapDto::fromJson(wire(map(0))).toDomain().isEmpty());
}

// Each broken graph refuses the whole map with the message of the rule it broke.
TEST(IslandMapDto, BrokenGraphsAreRefusedWhole)
{
    struct Case {
        const char *name;
        Json json;
        const char *message;
    };
    // Gives n0 the wanted number of edges: the first five go to n1 to n5, later ones to the given
    // node. The map has eight nodes, so n7 exists and a sixth edge to it breaks only the budget; a
    // sixth edge to n1 shows that a repeated pair counts against the budget as well.
    const auto withEdges = [](int count, const std::string &to) {
        return changed(map(8), [&](Json &m) {
            for (int i = 0; i < count; ++i)
                m["edges"].push_back(edge("n0", i < 5 ? "n" + std::to_string(i + 1) : to));
        });
    };
    // Each case starts from a valid document and breaks one rule, so the message tells which check
    // fired. With three nodes, a totalNodeCount of 2 is too small. The map of 101 nodes is wrong
    // by its size alone; its empty function only sends it through text like the others.
    const Case cases[] = {
        {"101 nodes", changed(map(101), [](Json &) {}), "Invalid island map graph."},
        {"edges missing", changed(map(), [](Json &m) { m.erase("edges"); }), "Invalid island map graph."},
        {"edges an object", changed(map(), [](Json &m) { m["edges"] = Json::object(); }), "Invalid island map graph."},
        {"schema 2", changed(map(), [](Json &m) { m["schemaVersion"] = 2; }), "Invalid integer field: schemaVersion"},
        {"duplicate node", changed(map(), [](Json &m) { m["nodes"][2]["islandId"] = "n0"; }), "Duplicate island map node."},
        {"edge to itself", changed(map(), [](Json &m) { m["edges"].push_back(edge("n1", "n1")); }), "Invalid island map edge."},
        {"edge to a stranger", changed(map(), [](Json &m) { m["edges"].push_back(edge("n1", "x")); }), "Invalid island map edge."},
        {"sixth edge", withEdges(6, "n7"), "Island map edge budget exceeded."},
        {"sixth edge repeating a pair", withEdges(6, "n1"), "Island map edge budget exceeded."},
        {"unknown edge kind", changed(map(), [](Json &m) { m["edges"].push_back(edge("n0", "n1")); m["edges"][0]["kind"] = "ROAD"; }),
         "Invalid island map edge kind."},
        {"unknown centre", changed(map(), [](Json &m) { m["centerIslandId"] = "x"; }), "Invalid island map center."},
        {"ttl 0", changed(map(), [](Json &m) { m["cacheTtlSeconds"] = 0; }), "Invalid integer field: cacheTtlSeconds"},
        {"ttl 3601", changed(map(), [](Json &m) { m["cacheTtlSeconds"] = 3601; }), "Invalid integer field: cacheTtlSeconds"},
        {"total below nodes", changed(map(), [](Json &m) { m["totalNodeCount"] = 2; }), "Invalid integer field: totalNodeCount"},
        {"bad role", changed(map(), [](Json &m) { m["nodes"][1]["role"] = "owner"; }), "Invalid island map role."},
        {"bad growth stage", changed(map(), [](Json &m) { m["nodes"][1]["growth"]["stage"] = "HUGE"; }), "Invalid island growth stage."},
        {"bad completeness", changed(map(), [](Json &m) { m["nodes"][1]["growth"]["dataCompleteness"] = "SOME"; }),
         "Invalid growth data completeness."},
        {"no generatedAt", changed(map(), [](Json &m) { m.erase("generatedAt"); }), "Missing required date: generatedAt"},
        {"count out of range", changed(map(), [](Json &m) { m["nodes"][0]["activeMemberCount"] = 100001; }),
         "Invalid integer field: activeMemberCount"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)IslandMapDto::fromJson(c.json);
            // Reached when nothing was thrown. The failure is recorded without leaving the loop,
            // so the remaining cases still run.
            ADD_FAILURE() << "decoded";
        } catch (const FormatError &error) {
            // The whole text is compared, so rewording a message in the decoder breaks this table.
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(IslandMapDto, LimitsThatStillDecode)
{
    struct Case {
        const char *name;
        Json json;
        std::function<void(const IslandMap &)> check;
    };
    // Values at a limit or in a loose form. A time to live of 59.6 s is rounded to 60, a centre of
    // blanks counts as absent, and the text "true" is read as false without refusing the map.
    const Case cases[] = {
        {"100 nodes", wire(map(100)), [](const IslandMap &m) { EXPECT_EQ(m.nodes.size(), 100); }},
        {"five edges on one island", changed(map(6), [](Json &m) {
             // The six nodes are n0 and its neighbours n1 to n5, which reach the budget of five
             // exactly.
             for (int i = 1; i <= 5; ++i) m["edges"].push_back(edge("n0", "n" + std::to_string(i)));
         }), [](const IslandMap &m) { EXPECT_EQ(m.edges.size(), 5); }},
        {"ttl bounds and rounding", changed(map(), [](Json &m) { m["cacheTtlSeconds"] = 59.6; }),
         [](const IslandMap &m) { EXPECT_EQ(m.cacheTtl, std::chrono::seconds(60)); }},
        {"blank centre is none", changed(map(), [](Json &m) { m["centerIslandId"] = "   "; }),
         [](const IslandMap &m) { EXPECT_EQ(m.centerIslandId, std::nullopt); }},
        {"booleans as text are false", changed(map(), [](Json &m) { m["truncated"] = "true"; m["nodes"][0]["isDefault"] = "true"; }),
         [](const IslandMap &m) { EXPECT_FALSE(m.truncated); EXPECT_FALSE(m.nodes[0].isDefault); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.check(IslandMapDto::fromJson(c.json).toDomain());
    }
}

// A broken visual drops only the picture of its node.
TEST(IslandMapVisual, BrokenVisualsGiveNoPicture)
{
    struct Case {
        const char *name;
        std::function<void(Json &)> change;
    };
    // A chunk is 1024 base64 symbols for 768 bytes. The padded case keeps that length, 1020 + 4,
    // but yields only 765 + 1 = 766 bytes; the short case has 1023 symbols. The road case has 3000
    // + 1097 = 4097 cells, one too many. Scene version 3.0 stays a floating-point number through
    // dump and parse, so it is refused although its value is whole.
    const Case cases[] = {
        {"schema 2", [](Json &v) { v["schemaVersion"] = 2; }},
        {"object limit 65", [](Json &v) { v["objectLimit"] = 65; }},
        {"15 chunks", [](Json &v) { v["terrain"]["chunks"].erase(15); }},
        {"chunks out of order", [](Json &v) { std::swap(v["terrain"]["chunks"][0], v["terrain"]["chunks"][1]); }},
        {"padded base64", [](Json &v) { v["terrain"]["chunks"][3]["data"]["dataBase64"] = chunkData().substr(0, 1020) + "AA=="; }},
        {"one symbol short", [](Json &v) { v["terrain"]["chunks"][3]["data"]["dataBase64"] = chunkData().substr(1); }},
        {"height 25", [](Json &v) { v["terrain"]["chunks"][5]["data"]["dataBase64"] = chunkData(25); }},
        {"material 8", [](Json &v) { v["terrain"]["chunks"][5]["data"]["dataBase64"] = chunkData(3, 8); }},
        {"land 3", [](Json &v) { v["terrain"]["chunks"][5]["data"]["dataBase64"] = chunkData(3, 2, 3); }},
        {"wrong codec", [](Json &v) { v["terrain"]["chunks"][0]["data"]["codec"] = "GRID_U16"; }},
        {"roads over 4096 cells", [](Json &v) { v["roads"] = Json::array({road(3000), road(1097)}); }},
        {"truncated with all objects", [](Json &v) { v["objects"] = Json::array({object()}); v["totalObjectCount"] = 1; v["objectsTruncated"] = true; }},
        {"not truncated with fewer", [](Json &v) { v["totalObjectCount"] = 2; }},
        {"legacy with a road", [](Json &v) { v["status"] = "LEGACY"; v["coordinateSpace"] = "NORMALIZED"; v.erase("terrain"); v["roads"] = Json::array({road(1)}); }},
        {"legacy with terrain", [](Json &v) { v["status"] = "LEGACY"; v["coordinateSpace"] = "NORMALIZED"; }},
        {"legacy object outside 0..1", [](Json &v) {
             // The terrain is dropped and the count matched to the one object, so that x = 1.5 is
             // the only thing wrong.
             v["status"] = "LEGACY"; v["coordinateSpace"] = "NORMALIZED"; v.erase("terrain");
             v["objects"] = Json::array({object(1.5, 0.5)}); v["totalObjectCount"] = 1; }},
        {"unavailable with an object", [](Json &v) {
             // Space and terrain are removed and the count is matched, so the object is what gets
             // this visual refused.
             v["status"] = "UNAVAILABLE"; v.erase("coordinateSpace"); v.erase("terrain");
             v["objects"] = Json::array({object()}); v["totalObjectCount"] = 1; }},
        {"unavailable in grid space", [](Json &v) { v["status"] = "UNAVAILABLE"; v.erase("terrain"); }},
        {"lower-case colour", [](Json &v) {
             // Only sea is in lower case; the other eight colours are well formed, so one bad
             // entry is enough to lose the visual.
             v["appearance"] = Json::parse(R"({"schemaVersion":1,"sea":"#aabbcc","shallows":"#AABBCC","grass":"#AABBCC","sand":"#AABBCC",
                 "stone":"#AABBCC","path":"#AABBCC","foliage":"#AABBCC","roof":"#AABBCC","facade":"#AABBCC"})"); }},
        {"scene version 3.0", [](Json &v) { v["sceneVersion"] = 3.0; }},
        {"elevation 12.5", [](Json &v) { Json o = object(); o["elevation"] = 12.5; v["objects"] = Json::array({o}); v["totalObjectCount"] = 1; }},
        {"upper-case revision", [](Json &v) { v["revision"] = std::string(64, 'A'); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json m = map(2);
        // The visual sits on the second node of an otherwise valid map, so decoding must succeed;
        // a FormatError here would end the test.
        m["nodes"][1]["visual"] = changed(visual(), c.change);
        const IslandMap decoded = IslandMapDto::fromJson(wire(m)).toDomain();
        EXPECT_FALSE(decoded.nodes[1].visual);
        // The fixture's count of 2 survives: the node keeps its other data.
        EXPECT_EQ(decoded.nodes[1].unreadVoiceBubbleCount, 2);
    }
}

TEST(IslandMapVisual, ValidVariants)
{
    // 3000 + 1096 = 4096 cells is just allowed. The limit applies to the sum over the roads, not
    // to a single one.
    EXPECT_TRUE(islandMapVisualFromJson(changed(visual(), [](Json &v) { v["roads"] = Json::array({road(3000), road(1096)}); })));
    const auto legacy = islandMapVisualFromJson(changed(visual(), [](Json &v) {
        v["status"] = "LEGACY"; v["coordinateSpace"] = "NORMALIZED"; v.erase("terrain");
        // One object is listed out of three, so objectsTruncated has to be true; 0.5 lies inside
        // the normalized range.
        v["objects"] = Json::array({object(0.5, 0.5)}); v["totalObjectCount"] = 3; v["objectsTruncated"] = true;
    }));
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->objects.size(), 1);
    EXPECT_TRUE(legacy->objectsTruncated);
    const auto coloured = islandMapVisualFromJson(changed(visual(), [](Json &v) {
        v["appearance"] = Json::parse(R"({"schemaVersion":1,"sea":"#0A1B2C","shallows":"#AABBCC","grass":"#AABBCC","sand":"#AABBCC",
            "stone":"#AABBCC","path":"#AABBCC","foliage":"#AABBCC","roof":"#AABBCC","facade":"#AABBCC"})");
    }));
    ASSERT_TRUE(coloured && coloured->appearance);
    // Six hex digits carry no alpha; the decoder puts FF in front, so #0A1B2C becomes 0xFF0A1B2C.
    EXPECT_EQ(coloured->appearance->sea, 0xFF0A1B2Cu);
}

} // namespace
