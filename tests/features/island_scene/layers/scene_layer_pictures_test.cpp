// What each painted layer records and when it only replays: one game per layer kind (the others
// draw nothing), counting the pictures recorded in the game's registry across frames and changes
// (stored, or kept when a recording equals the picture held).

#include "scene_layers_fixture.h"

#include "features/island_scene_model/game/layers/building_road_layer.h"
#include "features/island_scene_model/game/layers/character_layer.h"

#include <gtest/gtest.h>

namespace {

using Kind = IslandSceneLayerKind;

// The sum counts each recording made, whether or not it changed the picture: a re-record that
// gives an equal picture raises only keptCount, so storedCount alone would miss it.
int recordings(const VantrelIslandGame &game)
{
    return game.pictureRegistry().storedCount() + game.pictureRegistry().keptCount();
}

class LayerPictures : public testing::Test {
protected:
    // Builds a game in which only the given kind paints and shows its first frame, so the counts
    // read after this call already include the initial recordings. A second call in the same test
    // replaces the game: references returned earlier then dangle, and the counting begins again in
    // the new game's registry.
    VantrelIslandGame &start(Kind kind, IslandSceneViewModel model = smallIsland(), QList<IslandSceneCharacter> people = {})
    {
        game = harness.makeGame(share(std::move(model)), {kind}, std::move(people));
        harness.show(*game);
        return *game;
    }
    int stored() const { return recordings(*game); }
    // Jumps the clock from the harness's noon to 21:00 and steps well past the end of the fade, 12
    // frames of 0.2 s being 2.4 s. The time is set before the resample because the game reads it
    // through the shared pointer whenever it samples the light.
    void completePaletteFade()
    {
        *harness.localTime = QTime(21, 0);
        game->resampleAmbientAfterResume();
        for (int i = 0; i < 12; ++i) harness.frame(*game, 0.2);
    }

