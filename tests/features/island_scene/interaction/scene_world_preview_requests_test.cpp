// Build mode's exact preview requests: a new palette asset, and an edit of a placed object over its
// placement in the projection (moves, rotations, skins, a raw building size), or none.

#include "../game/scene_game_fixture.h"
#include "../scene_world/scene_world_fixture.h"

#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/interaction/scene_world_preview_requests.h"
#include "shared/json/json.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace {

// Only the plan revision and the content hash vary between the tests. The values are given by
// position, so their order must match the fields of the fence.
SceneWorldEditExportFence fenceFor(std::int64_t planRevision, const QString &hash)
{
    return SceneWorldEditExportFence{QStringLiteral("isl-1"), QStringLiteral("u-1"), 4, planRevision, hash, std::nullopt, 1, 1};
}

TEST(SceneWorldPreviewRequests, ANewAssetIsPreviewedWithTheDefaultsOfItsKind)
{
    const SceneWorldEditExportFence fence = fenceFor(42, QStringLiteral("h"));
    IslandScenePlaceableAsset house;
    house.kind = IslandScenePlaceableKind::building;
    house.assetKey = QStringLiteral("house-basic");
    house.buildingType = QStringLiteral("HOUSE");
    house.width = 3;
    house.height = 2;
    // The fractions of the island become world units: 0.25 gives 16 and 0.5 gives 32, that is 64
    // units to a side. No rotation is passed, and a building then faces 180 degrees.
    const auto building = sceneWorldPreviewForNew(house, {0.25, 0.5}, fence, 7);
    ASSERT_TRUE(building);
    // The comparison is on the text, so the order of the fields and the form of the numbers count
    // too. Width 3 and height 2 become the scales x and z while y stays 1, and the skin is
    // "building/HOUSE" although the asset's key is "house-basic".
    EXPECT_EQ(dumpJson(building->toJson()["preview"]),
              R"({"mode":"new","objectKind":"HOUSE","transform":{"center":{"x":16.0,"z":32.0},"rotationDegrees":180.0,)"
              R"("scale":{"x":3.0,"y":1.0,"z":2.0},"skinKey":"building/HOUSE","drawLayer":0}})");

    IslandScenePlaceableAsset screening;
    screening.kind = IslandScenePlaceableKind::voiceRoom;
    screening.assetKey = QStringLiteral("voice-room-screening");
    // The trailing 90.0 takes the place of the default rotation.
    const auto room = sceneWorldPreviewForNew(screening, {0.5, 0.5}, fence, 8, 90.0);
    ASSERT_TRUE(room);
    EXPECT_EQ(room->objectKind, QStringLiteral("VOICE_ROOM"));
    EXPECT_EQ(room->transform.skinKey, QStringLiteral("voice-room-basic")) << "the screening room's geometry is the basic one";
    EXPECT_EQ(room->transform.rotationDegrees, 90.0);

    IslandScenePlaceableAsset lamp;
    lamp.kind = IslandScenePlaceableKind::decoration;
    lamp.assetKey = QStringLiteral("lamp-1");
    lamp.defaultScale = 0.5;
    lamp.defaultLayer = 2;
    EXPECT_FALSE(sceneWorldPreviewForNew(lamp, {0.5, 0.5}, fence, 9)) << "a decoration without a type has no kind";
    // The same lamp succeeds once it has a type, so the missing type was the only reason for the
    // refusal above.
    lamp.decorationType = QStringLiteral("LAMP");
    const auto decoration = sceneWorldPreviewForNew(lamp, {0.5, 0.5}, fence, 9);
    ASSERT_TRUE(decoration);
    EXPECT_EQ(decoration->transform.rotationDegrees, 0.0);
    // The asset's default scale of 0.5 is used as it is, and its default layer is passed on as the
    // draw layer.
    EXPECT_EQ(decoration->transform.scaleY, 0.5);
    EXPECT_EQ(decoration->transform.drawLayer, 2);
}

TEST(SceneWorldPreviewRequests, AnEditIsPreviewedOverThePlacementOfItsObject)
{
    IslandSceneViewModel model = sampleIsland();
    model.sceneChangePipelineV2 = true;
    model.sceneWorld = decodeSceneWorldProjection(vantrel::test::asReceived(sceneWorldFixture("projection_full")));
    // Checked first, so that a refusal further down cannot come from transform editing being
    // unavailable altogether.
    ASSERT_TRUE(model.sceneTransformEditingAvailable());
    // Revision and hash are read from the projection itself, so this fence matches what the model
    // shows.
    const SceneWorldEditExportFence fence = fenceFor(model.sceneWorld->planRevision(), model.sceneWorld->contentHash());
    IslandSceneBuilding b1;
    b1.id = QStringLiteral("b-1");
    b1.size = {2, 4};
    model.buildings = {b1};

    IslandSceneObjectUpdate move;
    move.kind = SceneObjectKind::building;
    move.id = QStringLiteral("b-1");
    move.position = IslandSceneGridPoint{0.5, 0.25};
    move.rotation = 90;
    // A raw size is sent as a ratio to the building's present size of 2 by 4: 4 / 2 gives the
    // scale x = 2.0 and 2 / 4 gives z = 0.5.
    move.size = SceneRawBuildingSize::tryCreate(4, 2);
    const auto moved = sceneWorldPreviewForUpdate(model, move, fence, 3);
    ASSERT_TRUE(moved);
    // The update names the building "b-1", while the request carries the id of its placement in
    // the projection, "p-1".
    EXPECT_EQ(moved->objectId, QStringLiteral("p-1"));
    EXPECT_EQ(moved->objectKind, QStringLiteral("HOUSE"));
    EXPECT_EQ(dumpJson(moved->toJson()["preview"]["transform"]),
              R"({"center":{"x":32.0,"z":16.0},"rotationDegrees":90.0,"scale":{"x":2.0,"y":1.0,"z":0.5},"skinKey":"building/HOUSE","drawLayer":0})");
    EXPECT_EQ(moved->toJson()["preview"]["mode"], "existing");

    IslandSceneObjectUpdate locked;
    locked.kind = SceneObjectKind::voiceRoom;
    locked.id = QStringLiteral("room-7");
    EXPECT_FALSE(sceneWorldPreviewForUpdate(model, locked, fence, 4)) << "a locked placement";
    // A copy of the update that was just accepted, so the unknown id is the only thing that can
    // cause the refusal.
    IslandSceneObjectUpdate missing = move;
    missing.id = QStringLiteral("b-404");
    EXPECT_FALSE(sceneWorldPreviewForUpdate(model, missing, fence, 4));
    IslandSceneObjectUpdate sizedTree;
    sizedTree.kind = SceneObjectKind::decoration;
    sizedTree.id = QStringLiteral("tree-1");
    sizedTree.size = SceneRawBuildingSize::tryCreate(2, 2);
    EXPECT_FALSE(sceneWorldPreviewForUpdate(model, sizedTree, fence, 4)) << "a raw size is a building's";
    // The accepted update and the same hash again: a revision that is off by one is enough to get
    // no request.
    EXPECT_FALSE(sceneWorldPreviewForUpdate(model, move, fenceFor(fence.expectedPlanRevision + 1, fence.contentHash), 4))
        << "another plan revision than the shown projection's";
}

} // namespace
