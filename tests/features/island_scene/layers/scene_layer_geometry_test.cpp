// The rules the layers place their shapes by: water layouts at the 600 px boundary, drift and
// sway without motion, meshes per seed, terrain trail bounds and cliff faces, road bends, scenery
// placement, and the alphas of fog and darkness.

#include "scene_layers_fixture.h"

#include "features/island_scene_model/game/layers/ai_scenery_layer.h"
#include "features/island_scene_model/game/layers/building_road_layer.h"
#include "features/island_scene_model/game/layers/scene_layer_raster.h"
#include "features/island_scene_model/game/layers/scene_raster_probe.h"
#include "features/island_scene_model/game/layers/lighting_overlay_layer.h"
#include "features/island_scene_model/game/layers/terrain_layer.h"
#include "features/island_scene_model/game/layers/water_layer.h"
#include "features/island_scene_model/game/layers/weather_layer.h"
#include "features/island_scene_model/game/systems/scene_wash_queue.h"
#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPicture>

#include <array>
#include <cmath>
#include <functional>
#include <QPolygonF>

namespace {

using Kind = IslandSceneLayerKind;

// The boundary belongs to the larger layout: exactly 600 gives the 10 by 16 mesh and 18 waves,
// while 599.9 already falls to 8 by 12 and 10. Asking the static functions directly lets both
// sides be tried without building a game.
TEST(WaterGeometry, LayoutsSwitchAt600PixelsAndMotionOffMeansStill)
{
    EXPECT_EQ(WaterLayer::meshGrid(600), (std::pair{10, 16}));
    EXPECT_EQ(WaterLayer::meshGrid(599.9), (std::pair{8, 12}));
    EXPECT_EQ(WaterWaveLayer::waveCount(600), 18);
    EXPECT_EQ(WaterWaveLayer::waveCount(599.9), 10);
    // With motion off the sways must be exactly 0.0, since these doubles are compared without
    // tolerance; a small residue would make still frames differ. With motion on only the amplitude
    // is bounded here, because the phase at each of these times is not what matters.
    for (double t : {0.0, 3.3, 17.0, 1000.5}) {
        EXPECT_EQ(WaterLayer::drift(0, t, false), QPointF());
        EXPECT_EQ(WaterLayer::drift(1, t, false), QPointF());
        EXPECT_EQ(WaterWaveLayer::swayAt(t, false), 0.0);
        EXPECT_EQ(TerrainLayer::foamSwayAt(t, false), 0.0);
        EXPECT_LE(std::abs(WaterLayer::drift(0, t, true).x()), 4.0);
        EXPECT_LE(std::abs(TerrainLayer::foamSwayAt(t, true)), 0.8);
    }
    // A quarter of a 13 unit cycle is 3.25, where the foam reaches its full 0.8. The bound in the
    // loop alone would also pass for foam that did not move at all.
    EXPECT_NEAR(TerrainLayer::foamSwayAt(13.0 / 4, true), 0.8, 1e-9);
}

TEST(WaterGeometry, FramesAreIdenticalWithoutMotionAndMeshesFollowTheSeed)
{
    IslandSceneViewModel calm = smallIsland();
    calm.performanceMode = QStringLiteral("battery_saver");
    SceneLayersHarness harness;
    auto game = harness.makeGame(share(calm), {Kind::water, Kind::waterWave, Kind::terrain});
    // The second frame is taken at another time, so equality with the first shows that none of the
    // three layers lets time into its drawing in this mode.
    const QImage first = harness.show(*game);
    EXPECT_EQ(harness.frame(*game, 2.7), first) << "low-performance mode: nothing drifts or sways";

    auto *water = dynamic_cast<WaterLayer *>(game->layer(Kind::water));
    ASSERT_TRUE(water);
    // Each cell of the 10 by 16 grid is cut into two triangles, which makes 320. The count also
    // shows that the harness view falls under the larger layout.
    EXPECT_EQ(water->meshTriangleCount(), 2 * 10 * 16);
    const QList<QPainterPath> mine = water->meshPaths();

    SceneLayersHarness otherHarness;
    // This island has the default performance mode and its own harness, yet must yield the same
    // mesh as the calm one. The mesh may therefore depend on the island but not on the performance
    // mode or on anything kept between games.
    auto same = otherHarness.makeGame(share(smallIsland()), {Kind::water});
    otherHarness.show(*same);
    EXPECT_EQ(dynamic_cast<WaterLayer *>(same->layer(Kind::water))->meshPaths(), mine) << "one island, one mesh";

    SceneLayersHarness thirdHarness;
    auto other = thirdHarness.makeGame(share(smallIsland(QStringLiteral("isl-elsewhere"))), {Kind::water, Kind::waterWave});
    thirdHarness.show(*other);
    EXPECT_NE(dynamic_cast<WaterLayer *>(other->layer(Kind::water))->meshPaths(), mine);
    auto *waves = dynamic_cast<WaterWaveLayer *>(game->layer(Kind::waterWave));
    auto *otherWaves = dynamic_cast<WaterWaveLayer *>(other->layer(Kind::waterWave));
    // Both casts are checked before use, because a missing or differently typed layer gives a null
    // pointer and the next statement dereferences both.
    ASSERT_TRUE(waves && otherWaves);
    EXPECT_NE(waves->waves().first().path, otherWaves->waves().first().path);
}

TEST(TerrainGeometry, TrailWidthsAreBoundedAndCliffsFaceTheFront)
{
    // The widths grow with the size between two limits. At 800 the first is 9.6, which is 0.012
    // times the size; the same factor would give 1.2 at 100 and 60 at 5000, so those two cases
    // show the limits of 5 and 12 instead.
    EXPECT_EQ(TerrainLayer::trailWidths(100), (std::pair{5.0, 1.4}));
    EXPECT_EQ(TerrainLayer::trailWidths(5000), (std::pair{12.0, 4.0}));
    EXPECT_NEAR(TerrainLayer::trailWidths(800).first, 9.6, 1e-9);
    const QPointF centre(100, 100);
    // The edge from y 90 to y 110 has its midpoint at 100, level with the centre, and that still
    // counts as front. Ending at 109 puts the midpoint at 99.5, slightly higher on the screen
    // because y grows downwards, so the face is gone.
    EXPECT_TRUE(TerrainLayer::hasCliffFace(QPointF(0, 90), QPointF(10, 110), centre)) << "midpoint at the centre's height";
    EXPECT_FALSE(TerrainLayer::hasCliffFace(QPointF(0, 90), QPointF(10, 109), centre));
}

TEST(TerrainGeometry, GrassTuftsOnlyWithTheDetailedProfiles)
{
    IslandSceneViewModel calm = smallIsland();
    calm.performanceMode = QStringLiteral("low");
    SceneLayersHarness harness;
    auto game = harness.makeGame(share(calm), {Kind::terrain});
    const QImage standard = harness.show(*game);
    game->updatePresentation(ScenePresentationTransform{QPointF(), 1.2, 1.0});
    const QImage detail = harness.frame(*game);
    game->updatePresentation(ScenePresentationTransform{QPointF(), 1.3, 1.0});
    const QImage fine = harness.frame(*game);
    // Returning to scale 1.0 after the two closer views makes the equality below stronger: tufts
    // drawn for those views must not linger in anything the layer keeps. It also needs a terrain
    // that does not move by itself between frames.
    game->updatePresentation(ScenePresentationTransform{QPointF(), 1.0, 1.0});
    const QImage standardAgain = harness.frame(*game);
    EXPECT_EQ(standardAgain, standard) << "no tufts in the standard profile";
    EXPECT_NE(detail, standard);
    EXPECT_NE(fine, detail) << "full opacity in the fine profile";
}

TEST(RoadGeometry, BendsAreBoundedStableAndStraightWhenClose)
{
    const SceneCoordinateMapper mapper(islandSceneMetricsForSize(QSizeF(1280, 800)));
    // The ends lie 0.0005 apart, under a pixel even if that were a share of the full 1280 width.
    // With so little length the road is just its two end points, without the two bend points in
    // between.
    const SceneBuildingRoadConnection close{{QStringLiteral("a"), 0.5, 0.5}, {QStringLiteral("b"), 0.5005, 0.5}};
    EXPECT_EQ(BuildingRoadLayer::pointsFor(close, mapper).size(), 2);

    const SceneBuildingRoadConnection far{{QStringLiteral("a"), 0.0, 0.2}, {QStringLiteral("b"), 1.0, 0.8}};
    const QList<QPointF> road = BuildingRoadLayer::pointsFor(far, mapper);
    ASSERT_EQ(road.size(), 4);
    const QPointF a = road.first(), b = road.last(), d = b - a;
    const double length = std::hypot(d.x(), d.y());
    // Signed distance of a point from the straight line between the ends, by the cross product
    // divided by the length. With a at (0, 0), b at (10, 0) and p at (3, 4) it is (3 * 0 + 4 * 10)
    // / 10 = 4. The sign tells the side, and the division needs ends that differ.
    const auto offset = [&](QPointF p) { return ((p - a).x() * -d.y() + (p - a).y() * d.x()) / length; };
    EXPECT_NEAR(std::abs(offset(road[1])), 12.0, 1e-9) << "a long road bends by at most 12 px";
    // The second bend lies on the other side of the line at 0.45 of the first, so a first bend of
    // 12 px gives 5.4 px opposite and the road runs in a shallow S. The first is checked by
    // absolute value because either side is allowed.
    EXPECT_NEAR(offset(road[2]), -0.45 * offset(road[1]), 1e-9);
    EXPECT_EQ(BuildingRoadLayer::pointsFor(far, mapper), road) << "stable for the pair";
}

TEST(SceneryGeometry, ItemsAvoidObjectsAndTheFrontMiddle)
{
    SceneLayersHarness harness;
    auto game = harness.makeGame(share(smallIsland()), {Kind::aiScenery});
    harness.show(*game);
    auto *scenery = dynamic_cast<AISceneryLayer *>(game->layer(Kind::aiScenery));
    ASSERT_TRUE(scenery);
    EXPECT_EQ(*scenery->itemsKey(), QStringLiteral("isl-layers:3:1280:800:2:1:0:1"));
    // Without at least one item the loop below would check nothing and still pass.
    ASSERT_FALSE(scenery->items().isEmpty());
    EXPECT_LE(scenery->items().size(), AISceneryLayer::maximumItems);
    const QList<QPointF> candidates = game->terrainSeed().environmentCandidates();
    for (const auto &item : scenery->items()) {
        const QPointF c = candidates[item.candidate];
        // The front middle is y above 0.7 with x less than 0.2 from the centre. A candidate at
        // (0.6, 0.8) must be left out, while (0.75, 0.8) may be used because it is 0.25 away.
        EXPECT_FALSE(c.y() > 0.7 && std::abs(c.x() - 0.5) < 0.2) << item.candidate;
        // An item is tested as a 24 px square round its position, and the building bounds are
        // widened by 10 px. Its position therefore keeps at least 12 + 10 = 22 px from the
        // building along one axis or the other.
        const QRectF square(item.position - QPointF(12, 12), QSizeF(24, 24));
        for (const auto &b : game->viewModel()->buildings) {
            const QRectF bounds = game->boundsForTarget(SceneHitTarget{SceneObjectKind::building, b.id})->adjusted(-10, -10, 10, 10);
            // Overlap counts only when it has both width and height, so a square that merely
            // touches the widened bounds is allowed.
            EXPECT_FALSE(square.intersects(bounds) && square.intersected(bounds).width() > 0 && square.intersected(bounds).height() > 0);
        }
        // The two lowest bits of the candidate index choose among four scales, 0.72, 0.80, 0.88
        // and 0.96. Candidate 6 gives 6 & 3 = 2 and so 0.88, which keeps an item's size tied to
        // its place rather than to its order in the list.
        EXPECT_DOUBLE_EQ(item.scale, 0.72 + 0.08 * (item.candidate & 3));
    }

    // A crowded island: buildings everywhere leave no free spot.
    IslandSceneViewModel crowded = smallIsland();
    for (int i = 0; i < 400; ++i) {
        IslandSceneBuilding b = crowded.buildings.first();
        b.id = QStringLiteral("c%1").arg(i);
        // The buildings form a 20 by 20 grid that reaches both edges. The row relies on integer
        // division before the floating one: for i = 47 the column is 7 and the row 2, giving (7 /
        // 19, 2 / 19).
        b.x = (i % 20) / 19.0;
        b.y = (i / 20) / 19.0;
        crowded.buildings.append(b);
    }
    game->updateScene(SceneInteractionMode::normal, std::nullopt, share(crowded), false);
    // The items are read after a new frame, so that the layer has drawn the crowded scene. The
    // same layer pointer is used again, which relies on the update keeping the layer rather than
    // replacing it.
    harness.frame(*game);
    EXPECT_TRUE(scenery->items().isEmpty());
}

TEST(WeatherAndLight, FogAndDarknessAlphas)
{
    // The word alone gives 0.18 and a fog value of 10000 alone gives 0.22, but together they stop
    // at 0.28 rather than adding up to 0.40. Values outside 0 to 10000 act like the nearer end, so
    // -50 counts as 0 and 20000 as 10000. The word is found in any case and inside longer text.
    const struct {
        const char *weather;
        int fog;
        double alpha;
    } fogs[] = {
        {"", 0, 0.0}, {"", 10000, 0.22}, {"Fog", 0, 0.18}, {"light FOG", 10000, 0.28}, {"fog", -50, 0.18}, {"", 20000, 0.22},
    };
    for (const auto &f : fogs) {
        EXPECT_NEAR(WeatherLayer::fogAlpha(QString::fromUtf8(f.weather), f.fog), f.alpha, 1e-12) << f.weather << f.fog;
    }
    EXPECT_TRUE(WeatherLayer::hasRain(QStringLiteral("Heavy RAIN and fog")));
    EXPECT_FALSE(WeatherLayer::hasRain(QStringLiteral("clear")));

    // Full light must give exactly zero, and more than full light must not turn the alpha
    // negative. At the other end the darkness stops at 0.14 even for light below zero.
    EXPECT_EQ(LightingOverlayLayer::darknessAlpha(10000), 0.0);
    EXPECT_EQ(LightingOverlayLayer::darknessAlpha(12000), 0.0);
    EXPECT_NEAR(LightingOverlayLayer::darknessAlpha(0), 0.14, 1e-12);
    EXPECT_NEAR(LightingOverlayLayer::darknessAlpha(-5), 0.14, 1e-12);

    const QSizeF size(1280, 800);
    // Without motion a drop rests where it would be at time 0, whatever the current time, so
    // switching motion off does not scatter the rain to new places. With motion it falls straight
    // down by 48 px per unit of time.
    EXPECT_EQ(WeatherLayer::rainDrop(3, size, 10, false), WeatherLayer::rainDrop(3, size, 0, true)) << "still without motion";
    EXPECT_EQ(WeatherLayer::rainDrop(3, size, 1, true) - WeatherLayer::rainDrop(3, size, 0, true), QPointF(0, 48));
}

TEST(WeatherAndLight, TintsOnlyInNormalInteractionButDarknessAlways)
{
    IslandSceneViewModel dim = smallIsland();
    // With no light the darkness is at its strongest in both of the first two frames. Since it is
    // the same in each, the difference between them can come only from the tint.
    dim.lightBasisPoints = 0;
    dim.primarySignatureKind = IslandSceneGrowthSignatureKind::resonance;
    SceneLayersHarness harness;
    auto game = harness.makeGame(share(dim), {Kind::lightingOverlay});
    const QImage normal = harness.show(*game);
    game->updateScene(SceneInteractionMode::build, std::nullopt, share(dim), false);
    const QImage build = harness.frame(*game);
    EXPECT_NE(normal.pixel(10, 10), build.pixel(10, 10)) << "the growth tint is gone in build mode";

    IslandSceneViewModel bright = dim;
    bright.lightBasisPoints = 10000;
    game->updateScene(SceneInteractionMode::build, std::nullopt, share(bright), false);
    // Both frames compared here are in build mode and so have no tint; only the light differs,
    // which isolates the darkness.
    EXPECT_NE(harness.frame(*game).pixel(10, 10), build.pixel(10, 10)) << "the darkness stays in build mode";
}

} // namespace

