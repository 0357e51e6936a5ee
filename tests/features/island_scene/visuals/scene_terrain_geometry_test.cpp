/*
 * Builds island terrain from stored centres, sizes and seeds and compares the resulting rings,
 * facets, terraces, trails and stones with a JSON table. geometryOf turns a case into a terrain,
 * pathPoints flattens a painter path into its stored points, and expectPoints compares such a list
 * with the table within kTolerance. The other tests check relations between the outputs: which
 * ring points the sectors use, how far the cove is drawn in, and how shapes scale about the
 * centre.
 */
#include "features/island_scene_model/runtime/visuals/scene_terrain_geometry.h"
#include "visuals_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kTolerance = 1e-9;

// The array of cases is copied into the static, so it does not depend on how long the parsed
// document around it lives.
const nlohmann::json &cases()
{
    static const nlohmann::json value = visualsFixture("terrain_geometry.json").at("cases");
    return value;
}

SceneTerrainGeometry geometryOf(const nlohmann::json &c)
{
    return SceneTerrainGeometry(fixturePoint(c.at("center")), c.at("width").get<double>(), c.at("height").get<double>(),
                                SceneTerrainSeed(c.at("seed").get<std::int64_t>()));
}

// A fatal assertion returns from this helper only, so a wrong count skips the point comparison
// here while the calling test carries on. Such assertions also require a function that returns
// void.
void expectPoints(const QList<QPointF> &actual, const nlohmann::json &expected, const char *what)
{
    ASSERT_EQ(std::size_t(actual.size()), expected.size()) << what;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const QPointF e = fixturePoint(expected[std::size_t(i)]);
        EXPECT_NEAR(actual[i].x(), e.x(), kTolerance) << what << " point " << i;
        EXPECT_NEAR(actual[i].y(), e.y(), kTolerance) << what << " point " << i;
    }
}

// Returns the raw path elements and drops their types. A lone cubic gives four points, the start,
// two controls and the end, and closing a polygon adds a line back to its first corner when the
// path is not there already. Callers have to allow for both.
QList<QPointF> pathPoints(const QPainterPath &path)
{
    QList<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i) {
        points.append(QPointF(path.elementAt(i).x, path.elementAt(i).y));
    }
    return points;
}

