/*
 * Checks the strings and orderings that tell whether a scene has to be rebuilt. A small model is
 * built, changed in one place and turned into signatures, and the comparison shows which
 * signatures depend on that field. Further tests cover reuse by the caches, which compare either
 * contents or identity, and the draw order with and without a dragged object.
 */
#include "features/island_scene_model/game/layers/manual_scene_render_data.h"
#include "features/island_scene_model/game/systems/scene_render_signatures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Each call builds a new object, so two calls without a change give equal contents at different
// addresses. The change runs last, before the model becomes const.
IslandSceneViewModelPtr model(const std::function<void(IslandSceneViewModel &)> &change = {})
{
    IslandSceneViewModel m;
    m.islandId = QStringLiteral("isl-1");
    m.weather = QStringLiteral("breeze");
    IslandSceneBuilding b;
    b.id = QStringLiteral("b1");
    b.type = QStringLiteral("CAMPFIRE");
    b.y = 0.9;
    b.interaction = SceneInteraction{true, SceneInteractionAction::showInfo, QStringLiteral("篝火"), std::nullopt};
    m.buildings = {b};
    IslandSceneDecoration d;
    d.id = QStringLiteral("d1");
    d.y = 0.1;
    m.decorations = {d};
    IslandSceneVoiceRoom r;
    r.id = QStringLiteral("v1");
    m.voiceRooms = {r};
    IslandSceneAsset a;
    a.id = QStringLiteral("a1");
    a.tags = {QStringLiteral("sea")};
    m.assets = {a};
    if (change) {
        change(m);
    }
    return std::make_shared<const IslandSceneViewModel>(std::move(m));
}

struct Signatures {
    QString scene, assets, interaction, staticSignature;
};

// Gathers the three captured signatures and the static one, which comes from separate render data,
// so one comparison covers both sources.
Signatures of(const IslandSceneViewModelPtr &m)
{
    const auto s = PreparedSceneRenderSignatures::capture(m);
    return {s.scene, s.assetManifest, s.interactionInput, ManualSceneRenderData(m).staticSignature()};
}

TEST(SceneRenderSignatures, EachFamilyChangesOnlyItsSignatures)
{
    const Signatures base = of(model());
    // A label is no part of the scene or asset signature, but it does alter the interaction input
    // and the static signature.
    const Signatures label = of(model([](auto &m) { m.buildings[0].interaction->label = QStringLiteral("别名"); }));
    EXPECT_EQ(label.scene, base.scene);
    EXPECT_NE(label.interaction, base.interaction);
    EXPECT_NE(label.staticSignature, base.staticSignature);
    EXPECT_EQ(label.assets, base.assets);

    const Signatures tag = of(model([](auto &m) { m.assets[0].tags = {QStringLiteral("forest")}; }));
    EXPECT_EQ(tag.scene, base.scene);
    EXPECT_EQ(tag.interaction, base.interaction);
    EXPECT_NE(tag.assets, base.assets);
    EXPECT_NE(tag.staticSignature, base.staticSignature);

    // A position feeds both what is drawn and what can be hit, so scene and interaction change
    // together.
    const Signatures moved = of(model([](auto &m) { m.decorations[0].x = 0.3; }));
    EXPECT_NE(moved.scene, base.scene);
    EXPECT_NE(moved.interaction, base.interaction);
    EXPECT_TRUE(base.scene.endsWith(u",null")) << "no warmth: " << base.scene.toStdString();
}

TEST(SceneRenderSignatures, CacheCarriesTheStringsOverForEqualInputs)
{
    SceneRenderSignatureCache cache;
    const auto first = model();
    const auto second = model();
    const auto a = cache.resolve(first);
    const auto b = cache.resolve(second);
    EXPECT_EQ(b.viewModel, second);
    // Equal text would not be enough: isSharedWith is true only if both strings use the same
    // buffer.
    EXPECT_TRUE(b.scene.isSharedWith(a.scene)) << "the very strings of the first";
    // Both models hold NaN in the same field, so the input comparison fails and the strings are
    // built anew.
    const auto c = cache.resolve(model([](auto &m) { m.buildings[0].x = std::nan(""); }));
    const auto d = cache.resolve(model([](auto &m) { m.buildings[0].x = std::nan(""); }));
    EXPECT_FALSE(d.scene.isSharedWith(c.scene)) << "a NaN never equals itself";

    ManualSceneRenderDataCache data;
    const auto &held = data.forModel(first);
    const ManualSceneRenderData *address = held.get();
    EXPECT_EQ(data.forModel(first).get(), address);
    EXPECT_NE(data.forModel(second).get(), address) << "identity, not equality";
}