namespace {

// Runs a drawing callback on a fresh white canvas under the given transform. The opaque white
// ground means that translucent drawing ends in opaque pixels, so frames can be compared by colour
// alone. The canvas has the same size as the one in probe, which lets a probed frame stand for the
// drawn one that follows.
QImage drawn(const QTransform &transform, const std::function<void(QPainter &)> &draw)
{
    QImage image(200, 160, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setTransform(transform);
    draw(painter);
    return image;
}

// The largest difference of any channel: a raster composited later rounds a little differently
// from painting straight onto the canvas.
int largestDifference(const QImage &a, const QImage &b)
{
    int largest = 0;
    // The loops follow the size of the first image, so the second must be at least as large. Alpha
    // is left out, which loses nothing here because the frames compared are painted on opaque
    // white.
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

} // namespace

TEST(LayerRaster, BlitsWhatTheReplayWouldDrawAndReplaysUnderRotation)
{
    auto picture = std::make_shared<QPicture>();
    {
        // The inner block ends the painter, and with it the recording, before the picture is
        // replayed. The other recordings in these tests use the same block for the same reason.
        QPainter p(picture.get());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(20, 90, 160, 200), 3));
        p.setBrush(QColor(240, 120, 60, 160));
        p.drawEllipse(QRectF(10.5, 12.25, 50, 30));
        p.drawLine(QPointF(5, 70), QPointF(80, 40));
    }
    const ScenePictureCache::PicturePtr shared = picture;
    for (const QTransform &t : {QTransform(), QTransform::fromTranslate(7, 3), QTransform::fromScale(1.5, 1.5),
                                QTransform().rotate(12)}) {
        // A new raster for each transform keeps the last check honest: being empty then means that
        // this very transform was replayed, not that an earlier raster was dropped.
        SceneLayerRaster raster;
        const QImage viaRaster = drawn(t, [&](QPainter &p) { raster.paint(p, shared); });
        const QImage replayed = drawn(t, [&](QPainter &p) { p.drawPicture(0, 0, *shared); });
        EXPECT_LE(largestDifference(viaRaster, replayed), 3) << t.m11() << " " << t.m12() << " " << t.dx();
        EXPECT_EQ(raster.isEmpty(), t.isRotating());
    }
}

