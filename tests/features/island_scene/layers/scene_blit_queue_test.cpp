// The game lays its layers' rasters and washes through its blit queue, band by band of rows.
// Whatever the scene shows, the frame has the pixels of laying them one after the other: the same
// frame drawn under a clip, which the queue does not take, so that everything is drawn straight
// onto the canvas as it comes.

#include "scene_layers_fixture.h"

#include "features/island_scene_model/game/systems/scene_blit_queue.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace {

TEST(SceneBlitQueue, TheSceneLaidBandByBandIsTheSceneLaidLayerByLayer)
{
    struct Case {
        const char *name;
        double scale = 1;
        ScenePresentationTransform presentation;
        QString weather;
        bool hover = false;
    };
    const Case cases[] = {
        {.name = "drifting"},
        {.name = "twice the pixel ratio", .scale = 2},
        {.name = "panned", .presentation = {.offset = {60, -40}, .scale = 1.0, .transitionScale = 1.0}},
        {.name = "zoomed", .presentation = {.offset = {}, .scale = 1.3, .transitionScale = 1.0}},
        // Rain and the hovered campfire are drawn straight onto the canvas, between queued rasters.
        {.name = "rain and a hovered object", .weather = QStringLiteral("rain"), .hover = true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SceneLayersHarness harness;
        auto game = harness.makeGame(share(campfireIsland(c.weather)), allKinds(),
                                     {member(QStringLiteral("u1"), QStringLiteral("阿岚"), 0.45, 0.55)});
        ASSERT_FALSE(harness.show(*game).isNull());
        for (int i = 0; i < 100; ++i) {
            game->stepMotionFrame(1.0 / 60); // the drift lies between whole pixels
        }
        game->updatePresentation(c.presentation);
        if (c.hover) {
            game->setHoveredTarget(SceneHitTarget{SceneObjectKind::building, QStringLiteral("b1")});
        }
        const auto drawn = [&](bool clipped) {
            QImage image((QSizeF(1280, 800) * c.scale).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            QPainter painter(&image);
            painter.scale(c.scale, c.scale);
            if (clipped) {
                painter.setClipRect(QRectF(0, 0, 1280, 800));
            }
            game->renderFrame(painter);
            EXPECT_TRUE(game->blits().isEmpty());
            return image;
        };
        drawn(false); // a new scale is replayed until it holds for a second frame
        const QImage banded = drawn(false);
        EXPECT_EQ(banded, drawn(true));
    }
}

// The queue takes only what it lays as the painter would have drawn it, rounding a blit's
// position to device pixels as the painter's own blit does.
TEST(SceneBlitQueue, TakesOnlyWhatItLaysAsDrawn)
{
    QImage square(40, 30, QImage::Format_ARGB32_Premultiplied);
    square.fill(QColor(200, 60, 20, 120));
    const auto canvas = [] {
        QImage image(120, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(20, 90, 120));
        return image;
    };
    struct Case {
        const char *name;
        std::function<void(QPainter &)> state;
        bool taken;
    };
    const Case cases[] = {
        {"translated", [](QPainter &) {}, true},
        {"scaled as a raster is drawn at its pixel ratio", [](QPainter &p) { p.scale(2, 2); p.scale(0.5, 0.5); }, true},
        {"clipped", [](QPainter &p) { p.setClipRect(0, 0, 50, 50); }, false},
        {"translucent", [](QPainter &p) { p.setOpacity(0.5); }, false},
        {"another composition", [](QPainter &p) { p.setCompositionMode(QPainter::CompositionMode_Plus); }, false},
        {"rotated", [](QPainter &p) { p.rotate(10); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SceneBlitQueue queue;
        QImage queuedOn = canvas();
        QImage drawnOn = canvas();
        QPainter drawing(&drawnOn);
        QPainter queuing(&queuedOn);
        for (QPainter *p : {&drawing, &queuing}) {
            p->translate(10.5, 20.49);
            c.state(*p);
        }
        EXPECT_FALSE(queue.addImage(queuing, square)) << "not while it does not accept";
        queue.setAccepting(true);
        const bool taken = queue.addImage(queuing, square);
        EXPECT_EQ(taken, c.taken);
        // A second square over the first, a wash over both, as the frame lays them.
        queuing.translate(25.5, 12.5);
        drawing.translate(25.5, 12.5);
        if (taken) {
            EXPECT_TRUE(queue.addImage(queuing, square));
            EXPECT_TRUE(queue.addDrawing(queuing, QRectF(-20, -20, 90, 70),
                                         [](QPainter &p) { p.fillRect(QRectF(-20, -20, 90, 70), QColor(0, 0, 80, 60)); }));
            queue.flush(queuing);
            EXPECT_TRUE(queue.isEmpty());
            drawing.resetTransform();
            drawing.translate(10.5, 20.49);
            drawing.drawImage(QPointF(0, 0), square);
            drawing.translate(25.5, 12.5);
            drawing.drawImage(QPointF(0, 0), square);
            drawing.fillRect(QRectF(-20, -20, 90, 70), QColor(0, 0, 80, 60));
            drawing.end();
            queuing.end();
            EXPECT_EQ(queuedOn, drawnOn);
        }
    }
}

} // namespace
