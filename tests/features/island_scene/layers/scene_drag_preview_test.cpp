// The game's drag preview of an object being moved: when a new preview counts as a change (one
// table of cases), what the road and object layers are told then, and that quiescing drops it.

#include "scene_layers_fixture.h"

#include "features/island_scene_model/game/layers/building_road_layer.h"
#include "features/island_scene_model/game/layers/manual_object_layer.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Kind = IslandSceneLayerKind;

const SceneHitTarget b1{SceneObjectKind::building, QStringLiteral("b1")};
const SceneHitTarget b2{SceneObjectKind::building, QStringLiteral("b2")};
const SceneHitTarget d1{SceneObjectKind::decoration, QStringLiteral("d1")};

// The island is shown once in the set-up, so the roads are planned and the pictures recorded
// before a test reads a counter; the tests then measure differences from that state.
class DragPreview : public testing::Test {
protected:
    void SetUp() override
    {
        game = harness.makeGame(share(smallIsland()), {Kind::buildingRoad, Kind::manualObject});
        harness.show(*game);
    }
    // A cast to a reference throws when the layer has another type, so a wrong layer fails the
    // test at once.
    BuildingRoadLayer &roads() const { return dynamic_cast<BuildingRoadLayer &>(*game->layer(Kind::buildingRoad)); }
    ManualObjectLayer &objects() const { return dynamic_cast<ManualObjectLayer &>(*game->layer(Kind::manualObject)); }

    SceneLayersHarness harness;
    std::unique_ptr<VantrelIslandGame> game;
};

TEST_F(DragPreview, ANewPreviewCountsUnlessTargetPointAndValidityAreTheSame)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char *name;
        SceneObjectDragPreview held;
        SceneObjectDragPreview next;
        bool changes;
        // Expected where the preview changes and the held or the next target is a building: going
        // from a building to a decoration also replans, because the building's roads return to its
        // stored position.
        bool replansRoads;
    };
    const Row rows[] = {
        {"the same preview again", {b1, 0.3, 0.7, true}, {b1, 0.3, 0.7, true}, false, false},
        {"equal coordinates, 0 and -0", {b1, 0.0, 0.5, false}, {b1, -0.0, 0.5, false}, false, false},
        {"the same point, now colliding", {b1, 0.3, 0.7, true}, {b1, 0.3, 0.7, false}, true, true},
        {"moved in x", {b1, 0.3, 0.7, true}, {b1, 0.31, 0.7, true}, true, true},
        {"moved in y", {b1, 0.3, 0.7, true}, {b1, 0.3, 0.71, true}, true, true},
        {"another building at the same point", {b1, 0.3, 0.7, true}, {b2, 0.3, 0.7, true}, true, true},
        {"the same id of another kind", {b1, 0.3, 0.7, true}, {{SceneObjectKind::decoration, b1.id}, 0.3, 0.7, true},
         true, true},
        {"a decoration after a building", {b1, 0.3, 0.7, true}, {d1, 0.1, 0.1, true}, true, true},
        {"a building after a decoration", {d1, 0.1, 0.1, true}, {b2, 0.5, 0.5, true}, true, true},
        {"a decoration moved", {d1, 0.5, 0.6, true}, {d1, 0.52, 0.6, true}, true, false},
        {"the same decoration again", {d1, 0.5, 0.6, false}, {d1, 0.5, 0.6, false}, false, false},
        {"a point that is not a number is never the same", {d1, nan, 0.6, true}, {d1, nan, 0.6, true}, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts without a preview, so setting the held one counts as a change whatever
        // the previous row left behind.
        game->clearDragPreview();
        ASSERT_TRUE(game->setDragPreview(row.held));
        // Read after the held preview is set, so the comparison below sees the effect of the next
        // one alone.
        const int revision = roads().geometryRevision();

        EXPECT_EQ(game->setDragPreview(row.next), row.changes);
        EXPECT_EQ(roads().geometryRevision() != revision, row.replansRoads);
        // A preview that is not a change leaves the held one in place. The point is not compared
        // here, since the row with NaN could not equal itself.
        const SceneObjectDragPreview &expected = row.changes ? row.next : row.held;
        ASSERT_TRUE(game->dragPreview());
        EXPECT_EQ(game->dragPreview()->target, expected.target);
        EXPECT_EQ(game->dragPreview()->valid, expected.valid);
        EXPECT_EQ(objects().dragKey(), expected.target.key());
    }
}