// Records forty thick translucent strokes that cross one another, so many blends pile up on the
// same pixels and a small change in how they are rasterised becomes visible. Each call returns a
// separate picture, even for the same colour, which lets a test draw an expected frame without
// sharing the picture under test.
ScenePictureCache::PicturePtr strokedPicture(QColor colour)
{
    auto picture = std::make_shared<QPicture>();
    {
        QPainter p(picture.get());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colour, 9, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 40; ++i) {
            p.drawLine(QPointF(4 + i * 4.3, 6), QPointF(190 - i * 3.1, 150));
        }
    }
    return picture;
}

// Runs the same drawing callback against a probe device instead of an image. Nothing comes back,
// because its effect is on the rasters that are painted: one that is out of date starts being
// made. The following drawn call must use the same transform and picture to take up what was
// started.
void probe(const QTransform &transform, const std::function<void(QPainter &)> &draw)
{
    SceneRasterProbe device(QSize(200, 160));
    QPainter painter(&device);
    painter.setTransform(transform);
    draw(painter);
}

TEST(LayerRaster, AProbedFrameStartsTheRasterAndTheNextFrameDrawsItExactly)
{
    const ScenePictureCache::PicturePtr picture = strokedPicture(QColor(30, 140, 90, 170));
    for (const QTransform &t : {QTransform(), QTransform::fromTranslate(3, -2), QTransform::fromScale(2, 2)}) {
        SceneLayerRaster direct;
        const QImage unprobed = drawn(t, [&](QPainter &p) { direct.paint(p, picture); });
        SceneLayerRaster raster;
        probe(t, [&](QPainter &p) { raster.paint(p, picture); });
        // After the probe the raster is being made but holds nothing yet; the next real frame
        // takes the result and ends the making. Both states are checked because a raster could
        // otherwise skip the probe, make itself while drawing and still show the right pixels.
        EXPECT_TRUE(raster.isMaking());
        EXPECT_TRUE(raster.isEmpty()) << "a probe draws nothing and keeps nothing yet";
        const QImage probed = drawn(t, [&](QPainter &p) { raster.paint(p, picture); });
        EXPECT_FALSE(raster.isMaking());
        // Equality is exact here, without the tolerance used against a replay, since both frames
        // are blits of a raster and only the moment of making differs.
        EXPECT_EQ(probed, unprobed) << t.m11() << " " << t.dx();
        // A second probe with nothing out of date starts nothing.
        probe(t, [&](QPainter &p) { raster.paint(p, picture); });
        EXPECT_FALSE(raster.isMaking());
    }
}

