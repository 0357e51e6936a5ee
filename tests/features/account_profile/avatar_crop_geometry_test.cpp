/*
 * Checks the crop arithmetic of AvatarCropGeometry without a window: gestures, wheel and slider
 * change a square in source pixels, and the tests compare its centre, zoom and specification. The
 * square's edge is the shorter source side divided by the zoom, and the centre is kept where the
 * square fits inside the source. A gesture needs beginGesture() before its updates.
 */
#include "features/account_profile/domain/avatar_crop_geometry.h"

#include <gtest/gtest.h>

namespace {

// Edge of the square viewport. With a 4000 x 3000 source at zoom 1 the crop edge is 3000, so one
// source pixel covers 360 / 3000 = 0.12 viewport pixels.
constexpr double V = 360;

void expectPoint(QPointF actual, QPointF expected, const char *label)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9) << label;
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9) << label;
}

// The source point under a viewport position.
QPointF sourcePointAt(const AvatarCropGeometry &g, QPointF viewport)
{
    return g.center() + (viewport - QPointF(V / 2, V / 2)) / g.scale(V);
}

TEST(AvatarCropGeometryTest, InitialCropRoundTripsAndAppliedSpecsAreClamped)
{
    const AvatarCropSpec initial{0.125, 0, 0.75, 1, 1};
    EXPECT_EQ(AvatarCropGeometry(4000, 3000, initial).cropSpec(), initial);

    // The zoom of 9 becomes 4, so the edge is 3000 / 4 = 750. The requested centre (200, 150) is
    // moved to half an edge from both sides, 375.
    AvatarCropGeometry g(4000, 3000, {0, 0, 0.1, 0.1, 9});
    EXPECT_EQ(g.zoom(), 4) << "a zoom above 4 is shown and returned as 4";
    expectPoint(g.center(), {375, 375}, "the square kept inside the source");
    g.applySpec({0.5, 0.5, 0.5, 0.5, 0.2});
    EXPECT_EQ(g.zoom(), 1);
    EXPECT_EQ(g.cropSpec().zoom, 1);
}

TEST(AvatarCropGeometryTest, PanningFollowsThePointerAndStaysInside)
{
    AvatarCropGeometry landscape(4000, 3000, {0.125, 0, 0.75, 1, 1});
    landscape.beginGesture();
    landscape.updateGesture({36, 0}, 1, {216, 180}, V); // 36 viewport px = 300 source px at zoom 1
    expectPoint(landscape.center(), {1700, 1500}, "dragging right moves the crop left");
    // Each update brings only its own movement: x stays at 1700 from the step before. The crop is
    // as high as the source, so y cannot change.
    landscape.updateGesture({0, -50}, 1, {216, 130}, V);
    expectPoint(landscape.center(), {1700, 1500}, "at zoom 1 only horizontal moves are possible");
    landscape.updateGesture({-1000, 0}, 1, {0, 130}, V);
    expectPoint(landscape.center(), {2500, 1500}, "clamped at the right edge");

    AvatarCropGeometry square(500, 500, {0, 0, 1, 1, 1});
    square.beginGesture();
    square.updateGesture({40, 40}, 1, {220, 220}, V);
    expectPoint(square.center(), {250, 250}, "a square source at zoom 1 cannot move");
}

TEST(AvatarCropGeometryTest, PinchesClampTheZoomAndStillPan)
{
    AvatarCropGeometry g(4000, 3000, {0.125, 0, 0.75, 1, 2});
    g.beginGesture();
    // The scale multiplies the zoom at the start of the gesture: 2 x 3 = 6, limited to 4. The next
    // gesture starts there, and 4 x 0.1 is raised to 1.
    g.updateGesture({}, 3, {180, 180}, V);
    EXPECT_EQ(g.zoom(), 4);
    g.beginGesture();
    g.updateGesture({}, 0.1, {180, 180}, V);
    EXPECT_EQ(g.zoom(), 1);
    g.beginGesture();
    const QPointF before = g.center();
    g.updateGesture({18, 0}, 0.5, {198, 180}, V); // the zoom stays 1, the pan applies
    EXPECT_EQ(g.zoom(), 1);
    expectPoint(g.center(), before - QPointF(150, 0), "pan of a pinch with an unchanged zoom");
}

TEST(AvatarCropGeometryTest, WheelZoomKeepsThePointUnderThePointer)
{
    AvatarCropGeometry g(4000, 3000, {0.125, 0, 0.75, 1, 1});
    const QPointF pointer(250, 120);
    const QPointF under = sourcePointAt(g, pointer);
    g.wheel(-1, pointer, V);
    EXPECT_NEAR(g.zoom(), 1.1, 1e-12);
    expectPoint(sourcePointAt(g, pointer), under, "upward notch");
    g.wheel(-1, pointer, V);
    g.wheel(1, pointer, V);
    // Notches multiply by 1.1 and 0.9, so one up and one down do not cancel out.
    EXPECT_NEAR(g.zoom(), 1.1 * 1.1 * 0.9, 1e-12);
    expectPoint(sourcePointAt(g, pointer), under, "downward notch");
    g.wheel(0, pointer, V);
    EXPECT_NEAR(g.zoom(), 1.089, 1e-12) << "horizontal scrolling does nothing";

    AvatarCropGeometry atOne(4000, 3000, {0.125, 0, 0.75, 1, 1});
    atOne.wheel(1, pointer, V);
    EXPECT_EQ(atOne.cropSpec(), (AvatarCropSpec{0.125, 0, 0.75, 1, 1})) << "a notch down from zoom 1 changes nothing";
}

TEST(AvatarCropGeometryTest, SliderZoomsAboutTheCentre)
{
    AvatarCropGeometry g(4000, 3000, {0.125, 0, 0.75, 1, 1});
    g.setZoom(2);
    expectPoint(g.center(), {2000, 1500}, "the centre stays");
    EXPECT_EQ(g.cropEdge(), 1500);
    g.beginGesture();
    // Asks for 360 / 0.24 = 1500 source pixels, but stops at 4000 - 750 = 3250. At zoom 1 the
    // limit drops to 4000 - 1500 = 2500.
    g.updateGesture({-360, 0}, 1, {0, 180}, V); // to the right edge
    g.setZoom(1);
    expectPoint(g.center(), {2500, 1500}, "clamped again for the larger square");
}

} // namespace
