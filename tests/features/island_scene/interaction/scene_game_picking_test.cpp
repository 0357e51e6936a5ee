/*
 * Checks the free functions that turn a pointer position into an object, a grid point or an
 * unzoomed position. They take the canvas size as an optional, so a scene without a layout is an
 * ordinary input. Expected points come from a mapper built for the same size, which makes most
 * checks round trips.
 */
#include "features/island_scene/interaction/scene_game_picking.h"

#include "features/island_scene_model/game/systems/scene_object_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(SceneGamePicking, ObjectsAndGroundOnALaidOutCanvasOnly)
{
    const QSizeF size(1280, 800);
    IslandSceneViewModel model;
    IslandSceneDecoration rock; // no interaction: build-mode picks still find it
    rock.id = QStringLiteral("rock");
    rock.x = rock.y = 0.5;
    model.decorations.append(rock);
    IslandSceneVoiceRoom room;
    room.id = QStringLiteral("room-1");
    room.x = 0.8;
    room.y = 0.2;
    model.voiceRooms.append(room);

    const SceneCoordinateMapper mapper(islandSceneMetricsForSize(size));
    const QPointF centre = SceneTargetBoundsResolver(model, mapper).boundsForDecoration(rock).center();
    EXPECT_EQ(buildSceneHitTargetAt(centre, size, model), (SceneHitTarget{SceneObjectKind::decoration, "rock"}));
    EXPECT_EQ(buildSceneHitTargetAt(centre, std::nullopt, model), std::nullopt);
    // A canvas with zero width counts as not laid out, just like a missing size.
    EXPECT_EQ(buildSceneHitTargetAt(centre, QSizeF(0, 800), model), std::nullopt);

    const auto ground = sceneGridPointFromLocal(size, mapper.sceneToWorld(0.25, 0.5));
    ASSERT_TRUE(ground);
    // Going from grid to world and back involves rounding, hence the tolerance.
    EXPECT_NEAR(ground->x, 0.25, 1e-9);
    EXPECT_FALSE(sceneGridPointFromLocal(size, {2, 2})) << "out at sea";
    EXPECT_FALSE(sceneGridPointFromLocal(size, {std::nan(""), 400}));
    EXPECT_FALSE(sceneGridPointFromLocal(std::nullopt, mapper.sceneToWorld(0.5, 0.5)));

    const ScenePresentationTransform zoomed{.offset = {40, 0}, .scale = 1.2};
    // Without a size the transform cannot be undone, and the point comes back as it was.
    EXPECT_EQ(sceneUnprojectLocal({100, 100}, std::nullopt, zoomed), QPointF(100, 100));
    // QPointF compares with a small tolerance, so the round trip through the scale of 1.2 does not
    // have to be bit-exact.
    EXPECT_EQ(sceneUnprojectLocal(zoomed.project({100, 100}, size), size, zoomed), QPointF(100, 100));
    // The game draws a zoom past 1.35 at 1.35: a pick goes through the transform as drawn.
    const ScenePresentationTransform overZoomed{.offset = {40, 0}, .scale = 3.0};
    EXPECT_EQ(sceneUnprojectLocal(overZoomed.clampedForDrawing().project({100, 100}, size), size, overZoomed),
              QPointF(100, 100));
    EXPECT_FALSE(sceneUnprojectLocal({100, 100}, size, {.scale = std::nan("")})) << "no inverse for a NaN zoom";
    EXPECT_FALSE(sceneUnprojectLocal({std::nan(""), 100}, size, zoomed));

    EXPECT_EQ(selectedVoiceRoomFor(model, SceneHitTarget{SceneObjectKind::voiceRoom, "room-1"})->id, "room-1");
    // The id alone is not enough: the same id under another kind selects no room.
    EXPECT_FALSE(selectedVoiceRoomFor(model, SceneHitTarget{SceneObjectKind::building, "room-1"}));
    EXPECT_FALSE(selectedVoiceRoomFor(model, std::nullopt));
}

} // namespace