// A drifting raster asks to be drawn again once its drift has carried it a whole device pixel
// from where it landed, in either direction and at either scale, not when its rounding flips; a
// raster replayed rather than blitted, or never drawn, always asks.
TEST(LayerRaster, ADriftIsDrawnAgainOnlyOnceItLiesAWholeDevicePixelAway)
{
    const ScenePictureCache::PicturePtr picture = strokedPicture(QColor(30, 140, 90, 170));
    // Both positions are in the painter's units and are multiplied by the scale before they are
    // judged. The distance runs from the rounded pixel where the raster landed, not from the
    // unrounded drift. At scale 2, 0.4 becomes 0.8 and lands at 1; moving on to 0.95 gives 1.9,
    // which is 1.1 from 0.8 but 0.9 from the landing, so it stays within.
    struct Case {
        double scale;
        QPointF drawnAt;
        QPointF now;
        bool within;
    };
    const Case cases[] = {
        {1, {0.4, 0}, {0.6, 0}, true},    // the rounding flips, still under a pixel away
        {1, {0.4, 0}, {0.99, 0}, true},
        {1, {0.4, 0}, {1.0, 0}, false},   // a whole pixel from where it landed (0)
        {1, {0.4, 0}, {-1.0, 0}, false},
        {1, {0, 0.2}, {0, -0.7}, true},
        {1, {0, 0.2}, {0.3, 1.1}, false},
        {2, {0.4, 0}, {0.6, 0}, true},    // in device pixels: landed at 1 (0.8), now 1.2
        {2, {0.4, 0}, {0.95, 0}, true},   // now 1.9
        {2, {0.4, 0}, {1.0, 0}, false},   // now 2.0
        {2, {0.3, 0}, {-0.2, 0}, false},  // now -0.4
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " drawn at " << c.drawnAt.x() << "," << c.drawnAt.y()
                                        << " now " << c.now.x() << "," << c.now.y());
        SceneLayerRaster raster;
        SceneRasterPlacement placement;
        EXPECT_FALSE(placement.staysWithinAPixel(c.drawnAt)) << "nothing recorded yet";
        const QTransform device = QTransform::fromScale(c.scale, c.scale);
        (void)drawn(device, [&](QPainter &p) {
            p.translate(c.drawnAt);
            raster.paint(p, picture);
        });
        // The placement is recorded after the paint, because it depends on whether the raster was
        // blitted. The drift is handed over apart from the device transform, although the painter
        // had both combined.
        placement.record(device, c.drawnAt, raster);
        EXPECT_TRUE(placement.staysWithinAPixel(c.drawnAt));
        EXPECT_EQ(placement.staysWithinAPixel(c.now), c.within);
    }
    SceneLayerRaster replayed;
    SceneRasterPlacement placement;
    const QTransform rotated = QTransform().rotate(12);
    (void)drawn(rotated, [&](QPainter &p) { replayed.paint(p, picture); });
    placement.record(rotated, {}, replayed);
    EXPECT_FALSE(placement.staysWithinAPixel({})) << "a replay is not a blit";
}

