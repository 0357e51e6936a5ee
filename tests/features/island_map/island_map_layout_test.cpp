/*
 * Checks the geometry behind the map: the order in which islands are visited, their places on the
 * canvas, the key that decides whether a cached layout is reused, and the frame a journey starts
 * from. Maps begin as fixture JSON, are altered there and are then decoded into the domain type,
 * so the layout sees what the decoder makes of them. Expected positions are worked numbers with
 * tight tolerances, and a change to the hash, the visiting order or the spiral will fail here. The
 * object boxes and thumbnail keys at the end skip the JSON and use domain objects directly.
 */
#include "features/island_map/data/island_map_dto.h"
#include "features/island_map/layout/island_map_layout.h"
#include "island_map_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace island_map_test;

// Going through the DTO means that a field renamed in the JSON, or a new decoding rule, can also
// break these layout tests.
IslandMap decoded(const Json &json)
{
    return IslandMapDto::fromJson(wire(json)).toDomain();
}

// Takes the map by value and returns the changed copy, so the caller's map stays as it was unless
// the result is assigned back.
Json withEdge(Json m, const std::string &from, const std::string &to, const char *kind = "AFFINITY")
{
    Json e = edge(from, to);
    e["kind"] = kind;
    m["edges"].push_back(e);
    return m;
}

TEST(IslandMapLayout, StableUnitIsThe31BitFnvOfTheId)
{
    // With no characters to mix in, the 32-bit FNV offset basis is divided by 2^31 - 1 as it
    // stands. That gives about 1.0087, so callers cannot count on a result below 1.
    EXPECT_DOUBLE_EQ(islandMapStableUnit(QString()), 2166136261.0 / 2147483647.0);
    EXPECT_DOUBLE_EQ(islandMapStableUnit(QStringLiteral("n0")), 0.04070634536478033);
    EXPECT_DOUBLE_EQ(islandMapStableUnit(QStringLiteral("island-a")), 0.47596063766440405);
}

// The worked spiral of four islands in a 1280 x 800 viewport, root n0.
TEST(IslandMapLayout, PlacesTheRootAtTheCentreAndTheOthersOnTheTurnedSpiral)
{
    // The width stays at the viewport's 1280 while the height grows from 800 to about 1023.49. The
    // root sits at half of each, 640 and 511.75, so it is centred on the canvas and not on the
    // viewport.
    const IslandMapLayout layout = buildIslandMapLayout(decoded(map(4)), QSizeF(1280, 800));
    EXPECT_DOUBLE_EQ(layout.canvasSize.width(), 1280);
    EXPECT_DOUBLE_EQ(layout.canvasSize.height(), 1023.4915160279892);
    struct Row {
        const char *id;
        double x, y;
    };
    const Row rows[] = {{"n0", 640, 511.7457580139946},
                        {"n1", 463.42088007000586, 608.7791825843411},
                        {"n2", 705.2966743926629, 278.9861982099201},
                        {"n3", 827.9066229331307, 764.0840172685234}};
    ASSERT_EQ(layout.centers.size(), 4);
    // The centres form an ordered list of id and point, so this loop checks the sequence as well
    // as the places.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(layout.centers.at(i).first, QString::fromLatin1(rows[i].id));
        EXPECT_NEAR(layout.centers.at(i).second.x(), rows[i].x, 1e-9);
        EXPECT_NEAR(layout.centers.at(i).second.y(), rows[i].y, 1e-9);
    }

    // A viewport of 200 x 100 is too small for even one island: the canvas becomes 420 x 380 with
    // the island in its middle. The empty map below keeps its 300 x 200, so that minimum does not
    // apply without islands.
    const IslandMapLayout single = buildIslandMapLayout(decoded(map(1)), QSizeF(200, 100));
    EXPECT_EQ(single.canvasSize, QSizeF(420, 380));
    EXPECT_EQ(single.centers.first().second, QPointF(210, 190));
    const IslandMapLayout empty = buildIslandMapLayout(decoded(map(0)), QSizeF(300, 200));
    EXPECT_EQ(empty.canvasSize, QSizeF(300, 200));
    EXPECT_TRUE(empty.centers.isEmpty());
}

