/*
 * Checks how protected zones are parsed and how the walkability index built from them answers,
 * using one mapper for a 1280 by 800 canvas. Zone geometry arrives as JSON in scene coordinates
 * from 0 to 1, and the mapper turns it into world pixels, the unit of the margins and search
 * distances. A single zone that fails to parse makes the whole index invalid, and an invalid index
 * calls no point walkable. On a valid index, isWalkable judges one point, while resolve and
 * resolveCanvasPoint look outwards in rings for the nearest walkable one.
 */
#include "features/island_scene/interaction/island_scene_walkability_index.h"

#include "features/island_scene_model/game/systems/scene_object_geometry.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using vantrel::test::parseJsonText;

const auto mapper = std::make_shared<const SceneCoordinateMapper>(islandSceneMetricsForSize({1280, 800}));

// Ids count from 1 in argument order, so the second geometry is always zone-2. The check of
// rejected ids relies on this.
IslandSceneViewModel islandWithZones(std::initializer_list<std::string_view> geometries)
{
    IslandSceneViewModel model;
    int n = 0;
    for (const std::string_view text : geometries) {
        model.protectedZones.append({QStringLiteral("zone-%1").arg(++n), SceneJsonObject(parseJsonText(text))});
    }
    return model;
}

// The corners lie on a circle of radius 0.2 around (0.5, 0.5), so coordinates stay between 0.3 and
// 0.7 and well inside the scene. Polygons of 3 or more points thus differ in nothing but their
// point count, and 2 points give just the segment from (0.7, 0.5) to (0.3, 0.5).
std::string polygonOf(int points)
{
    std::string text = R"({"polygon":[)";
    for (int i = 0; i < points; ++i) {
        const double a = i * 2 * M_PI / points;
        text += (i ? "," : "") + std::string(R"({"x":)") + std::to_string(0.5 + 0.2 * std::cos(a)) + R"(,"y":)"
                + std::to_string(0.5 + 0.2 * std::sin(a)) + "}";
    }
    return text + "]}";
}