TEST(SceneTerrainGeometry, RingsFacetsTerracesTrailsAndStonesMatchTheIndependentTable)
{
    for (const auto &c : cases()) {
        // Failures inside expectPoints report the helper's own line, so the trace adds the seed
        // that tells the cases apart.
        SCOPED_TRACE(c.at("seed").dump());
        const SceneTerrainGeometry terrain = geometryOf(c);
        expectPoints(terrain.shoreRing(), c.at("shoreRing"), "shore");
        expectPoints(terrain.grassRing(), c.at("grassRing"), "grass");
        expectPoints(terrain.innerRing(), c.at("innerRing"), "inner");

        // There are three facets for each of the eight sectors. The fixed count also guards the
        // indexing in the loop below.
        ASSERT_EQ(terrain.facets().size(), 24);
        for (qsizetype i = 0; i < 24; ++i) {
            EXPECT_EQ(terrain.facets()[i].index, c.at("facets")[std::size_t(i)].at("index").get<int>());
            expectPoints(terrain.facets()[i].points, c.at("facets")[std::size_t(i)].at("points"), "facet");
        }
        ASSERT_EQ(terrain.beachFacets().size(), 8);
        for (qsizetype i = 0; i < 8; ++i) {
            EXPECT_EQ(terrain.beachFacets()[i].index, int(i));
            expectPoints(terrain.beachFacets()[i].points, c.at("beachFacets")[std::size_t(i)].at("points"), "beach");
        }

        ASSERT_EQ(terrain.terracePaths().size(), 2);
        for (qsizetype t = 0; t < 2; ++t) {
            // The list is a modifiable copy because the closing point is dropped before the
            // comparison; the table holds just the five corners.
            QList<QPointF> corners = pathPoints(terrain.terracePaths()[t]);
            ASSERT_EQ(corners.size(), 6) << "five corners, closed back to the first";
            EXPECT_EQ(corners.front(), corners.back());
            corners.removeLast();
            expectPoints(corners, c.at("terraces")[std::size_t(t)], "terrace");
        }

        // The footpaths are open: a cubic, and a quadratic that the path stores as its cubic.
        ASSERT_EQ(terrain.trailPaths().size(), 2);
        expectPoints(pathPoints(terrain.trailPaths()[0]), c.at("trails").at("cubic"), "cubic trail");
        const auto &quad = c.at("trails").at("quadratic");
        const QPointF p0 = fixturePoint(quad[0]), control = fixturePoint(quad[1]), p1 = fixturePoint(quad[2]);
        // Raising a quadratic to a cubic moves each control point two thirds of the way from its
        // end towards the single control. With ends (0, 0) and (6, 0) and control (3, 3), the
        // cubic controls are (2, 2) and (4, 2).
        const QList<QPointF> asCubic{p0, p0 + 2.0 / 3.0 * (control - p0), p1 + 2.0 / 3.0 * (control - p1), p1};
        const QList<QPointF> second = pathPoints(terrain.trailPaths()[1]);
        ASSERT_EQ(second.size(), asCubic.size());
        for (qsizetype i = 0; i < second.size(); ++i) {
            EXPECT_NEAR(second[i].x(), asCubic[i].x(), kTolerance);
            EXPECT_NEAR(second[i].y(), asCubic[i].y(), kTolerance);
        }

        ASSERT_EQ(terrain.detailStones().size(), 5);
        for (qsizetype i = 0; i < 5; ++i) {
            const auto &e = c.at("stones")[std::size_t(i)];
            const SceneTerrainStone &stone = terrain.detailStones()[i];
            EXPECT_NEAR(stone.position.x(), fixturePoint(e.at("position")).x(), kTolerance);
            EXPECT_NEAR(stone.position.y(), fixturePoint(e.at("position")).y(), kTolerance);
            EXPECT_EQ(stone.radius, e.at("radius").get<double>()) << "k * 0.6 + 2.4 in double precision";
            EXPECT_EQ(stone.variant, e.at("variant").get<int>());
        }
    }
}

// With 18 points, k = 3 gives floor(6.75) = 6 and k = 4 gives 9, so this ring has a step of three
// where rings of 16 and 17 keep steps of two up to point 14.
TEST(SceneTerrainGeometry, SectorsTakeEveryOtherRingPointAndWrapToPointZero)
{
    // Facet (a, b, c) of sector i uses grass points s(i) and s(i + 1) = floor(k n / 8) mod n.
    for (const auto &c : cases()) {
        const SceneTerrainGeometry terrain = geometryOf(c);
        const qsizetype n = terrain.grassRing().size();
        QList<int> used;
        for (int i = 0; i < 8; ++i) {
            // The first point of a sector's first facet is its starting grass point. indexOf gives
            // -1 for a point that is not on the ring, which cannot match the expected lists.
            const QPointF a = terrain.facets()[3 * i].points[0];
            used.append(int(terrain.grassRing().indexOf(a)));
        }
        // Facet 21 is the first of the last sector, and its second point is where that sector
        // ends. It has to be point 0 again, or the surface would not close.
        used.append(int(terrain.grassRing().indexOf(terrain.facets()[21].points[1])));
        const QList<int> expected16{0, 2, 4, 6, 8, 10, 12, 14, 0};
        const QList<int> expected17{0, 2, 4, 6, 8, 10, 12, 14, 0};
        const QList<int> expected18{0, 2, 4, 6, 9, 11, 13, 15, 0};
        EXPECT_EQ(used, n == 16 ? expected16 : n == 17 ? expected17 : expected18) << "ring of " << n;
    }
}