    // Declared before the game so that it is destroyed after it: the game holds the address of the
    // harness's scheduler and a callback that writes to the harness.
    SceneLayersHarness harness;
    std::unique_ptr<VantrelIslandGame> game;
};

// Runs frames and answers how many pictures they recorded.
int recordsOver(SceneLayersHarness &harness, VantrelIslandGame &game, int frames, double dt = 0.25)
{
    // The registry's counters run from the game's first frame, so only the difference tells what
    // these frames recorded.
    const int before = recordings(game);
    for (int i = 0; i < frames; ++i) harness.frame(game, dt);
    return recordings(game) - before;
}

TEST_F(LayerPictures, WaterRecordsPerSizeAndPaletteAndDriftsByReplay)
{
    auto &g = start(Kind::water);
    EXPECT_EQ(stored(), 3) << "base and two mesh passes";
    EXPECT_EQ(recordsOver(harness, g, 8), 0) << "the clock only moves the replayed meshes";
    g.resize(QSizeF(1000, 700));
    // Two frames are run but three recordings expected, not six: the first frame after the resize
    // records all the pictures and the second has to replay them.
    EXPECT_EQ(recordsOver(harness, g, 2), 3);
    // Leaves out the six recordings made so far, three at the start and three for the new size.
    const int before = stored();
    completePaletteFade();
    EXPECT_EQ(g.visualPaletteRevision(), 1);
    EXPECT_EQ(stored() - before, 3) << "one re-record after the fade completed, none during it";
}

TEST_F(LayerPictures, ShoreAndWavesRecordOnceAndWavesFollowTheRenderProfile)
{
    auto &shore = start(Kind::shoreWater);
    EXPECT_EQ(stored(), 1);
    EXPECT_EQ(recordsOver(harness, shore, 5), 0);

    // Replaces the game, so `shore` must not be used from here on. The count below is 1 again
    // because the new game has a registry of its own.
    auto &waves = start(Kind::waterWave);
    EXPECT_EQ(stored(), 1);
    EXPECT_EQ(recordsOver(harness, waves, 5), 0);
    waves.updatePresentation(ScenePresentationTransform{QPointF(), 1.3, 1.0});
    EXPECT_EQ(recordsOver(harness, waves, 3), 1) << "fine profile";
    // Turning the optional details off must also drop the picture already held; a count of zero
    // recordings alone would pass if the old waves were still replayed.
    waves.pictureRegistry().disableOptionalDetails();
    EXPECT_EQ(recordsOver(harness, waves, 3), 0);
    EXPECT_EQ(waves.pictureRegistry().pictureCount(), 0) << "no wave is drawn again";
}

TEST_F(LayerPictures, TerrainRecordsStaticOnProfileAndFoamOnlyOnSizeSeedPalette)
{
    auto &g = start(Kind::terrain);
    EXPECT_EQ(stored(), 2);
    EXPECT_EQ(recordsOver(harness, g, 8), 0) << "foam sways by translation";
    g.updatePresentation(ScenePresentationTransform{QPointF(), 1.2, 1.0});
    EXPECT_EQ(recordsOver(harness, g, 2), 1) << "detail profile re-records the static picture only";
    // This model differs from the first only in its island id, so both recordings, the static
    // picture and the foam, come from the id alone.
    g.updateScene(SceneInteractionMode::normal, std::nullopt, share(smallIsland(QStringLiteral("isl-other"))), false);
    EXPECT_EQ(recordsOver(harness, g, 2), 2) << "another island, another seed";
}

TEST_F(LayerPictures, RoadsRecordOnLayoutDragAndResizeOnly)
{
    auto &g = start(Kind::buildingRoad);
    auto *roads = dynamic_cast<BuildingRoadLayer *>(g.layer(Kind::buildingRoad));
    ASSERT_TRUE(roads);
    // Two buildings give one road; the checks below read its points through first().
    ASSERT_EQ(roads->roads().size(), 1);
    EXPECT_EQ(stored(), 1);
    EXPECT_EQ(recordsOver(harness, g, 4), 0);
    g.setHoveredTarget(SceneHitTarget{SceneObjectKind::building, QStringLiteral("b1")});
    EXPECT_EQ(recordsOver(harness, g, 2), 0) << "hover is not the roads' business";

    // Copied by value, since the layer's own list changes once the drag begins and the old points
    // are compared twice below.
    const QList<QPointF> before = roads->roads().first();
    g.setDragPreview(SceneObjectDragPreview{{SceneObjectKind::building, QStringLiteral("b1")}, 0.3, 0.7, true});
    EXPECT_EQ(recordsOver(harness, g, 2), 1);
    EXPECT_NE(roads->roads().first().first(), before.first()) << "the road follows the dragged building";
    // Passing the preview to the decoration puts b1 back at its stored 0.25, 0.35, which costs one
    // recording. Clearing the preview afterwards costs none, because the roads already run between
    // stored positions.
    g.setDragPreview(SceneObjectDragPreview{{SceneObjectKind::decoration, QStringLiteral("d1")}, 0.1, 0.1, true});
    EXPECT_EQ(recordsOver(harness, g, 1), 1) << "the building's drag ended";
    EXPECT_EQ(roads->roads().first(), before) << "the stored position again";
    g.clearDragPreview();
    EXPECT_EQ(recordsOver(harness, g, 1), 0);

    IslandSceneViewModel moved = smallIsland();
    // Moves b2 from 0.75 to 0.6 in the view model itself, so the road changes with no drag
    // involved.
    moved.buildings[1].x = 0.6;
    g.updateScene(SceneInteractionMode::normal, std::nullopt, share(moved), false);
    EXPECT_EQ(recordsOver(harness, g, 2), 1);
    g.resize(g.sceneCanvasSize());
    EXPECT_EQ(recordsOver(harness, g, 1), 0) << "a resize to the same size keeps the roads";
    g.resize(QSizeF(900, 600));
    EXPECT_EQ(recordsOver(harness, g, 1), 1);

    IslandSceneViewModel single = smallIsland();
    // Leaves b1 alone. The picture count is checked rather than the recordings, as the road drawn
    // before must be gone and not merely left as it was.
    single.buildings.removeLast();
    g.updateScene(SceneInteractionMode::normal, std::nullopt, share(single), false);
    harness.frame(g);
    EXPECT_EQ(g.pictureRegistry().pictureCount(), 0) << "one building has no roads";
}

TEST_F(LayerPictures, ObjectsRecordOnHoverAndDragEdgesButDrawTheDraggedObjectLive)
{
    auto &g = start(Kind::manualObject);
    EXPECT_EQ(stored(), 1);
    EXPECT_EQ(recordsOver(harness, g, 6), 0) << "the scene clock never re-records";

    g.setHoveredTarget(SceneHitTarget{SceneObjectKind::building, QStringLiteral("b1")});
    EXPECT_EQ(recordsOver(harness, g, 1), 1) << "hovering takes the object out of the picture";
    // Going straight from one hovered object to another is a single change: one recording covers
    // b1 returning to the picture and d1 leaving it, and the second frame replays.
    g.setHoveredTarget(SceneHitTarget{SceneObjectKind::decoration, QStringLiteral("d1")});
    EXPECT_EQ(recordsOver(harness, g, 2), 1) << "another hovered object";
    g.setHoveredTarget(std::nullopt);
    EXPECT_EQ(recordsOver(harness, g, 1), 1);

    // A copy, because frame() returns a reference to the surface's last frame and this one is
    // compared after several more have been drawn.
    const QImage rest = harness.frame(g);
    g.setDragPreview(SceneObjectDragPreview{{SceneObjectKind::building, QStringLiteral("b2")}, 0.4, 0.75, true});
    EXPECT_EQ(recordsOver(harness, g, 1), 1) << "start of the drag";
    const QImage dragged = harness.frame(g);
    // The same object at a new place, from 0.4, 0.75 to 0.45, 0.7. Only the start and the end of a
    // drag may record; the steps between are drawn live over the replayed picture.
    g.setDragPreview(SceneObjectDragPreview{{SceneObjectKind::building, QStringLiteral("b2")}, 0.45, 0.7, true});
    EXPECT_EQ(recordsOver(harness, g, 3), 0) << "moving the dragged object replays";
    const QImage movedOn = harness.frame(g);
    EXPECT_NE(dragged, movedOn) << "yet it is drawn where the preview is";

    // Both points are sampled 10 px higher, on the object's body. At the preview the pixel must
    // differ from the frame at rest; at b2's stored 0.75, 0.4 it must equal the corner pixel at 5,
    // 5, which is bare background as no other layer paints.
    const QPointF preview = g.coordinateMapper()->sceneToWorld(0.45, 0.7);
    const QPointF home = g.coordinateMapper()->sceneToWorld(0.75, 0.4);
    EXPECT_NE(movedOn.pixel((preview + QPointF(0, -10)).toPoint()), rest.pixel((preview + QPointF(0, -10)).toPoint()));
    EXPECT_EQ(movedOn.pixel((home + QPointF(0, -10)).toPoint()), movedOn.pixel(5, 5)) << "not at its view-model position";

    g.clearDragPreview();
    EXPECT_EQ(recordsOver(harness, g, 1), 1);
    EXPECT_EQ(harness.frame(g), rest) << "back at its view-model position";
}

TEST_F(LayerPictures, ObjectSyncAsksTheGamesCurrentShellForAFrame)
{
    auto &g = start(Kind::manualObject);
    const int before = harness.followUps;
    g.layer(Kind::manualObject)->syncFromViewModel();
    EXPECT_EQ(harness.followUps, before + 1);

    int taken = 0;
    // The hand-over runs in this order: the game is told to keep its runtime, the old surface lets
    // go of it, and only then is it reactivated with the next owner's callbacks. The layers are
    // not composed again, so a layer that had kept the first callback would raise followUps
    // instead of taken.
    g.retainForRenderSurfaceTransfer();
    harness.surface.detach();
    VantrelIslandGameCallbacks next;
    next.onFollowUpFrameRequested = [&] { ++taken; };
    ASSERT_TRUE(g.reactivateTransferredRuntime(next));
    g.layer(Kind::manualObject)->syncFromViewModel();
    EXPECT_EQ(taken, 1) << "the new owner's callback, not the one of the shell that composed the layers";
    EXPECT_EQ(harness.followUps, before + 1);
}

TEST_F(LayerPictures, CharactersReplayWhileStillAndRecordNothingWhileGliding)
{
    auto &g = start(Kind::character, smallIsland(),
                    {member(QStringLiteral("u1"), QStringLiteral("阿岚"), 0.3, 0.7),
                     member(QStringLiteral("u2"), QStringLiteral("小舟"), 0.6, 0.72)});
    EXPECT_EQ(stored(), 1);
    EXPECT_EQ(recordsOver(harness, g, 5), 0);
    auto *layer = dynamic_cast<CharacterLayer *>(g.layer(Kind::character));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->labelCache().length(), 2);