// A raster's pixels are the game's retained memory: counted with its registry (four times the
// pixels at a device scale of 2), and released when the registry disposes of its pictures, so a
// clean disposal leaves none behind.
TEST(LayerRaster, RasterBytesCountAgainstTheRegistryAndGoWithItsDisposal)
{
    // The registry is declared before the raster that holds its address, so it is destroyed after
    // it.
    ScenePictureRegistry registry;
    const ScenePictureCache::PicturePtr picture = strokedPicture(QColor(30, 140, 90, 170));
    SceneLayerRaster raster(&registry);
    (void)drawn(QTransform::fromScale(1, 1), [&](QPainter &p) { raster.paint(p, picture); });
    const std::int64_t atOne = registry.rasterBytes();
    // With one raster registered, the registry's total must equal what the raster reports for
    // itself.
    EXPECT_EQ(atOne, raster.approximateBytes());
    EXPECT_GT(atOne, 0);
    (void)drawn(QTransform::fromScale(2, 2), [&](QPainter &p) { raster.paint(p, picture); });
    (void)drawn(QTransform::fromScale(2, 2), [&](QPainter &p) { raster.paint(p, picture); }); // the scale holds
    // The second frame at scale 2 is the one that makes the larger raster. The check asks for more
    // than three times the bytes rather than exactly four, since the edges are rounded to whole
    // pixels and the ratio need not be exact.
    EXPECT_GT(registry.rasterBytes(), 3 * atOne);
    EXPECT_EQ(registry.retainedBytes(), registry.approximateBytes() + registry.rasterBytes());
    EXPECT_FALSE(registry.isEmpty());
    EXPECT_TRUE(registry.disposeAll()) << "a clean disposal keeps no raster";
    EXPECT_TRUE(raster.isEmpty());
    EXPECT_EQ(registry.rasterBytes(), 0);
}

