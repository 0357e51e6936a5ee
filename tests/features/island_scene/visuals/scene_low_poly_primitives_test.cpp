/*
 * Records what the low-poly drawing helpers paint and checks the order, bounds, colours and stroke
 * widths of the result. recordPaints hands a QPainter to a lambda and returns the paints in
 * drawing order, so the tests read the list by position, and a changed drawing order breaks them
 * even if the picture looks the same. Expected colours come from the shared day palette. The hover
 * glow is painted on a real QImage instead, because a blur has to be judged by its pixels.
 */
#include "features/island_scene_model/runtime/visuals/scene_low_poly_primitives.h"
#include "recording_paint_device.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <limits>

namespace {

const SceneVisualPalette kDay = SceneVisualPalette::day();

TEST(SceneLowPolyPrimitives, PolygonPathIsClosedEmptyWhenEmptyAndSkipsNonFinitePoints)
{
    EXPECT_EQ(polygonPath({}).elementCount(), 0);
    // A lone point may give an empty path or a bare starting point; testing for zero area accepts
    // both.
    const QPainterPath single = polygonPath({QPointF(3, 4)});
    EXPECT_EQ(single.boundingRect().width() * single.boundingRect().height(), 0);
    const QPainterPath triangle = polygonPath({{0, 0}, {10, 0}, {0, 10}});
    ASSERT_EQ(triangle.elementCount(), 4);
    EXPECT_EQ(QPointF(triangle.elementAt(3)), QPointF(0, 0)) << "closed back to the first point";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN point is dropped, leaving three corners plus the closing element, so the count is 4
    // as for the plain triangle.
    EXPECT_EQ(polygonPath({{0, 0}, {nan, 1}, {10, 0}, {0, 10}}).elementCount(), 4);
}

TEST(SceneLowPolyPrimitives, PrismDrawsTopSideThenFrontAndTheWallAddsItsLightEdge)
{
    const QRectF rect(10, 20, 30, 40);
    const QList<RecordedPaint> prism = recordPaints([&](QPainter &c) {
        drawPrism(c, rect, kDay.wall, kDay.stone, kDay.sand, 5);
    });
    ASSERT_EQ(prism.size(), 3);
    EXPECT_TRUE(sameColour(prism[0].colour, kDay.sand));
    // Depth 5 shifts the back edge right and up: the top face runs from x = 10 to 10 + 30 + 5 = 45
    // and from y = 20 - 5 = 15 to 20.
    EXPECT_EQ(prism[0].bounds(), QRectF(QPointF(10, 15), QPointF(45, 20)));
    EXPECT_TRUE(sameColour(prism[1].colour, kDay.stone));
    EXPECT_EQ(prism[1].bounds(), QRectF(QPointF(40, 15), QPointF(45, 60)));
    EXPECT_TRUE(sameColour(prism[2].colour, kDay.wall));
    EXPECT_EQ(prism[2].bounds(), rect);

    const QList<RecordedPaint> wall = recordPaints([&](QPainter &c) {
        drawWallVolume(c, rect, kDay.wall, kDay.stone, kDay.sand, 5);
    });
    ASSERT_EQ(wall.size(), 4);
    EXPECT_EQ(wall[3].kind, RecordedPaint::Kind::stroke);
    // The light edge reuses the top colour at half opacity, so it follows whatever colour is
    // passed for the top.
    EXPECT_TRUE(sameColour(wall[3].colour, SceneColor::fromChannels(0.5, kDay.sand.r, kDay.sand.g, kDay.sand.b)));
    EXPECT_EQ(wall[3].width, 1.0);
}

TEST(SceneLowPolyPrimitives, DoorFrameAndKnobAreClampedAndTheWindowSillDefaultsToTheFrame)
{
    struct Row {
        double width;
        double frame;
        double knob;
    };
    // Width 15 lies between the limits: 1.8 is 0.12 of it and 0.825 is 0.055 of it. The same
    // ratios would give frames of 0.6 at width 5 and 4.8 at width 40, so those rows check the
    // clamps at 1.2 and 3.0.
    for (const Row row : {Row{5, 1.2, 0.8}, Row{40, 3.0, 1.6}, Row{15, 1.8, 0.825}}) {
        const QRectF door(0, 0, row.width, 30);
        const QList<RecordedPaint> paints = recordPaints([&](QPainter &c) {
            drawDoorWithStep(c, door, kDay.accent, kDay.stoneShade, kDay.wall);
        });
        ASSERT_EQ(paints.size(), 4) << "frame, door, knob, step; no pane without a window colour";
        EXPECT_NEAR(paints[0].bounds().left(), -row.frame, 1e-9) << row.width;
        EXPECT_NEAR(paints[2].bounds().width(), 2 * row.knob, 1e-9) << row.width;
        // The step's lower edge depends on the clamped frame, not on the raw door width: at width
        // 15 it is 30 + 1.6 x 1.8 = 32.88.
        EXPECT_NEAR(paints[3].bounds().bottom(), 30 + 1.6 * row.frame, 1e-9);
    }
    EXPECT_EQ(recordPaints([&](QPainter &c) {
                  drawDoorWithStep(c, QRectF(0, 0, 10, 20), kDay.accent, kDay.stoneShade, kDay.wall, kDay.warmLight);
              }).size(),
              5);

    const QList<RecordedPaint> plain = recordPaints([&](QPainter &c) {
        drawWindowFrame(c, QRectF(0, 0, 20, 16), kDay.ink, kDay.warmLight, false);
    });
    EXPECT_TRUE(strokesOf(plain).isEmpty()) << "no cross panes";
    ASSERT_EQ(plain.size(), 3);
    EXPECT_TRUE(sameColour(plain[2].colour, kDay.ink)) << "the sill takes the frame colour";
    const QList<RecordedPaint> crossed = recordPaints([&](QPainter &c) {
        drawWindowFrame(c, QRectF(0, 0, 20, 16), kDay.ink, kDay.warmLight, true, kDay.wood);
    });
    ASSERT_EQ(strokesOf(crossed).size(), 2);
    EXPECT_NEAR(strokesOf(crossed)[0].colour.alphaF(), 0.82, 1e-4);
    EXPECT_TRUE(sameColour(crossed.back().colour, kDay.wood));
}

TEST(SceneLowPolyPrimitives, ShadowOffsetOpacityRidgeShiftAndLockScale)
{
    const QRectF rect(0, 0, 100, 50);
    const QList<RecordedPaint> shadow = recordPaints([&](QPainter &c) { drawSoftPolygonShadow(c, rect, kDay.shade, 0.5); });
    ASSERT_EQ(shadow.size(), 2);
    EXPECT_NEAR(shadow[1].bounds().center().y(), 50 - 3 + 4, 1e-9) << "4 px below the foot line by default";
    EXPECT_NEAR(shadow[0].colour.alphaF(), 0.29, 1e-4);
    EXPECT_NEAR(shadow[1].colour.alphaF(), 0.17, 1e-4);
    // The loop accepts invisible paints as well as an empty recording, so skipping the drawing at
    // opacity 0 would also pass.
    for (const RecordedPaint &p : recordPaints([&](QPainter &c) { drawSoftPolygonShadow(c, rect, kDay.shade, 0); })) {
        EXPECT_EQ(p.colour.alpha(), 0) << "opacity 0 draws nothing visible";
    }

    const QRectF mass(20, 40, 60, 30);
    // Reads the ridge from the last paint, so the roof must keep drawing its ridge line after
    // everything else.
    const auto ridgeX = [&](double shift) {
        const QList<RecordedPaint> roof = recordPaints([&](QPainter &c) {
            drawGabledRoof(c, kDay.ink, kDay.ink, kDay.wood, mass, 4, 10, shift);
        });
        return roof.back().path.elementAt(0).x; // the ridge line starts at its front point
    };
    EXPECT_DOUBLE_EQ(ridgeX(0), 50);
    // The shift is a fraction of the mass width, counted from its centre: 20 + 30 = 50, then 50 -
    // 0.13 x 60 = 42.2.
    EXPECT_DOUBLE_EQ(ridgeX(-0.13), 50 - 0.13 * 60);

    for (const double unit : {1.0, 3.0}) {
        const QList<RecordedPaint> lock = recordPaints([&](QPainter &c) { drawLockOutline(c, QPointF(0, 0), kDay.wall, unit); });
        ASSERT_EQ(lock.size(), 2);
        // Body width, stroke and shackle grow together with the unit; at unit 3 they are 27, 5.4
        // and 21. The shackle gets a wider tolerance because Qt builds arcs from Bezier curves.
        EXPECT_NEAR(lock[0].bounds().width(), 9 * unit, 1e-9);
        EXPECT_NEAR(lock[0].width, 1.8 * unit, 1e-9);
        EXPECT_NEAR(lock[1].bounds().width(), 7 * unit, 0.01 * unit) << "the shackle's upper half spans the oval";
    }
}

TEST(SceneLowPolyPrimitives, HoverGlowBlursInsideItsAreaAndLeavesTheCanvasUnchanged)
{
    QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter canvas(&image);
    // A transform other than the identity is needed here, since otherwise a helper that reset the
    // transform would still pass the comparison below.
    canvas.translate(150, 150);
    const QTransform before = canvas.worldTransform();
    const QRectF object(-50, -72, 100, 100);
    drawInteractiveHoverGlow(canvas, object, kDay.warmLight);
    EXPECT_EQ(canvas.worldTransform(), before);
    canvas.end();
    // Brightest just above the foot line, fading outward; nothing past the blur's reach.
    const QColor centre = image.pixelColor(150, 150 + 28 - 6 - 4);
    // The object covers x from 100 to 200 on the image, so this sample lies 50 px outside its
    // right edge, near the height of the foot line at y = 178.
    const QColor rim = image.pixelColor(150 + 100, 150 + 22);
    EXPECT_GT(centre.red(), rim.red());
    EXPECT_GT(centre.red(), 40);
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::black));
}

} // namespace
