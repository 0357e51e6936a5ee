/*
 * Decodes recorded JSON fixtures into scene world projections and compares what the accessors
 * return with separately recorded expectations. Most tests take a fixture by name through a small
 * helper, while those that edit or compare the raw JSON keep it and call the decoder themselves.
 * The decoded projection is then queried for cells, regions, placements, edit permission, semantic
 * targets and renderer JSON. Several checks compare addresses rather than values, because a
 * placement or snapshot counts as the projection's own only when it is the same object.
 */
#include "features/island_scene_model/domain/scene_world/canonical_json.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/scene_world/scene_world_fixture.h"

#include "shared/errors/format_error.h"

#include <gtest/gtest.h>

namespace {

SceneWorldProjectionPtr decodeFixture(const std::string &name)
{
    return decodeSceneWorldProjection(sceneWorldFixture(name));
}

// Converts a JSON string to the type the accessors return. A value that is not a string makes get
// throw, so an expectation that may be null has to be tested before it comes here.
QString q(const Json &text)
{
    return QString::fromStdString(text.get<std::string>());
}

TEST(SceneWorldProjection, FixturesDecodeWithTheirRecordedIdentity)
{
    for (const char *name : {"projection_full", "projection_schema1", "projection_plain", "projection_large"}) {
        // Adds the fixture name to every failure in this pass, as the same checks run for each of
        // the four fixtures.
        SCOPED_TRACE(name);
        const Json &expected = sceneWorldExpected()[name];
        const SceneWorldProjectionPtr projection = decodeFixture(name);
        ASSERT_NE(projection, nullptr);
        EXPECT_EQ(projection->contentHash(), q(expected["contentHash"]));
        EXPECT_EQ(projection->planRevision(), expected["planRevision"].get<std::int64_t>());
        QStringList regionIds;
        for (const Json &id : expected["regionIdsSorted"]) {
            regionIds.append(q(id));
        }
        // List equality is positional, so this checks the sort order as well as the set of ids.
        EXPECT_EQ(projection->regionIds(), regionIds);
        // The world is 64 by 64 cells, 4096 in all. The assertion stops the test before the sample
        // indices below could run past a shorter list.
        ASSERT_EQ(projection->cells().size(), 4096);
        for (const Json &sample : expected["cells"]) {
            const SceneWorldCell &cell = projection->cells()[sample["index"].get<int>()];
            // Comparing addresses proves that cellAt returns a reference into the same list, not a
            // copy, and that its x and z lead to the recorded flat index.
            EXPECT_EQ(&cell, &projection->cellAt(sample["x"].get<int>(), sample["z"].get<int>()));
            EXPECT_EQ(cell.elevation(), sample["elevation"].get<double>());
            EXPECT_EQ(cell.status(), q(sample["status"]));
            EXPECT_EQ(cell.isWalkable(), sample["status"] == "WALKABLE");
        }
        // A null expectation means the fixture has no surface. It must be tested first because q
        // would throw on it, and the surface must then be absent rather than empty.
        if (expected["surfaceContentHash"].is_null()) {
            EXPECT_FALSE(projection->visualSurface());
        } else {
            ASSERT_TRUE(projection->visualSurface());
            EXPECT_EQ(projection->visualSurface()->contentHash, q(expected["surfaceContentHash"]));
            EXPECT_EQ(projection->visualSurface()->totalByteLength,
                      expected["surfaceTotalByteLength"].get<std::int64_t>());
            // Each chunk's recorded hash is the one on the wire the decoder verified.
            const Json &chunks = (*projection->snapshot())["visualSurface"]["chunks"];
            for (std::size_t i = 0; i < 16; ++i) {
                EXPECT_EQ(chunks[i]["contentHash"], expected["chunkContentHashes"][i]);
            }
        }
    }
}

TEST(SceneWorldProjection, FullProjectionCarriesTransformsBindingsAndSchema2Surface)
{
    const SceneWorldProjectionPtr projection = decodeFixture("projection_full");
    EXPECT_EQ(projection->projectionVersion(), 3);
    ASSERT_EQ(projection->visualSurface()->schemaVersion, 2);
    // Region ids sort by UTF-16 code units: U+1F600 (D83D DE00) before U+FF21.
    EXPECT_EQ(projection->regionIds(),
              QStringList({"harbor-south", "plaza-core", QString::fromUtf8("zone-\U0001F600"),
                           QString::fromUtf8("zone-\uff21")}));

    const auto &placements = projection->placements();
    // Guards the fixed indices below, which depend on the order of the placements in the fixture.
    ASSERT_EQ(placements.size(), 7);
    const SceneWorldPlacement &house = placements[0];
    EXPECT_EQ(house.objectKind, "HOUSE");
    EXPECT_EQ(house.gridPoint.x, 8);
    EXPECT_EQ(house.gridPoint.z, 8);
    EXPECT_EQ(house.footprintWidth, 4);
    EXPECT_EQ(house.footprintHeight, 4);
    EXPECT_EQ(house.facing, "NORTH");
    ASSERT_TRUE(house.binding);
    EXPECT_EQ(house.binding->targetType, "BUILDING");
    EXPECT_EQ(house.binding->targetId, "b-1");
    ASSERT_TRUE(house.transform);
    EXPECT_EQ(house.transform->skinKey, "building/HOUSE");

    const SceneWorldPlacement &workshop = placements[1];
    EXPECT_EQ(workshop.gridPoint.x, 18);
    EXPECT_EQ(workshop.gridPoint.z, 17);
    EXPECT_EQ(workshop.footprintWidth, 5);
    EXPECT_EQ(workshop.footprintHeight, 6);
    EXPECT_EQ(workshop.facing, "EAST");
    // The centre agrees with the grid point as the low corner of the footprint: 18 + 5 / 2 = 20.5.
    EXPECT_EQ(workshop.transform->centerX, 20.5);
    EXPECT_EQ(workshop.transform->rotationDegrees, 90);

    // Facing comes from quarter-turn sectors whose lower bound belongs to the sector: 90 gives
    // EAST, 270 gives WEST, and exactly 45 already falls to EAST instead of NORTH.
    EXPECT_EQ(placements[4].facing, "WEST"); // rotation -90 normalises to 270
    EXPECT_EQ(placements[5].facing, "EAST"); // 45 is not below 45
    EXPECT_EQ(placements[3].transform->drawLayer, 2);
}

TEST(SceneWorldProjection, CellsComeFromTheirChunk)
{
    // Column 17, row 3 is local cell 3 * 16 + 1 of chunk 1 (chunkX 1, chunkZ 0).
    Json fixture = sceneWorldFixture("projection_plain");
    // Decoded before the edits, so the last check can show that changing the JSON leaves an
    // existing projection untouched.
    const SceneWorldProjectionPtr original = decodeSceneWorldProjection(fixture);
    // Run lengths must cover the chunk's 16 * 16 cells: 49 + 1 + 206 = 256. The first run fills
    // local cells 0 to 48, which puts the single BLOCKED cell at 49, the local index worked out
    // above.
    fixture["chunks"][1]["data"]["statusRuns"] = Json::parse(
        R"([{"value":"WATER","length":49},{"value":"BLOCKED","length":1},{"value":"WATER","length":206}])");
    // Uses the same run lengths as the statuses, so both values change at the same cell.
    fixture["chunks"][1]["data"]["elevationRuns"] = Json::parse(
        R"([{"value":0.0,"length":49},{"value":11.5,"length":1},{"value":0.0,"length":206}])");
    // The writer is checked against the independent fixtures; here it only re-seals the edit.
    fixture["contentHash"] = canonical_json::projectionHash(fixture);
    const SceneWorldProjectionPtr edited = decodeSceneWorldProjection(fixture);
    EXPECT_EQ(edited->cellAt(17, 3).status(), "BLOCKED");
    // The flat list is row-major over the whole world, not chunk by chunk: 3 * 64 + 17 = 209.
    EXPECT_EQ(edited->cells()[3 * 64 + 17].elevation(), 11.5);
    EXPECT_FALSE(edited->cellAt(17, 3).isWalkable());
    // The neighbours are local cells 48 and 50, on either side of the edited run, so an offset of
    // one in the run expansion would show here.
    EXPECT_EQ(edited->cellAt(16, 3).status(), "WATER");
    EXPECT_EQ(edited->cellAt(18, 3).status(), "WATER");
    EXPECT_NE(original->cellAt(17, 3).elevation(), 11.5);
}

TEST(SceneWorldProjection, RendererJsonIsTheReceivedSnapshot)
{
    const Json received = sceneWorldFixture("projection_full");
    const SceneWorldProjectionPtr projection = decodeSceneWorldProjection(received);
    const SceneWorldJsonPtr withSurface = projection->toRendererJson(true);
    // Compares pointers: with the surface included, the snapshot itself is handed out and nothing
    // is copied.
    EXPECT_EQ(withSurface, projection->snapshot());
    // Value equality treats the integer 1 and the float 1.0 as equal, which is why the dumped text
    // is compared as well.
    EXPECT_EQ(*withSurface, received);
    // Keys in received order, values in their received kinds.
    EXPECT_EQ(withSurface->dump(), received.dump());

    const SceneWorldJsonPtr without = projection->toRendererJson();
    EXPECT_FALSE(without->contains("visualSurface"));
    // Exactly one key is gone, and the first key is still the received one, so leaving out the
    // surface disturbs nothing else at the top level.
    EXPECT_EQ(without->size(), received.size() - 1);
    EXPECT_EQ(without->begin().key(), "schemaVersion");
    EXPECT_EQ(projection->toRendererJson(), without); // made once
    EXPECT_EQ((*without)["environment"]["timeOfDay"], "DUSK");
    EXPECT_EQ((*without)["environment"]["appearance"]["sea"], "#1F6F8B");

    const SceneWorldProjectionPtr plain = decodeFixture("projection_plain");
    // With no surface to leave out, both calls return the same object.
    EXPECT_EQ(plain->toRendererJson(), plain->toRendererJson(true));
    // The results are pointers to const: the caller cannot modify them (checked at compile time).
    static_assert(std::is_const_v<SceneWorldJsonPtr::element_type>);
}

// Edit permission depends on the projection version, on the lock and on identity: the argument
// must be an element of this projection's own placement list, not merely equal to one.
TEST(SceneWorldProjection, EditingNeedsVersion3AnOwnUnlockedPlacement)
{
    const SceneWorldProjectionPtr full = decodeFixture("projection_full");
    const SceneWorldProjectionPtr fullAgain = decodeFixture("projection_full");
    const auto &placements = full->placements();
    EXPECT_TRUE(full->canEditPlacement(placements[0]));
    EXPECT_FALSE(full->canEditPlacement(placements[2])); // locked voice room
    // An equal placement of another decode of the same island is not this projection's.
    EXPECT_FALSE(full->canEditPlacement(fullAgain->placements()[0]));
    // Input state is compared by content, so two decodes of one fixture match although their
    // placements are not interchangeable for editing. Two nulls match, one null does not.
    EXPECT_TRUE(isSameSceneWorldInputState(full.get(), fullAgain.get()));
    EXPECT_FALSE(isSameSceneWorldInputState(full.get(), nullptr));
    EXPECT_TRUE(isSameSceneWorldInputState(nullptr, nullptr));
    // Equal in every value to an editable placement, yet refused because it lives at another
    // address.
    const SceneWorldPlacement copy = placements[0];
    EXPECT_FALSE(full->canEditPlacement(copy));
    // Copies of the list share storage, so references through them still count.
    const QList<SceneWorldPlacement> shared = full->placements();
    // The list must stay const here: indexing a non-const QList that shares its storage would
    // detach it, and the reference would then point into a new copy.
    EXPECT_TRUE(full->canEditPlacement(shared[1]));

    const SceneWorldProjectionPtr plain = decodeFixture("projection_plain");
    for (const SceneWorldPlacement &placement : plain->placements()) {
        EXPECT_FALSE(plain->canEditPlacement(placement)); // no projection version
    }
}

// A bound placement is found by its binding's target id only; its own object id serves as the key
// just when it has no binding. The kind has to match in both cases.
TEST(SceneWorldProjection, SemanticTargetMatchesBindingThenObjectId)
{
    const SceneWorldProjectionPtr plain = decodeFixture("projection_plain");
    // p-1 is bound to b-1; p-2 is bound to the target id "p-1".
    const SceneWorldPlacement *byBinding = plain->placementForSemanticTarget("HOUSE", "b-1");
    ASSERT_NE(byBinding, nullptr);
    EXPECT_EQ(byBinding->objectId, "p-1");
    // The id p-1 is both an object id and a binding target. The binding wins, so the result is p-2
    // and not the placement named p-1.
    const SceneWorldPlacement *byTargetP1 = plain->placementForSemanticTarget("HOUSE", "p-1");
    ASSERT_NE(byTargetP1, nullptr);
    EXPECT_EQ(byTargetP1->objectId, "p-2");
    // An object with this id exists, but it is bound to another target, so its own id finds
    // nothing.
    EXPECT_EQ(plain->placementForSemanticTarget("HOUSE", "p-2"), nullptr);
    // The target b-1 exists only under HOUSE, so the right id with the wrong kind finds nothing.
    EXPECT_EQ(plain->placementForSemanticTarget("LAMP", "b-1"), nullptr);

    const SceneWorldProjectionPtr legacy = decodeFixture("projection_schema1");
    const SceneWorldPlacement *byObjectId = legacy->placementForSemanticTarget("BENCH", "bench-a");
    ASSERT_NE(byObjectId, nullptr);
    EXPECT_FALSE(byObjectId->binding);
    EXPECT_FALSE(legacy->canEditPlacement(*byObjectId));
}

// Callers get nullptr instead of an exception, both for JSON that is not an object and for an
// object that fails to decode.
TEST(SceneWorldProjection, TryFromJsonGivesAbsentForNonObjectsAndDefects)
{
    EXPECT_EQ(SceneWorldProjection::tryFromJson(Json::array()), nullptr);
    EXPECT_EQ(SceneWorldProjection::tryFromJson(Json("text")), nullptr);
    EXPECT_EQ(SceneWorldProjection::tryFromJson(Json()), nullptr);
    Json broken = sceneWorldFixture("projection_full");
    // This is the sole change to a fixture that is accepted unchanged below, so the padded seed is
    // what makes the result absent.
    broken["seed"] = " padded";
    EXPECT_EQ(SceneWorldProjection::tryFromJson(broken), nullptr);
    EXPECT_NE(SceneWorldProjection::tryFromJson(sceneWorldFixture("projection_full")), nullptr);
}

// The mode name is the bare word, while toString puts the type name in front of it.
TEST(SceneWorldProjection, ProjectionModeNames)
{
    EXPECT_EQ(sceneWorldProjectionModeName(SceneWorldProjectionMode::current), "current");
    EXPECT_EQ(sceneWorldProjectionModeName(SceneWorldProjectionMode::candidate), "candidate");
    EXPECT_EQ(toString(SceneWorldProjectionMode::candidate), "SceneWorldProjectionMode.candidate");
}

} // namespace