// A large raster is made in bands side by side; the bands together are exactly the one raster a
// single replay would make, seams, round caps, images and all.
TEST(LayerRaster, ALargeRasterMadeInBandsEqualsOneReplay)
{
    QImage sprite(40, 40, QImage::Format_ARGB32_Premultiplied);
    sprite.fill(QColor(220, 160, 40, 140));
    auto picture = std::make_shared<QPicture>();
    {
        QPainter p(picture.get());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 120; ++i) {
            // The steps of 97 and 53 wrap at different widths and scatter the triangles over the
            // whole area: i = 12 gives x = 1164 % 1150 = 14 and y = 636. They overlap and cross
            // many rows, so a seam between bands would have plenty to cut through.
            const double x = (i * 97) % 1150, y = (i * 53) % 760;
            p.setBrush(QColor(20 + i, 90, 160, 60));
            p.drawPolygon(QPolygonF{{x, y}, {x + 90.5, y + 17.25}, {x + 31.75, y + 83.5}});
        }
        p.setPen(QPen(QColor(250, 250, 250, 90), 23, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(-20, 111.3), QPointF(1220, 703.7));
        p.drawImage(QPointF(500.5, 399.25), sprite);
    }
    const ScenePictureCache::PicturePtr shared = picture;
    for (const QTransform &t : {QTransform(), QTransform::fromScale(1.25, 1.25)}) {
        const double s = t.m11();
        const QRectF area = QRectF(picture->boundingRect()).adjusted(-3, -3, 3, 3);
        // The start is rounded down and the end up, so no partly covered pixel is lost. A left
        // edge of -10 at scale 1.25 is -12.5 and must become -13; plain conversion to int would
        // give -12 and cut off a column.
        const QPoint corner(int(std::floor(area.left() * s)), int(std::floor(area.top() * s)));
        const QPoint end(int(std::ceil(area.right() * s)), int(std::ceil(area.bottom() * s)));
        QImage single(end.x() - corner.x(), end.y() - corner.y(), QImage::Format_ARGB32_Premultiplied);
        single.fill(Qt::transparent);
        {
            QPainter p(&single);
            p.scale(s, s);
            // Applied after the scale, this moves the corner to pixel (0, 0) of the image. As the
            // corner is a whole device pixel, shapes keep the same fractions of a pixel as on the
            // canvas, which the exact comparison needs.
            p.translate(-QPointF(corner) / s);
            p.drawPicture(0, 0, *picture);
        }
        ASSERT_GT(qint64(single.width()) * single.height(), 1000000) << "large enough to be made in bands";
        const auto onCanvas = [&](const std::function<void(QPainter &)> &draw) {
            // The usual small canvas would show only a part of the bands. The triangles reach to
            // about 1240 by 843, which at scale 1.25 is about 1550 by 1054, and this canvas holds
            // that.
            QImage canvas(1600, 1100, QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::white);
            QPainter painter(&canvas);
            painter.setTransform(t);
            draw(painter);
            return canvas;
        };
        SceneLayerRaster raster;
        const QImage banded = onCanvas([&](QPainter &p) { raster.paint(p, shared); });
        const QImage expected = onCanvas([&](QPainter &p) {
            // These two steps undo the canvas scale and leave a plain shift by the whole-pixel
            // corner, so the single image is copied pixel for pixel without resampling.
            p.translate(QPointF(corner) / s);
            p.scale(1 / s, 1 / s);
            p.drawImage(QPointF(0, 0), single);
        });
        EXPECT_EQ(banded, expected) << s;
    }
}

TEST(LayerRaster, ARasterStartedForAnotherPictureScaleOrNoneIsDropped)
{
    // Pictures of their own for the expected frames: a picture is replayed by one raster at a time.
    const ScenePictureCache::PicturePtr red = strokedPicture(QColor(200, 30, 30));
    const ScenePictureCache::PicturePtr blue = strokedPicture(QColor(30, 30, 200));
    SceneLayerRaster expected;
    const QImage blueFrame = drawn(QTransform(), [&](QPainter &p) { expected.paint(p, strokedPicture(QColor(30, 30, 200))); });
    const QImage redFrame = drawn(QTransform(), [&](QPainter &p) { expected.paint(p, strokedPicture(QColor(200, 30, 30))); });

    SceneLayerRaster raster;
    // A red raster has been started when blue is asked for. The frame must show blue, so a started
    // raster may be taken up only for its own picture.
    probe(QTransform(), [&](QPainter &p) { raster.paint(p, red); });
    EXPECT_EQ(drawn(QTransform(), [&](QPainter &p) { raster.paint(p, blue); }), blueFrame);

    // Now the picture matches but the scale does not: red was started at 2 and is drawn at 1.
    // Taking the started raster would show strokes of the wrong size or sharpness.
    probe(QTransform::fromScale(2, 2), [&](QPainter &p) { raster.paint(p, red); });
    EXPECT_EQ(drawn(QTransform(), [&](QPainter &p) { raster.paint(p, red); }), redFrame);

    probe(QTransform(), [&](QPainter &p) { raster.paint(p, blue); });
    drawn(QTransform(), [&](QPainter &p) { raster.paint(p, nullptr); });
    EXPECT_TRUE(raster.isEmpty());
    EXPECT_FALSE(raster.isMaking());

    // Destroyed while being made: it waits for its task, and nothing holds the picture after.
    std::weak_ptr<const QPicture> held;
    {
        // This local pointer ends with the block. If the picture were still alive afterwards, its
        // owner could only be the raster or the task it had started.
        auto picture = strokedPicture(QColor(90, 90, 90));
        held = picture;
        auto dropped = std::make_unique<SceneLayerRaster>();
        probe(QTransform(), [&](QPainter &p) { dropped->paint(p, picture); });
        dropped.reset();
    }
    EXPECT_TRUE(held.expired());
}