TEST(SceneProtectedZoneParse, StrictFormsAndFailClosed)
{
    // These strings must outlive the table, because its rows hold string views into them.
    const std::string two = polygonOf(2), three = polygonOf(3), thirtyTwo = polygonOf(32), thirtyThree = polygonOf(33);
    // The rows sit on the limits. Bounds may fill the scene exactly (0 + 1 = 1), but 0.5 + 0.6 =
    // 1.1 leaves it. Polygons take 3 to 32 points. Unknown keys are ignored inside bounds but
    // refused in a polygon point, and there is no tolerance below zero: even -1e-300 is rejected.
    struct Case {
        std::string_view geometry;
        bool accepted;
    } cases[] = {
        {R"({"bounds":{"x":0.1,"y":0.2,"width":0.3,"height":0.1,"note":"extra keys inside bounds are ignored"}})", true},
        {R"({"bounds":{"x":0,"y":0,"width":1,"height":1}})", true},
        {three, true},
        {thirtyTwo, true},
        {R"({"bounds":{"x":0.5,"y":0.2,"width":0.6,"height":0.1}})", false},   // leaves the scene
        {R"({"bounds":{"x":0.1,"y":0.2,"width":0,"height":0.1}})", false},     // empty
        {R"({"bounds":{"x":1e308,"y":0.2,"width":0.1,"height":0.1}})", false},
        {R"({"bounds":{"x":"0.1","y":0.2,"width":0.1,"height":0.1}})", false}, // a text
        {R"({"bounds":{"x":true,"y":0.2,"width":0.1,"height":0.1}})", false},
        {R"({"bounds":{"x":-0.1,"y":0.2,"width":0.1,"height":0.1}})", false},
        {R"({"bounds":{"x":0.1,"y":0.2,"width":0.1}})", false},
        {R"({"bounds":{"x":0.1,"y":0.1,"width":0.1,"height":0.1},"polygon":[]})", false},
        {R"({})", false},
        {R"({"circle":{"x":0.5}})", false},
        {two, false},
        {thirtyThree, false},
        {R"({"polygon":[{"x":0.1,"y":0.1},{"x":0.5,"y":0.1,"z":0},{"x":0.3,"y":0.4}]})", false},
        {R"({"polygon":[{"x":0.1,"y":0.1},{"x":0.5,"y":-1e-300},{"x":0.3,"y":0.4}]})", false},
        {R"({"polygon":[{"x":0.1,"y":0.1},{"x":0.2,"y":0.2},{"x":0.3,"y":0.3}]})", false}, // collinear
        // A bow tie: its edges cross, so it has no inside to protect.
        {R"({"polygon":[{"x":0.2,"y":0.2},{"x":0.6,"y":0.6},{"x":0.6,"y":0.2},{"x":0.2,"y":0.6}]})", false},
        // An edge that doubles back over its neighbour.
        {R"({"polygon":[{"x":0.2,"y":0.2},{"x":0.6,"y":0.2},{"x":0.4,"y":0.2},{"x":0.4,"y":0.5}]})", false},
        {R"({"polygon":[{"x":0.2,"y":0.2},"x",{"x":0.3,"y":0.4}]})", false},
    };
    for (const Case &c : cases) {
        const auto zone = SceneProtectedZone::parse(parseJsonText(c.geometry), *mapper);
        EXPECT_EQ(zone.has_value(), c.accepted) << c.geometry;

        // One unreadable zone closes the island, whatever the others hold.
        const auto index = IslandSceneWalkabilityIndex::build(
            mapper, islandWithZones({R"({"bounds":{"x":0.1,"y":0.1,"width":0.05,"height":0.05}})", c.geometry}));
        EXPECT_EQ(index->isValid(), c.accepted) << c.geometry;
        if (!c.accepted) {
            EXPECT_EQ(index->rejectedZoneIds(), QStringList{QStringLiteral("zone-2")});
            // The centre is well clear of the readable zone, which spans 0.1 to 0.15, so that zone
            // cannot be what refuses it. The closed index is.
            const QPointF centre = mapper->sceneToWorld(0.5, 0.5);
            EXPECT_FALSE(index->isWalkable(centre));
            EXPECT_FALSE(index->resolve(centre).has_value());
        }
    }
}

// JSON text cannot spell them, but a geometry built in memory can hold NaN or infinity.
TEST(SceneProtectedZoneParse, NonFiniteCoordinatesAreRefused)
{
    for (const double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        Json bounds = parseJsonText(R"({"bounds":{"x":0.1,"y":0.2,"width":0.1,"height":0.1}})");
        // Each geometry is valid until this one number is replaced, so the refusal can only come
        // from the non-finite value.
        bounds["bounds"]["width"] = bad;
        EXPECT_FALSE(SceneProtectedZone::parse(bounds, *mapper)) << bad;
        Json polygon = parseJsonText(R"({"polygon":[{"x":0.1,"y":0.1},{"x":0.5,"y":0.1},{"x":0.3,"y":0.4}]})");
        polygon["polygon"][1]["x"] = bad;
        EXPECT_FALSE(SceneProtectedZone::parse(polygon, *mapper)) << bad;
    }
}

TEST(SceneProtectedZoneParse, ZoneKeyFollowsGeometryText)
{
    const auto a = islandWithZones({R"({"bounds":{"x":0.1,"y":0.1,"width":0.05,"height":0.05}})"});
    // Same id and same bounds except for the height, 0.06 instead of 0.05. The key must therefore
    // follow the geometry and not just the zone's id.
    const auto b = islandWithZones({R"({"bounds":{"x":0.1,"y":0.1,"width":0.05,"height":0.06}})"});
    EXPECT_EQ(sceneProtectedZoneKey(a.protectedZones), sceneProtectedZoneKey(a.protectedZones));
    EXPECT_NE(sceneProtectedZoneKey(a.protectedZones), sceneProtectedZoneKey(b.protectedZones));
    EXPECT_TRUE(sceneProtectedZoneKey(a.protectedZones).startsWith(u"zone-1:{\"bounds\""));
}

