/*
 * Checks where scene objects end up on the canvas: rotated bounds about an anchor, pinning of
 * outside positions, the island's ellipse test and the lookup of a target's bounds. Expected
 * rectangles are worked out by hand from the anchor that the shared mapper gives for a 1280 by 800
 * canvas, so they hold whatever the island's own metrics are.
 */
#include "features/island_scene_model/game/systems/scene_object_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const SceneCoordinateMapper mapper(islandSceneMetricsForSize({1280, 800}));

void expectRect(const QRectF &actual, double left, double top, double width, double height, const char *what)
{
    EXPECT_NEAR(actual.left(), left, 1e-9) << what;
    EXPECT_NEAR(actual.top(), top, 1e-9) << what;
    EXPECT_NEAR(actual.width(), width, 1e-9) << what;
    EXPECT_NEAR(actual.height(), height, 1e-9) << what;
}

TEST(SceneObjectBounds, RotatedBoxesAboutTheAnchor)
{
    const QSizeF size(40, 100);
    // Upright, the box centre lies 72 - 50 = 22 above the anchor; a clockwise quarter turn carries
    // that offset to the right, giving a box from x - 28 to x + 72.
    const QPointF anchor = mapper.sceneToWorld(0.5, 0.5);
    // Upright: 72 above the anchor, 28 below.
    expectRect(sceneAnchoredObjectBounds(mapper, size, 0, 0.5, 0.5), anchor.x() - 20, anchor.y() - 72, 40, 100, "0");
    // A clockwise quarter turn: 100 wide, 40 high, centred 22 to the right of the anchor.
    expectRect(sceneAnchoredObjectBounds(mapper, size, 90, 0.5, 0.5), anchor.x() + 22 - 50, anchor.y() - 20, 100, 40, "90");
    // Upside down: 28 above, 72 below.
    expectRect(sceneAnchoredObjectBounds(mapper, size, 180, 0.5, 0.5), anchor.x() - 20, anchor.y() - 28, 40, 100, "180");
    // A rotation that is not finite counts as 0, so the upright rectangle is expected again.
    expectRect(sceneAnchoredObjectBounds(mapper, size, std::nan(""), 0.5, 0.5), anchor.x() - 20, anchor.y() - 72, 40, 100,
               "nan");
    expectRect(sceneAnchoredObjectBounds(mapper, size, INFINITY, 0.5, 0.5), anchor.x() - 20, anchor.y() - 72, 40, 100,
               "inf");
}

TEST(SceneObjectBounds, OutsidePositionsArePinnedToTheSquare)
{
    // An x of 1.5 is treated as 1.0, so both calls must give exactly equal rectangles.
    const QRectF pinned = sceneAnchoredObjectBounds(mapper, {10, 10}, 0, 1.5, 0.5);
    const QRectF edge = sceneAnchoredObjectBounds(mapper, {10, 10}, 0, 1.0, 0.5);
    EXPECT_EQ(pinned, edge);
}

TEST(SceneCoordinateMapper, EllipseEdgeCountsAsInsideAndTheCacheKeepsItsMapper)
{
    const IslandSceneMetrics &m = mapper.metrics();
    // The rim itself is inside and a hundredth of a pixel further is outside; a NaN coordinate is
    // outside too.
    EXPECT_TRUE(mapper.isInsideIsland(m.center + QPointF(m.width / 2, 0)));
    EXPECT_FALSE(mapper.isInsideIsland(m.center + QPointF(m.width / 2 + 0.01, 0)));
    EXPECT_FALSE(mapper.isInsideIsland({std::nan(""), 0}));

    SceneCoordinateMapperCache cache;
    const auto first = cache.forSize(QSizeF(1280, 800));
    EXPECT_EQ(cache.forSize(QSizeF(1280.0, 800.0)), first);
    EXPECT_NE(cache.forSize(QSizeF(1280, 801)), first);
}

TEST(SceneTargetBoundsResolver, FindsTheFirstItemOfTheKind)
{
    IslandSceneViewModel model;
    IslandSceneVoiceRoom room;
    room.id = QStringLiteral("r1");
    room.x = 0.2;
    // The twin keeps the id r1 but sits at x 0.8, so the result tells which of the two was found.
    IslandSceneVoiceRoom twin = room;
    twin.x = 0.8;
    model.voiceRooms = {room, twin};
    const SceneTargetBoundsResolver resolver(model, mapper);
    const auto bounds = resolver.resolve(SceneHitTarget{SceneObjectKind::voiceRoom, QStringLiteral("r1")});
    ASSERT_TRUE(bounds);
    EXPECT_EQ(*bounds, resolver.boundsForVoiceRoom(room));
    // The kind is part of the match: r1 exists as a voice room, not as a building.
    EXPECT_FALSE(resolver.resolve(SceneHitTarget{SceneObjectKind::building, QStringLiteral("r1")}));
    EXPECT_FALSE(resolver.resolve(std::nullopt));
}

} // namespace