TEST_F(DragPreview, ClearingAnswersWhetherThereWasOneAndRestoresTheRoads)
{
    EXPECT_FALSE(game->clearDragPreview()) << "nothing to clear";
    // A copy, so that the roads planned during the drag can be compared with it and the restored
    // ones too.
    const QList<QList<QPointF>> rest = roads().roads();
    const int revision = roads().geometryRevision();

    ASSERT_TRUE(game->setDragPreview({b1, 0.3, 0.7, true}));
    // The revision moves as soon as the preview is set, but a frame is drawn before the road list
    // is read, here and again after clearing.
    harness.frame(*game);
    EXPECT_NE(roads().roads(), rest) << "the roads follow the dragged building";
    EXPECT_TRUE(game->clearDragPreview());
    // One step for setting the preview and one for clearing it; the second clear finds nothing and
    // adds none.
    EXPECT_EQ(roads().geometryRevision(), revision + 2);
    EXPECT_FALSE(objects().dragKey());
    harness.frame(*game);
    EXPECT_EQ(roads().roads(), rest) << "the stored position again";
    EXPECT_FALSE(game->clearDragPreview());
    EXPECT_EQ(roads().geometryRevision(), revision + 2);

    ASSERT_TRUE(game->setDragPreview({d1, 0.1, 0.1, true}));
    EXPECT_TRUE(game->clearDragPreview());
    EXPECT_EQ(roads().geometryRevision(), revision + 2) << "a decoration's drag leaves the roads alone";
}

TEST_F(DragPreview, OnlyTheStartAndEndOfADragRecordTheObjectPicture)
{
    // The count traced through the drag: 2 at the start, 1 for each of three moves makes 5, none
    // for the repeat, and 2 at the end makes 7.
    const int before = game->pictureRegistry().storedCount();
    ASSERT_TRUE(game->setDragPreview({b2, 0.4, 0.75, true}));
    harness.frame(*game);
    // One object picture (the static one, without b2) and the replanned roads.
    EXPECT_EQ(game->pictureRegistry().storedCount(), before + 2);
    for (double x : {0.42, 0.44, 0.46}) {
        // Validity turns false at 0.46, so the loop also shows that a drag becoming invalid does
        // not record the object picture again.
        ASSERT_TRUE(game->setDragPreview({b2, x, 0.75, x < 0.45}));
        harness.frame(*game);
    }
    EXPECT_EQ(game->pictureRegistry().storedCount(), before + 5) << "moves re-record the roads only";
    EXPECT_FALSE(game->setDragPreview({b2, 0.46, 0.75, false}));
    harness.frame(*game);
    EXPECT_EQ(game->pictureRegistry().storedCount(), before + 5) << "the same preview draws nothing anew";
    ASSERT_TRUE(game->clearDragPreview());
    harness.frame(*game);
    // The end costs two more: the object picture with b2 back in it, and the roads to its stored
    // position.
    EXPECT_EQ(game->pictureRegistry().storedCount(), before + 7);
}

TEST(DragPreviewLifecycle, APreviewSetBeforeCompositionIsDrawnAndQuiescingDropsItWithTheHover)
{
    SceneLayersHarness harness;
    auto game = harness.makeGame(share(smallIsland()), {Kind::buildingRoad, Kind::manualObject});
    // Set before the first showing, so the layers must pick up the preview when they are composed
    // instead of being told of a change later.
    ASSERT_TRUE(game->setDragPreview({b1, 0.3, 0.7, true}));
    harness.show(*game);
    auto &objects = dynamic_cast<ManualObjectLayer &>(*game->layer(Kind::manualObject));
    auto &roads = dynamic_cast<BuildingRoadLayer &>(*game->layer(Kind::buildingRoad));
    EXPECT_EQ(objects.dragKey(), b1.key());
    const QPointF dragged = game->coordinateMapper()->sceneToWorld(0.3, 0.7);
    ASSERT_EQ(roads.roads().size(), 1);
    // Either end may be the dragged building, because the direction in which a road is planned is
    // not part of the rule.
    EXPECT_TRUE(roads.roads().first().first() == dragged || roads.roads().first().last() == dragged)
        << "the first plan already uses the preview point";

    // The hover is on another object than the drag, so its disappearance cannot be a side effect
    // of dropping b1's preview.
    game->setHoveredTarget(b2);
    ASSERT_TRUE(game->hoveredTarget());
    // Taken after the hover is set, so the single step expected below belongs to quiescing alone.
    const int revision = roads.geometryRevision();
    game->quiesceRuntime();
    EXPECT_FALSE(game->dragPreview());
    EXPECT_FALSE(game->hoveredTarget());
    EXPECT_FALSE(objects.dragKey());
    EXPECT_EQ(roads.geometryRevision(), revision + 1) << "the roads return with the building";
}

} // namespace