TEST(IslandMapLayout, BreadthFirstOrderPutsConnectionsFirstAndUnreachedIslandsLast)
{
    Json m = changed(map(0), [](Json &j) {
        j["centerIslandId"] = "root";
        for (const char *id : {"root", "b", "A", "c", "z", "lonely", "Lost"})
            j["nodes"].push_back(node(id));
        j["totalNodeCount"] = 7;
    });
    m = withEdge(m, "root", "b");
    m = withEdge(m, "root", "c", "CONNECTION");
    m = withEdge(m, "A", "root");
    m = withEdge(m, "c", "z");
    // From root, c goes first because its edge is a CONNECTION; A and b follow by id, not in the
    // order they were listed. A is reached although its edge points towards root, so direction is
    // ignored. z comes next through c. The unreached pair shows that sorting is case-sensitive:
    // Lost precedes lonely, where a case-blind sort would reverse them.
    const QList<QString> order = islandMapBreadthFirstOrder(decoded(m));
    EXPECT_EQ(order, (QList<QString>{"root", "c", "A", "b", "z", "Lost", "lonely"}));

    // The start falls back in steps: the named centre, then the island marked as default, then the
    // first node. Clearing the flag further down reaches the last step.
    Json noCentre = changed(map(3), [](Json &j) {
        j.erase("centerIslandId");
        j["nodes"][2]["isDefault"] = true;
    });
    EXPECT_EQ(islandMapBreadthFirstOrder(decoded(noCentre)).first(), QStringLiteral("n2")) << "the default island";
    noCentre["nodes"][2]["isDefault"] = false;
    EXPECT_EQ(islandMapBreadthFirstOrder(decoded(noCentre)).first(), QStringLiteral("n0")) << "the first node";
}

TEST(IslandMapLayout, TheGeometryKeyCountsIdsDefaultsAndEdgesButNotNames)
{
    const Json base = withEdge(map(2), "n0", "n1");
    // Read in order: viewport, centre id, node count, each id with its default flag, edge count,
    // then both ends of the edge and a 0 for its kind. Ids carry their length, as in 2:n0, so an
    // id containing a semicolon could not be mistaken for two fields.
    EXPECT_EQ(islandMapGeometryKey(decoded(base), QSizeF(1280, 800)),
              QStringLiteral("1280.0,800.0;2:n0;2;2:n0;0;2:n1;0;1;2:n0;2:n1;0;"));
    EXPECT_EQ(islandMapGeometryKey(decoded(base), QSizeF(1280.5, 800)).left(13), QStringLiteral("1280.5,800.0;"));

    IslandMapLayoutCache cache;
    const auto first = cache.resolve(decoded(base), QSizeF(1280, 800));
    const auto renamed = cache.resolve(decoded(changed(base, [](Json &j) { j["nodes"][1]["name"] = "新名"; })),
                                       QSizeF(1280, 800));
    // Comparing addresses shows that the very same layout object was handed out, not merely an
    // equal one.
    EXPECT_EQ(first.get(), renamed.get()) << "a name change keeps the cached layout";
    const Json changes[] = {changed(base, [](Json &j) { j["centerIslandId"] = "n1"; }),
                            changed(base, [](Json &j) { j["nodes"][1]["isDefault"] = true; }),
                            changed(base, [](Json &j) { j["edges"][0]["kind"] = "CONNECTION"; })};
    // Keeping the previous layout alive keeps its address occupied, so a newly built layout cannot
    // land there and look like a cache hit. Each change is made to `base`, not on top of the one
    // before.
    auto last = first;
    for (const Json &change : changes) {
        const auto next = cache.resolve(decoded(change), QSizeF(1280, 800));
        EXPECT_NE(next.get(), last.get());
        last = next;
    }
    // The map equals the last one resolved, so only the width, 1000 instead of 1280, can cause the
    // miss.
    EXPECT_NE(cache.resolve(decoded(changes[2]), QSizeF(1000, 800)).get(), last.get()) << "the viewport";
}

TEST(IslandMapLayout, MiniatureSpaceAndTravelFrameOfAFlatIsland)
{
    const IslandMap m = decoded(changed(map(1), [](Json &j) { j["nodes"][0]["visual"] = visual(); }));
    const IslandMapNode &node = m.nodes.first();
    // The origin lies at half the width, 148 / 2 = 74, and grid point (32, 32) maps exactly onto
    // it. Vertically it sits at about 48.4, a little below the middle of the 90.
    const IslandMapMiniatureSpace space(QSizeF(148, 90), &*node.visual, {});
    EXPECT_DOUBLE_EQ(space.unit(), 1.5026019100214134);
    EXPECT_DOUBLE_EQ(space.origin().x(), 74);
    EXPECT_NEAR(space.origin().y(), 48.38809373106154, 1e-12);
    EXPECT_NEAR(space.point(32, 32).x(), 74, 1e-12) << "the grid centre";
    EXPECT_NEAR(space.point(32, 32).y(), space.origin().y(), 1e-12);

    // The frame leaves 6 on either side, since 6 + 136 = 142 = 148 - 6. At a scale of about 8.11
    // it covers roughly 1103 of the 1280 pixels across and 557 of the 800 down, so the island fits
    // with room to spare.
    const IslandMapTravelFrame frame = islandMapTravelFrame(node, QSizeF(1280, 800), {});
    EXPECT_NEAR(frame.frame.left(), 6.0, 1e-9);
    EXPECT_NEAR(frame.frame.top(), 11.687839999497887, 1e-9);
    EXPECT_NEAR(frame.frame.width(), 136.0, 1e-9);
    EXPECT_NEAR(frame.frame.height(), 68.62432000100422, 1e-9);
    EXPECT_NEAR(frame.scale, 8.113590263691684, 1e-9);

    IslandMapNode bare = node;
    bare.visual->terrain.reset();
    const IslandMapTravelFrame whole = islandMapTravelFrame(bare, QSizeF(1280, 800), {});
    EXPECT_EQ(whole.frame, QRectF(0, 0, 148, 90)) << "nothing to include";
    // The translation must not influence the extracted scale, hence the offset of (10, 4).
    EXPECT_DOUBLE_EQ(islandMapMatrixScale(QTransform::fromScale(2.5, 2.5).translate(10, 4)), 2.5);
}