TEST(SceneDrawOrder, PriorityThenDepthThenId)
{
    const auto m = model([](auto &m) {
        // The twin shares y 0.9 with b1 and is appended after it, so only the id can put a0 first.
        IslandSceneBuilding twin = m.buildings[0];
        twin.id = QStringLiteral("a0");
        m.buildings.append(twin);
        IslandSceneDecoration high = m.decorations[0];
        high.id = QStringLiteral("d-high");
        // The layer is added to the decoration's priority: 20 + 25 = 45, above the voice room's
        // 40.
        high.layer = 25;
        m.decorations.append(high);
    });
    ManualSceneRenderData data(m);
    QStringList order;
    for (const auto &object : data.baseOrder()) {
        order.append(object.id);
    }
    // Buildings (10) even at y 0.9 before the decoration (20) at 0.1; equal y by id; layer 25
    // (priority 45) after the voice room (40).
    EXPECT_EQ(order, (QStringList{QStringLiteral("a0"), QStringLiteral("b1"), QStringLiteral("d1"), QStringLiteral("v1"),
                                  QStringLiteral("d-high")}));

    // Id, kind and priority are equal, leaving depth to decide. Negative zero must sort before
    // zero and NaN after it, although the plain operators see no order there.
    SceneSortableObject a{QStringLiteral("x"), SceneObjectKind::decoration, 20, -0.0};
    SceneSortableObject b{QStringLiteral("x"), SceneObjectKind::decoration, 20, 0.0};
    SceneSortableObject c{QStringLiteral("x"), SceneObjectKind::decoration, 20, std::nan("")};
    EXPECT_LT(SceneSortingSystem::compare(a, b), 0);
    EXPECT_GT(SceneSortingSystem::compare(c, b), 0);
}

TEST(SceneDrawOrder, DragPreviewMovesOnlyTheDraggedObjectAndIsMemoised)
{
    ManualSceneRenderData data(model());
    const SceneObjectDragPreview ghost{{SceneObjectKind::building, QStringLiteral("nope")}, 0.5, 0.5, true};
    // This copy shares the list's buffer and keeps it alive, so the pointer comparison below
    // cannot be met by a new list at a reused address.
    const QList<SceneSortableObject> first = data.sortedFor(ghost);
    EXPECT_EQ(first, data.baseOrder());
    EXPECT_EQ(data.sortedFor(ghost).constData(), first.constData()) << "the identical list";

    // The depth becomes -1.0 as given, without clamping, yet the room stays last because its
    // priority of 40 is compared before depth.
    const SceneObjectDragPreview drag{{SceneObjectKind::voiceRoom, QStringLiteral("v1")}, 0.5, -1.0, true};
    const auto &dragged = data.sortedFor(drag);
    EXPECT_EQ(dragged.last().id, u"v1");
    EXPECT_EQ(dragged.last().depth, -1.0);
    EXPECT_EQ(data.sortedFor(std::nullopt).constData(), data.baseOrder().constData());
}

TEST(ManualSceneRenderData, FirstItemPerIdWinsAndLayoutKeyFollowsBuildingsOnly)
{
    const auto twins = model([](auto &m) {
        IslandSceneBuilding twin = m.buildings[0];
        twin.name = QStringLiteral("second");
        m.buildings.append(twin);
    });
    ManualSceneRenderData data(twins);
    // Both buildings named b1 stay in the draw order, making 2 + 1 + 1 = 4 entries, while the
    // lookup by id returns the first, whose name was never set.
    EXPECT_EQ(data.baseOrder().size(), 4);
    EXPECT_EQ(data.building(QStringLiteral("b1"))->name, QString());
    const ManualSceneRenderData base(model());
    // Moving a decoration leaves the key alone; moving a building changes it.
    EXPECT_EQ(ManualSceneRenderData(model([](auto &m) { m.decorations[0].x = 0.7; })).buildingLayoutKey(),
              base.buildingLayoutKey());
    EXPECT_NE(ManualSceneRenderData(model([](auto &m) { m.buildings[0].x = 0.7; })).buildingLayoutKey(),
              base.buildingLayoutKey());
}

} // namespace