TEST(IslandSceneWalkability, ProtectedZonesKeepATenPixelMargin)
{
    const auto index = IslandSceneWalkabilityIndex::build(
        mapper, islandWithZones({R"({"bounds":{"x":0.4,"y":0.4,"width":0.1,"height":0.1}})",
                                 R"({"polygon":[{"x":0.6,"y":0.6},{"x":0.7,"y":0.6},{"x":0.65,"y":0.7}]})"}));
    // Checked first because an invalid index would make all the "not walkable" expectations below
    // pass for the wrong reason.
    ASSERT_TRUE(index->isValid());
    const QRectF rect(mapper->sceneToWorld(0.4, 0.4), mapper->sceneToWorld(0.5, 0.5));
    const double midY = rect.center().y();
    EXPECT_FALSE(index->isWalkable(rect.center()));
    EXPECT_FALSE(index->isWalkable({rect.right() + 9.9, midY}));
    // The grown rectangle is half-open: a point exactly 10 px beyond the right edge is already
    // outside it, while one exactly 10 px beyond the left edge still belongs to it.
    EXPECT_TRUE(index->isWalkable({rect.right() + 10, midY}));
    EXPECT_FALSE(index->isWalkable({rect.left() - 10, midY})); // the left edge of the margin is inside
    EXPECT_TRUE(index->isWalkable({rect.left() - 10.1, midY}));

    const QPointF apex = mapper->sceneToWorld(0.65, 0.7);
    // Inside the triangle: at y = 0.63 its sides run from x = 0.615 to x = 0.685.
    EXPECT_FALSE(index->isWalkable(mapper->sceneToWorld(0.65, 0.63)));
    // Straight out from the corner, 9.5 px and 10.5 px bracket the 10 px margin without depending
    // on how the exact limit is rounded.
    EXPECT_FALSE(index->isWalkable(apex + QPointF(0, 9.5)));
    EXPECT_TRUE(index->isWalkable(apex + QPointF(0, 10.5)));
}