    // Only u1 gets a new place, from 0.3 to 0.7; u2 is passed again unchanged because the list
    // replaces the whole set of characters.
    ASSERT_TRUE(g.updateCharacters({member(QStringLiteral("u1"), QStringLiteral("阿岚"), 0.7, 0.7),
                                    member(QStringLiteral("u2"), QStringLiteral("小舟"), 0.6, 0.72)}));
    // Three frames of 0.1 s cover 0.3 s, which ends while u1 is still on its way.
    EXPECT_EQ(recordsOver(harness, g, 3, 0.1), 0);
    EXPECT_EQ(g.pictureRegistry().pictureCount(), 0) << "cleared while gliding";
    harness.frame(g, 2.0); // arrives
    harness.frame(g, 0.1);
    EXPECT_FALSE(g.characterMotion().isMoving());
    EXPECT_EQ(g.pictureRegistry().pictureCount(), 1);
    EXPECT_EQ(recordsOver(harness, g, 4), 0);

    g.pictureRegistry().disableOptionalDetails();
    EXPECT_EQ(recordsOver(harness, g, 2), 0);
    EXPECT_FALSE(harness.frame(g).isNull());
    EXPECT_EQ(g.pictureRegistry().pictureCount(), 0) << "painted directly once optional details are off";

    // The layer pointer is still good here, as updateCharacters changes the people and keeps the
    // layers.
    ASSERT_TRUE(g.updateCharacters({}));
    harness.frame(g);
    EXPECT_EQ(layer->labelCache().length(), 0) << "an empty island releases every label";
}

TEST_F(LayerPictures, SceneryRecordsOnItemsWeatherAndPaletteOnly)
{
    auto &g = start(Kind::aiScenery);
    EXPECT_EQ(stored(), 1);
    EXPECT_EQ(recordsOver(harness, g, 4), 0);
    IslandSceneViewModel rainy = smallIsland();
    rainy.weather = QStringLiteral("rain");
    g.updateScene(SceneInteractionMode::normal, std::nullopt, share(rainy), false);
    EXPECT_EQ(recordsOver(harness, g, 2), 1);
    // Starts from the rainy model and not from a new small island: otherwise the weather would
    // change back too, and the recording that causes would hide whether the move from 0.5 to 0.45
    // costs one.
    IslandSceneViewModel moved = rainy;
    moved.decorations[0].x = 0.45;
    g.updateScene(SceneInteractionMode::normal, std::nullopt, share(moved), false);
    EXPECT_EQ(recordsOver(harness, g, 2), 0) << "moving an object keeps the items";
}

} // namespace
