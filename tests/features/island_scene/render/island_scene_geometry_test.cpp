/*
 * Checks the mathematics that turns scene coordinates into screen positions and back, and the
 * gateway that passes movement to its current owner. Metrics are derived from the canvas size,
 * grid points are mapped through them, and the presentation transform then scales and pans the
 * result. Picking takes the reverse path and has to match what was drawn. The gateway tests depend
 * on call order, since a later claim replaces an earlier one.
 */
#include "features/island_scene_model/render/island_scene_geometry.h"
#include "features/island_scene_model/render/island_scene_movement_gateway.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct MetricsCase {
    QSizeF size;
    double width, height, centerX, centerY;
};

TEST(IslandSceneGeometry, MetricsMatchTheWorkedExamples)
{
    // For 1280 x 800 the width is 800 * 1.08 = 864, the height 864 * 0.52 = 449.28 and the centre
    // lies at 46 % and 54 % of the canvas, 588.8 and 432. An empty canvas still gives small
    // positive sizes, so dividing by them stays possible.
    const MetricsCase cases[] = {
        {{1280, 800}, 864, 449.28, 588.8, 432},
        {{1920, 1080}, 1120, 582.4, 883.2, 583.2},
        {{800, 600}, 588, 305.76, 400, 324},
        {{400, 800}, 528, 380.16, 200, 428},
        {{0, 0}, 1.08, 0.6048, 0.5, 0.56},
        // 600 wide is medium: min(552, 490) = 490, above the lower bound 320.
        {{600, 500}, 490, 254.8, 300, 270},
        // 960 wide is wide: min(672, 540) = 540, centre x at 46 %.
        {{960, 500}, 540, 280.8, 441.6, 270},
    };
    for (const MetricsCase &c : cases) {
        const IslandSceneMetrics m = islandSceneMetricsForSize(c.size);
        EXPECT_NEAR(m.width, c.width, 1e-9) << c.size.width() << "x" << c.size.height();
        EXPECT_NEAR(m.height, c.height, 1e-9) << c.size.width() << "x" << c.size.height();
        EXPECT_NEAR(m.center.x(), c.centerX, 1e-9);
        EXPECT_NEAR(m.center.y(), c.centerY, 1e-9);
    }
}

TEST(IslandSceneGeometry, GridAndCanvasRoundTripAndPinOutsidePoints)
{
    const IslandSceneMetrics m = islandSceneMetricsForSize({1280, 800});
    for (double x : {0.0, 0.13, 0.5, 0.77, 1.0}) {
        for (double y : {0.0, 0.4, 1.0}) {
            const IslandSceneGridPoint back = islandSceneGridPointFromLocal(m, islandSceneOffset(m, x, y));
            EXPECT_NEAR(back.x, x, 1e-12);
            EXPECT_NEAR(back.y, y, 1e-12);
        }
    }
    // Coordinates outside 0 to 1 are clamped on each axis separately, so (1.5, -2) lands on (1,
    // 0).
    EXPECT_EQ(islandSceneOffset(m, 1.5, -2), islandSceneOffset(m, 1, 0));
    // At mid height the grid's right edge lies 0.42 of the width from the centre: 588.8 + 362.88 =
    // 951.68.
    const QPointF right = m.center + QPointF(m.width * 0.42, 0);
    EXPECT_NEAR(islandSceneOffset(m, 1, 0.5).x(), right.x(), 1e-9);
    // Far to the left and far below pins to x = 0 and y = 1, so a point off the island still gives
    // a valid grid position.
    const IslandSceneGridPoint pinned = islandSceneGridPointFromLocal(m, {-5000, 5000});
    EXPECT_EQ(pinned, (IslandSceneGridPoint{0, 1}));
}