TEST(IslandMapLayout, ObjectBoxesAndThumbnailKeys)
{
    IslandMapVisual normalized;
    normalized.coordinateSpace = QStringLiteral("NORMALIZED");
    IslandMapObject object;
    object.kind = QStringLiteral("HOUSE");
    object.footprintWidth = 0.05;
    // Normalized sizes are fractions of a 64-cell grid: 0.05 * 64 = 3.2. No thumbnail dimensions
    // are given, so the box does not count as authored.
    const IslandMapObjectBox box = islandMapObjectBox(object, normalized, std::nullopt);
    EXPECT_DOUBLE_EQ(box.width, 3.2);
    EXPECT_DOUBLE_EQ(box.depth, 2.0);
    EXPECT_DOUBLE_EQ(box.height, 3.2);
    EXPECT_FALSE(box.authored);

    IslandMapVisual grid;
    grid.coordinateSpace = QStringLiteral("SCENE_GRID");
    object.elevation = 1;
    object.scaleY = 2;
    // Given dimensions replace the footprint: the drawn width is 3, and the height is 5 * scaleY 2
    // = 10. The elevation of 1 is not added to the height.
    const IslandMapObjectBox authored = islandMapObjectBox(object, grid, IslandMapThumbnailDimensions{3, 4, 5});
    EXPECT_TRUE(authored.authored);
    EXPECT_DOUBLE_EQ(authored.height, 10);
    EXPECT_DOUBLE_EQ(authored.drawnWidth, 3);

    // An empty `key` means that no thumbnail may be chosen for the object.
    struct Case {
        const char *name;
        IslandMapObject object;
        bool sceneGrid;
        std::optional<QString> key;
    };
    auto make = [](const char *kind, std::optional<QString> skin, QString asset, std::optional<QString> variant,
                   double x, double z) {
        IslandMapObject o;
        o.kind = QString::fromLatin1(kind);
        o.skinKey = std::move(skin);
        o.assetKey = std::move(asset);
        o.variant = std::move(variant);
        o.centerX = x;
        o.centerZ = z;
        o.footprintWidth = 2;
        o.footprintDepth = 2;
        return o;
    };
    const QString house = QStringLiteral("building/house_v2");
    // With a 2 x 2 footprint the corner is the centre minus 1: (5, 7) gives (4, 6) and house A,
    // (6, 7) gives (5, 6) and house B, and 5.5 gives 4.5, which is not whole and yields no key. A
    // variant takes precedence over the corner: HOUSE_B wins at (5, 7), and the unknown HOUSE_C
    // yields nothing instead of falling back to A.
    const Case cases[] = {
        {"skin of its kind", make("HOUSE", QStringLiteral("building/HOUSE"), {}, {}, 0, 0), false, QStringLiteral("HOUSE_A")},
        {"cozy voice room", make("VOICE_ROOM", QStringLiteral("voice-room-cozy"), {}, {}, 0, 0), false,
         QStringLiteral("VOICE_ROOM_B")},
        {"unlisted voice skin", make("VOICE_ROOM", QStringLiteral("voice-room-x"), {}, {}, 0, 0), false, std::nullopt},
        {"even corner", make("HOUSE", {}, house, {}, 5, 7), true, QStringLiteral("HOUSE_A")},
        {"odd corner", make("HOUSE", {}, house, {}, 6, 7), true, QStringLiteral("HOUSE_B")},
        {"corner not whole", make("HOUSE", {}, house, {}, 5.5, 7), true, std::nullopt},
        {"variant B", make("HOUSE", {}, house, QStringLiteral("HOUSE_B"), 5, 7), true, QStringLiteral("HOUSE_B")},
        {"variant C", make("HOUSE", {}, house, QStringLiteral("HOUSE_C"), 5, 7), true, std::nullopt},
        {"not a landmark", make("TREE", {}, QStringLiteral("TREE_A"), {}, 0, 0), true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(islandMapThumbnailKey(c.object, c.sceneGrid), c.key);
    }
}

} // namespace