TEST(LayerRaster, AZoomReplaysUntilTheScaleHolds)
{
    auto picture = std::make_shared<QPicture>();
    {
        QPainter p(picture.get());
        p.fillRect(QRectF(10, 10, 40, 30), QColor(200, 40, 40));
    }
    const ScenePictureCache::PicturePtr shared = picture;
    SceneLayerRaster raster;
    drawn(QTransform(), [&](QPainter &p) { raster.paint(p, shared); });
    const qsizetype atOne = raster.approximateBytes();
    // The raster made at scale 1 is kept while this frame replays the picture, so its byte count
    // does not change. Making a new one for each step of a running zoom would be wasted work, and
    // the next frame at the same scale is what settles it.
    drawn(QTransform::fromScale(1.2, 1.2), [&](QPainter &p) { raster.paint(p, shared); });
    EXPECT_EQ(raster.approximateBytes(), atOne) << "first frame at the new scale replays";
    const QImage settled = drawn(QTransform::fromScale(1.2, 1.2), [&](QPainter &p) { raster.paint(p, shared); });
    EXPECT_GT(raster.approximateBytes(), atOne) << "rasterised at the scale that held";
    // At scale 1.2 the rectangle covers 12 to 60 across and 12 to 48 down. The point (30, 30) lies
    // well inside, away from softened edges, so the colour must come through exactly.
    EXPECT_EQ(settled.pixelColor(30, 30), QColor(200, 40, 40));
}

// The bottom raster of a frame, made over the opaque colour it lies on, blits as a copy (an opaque
// image) and shows, within the rounding of its blends, what the transparent raster over that colour
// shows; a new colour makes it anew.
TEST(LayerRaster, AnOpaqueBackdropRasterShowsWhatTheTransparentOneShowsOverIt)
{
    const ScenePictureCache::PicturePtr picture = strokedPicture(QColor(30, 140, 90, 170));
    const QColor sea(40, 90, 120);
    for (const QTransform &t : {QTransform(), QTransform::fromTranslate(7, -3), QTransform::fromScale(2, 2)}) {
        SceneLayerRaster plain;
        const QImage expected = drawn(t, [&](QPainter &p) {
            // The fill is far larger than the canvas so that it covers all of it under each
            // transform tried, including the shifted one.
            p.fillRect(QRect(-400, -400, 1200, 1200), sea);
            plain.paint(p, picture);
        });
        ScenePictureRegistry registry;
        SceneLayerRaster opaque(&registry);
        // The colour must be the one already filled beneath. This raster replaces the pixels under
        // it instead of blending with them, so another colour would show as a block around the
        // strokes.
        opaque.setOpaqueBackdrop(sea);
        const QImage shown = drawn(t, [&](QPainter &p) {
            p.fillRect(QRect(-400, -400, 1200, 1200), sea);
            opaque.paint(p, picture);
        });
        EXPECT_LE(largestDifference(shown, expected), 3) << t.m11() << " " << t.dx();
        // Setting an equal colour again must not discard the raster, so a caller may set it before
        // each frame. The count of rasters made tells this apart from a raster remade with
        // identical pixels.
        opaque.setOpaqueBackdrop(sea);
        (void)drawn(t, [&](QPainter &p) { opaque.paint(p, picture); });
        EXPECT_EQ(registry.rasterMadeCount(), 1) << "the same colour keeps the raster";
        opaque.setOpaqueBackdrop(QColor(10, 20, 30));
        (void)drawn(t, [&](QPainter &p) { opaque.paint(p, picture); });
        EXPECT_EQ(registry.rasterMadeCount(), 2) << "a new colour makes it anew";
    }
}

