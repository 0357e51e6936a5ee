// The selection outline of the interaction layer on the sample island of the local service, drawn
// offscreen at 1280 x 800 by every painted layer and kept as PNGs under the build directory. Each
// frame is compared with the same frame without the selection: only a ring along the grown
// bounds may differ, and its sides are in the outline's colour.

#include "scene_layers_fixture.h"

#include "features/island_scene_model/game/components/selection_outline_component.h"
#include "features/island_scene_model/game/layers/interaction_layer.h"
#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Kind = IslandSceneLayerKind;

// Sum of the red, green and blue differences, from 0 to 765, with alpha ignored. For example 224,
// 82, 82 against 220, 84, 82 gives 4 + 2 + 0 = 6, which the callers' limit of 6 still accepts.
int distance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Pixels outside the stroke's reach (more than 2.5 px beyond the rounded rectangle, or well
// inside it) are untouched; every pixel on the middle of each side, away from the corners, is
// the outline's colour.
void expectOnlyTheRing(const QImage &without, const QImage &with, const QRectF &rect, QColor colour)
{
    const QRectF outer = rect.adjusted(-2.5, -2.5, 2.5, 2.5);
    // Leaves a band 8.5 px wide, from 2.5 px outside the rectangle to 6 px inside it, where pixels
    // may differ; the inward part also has to hold the rounded corners.
    const QRectF inner = rect.adjusted(6, 6, -6, -6);
    int strayOutside = 0, strayInside = 0, ring = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            if (with.pixel(x, y) == without.pixel(x, y)) continue;
            // Tests the middle of the pixel, as its integer coordinates are its top left corner
            // and would shift the band by half a pixel.
            const QPointF centre(x + 0.5, y + 0.5);
            if (!outer.contains(centre)) ++strayOutside;
            else if (inner.contains(centre)) ++strayInside;
            else ++ring;
        }
    }
    EXPECT_EQ(strayOutside, 0);
    EXPECT_EQ(strayInside, 0);
    // The right side is the perimeter, so the stroke must average more than one changed pixel per
    // unit of length. A rectangle of 100 by 60 needs more than 320.
    EXPECT_GT(ring, int(2 * (rect.width() + rect.height())));

    int off = 0, sampled = 0;
    const auto sample = [&](double x, double y) {
        ++sampled;
        off += distance(with.pixelColor(int(std::floor(x)), int(std::floor(y))), colour) > 6;
    };
    // Starts and stops 12 px from the corners, where the stroke bends away from the straight side.
    // A side 100 px long gives 76 positions, each sampled on two opposite sides.
    for (double x = rect.left() + 12; x < rect.right() - 12; x += 1) {
        sample(x, rect.top());
        sample(x, rect.bottom());
    }
    for (double y = rect.top() + 12; y < rect.bottom() - 12; y += 1) {
        sample(rect.left(), y);
        sample(rect.right(), y);
    }
    // Without this a rectangle too small for the loops would sample nothing and pass with no pixel
    // off.
    ASSERT_GT(sampled, 40);
    EXPECT_EQ(off, 0) << "of " << sampled << " pixels on the sides";
}

class SelectionOutline : public testing::Test {
protected:
    void SetUp() override
    {
        model = sampleServiceIsland();
        ASSERT_TRUE(model);
        ASSERT_FALSE(model->buildings.isEmpty());
        std::set<Kind> kinds = allPaintedKinds();
        kinds.insert(Kind::interaction);
        game = harness.makeGame(model, kinds);
        harness.show(*game);
        layer = dynamic_cast<InteractionLayer *>(game->layer(Kind::interaction));
        // Each test reads the outline through this pointer, so a missing layer or component stops
        // the set-up instead of crashing later.
        ASSERT_TRUE(layer && layer->selectionOutline());
        target = SceneHitTarget{SceneObjectKind::building, model->buildings.first().id};
    }
    void select(std::optional<SceneHitTarget> selected)
    {
        // Passes the same model each time, so that the selection is the only thing that changes
        // between two compared frames.
        game->updateScene(SceneInteractionMode::normal, std::move(selected), model, false);
    }
    // Steps by zero seconds: the water and the other clock-driven motion stand still, and frames
    // can be compared pixel by pixel.
    QImage frame() { return harness.frame(*game, 0); }
    // Read from the game's palette at each call, since the accent follows the light and is no
    // fixed colour.
    QColor roof() const { return scene_paint::toQColor(game->visualPalette().accent); }
    void save(const QImage &image, const char *name)
    {
        ASSERT_TRUE(image.save(vantrel::test::outputDir(QStringLiteral("scene_layers")) + u'/' + QLatin1String(name)));
    }

    IslandSceneViewModelPtr model;
    SceneLayersHarness harness;
    std::unique_ptr<VantrelIslandGame> game;
    // Owned by the game and valid only as long as it lives.
    InteractionLayer *layer = nullptr;
    SceneHitTarget target;
};

