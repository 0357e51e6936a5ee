/*
 * Checks two helpers for publishing a scene: scenePublicationIdentity, which sums up a view model
 * as JSON text, and copyIslandSceneViewModel, which makes a separate copy. The model function
 * supplies a fresh view model each time, so a test can change its own without touching another.
 * Two view models with the same identity text count as the same scene for publishing.
 */
#include "features/island_scene_model/render/scene_publication_snapshot.h"

#include "shared/json/json.h"
#include "shared/json/json_parse.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

IslandSceneViewModel model()
{
    IslandSceneViewModel m;
    m.islandId = QStringLiteral("isl-1");
    IslandSceneBuilding b1;
    b1.id = QStringLiteral("b1");
    b1.name = QStringLiteral("灯塔");
    IslandSceneBuilding b2 = b1;
    b2.id = QStringLiteral("b2");
    b2.x = 0.4;
    m.buildings = {b1, b2};
    IslandSceneDecoration d;
    d.id = QStringLiteral("d1");
    d.layer = 2;
    m.decorations = {d};
    IslandSceneVoiceRoom r;
    r.id = QStringLiteral("v1");
    r.name = QStringLiteral("茶室");
    r.capacity = 8;
    m.voiceRooms = {r};
    return m;
}

TEST(ScenePublicationIdentity, CoversGeometryNotMetadata)
{
    const std::string base = scenePublicationIdentity(model());
    const Json parsed = parseJson(base);
    EXPECT_TRUE(parsed[0].is_null()) << "no projection";
    EXPECT_EQ(parsed[1], "buildings");

    // Applies one change to a fresh model and tells whether the identity text stays the same.
    const auto equal = [&](const std::function<void(IslandSceneViewModel &)> &change) {
        IslandSceneViewModel m = model();
        change(m);
        return scenePublicationIdentity(m) == base;
    };
    // Buildings may come in another order without changing the identity. A voice room's name,
    // capacity and participants do not count either, but its rotation does, and for a building the
    // name counts as well.
    EXPECT_TRUE(equal([](auto &m) { std::swap(m.buildings[0], m.buildings[1]); }));
    EXPECT_TRUE(equal([](auto &m) { m.voiceRooms[0].name = QStringLiteral("别名"); }));
    EXPECT_TRUE(equal([](auto &m) { m.voiceRooms[0].capacity = 2; }));
    EXPECT_TRUE(equal([](auto &m) { m.voiceRooms[0].participants.append({QStringLiteral("u"), {}, {}}); }));
    EXPECT_TRUE(equal([](auto &m) { m.weather = QStringLiteral("rain"); }));
    EXPECT_FALSE(equal([](auto &m) { m.buildings[1].name = QStringLiteral("新名"); }));
    EXPECT_FALSE(equal([](auto &m) { m.decorations[0].layer = 3; }));
    EXPECT_FALSE(equal([](auto &m) { m.voiceRooms[0].rotation = 90; }));
    EXPECT_FALSE(equal([](auto &m) { m.buildings[0].size.height = 2; }));
}

TEST(ScenePublicationSnapshot, IsIndependentOfLaterChangesToItsSource)
{
    IslandSceneViewModel source = model();
    const IslandSceneViewModelPtr snapshot = copyIslandSceneViewModel(source);
    source.buildings[0].x = 0.9;
    source.voiceRooms[0].participants.append({QStringLiteral("u"), {}, {}});
    // The building was copied before x became 0.9, so the snapshot still has the default 0. The
    // participant added to the source must not show up either.
    EXPECT_EQ(snapshot->buildings[0].x, 0);
    EXPECT_TRUE(snapshot->voiceRooms[0].participants.isEmpty());
    EXPECT_FALSE(snapshot->buildings[0].originalTransform);
    EXPECT_NE(copyIslandSceneViewModel(*snapshot), snapshot) << "always a new object";
}

} // namespace