TEST(IslandSceneWalkability, ObstaclesAndTheIslandEdge)
{
    IslandSceneViewModel model;
    IslandSceneDecoration tree;
    tree.id = QStringLiteral("tree");
    tree.type = QStringLiteral("tree");
    tree.x = 0.3;
    tree.y = 0.5;
    model.decorations.append(tree);
    const auto index = IslandSceneWalkabilityIndex::build(mapper, model);
    ASSERT_EQ(index->obstacles().size(), 1);
    const QRectF obstacle = index->obstacles().front();
    const QRectF box = SceneTargetBoundsResolver(model, *mapper).boundsForDecoration(tree);
    // The box shrunk by 16 % of its shorter side (2 to 12 px), grown by 10 px.
    const double grow = 10 - std::clamp(0.16 * std::min(box.width(), box.height()), 2.0, 12.0);
    // The result can be smaller than the box. A shorter side of 50 px shrinks by 8 and grows by
    // 10, a net 2 px outwards; at 100 px the shrink is capped at 12, so each edge ends 2 px inside
    // the box.
    EXPECT_NEAR(obstacle.left(), box.left() - grow, 1e-9);
    EXPECT_NEAR(obstacle.bottom(), box.bottom() + grow, 1e-9);

    const double midY = obstacle.center().y();
    // Obstacles are half-open too: the top and left edges block, the right and bottom edges are
    // free.
    EXPECT_FALSE(index->isWalkable(obstacle.topLeft()));
    EXPECT_FALSE(index->isWalkable({obstacle.left(), midY}));
    EXPECT_TRUE(index->isWalkable({obstacle.right(), midY}));
    EXPECT_TRUE(index->isWalkable({obstacle.center().x(), obstacle.bottom()}));

    // 6 px inside the right edge: nothing on the 4 px ring is free, the 8 px ring at angle 0 is.
    const QPointF start(obstacle.right() - 6, midY);
    const auto resolved = index->resolve(start);
    ASSERT_TRUE(resolved.has_value());
    // resolve answers in scene coordinates, so the result is mapped back to pixels before
    // distances are compared.
    const QPointF landed = mapper->sceneToWorld(resolved->x, resolved->y);
    // From 6 px inside, a 4 px step ends 2 px short of the edge and an 8 px step ends 2 px past
    // it. At 15 degrees the 8 px ring would clear the edge as well (8 * cos 15° is about 7.7), so
    // this also pins down that angle 0 is preferred.
    EXPECT_NEAR(landed.x(), start.x() + 8, 1e-6);
    EXPECT_NEAR(landed.y(), start.y(), 1e-6);

    // Walk right from the centre to the island's edge: 5 px inside it is not grass yet.
    QPointF edge = mapper->sceneToWorld(0.5, 0.5);
    // Steps 1 px at a time and stops on the last point still inside, so edge is within 1 px of the
    // real shoreline.
    while (mapper->isInsideIsland(edge + QPointF(1, 0))) {
        edge += QPointF(1, 0);
    }
    EXPECT_FALSE(index->isWalkable(edge - QPointF(5, 0)));
    EXPECT_TRUE(index->isWalkable(edge - QPointF(12, 0)));
    // Far out at sea nothing within 96 px is walkable.
    EXPECT_FALSE(index->resolve(edge + QPointF(200, 0)).has_value());
    // Ordered comparisons with NaN are false, so a bare "outside every obstacle" check could let
    // such a point through.
    EXPECT_FALSE(index->isWalkable({std::nan(""), midY}));
}

TEST(IslandSceneWalkability, NearestPointNeverLandsInAZone)
{
    const auto index = IslandSceneWalkabilityIndex::build(
        mapper, islandWithZones({R"({"bounds":{"x":0.45,"y":0.45,"width":0.1,"height":0.06}})"}));
    const QRectF rect(mapper->sceneToWorld(0.45, 0.45), mapper->sceneToWorld(0.55, 0.51));
    for (const QPointF &tap : {rect.center(), rect.topLeft(), rect.bottomRight() - QPointF(1, 1)}) {
        const auto resolved = index->resolveCanvasPoint(tap);
        if (!resolved) {
            continue; // deeper than the search reaches
        }
        EXPECT_TRUE(index->isWalkable(*resolved));
        // The ring that gave the answer is recovered from the distance. The loop below stops 1e-6
        // short of it, so rounding in hypot cannot make it test the answer's own ring.
        const double radius = std::hypot(resolved->x() - tap.x(), resolved->y() - tap.y());
        // No smaller ring held a walkable candidate.
        for (double r = 4; r < radius - 1e-6; r += 4) {
            // 24 directions, 15 degrees apart, on rings 4 px apart.
            for (int i = 0; i < 24; ++i) {
                const double a = i * 2 * M_PI / 24;
                EXPECT_FALSE(index->isWalkable(tap + QPointF(r * std::cos(a), r * std::sin(a))));
            }
        }
    }
    const auto nearEdge = index->resolveCanvasPoint({rect.right() - 2, rect.center().y()});
    ASSERT_TRUE(nearEdge.has_value());
    // The tap is 2 px inside the edge and the margin adds 10 px, so a sideways move needs 12 px.
    // The 8 px ring reaches only right + 6; the 12 px ring is the first that can get to right +
    // 10.
    EXPECT_GE(nearEdge->x(), rect.right() + 10);
}

} // namespace