TEST(SceneTerrainGeometry, TheCoveAndItsNeighboursAreInsetMoreAcrossTheRingEnd)
{
    // With the same per-point variation, the cove point is pulled in by 0.9 and its two neighbours by
    // 0.95: compare each grass point's offset from the centre with its shore point's.
    for (const auto &c : cases()) {
        const SceneTerrainGeometry terrain = geometryOf(c);
        const SceneTerrainSeed seed(c.at("seed").get<std::int64_t>());
        const int n = int(terrain.shoreRing().size());
        const int cove = c.at("cove").get<int>();
        // The cove index is derived from the seed and the ring size, so it must be worked out with
        // the actual number of shore points.
        ASSERT_EQ(seed.variantFor(u"terrain-cove", n), cove);
        const QList<QPointF> unit = seed.shoreline();
        for (int i = 0; i < n; ++i) {
            if (std::abs(unit[i].x()) < 0.2) {
                continue; // near the top and bottom the horizontal factor is not measurable
            }
            const QPointF g = terrain.grassRing()[i] - terrain.center();
            const double w = c.at("width").get<double>();
            // Dividing by the unit shore point, the width and 0.455 leaves the point's own
            // variation times its inset. The variation runs from 0.94 to 1.012, so the cove
            // reaches 0.9108 at most and its neighbours lie between 0.893 and 0.9614, while other
            // points start at 0.94.
            const double vx = g.x() / (unit[i].x() * w * 0.455);
            // Distance is measured the short way round the ring. With 16 points and the cove at 0,
            // point 15 gives min(15, 1) = 1 and counts as a neighbour.
            const int distance = std::min(std::abs(i - cove), n - std::abs(i - cove));
            if (distance == 0) {
                EXPECT_LE(vx, 1.012 * 0.9 + 1e-9) << i;
            } else if (distance == 1) {
                EXPECT_LE(vx, 1.012 * 0.95 + 1e-9) << i;
                EXPECT_GE(vx, 0.94 * 0.95 - 1e-9) << i;
            } else {
                EXPECT_GE(vx, 0.94 - 1e-9) << i;
            }
        }
    }
}

TEST(SceneTerrainGeometry, ScalingChangesOnlyTheScaleAndFactorOneReproducesTheShore)
{
    const SceneTerrainSeed seed(12345);
    const SceneTerrainGeometry small(QPointF(100, 50), 200, 120, seed);
    const SceneTerrainGeometry large(QPointF(100, 50), 400, 240, seed);
    const SceneTerrainGeometry again(QPointF(100, 50), 200, 120, seed);
    EXPECT_EQ(small.grassRing(), again.grassRing());
    EXPECT_EQ(small.detailStones().size(), again.detailStones().size());
    // Both dimensions are doubled under the same seed, so offsets from the centre must double
    // exactly. A variation measured in pixels instead of as a fraction of the size would fail
    // here.
    for (qsizetype i = 0; i < small.innerRing().size(); ++i) {
        const QPointF a = small.innerRing()[i] - small.center();
        const QPointF b = large.innerRing()[i] - large.center();
        EXPECT_NEAR(b.x(), 2 * a.x(), 1e-9);
        EXPECT_NEAR(b.y(), 2 * a.y(), 1e-9);
    }
    const QList<QPointF> shore = pathPoints(small.shorePath());
    const QList<QPointF> same = pathPoints(small.expandedShallowPath(1.0));
    const QList<QPointF> wide = pathPoints(small.expandedShallowPath(1.3));
    ASSERT_EQ(shore.size(), same.size());
    for (qsizetype i = 0; i < shore.size(); ++i) {
        EXPECT_NEAR(same[i].x(), shore[i].x(), 1e-12);
        EXPECT_NEAR(same[i].y(), shore[i].y(), 1e-12);
        // Expansion works about the centre and not the origin, so the centre's x of 100 is
        // subtracted on both sides before the factor of 1.3 is applied.
        EXPECT_NEAR(wide[i].x() - 100, 1.3 * (shore[i].x() - 100), 1e-9);
    }
}

} // namespace