TEST_F(SelectionOutline, TheLayerIsOnTopAndOutlinesTheSelectedObjectInTheRoofColour)
{
    ASSERT_FALSE(game->children().empty());
    EXPECT_EQ(game->children().back().get(), layer) << "above every other layer";
    EXPECT_EQ(layer->priority(), 60);
    EXPECT_TRUE(layer->appliesPresentationTransform());

    // Taken before the selection and held by value, as the baseline the ring is compared with.
    const QImage plain = frame();
    select(target);
    const QImage selected = frame();
    save(selected, "selection_outline.png");

    const auto outline = layer->selectionOutline()->outline();
    ASSERT_TRUE(outline);
    const QRectF bounds = *game->boundsForTarget(target);
    // The outline stands 6 px off the object's bounds on each side, so bounds of 100 by 60 give a
    // rectangle of 112 by 72.
    EXPECT_EQ(outline->rect, bounds.adjusted(-6, -6, 6, 6));
    EXPECT_FALSE(outline->invalid);
    EXPECT_EQ(outline->colour, roof());
    expectOnlyTheRing(plain, selected, outline->rect, roof());
}

TEST_F(SelectionOutline, AnInvalidDragPreviewOfTheSelectionIsOutlinedInRedWhereItWouldLand)
{
    select(target);
    const QRectF home = *game->boundsForTarget(target);
    const IslandSceneGridPoint landing{model->buildings.first().x + 0.1, model->buildings.first().y + 0.05};
    // The last value says whether the object fits where it is dragged; false is what turns the
    // outline red.
    ASSERT_TRUE(game->setDragPreview({target, landing.x, landing.y, false}));
    const QImage invalid = frame();
    save(invalid, "selection_outline_invalid_drag.png");

    const auto outline = layer->selectionOutline()->outline();
    ASSERT_TRUE(outline);
    EXPECT_TRUE(outline->invalid);
    EXPECT_EQ(outline->colour, QColor(224, 82, 82));
    const QRectF moved = *game->boundsForTargetAt(target, landing);
    EXPECT_EQ(outline->rect, moved.adjusted(-6, -6, 6, 6));
    EXPECT_NE(moved.topLeft(), home.topLeft());

    // Drops the selection but keeps the drag, so the building is drawn at the landing in both
    // frames. Compared with a frame from before the drag, the moved building itself would count as
    // stray pixels.
    select(std::nullopt);
    const QImage dragOnly = frame();
    expectOnlyTheRing(dragOnly, invalid, outline->rect, QColor(224, 82, 82));

    // A landing that fits, or another object's colliding drag, keeps the roof colour.
    select(target);
    ASSERT_TRUE(game->setDragPreview({target, landing.x, landing.y, true}));
    EXPECT_EQ(layer->selectionOutline()->outline()->colour, roof());
    // The preview now belongs to another target, so its false flag must not colour this outline,
    // and the rectangle returns from the landing to the stored position.
    ASSERT_TRUE(game->setDragPreview({SceneHitTarget{SceneObjectKind::building, model->buildings.last().id}, 0.5,
                                      0.5, false}));
    EXPECT_FALSE(layer->selectionOutline()->outline()->invalid);
    EXPECT_EQ(layer->selectionOutline()->outline()->rect, home.adjusted(-6, -6, 6, 6)) << "back where it stands";
}

TEST_F(SelectionOutline, NothingIsDrawnWithoutASelectionOrForAnObjectThatIsGone)
{
    const QImage plain = frame();
    EXPECT_FALSE(layer->selectionOutline()->outline());
    select(SceneHitTarget{SceneObjectKind::building, QStringLiteral("gone")});
    EXPECT_FALSE(layer->selectionOutline()->outline());
    // The game accepts a preview for an id it does not know, so the outline has to check that the
    // object exists rather than trust the preview's position.
    ASSERT_TRUE(game->setDragPreview({SceneHitTarget{SceneObjectKind::building, QStringLiteral("gone")}, 0.5, 0.5, false}));
    EXPECT_FALSE(layer->selectionOutline()->outline()) << "a preview does not bring it back";
    ASSERT_TRUE(game->clearDragPreview());
    // After the preview is cleared the whole frame must match the first one, which also shows that
    // the unknown id left nothing behind.
    EXPECT_EQ(frame(), plain);
}

TEST_F(SelectionOutline, TheOutlineZoomsAndPansWithTheScene)
{
    select(target);
    const ScenePresentationTransform zoomed{QPointF(40, -25), 1.3, 1.0};
    game->updatePresentation(zoomed);
    const QImage image = frame();
    const QRectF rect = layer->selectionOutline()->outline()->rect;
    const QSizeF size = game->sceneCanvasSize();
    int off = 0;
    for (const QPointF side : {QPointF(rect.center().x(), rect.top()), QPointF(rect.center().x(), rect.bottom()),
                               QPointF(rect.left(), rect.center().y()), QPointF(rect.right(), rect.center().y())}) {
        // The outline's rectangle is in scene coordinates and stays unzoomed, so each side's
        // middle is projected through the same transform to find the pixel it is shown at.
        // Sampling the unprojected points would miss the stroke.
        const QPointF shown = zoomed.project(side, size);
        off += distance(image.pixelColor(int(std::floor(shown.x())), int(std::floor(shown.y()))), roof()) > 6;
    }
    EXPECT_EQ(off, 0);
}

} // namespace