// Washes queued one after another are laid as one fill that shows what the fills one by one show
// (these round to whole levels after each fill, the one fill once); a wash in another transform,
// or anything drawn between, keeps its place.
TEST(SceneWashes, QueuedWashesAreOneFillAndKeepTheirOrderAroundOtherDrawing)
{
    const QRectF canvas(0, 0, 200, 160);
    const std::array<SceneColor, 3> washes{SceneColor(0x38A0B4D2), SceneColor(0x24102030), SceneColor(0x1AF0E0C0)};
    const QImage oneByOne = drawn(QTransform(), [&](QPainter &p) {
        for (const SceneColor &wash : washes) scene_paint::fillWashes(p, canvas, std::span(&wash, 1));
    });
    SceneWashQueue queue;
    const QImage merged = drawn(QTransform(), [&](QPainter &p) {
        // The washes arrive in two separate calls, so the merging must work across calls and not
        // only within one span. Nothing is laid until the flush, which has to happen while the
        // painter is still active.
        queue.add(p, canvas, std::span(washes).first(1));
        queue.add(p, canvas, std::span(washes).subspan(1));
        EXPECT_FALSE(queue.isEmpty());
        queue.flush(p);
    });
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_LE(largestDifference(merged, oneByOne), 2);

    // A stroke between two washes: under the second, over the first, as drawn in order.
    const auto stroke = [](QPainter &p) { p.fillRect(QRectF(20, 20, 60, 40), QColor(200, 40, 40)); };
    const QImage inOrder = drawn(QTransform(), [&](QPainter &p) {
        scene_paint::fillWashes(p, canvas, std::span(washes).first(1));
        stroke(p);
        scene_paint::fillWashes(p, canvas, std::span(washes).subspan(1, 1));
    });
    const QImage queued = drawn(QTransform(), [&](QPainter &p) {
        queue.add(p, canvas, std::span(washes).first(1));
        // The queue cannot see drawing that goes straight to the painter. Without this flush the
        // first wash would still be waiting and would end up over the stroke.
        queue.flush(p);
        stroke(p);
        queue.add(p, canvas, std::span(washes).subspan(1, 1));
        queue.flush(p);
    });
    // Each flush here lays a single wash, so nothing is merged and no rounding can differ; the
    // frames must be equal exactly.
    EXPECT_EQ(queued, inOrder);

    // Queued under a zoom, then another wash at rest: the first keeps its own transform.
    const QImage transformed = drawn(QTransform(), [&](QPainter &p) {
        p.save();
        p.scale(0.5, 0.5);
        scene_paint::fillWashes(p, canvas, std::span(washes).first(1));
        p.restore();
        scene_paint::fillWashes(p, canvas, std::span(washes).subspan(1, 1));
    });
    const QImage transformedQueued = drawn(QTransform(), [&](QPainter &p) {
        p.save();
        p.scale(0.5, 0.5);
        // The transform is taken when the wash is added, not at the flush, when the painter has
        // already been restored. At half scale the wash covers 100 by 80 pixels; laid with the
        // later transform it would cover the whole canvas.
        queue.add(p, canvas, std::span(washes).first(1));
        p.restore();
        queue.add(p, canvas, std::span(washes).subspan(1, 1));
        queue.flush(p);
    });
    EXPECT_EQ(transformedQueued, transformed);
}

// The view's wash, whose colour changes only down the view, over washes queued beneath it: one
// gradient fill that shows what laying each in turn shows, over a frame that is not uniform. A
// wash queued after it is laid after it; beneath washes of another transform it is laid apart.
TEST(SceneWashes, AViewWashOverTheQueuedWashesIsOneGradientFill)
{
    const QRectF canvas(0, 0, 200, 160);
    const std::array<SceneColor, 2> washes{SceneColor(0x38A0B4D2), SceneColor(0x24102030)};
    const std::array<SceneWashStop, 3> vignette{
        {{0, SceneColor(0x14173A5E)}, {0.48, SceneColor(0x00173A5E)}, {1, SceneColor(0x0FBFE6FF)}}};
    // Ten columns of differing hue and brightness. The result of a blend depends on what lies
    // beneath, so over a single colour a wrongly merged fill could pass by chance.
    const auto frame = [](QPainter &p) {
        for (int i = 0; i < 10; ++i) p.fillRect(QRectF(i * 20, 0, 20, 160), QColor::fromHsv(i * 36, 160, 40 + i * 20));
    };
    // The reference gradient runs from the top to the bottom of the canvas with the same stops as
    // the queued wash, so the stop at 0.48 lies at 0.48 * 160 = 76.8 px down.
    const auto layVignette = [&](QPainter &p) {
        QLinearGradient gradient(0, canvas.top(), 0, canvas.bottom());
        for (const SceneWashStop &stop : vignette) gradient.setColorAt(stop.at, scene_paint::toQColor(stop.colour));
        p.fillRect(canvas, gradient);
    };
    const QImage oneByOne = drawn(QTransform(), [&](QPainter &p) {
        frame(p);
        for (const SceneColor &wash : washes) scene_paint::fillWashes(p, canvas, std::span(&wash, 1));
        layVignette(p);
    });
    SceneWashQueue queue;
    const QImage merged = drawn(QTransform(), [&](QPainter &p) {
        frame(p);
        queue.add(p, canvas, washes);
        queue.addVertical(p, canvas, vignette);
        queue.flush(p);
    });
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_LE(largestDifference(merged, oneByOne), 2);

    // Here the plain wash comes after the view's wash. Translucent fills do not give the same
    // result in either order, so the queue may not slip the later wash underneath the gradient.
    const QImage washAfter = drawn(QTransform(), [&](QPainter &p) {
        frame(p);
        layVignette(p);
        scene_paint::fillWashes(p, canvas, std::span(washes).first(1));
    });
    const QImage washAfterQueued = drawn(QTransform(), [&](QPainter &p) {
        frame(p);
        queue.addVertical(p, canvas, vignette);
        queue.add(p, canvas, std::span(washes).first(1));
        queue.flush(p);
    });
    EXPECT_LE(largestDifference(washAfterQueued, washAfter), 1);

    // The washes cover only the upper left 100 by 80 pixels while the view's wash covers
    // everything. No single vertical gradient can show both, so merging them would spread the
    // washes over the whole frame.
    const QImage zoomed = drawn(QTransform(), [&](QPainter &p) {
        frame(p);
        p.save();
        p.scale(0.5, 0.5);
        scene_paint::fillWashes(p, canvas, washes);
        p.restore();
        layVignette(p);
    });
    const QImage zoomedQueued = drawn(QTransform(), [&](QPainter &p) {
        frame(p);
        p.save();
        p.scale(0.5, 0.5);
        queue.add(p, canvas, washes);
        p.restore();
        queue.addVertical(p, canvas, vignette);
        queue.flush(p);
    });
    EXPECT_LE(largestDifference(zoomedQueued, zoomed), 1);
}