TEST(ScenePresentationTransform, ProjectAndUnprojectInvertEachOther)
{
    const QSizeF size(1280, 800);
    const ScenePresentationTransform t{{30, -12}, 1.2, 0.5};
    // Scale and transition multiply to 0.6. From the centre (640, 400) this point goes to 640 -
    // 324 + 30 = 346 and 400 + 180 - 12 = 568, and unproject has to undo both steps.
    const QPointF p(100, 700);
    const QPointF back = t.unproject(t.project(p, size), size);
    EXPECT_NEAR(back.x(), p.x(), 1e-9);
    EXPECT_NEAR(back.y(), p.y(), 1e-9);
    // Scaled about the centre, then panned.
    EXPECT_EQ(t.project({640, 400}, size), QPointF(670, 388));
    EXPECT_EQ(t.projectBounds(QRectF(640, 400, 100, 100), size), QRectF(670, 388, 60, 60));
    EXPECT_FALSE(t == (ScenePresentationTransform{{30, -12}, 1.2, 0.51}));
    // NaN is unequal to itself, so a transform holding one does not even equal its own copy.
    const ScenePresentationTransform nanScale{{0, 0}, std::nan(""), 1};
    EXPECT_FALSE(nanScale == nanScale);
}

TEST(ScenePresentationTransform, PickingUnprojectsWithTheDrawnClampAndRefusesBadInput)
{
    const QSizeF size(1000, 800);
    // Drawn with scale 1.35 and transition 0.26, however far the raw values go.
    const ScenePresentationTransform wild{{0, 0}, 4.0, 0.01};
    // The clamped factors multiply to 0.351, so 35.1 on screen is 100 in the scene and the pick
    // lands at x = 600. The raw values 4.0 and 0.01 would give a different point from the one
    // drawn.
    const auto picked = wild.unprojectForPicking({500 + 35.1, 400}, size);
    ASSERT_TRUE(picked);
    EXPECT_NEAR(picked->x(), 500 + 35.1 / (1.35 * 0.26), 1e-9);

    // A NaN scale, an infinite pan or a NaN pointer position gives no value, so a caller must
    // check the result before using it.
    EXPECT_FALSE((ScenePresentationTransform{{0, 0}, std::nan(""), 1}).unprojectForPicking({1, 1}, size));
    EXPECT_FALSE((ScenePresentationTransform{{INFINITY, 0}, 1, 1}).unprojectForPicking({1, 1}, size));
    EXPECT_FALSE((ScenePresentationTransform{}).unprojectForPicking({std::nan(""), 1}, size));
}

TEST(IslandSceneMovementGateway, StaleOwnersNeitherDispatchNorRelease)
{
    IslandSceneMovementGateway gateway;
    // Only the addresses matter: they serve as owner identities, and the values are never read.
    int oldOwner = 0, newOwner = 0;
    int moves = 0;
    EXPECT_FALSE(gateway.request({0.5, 0.5})) << "no shell has claimed requests";
    gateway.claim(&oldOwner, [&](IslandSceneGridPoint, IslandSceneMovementCause) { ++moves; });
    // The old handler adds 1 and the new one 10 or 100 depending on the cause, so the total shows
    // which handler ran and with what.
    gateway.claim(&newOwner, [&](IslandSceneGridPoint, IslandSceneMovementCause cause) {
        moves += cause == IslandSceneMovementCause::direct ? 10 : 100;
    });
    EXPECT_FALSE(gateway.dispatch(&oldOwner, {0.1, 0.1}, IslandSceneMovementCause::direct));
    // A late release by the replaced owner must not remove the new owner's claim, which the next
    // dispatch proves.
    gateway.release(&oldOwner);
    EXPECT_TRUE(gateway.dispatch(&newOwner, {0.1, 0.1}, IslandSceneMovementCause::direct));
    EXPECT_EQ(moves, 10);

    // Starts at a value other than the expected one, so reading idle at the end shows that the
    // handler ran and that request() passes idle when no cause is given.
    IslandSceneMovementCause seen = IslandSceneMovementCause::direct;
    gateway.claimRequests(&oldOwner, [](IslandSceneGridPoint, IslandSceneMovementCause) { return std::nullopt; });
    EXPECT_FALSE(gateway.request({0.5, 0.5})) << "none answers false";
    gateway.claimRequests(&newOwner, [&](IslandSceneGridPoint, IslandSceneMovementCause cause) {
        seen = cause;
        return std::optional<bool>(true);
    });
    gateway.releaseRequests(&oldOwner);
    EXPECT_TRUE(gateway.request({0.5, 0.5}));
    EXPECT_EQ(seen, IslandSceneMovementCause::idle);
}

} // namespace
