/*
 * Checks how a scene bundle becomes the view model that gets drawn. A bundle describes its objects
 * twice, in its own lists and in an optional scene graph; evaluateSceneGraphDualRead compares the
 * two, and the result decides whether the renderer controller applies the graph's capabilities.
 * Many tests start from baseBundle, where both descriptions agree, and change one detail to see
 * its effect. The rest cover the growth profile, the controller's memo, the editing rules and
 * labels of the view model, and the equality of characters.
 */
#include "features/island_growth/domain/island_growth.h"
#include "features/island_scene_model/domain/scene_bundle.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/render/island_scene_character.h"
#include "features/island_scene_model/render/island_scene_renderer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The label is a parameter so that a case can make two interactions differ in their text alone.
SceneInteraction showInfo(const QString &label = QStringLiteral("看看"))
{
    return SceneInteraction{true, SceneInteractionAction::showInfo, label, std::nullopt};
}

// One of each kind, matched one to one by a consistent scene graph.
SceneBundle baseBundle()
{
    SceneBundle bundle;
    bundle.island = {QStringLiteral("isl-1"), QStringLiteral("初岚"), 7};
    bundle.config.performanceMode = QStringLiteral("balanced");
    bundle.scenery = {QStringLiteral("sea"), QStringLiteral("breeze"), QStringLiteral("day"), QStringLiteral("spring")};
    SceneBuilding building;
    building.id = QStringLiteral("b1");
    building.type = QStringLiteral("CAMPFIRE");
    building.position = {0.2, 0.3};
    building.rotation = 15;
    building.interaction = showInfo();
    bundle.buildings = {building};
    SceneDecoration decoration;
    decoration.id = QStringLiteral("d1");
    decoration.type = QStringLiteral("LAMP");
    decoration.position = {0.4, 0.5};
    decoration.scale = 1.2;
    bundle.decorations = {decoration};
    SceneVoiceRoom room;
    room.id = QStringLiteral("v1");
    room.position = {0.6, 0.7};
    room.interaction = SceneVoiceRoom::defaultInteraction();
    bundle.voiceRooms = {room};

    SceneGraph graph;
    // Positions, rotation and the decoration's scale repeat the values set above. The building and
    // the voice room have no scale set here, so the graph has to say 1.0 for them. The order
    // matters to the tests below, which reach the building, the decoration and the voice room by
    // the indexes 0, 1 and 2.
    graph.objects = {
        {QStringLiteral("b1"), QStringLiteral("BUILDING"), {0.2, 0.3, 15, 1.0}, showInfo(), {true, true}},
        {QStringLiteral("d1"), QStringLiteral("DECORATION"), {0.4, 0.5, 0, 1.2}, std::nullopt, {true, true}},
        {QStringLiteral("v1"), QStringLiteral("VOICE_ROOM"), {0.6, 0.7, 0, 1.0}, SceneVoiceRoom::defaultInteraction(),
         {true, true}},
    };
    bundle.sceneGraph = graph;
    return bundle;
}

using Issue = SceneGraphDualReadIssue;

// One row of the table: the change is applied to a fresh consistent bundle, and issues is the
// complete set it must cause. An empty set means that the bundle still counts as consistent.
struct DualReadCase {
    const char *name;
    std::function<void(SceneBundle &)> change;
    QSet<Issue> issues;
};

class DualRead : public testing::TestWithParam<DualReadCase> {};

TEST_P(DualRead, FindsExactlyTheDisagreementsOfOneChange)
{
    SceneBundle bundle = baseBundle();
    GetParam().change(bundle);
    const auto diagnostic = evaluateSceneGraphDualRead(bundle);
    // The whole sets are compared, so a change that raises a further issue besides the expected
    // one fails as well.
    EXPECT_EQ(diagnostic.issues, GetParam().issues);
    EXPECT_EQ(diagnostic.status, GetParam().issues.isEmpty() ? SceneGraphDualReadStatus::consistent
                                                             : SceneGraphDualReadStatus::mismatch);
}

// Transforms are compared with a small tolerance: a scale off by 0.0000000005 passes while one off
// by 0.01 does not. Negative zero equals zero, and NaN has to be reported although comparisons
// with it are false, which a check written as "difference greater than tolerance" would let
// through.
INSTANTIATE_TEST_SUITE_P(
    Cases, DualRead,
    testing::Values(
        DualReadCase{"unchanged", [](SceneBundle &) {}, {}},
        DualReadCase{"building_scale_within_tolerance",
                     [](SceneBundle &b) { b.sceneGraph->objects[0].transform.scale = 1.0000000005; }, {}},
        DualReadCase{"building_scale_off", [](SceneBundle &b) { b.sceneGraph->objects[0].transform.scale = 1.01; },
                     {Issue::transformMismatch}},
        DualReadCase{"decoration_scale_must_match", [](SceneBundle &b) { b.sceneGraph->objects[1].transform.scale = 1.0; },
                     {Issue::transformMismatch}},
        DualReadCase{"negative_zero_rotation",
                     [](SceneBundle &b) { b.sceneGraph->objects[1].transform.rotation = -0.0; }, {}},
        DualReadCase{"nan_position", [](SceneBundle &b) { b.sceneGraph->objects[2].transform.x = std::nan(""); },
                     {Issue::transformMismatch}},
        DualReadCase{"kind_differs", [](SceneBundle &b) { b.sceneGraph->objects[1].objectKind = QStringLiteral("FURNITURE"); },
                     {Issue::kindMismatch}},
        DualReadCase{"graph_lacks_an_object", [](SceneBundle &b) { b.sceneGraph->objects.removeLast(); },
                     {Issue::idMismatch}},
        DualReadCase{"graph_has_an_extra_object",
                     [](SceneBundle &b) {
                         // The copy keeps the decoration's kind and transform and gets a new id,
                         // so the only thing wrong is an id that the bundle's lists do not have.
                         auto extra = b.sceneGraph->objects[1];
                         extra.id = QStringLiteral("d9");
                         b.sceneGraph->objects.append(extra);
                     },
                     {Issue::idMismatch}},
        DualReadCase{"graph_interaction_missing", [](SceneBundle &b) { b.sceneGraph->objects[0].interaction.reset(); },
                     {Issue::interactionMismatch}},
        DualReadCase{"interaction_label_differs",
                     [](SceneBundle &b) { b.sceneGraph->objects[0].interaction = showInfo(QStringLiteral("别的")); },
                     {Issue::interactionMismatch}},
        DualReadCase{"graph_id_repeated",
                     [](SceneBundle &b) { b.sceneGraph->objects.append(b.sceneGraph->objects[0]); },
                     {Issue::duplicateGraphId}},
        DualReadCase{"decoration_shares_building_id",
                     [](SceneBundle &b) {
                         // The decoration takes the building's id, and its graph object is removed
                         // to match. Both sides then hold just b1 and v1, which leaves the
                         // repeated id in the bundle's lists as the sole issue; with d1 still in
                         // the graph the ids would disagree too.
                         b.decorations[0].id = QStringLiteral("b1");
                         b.sceneGraph->objects.removeAt(1);
                     },
                     {Issue::duplicateLegacyId}}),
    [](const testing::TestParamInfo<DualReadCase> &info) { return std::string(info.param.name); });

// With a graph, the bundle's lists are counted by distinct id: b1, b1 and v1 make 2, against 3
// graph objects. Without a graph nothing is compared, and the same three entries count as 3,
// repeated id included.
TEST(DualRead, CountsDistinctIdsOrEveryEntryWithoutGraph)
{
    SceneBundle bundle = baseBundle();
    bundle.decorations[0].id = QStringLiteral("b1");
    auto diagnostic = evaluateSceneGraphDualRead(bundle);
    EXPECT_EQ(diagnostic.legacyObjectCount, 2);
    EXPECT_EQ(diagnostic.sceneGraphObjectCount, 3);

    bundle.sceneGraph.reset();
    diagnostic = evaluateSceneGraphDualRead(bundle);
    EXPECT_EQ(diagnostic.status, SceneGraphDualReadStatus::unavailable);
    EXPECT_TRUE(diagnostic.issues.isEmpty());
    EXPECT_EQ(diagnostic.legacyObjectCount, 3);
    EXPECT_EQ(diagnostic.sceneGraphObjectCount, 0);
}

// Each call uses a new controller, so no memoised result can pass from one test or loop step to
// the next. The default growth is a null pointer, meaning no profile.
IslandSceneRenderModel render(const SceneBundle &bundle, IslandGrowthProfilePtr growth = {})
{
    IslandSceneRendererController controller;
    return controller.build(std::make_shared<const SceneBundle>(bundle), growth);
}

TEST(SceneMapping, ConsistentGraphLocksByCapabilitiesAndGivesItsInteraction)
{
    SceneBundle bundle = baseBundle();
    // The first flag is canEdit and the second canMove. The building loses the first and the
    // decoration the second, and either loss is enough to lock the item. Capabilities are not part
    // of the comparison, so the graph stays consistent and its flags are applied.
    bundle.sceneGraph->objects[0].capabilities = {false, true};
    bundle.sceneGraph->objects[1].capabilities = {true, false};
    const auto model = render(bundle).viewModel;
    EXPECT_TRUE(model->buildings[0].isLocked);
    EXPECT_FALSE(model->buildings[0].canEdit);
    EXPECT_TRUE(model->decorations[0].isLocked) << "canMove false alone locks";
    EXPECT_FALSE(model->decorations[0].canMove);
    // The voice room kept both capabilities in the graph, so it stays editable, and with nobody in
    // it it is not occupied.
    EXPECT_TRUE(model->voiceRooms[0].canEdit && !model->voiceRooms[0].isOccupied());
}

TEST(SceneMapping, MismatchIgnoresGraphObjectsButKeepsItsProtectedZones)
{
    SceneBundle bundle = baseBundle();
    bundle.sceneGraph->objects[0].capabilities = {false, false};
    // The bundle has the building at 0.2, so the two descriptions disagree. The capabilities set
    // just above must then have no effect, and the building stays unlocked, editable and movable.
    bundle.sceneGraph->objects[0].transform.x = 0.9; // mismatch
    // z1 is protected through the list of ids in the constraints and z3 through its own flag. z2
    // has neither, so two zones remain, in the graph's order. They are kept despite the mismatch,
    // since zones have no counterpart in the bundle's lists to disagree with.
    bundle.sceneGraph->zones = {{QStringLiteral("z1"), SceneJsonObject(), false},
                                {QStringLiteral("z2"), SceneJsonObject(), false},
                                {QStringLiteral("z3"), SceneJsonObject(), true}};
    bundle.sceneGraph->constraints.protectedZoneIds = {QStringLiteral("z1")};
    const auto model = render(bundle);
    EXPECT_EQ(model.diagnostic.status, SceneGraphDualReadStatus::mismatch);
    EXPECT_FALSE(model.viewModel->buildings[0].isLocked);
    EXPECT_TRUE(model.viewModel->buildings[0].canEdit && model.viewModel->buildings[0].canMove);
    ASSERT_EQ(model.viewModel->protectedZones.size(), 2);
    EXPECT_EQ(model.viewModel->protectedZones[0].id, u"z1");
    EXPECT_EQ(model.viewModel->protectedZones[1].id, u"z3");
}

TEST(SceneMapping, WithoutGraphOrProfileItemsKeepTheirBundleValues)
{
    SceneBundle bundle = baseBundle();
    bundle.sceneGraph.reset();
    // With no graph to supply capabilities, the lock has to come from the bundle's own building.
    bundle.buildings[0].isLocked = true;
    const auto model = render(bundle).viewModel;
    EXPECT_TRUE(model->buildings[0].isLocked);
    EXPECT_EQ(model->buildings[0].interaction, showInfo());
    EXPECT_TRUE(model->decorations[0].canEdit && model->decorations[0].canMove);
    EXPECT_TRUE(model->protectedZones.isEmpty());
    EXPECT_FALSE(model->growthState || model->growthStage || model->primarySignatureKind);
    // Without a profile the scene looks fully grown: no fog, and full light and building radius,
    // where 10000 basis points are 100 percent.
    EXPECT_EQ(model->fogBasisPoints, 0);
    EXPECT_EQ(model->lightBasisPoints, 10000);
    EXPECT_EQ(model->buildableRadiusBasisPoints, 10000);
}

TEST(SceneMapping, GrowthProfileFillsGrowthFields)
{
    auto growth = std::make_shared<IslandGrowthProfile>();
    growth->state = IslandGrowthState::drowsy;
    growth->stage = IslandGrowthStage::thriving;
    growth->fogBasisPoints = 1200;
    growth->lightBasisPoints = 8000;
    growth->buildableRadiusBasisPoints = 6000;
    // The milestone signature names coCreation first and homecoming second, and they come out as
    // the primary and the secondary kind. The second part of the projection is left empty.
    growth->signature = IslandGrowthSignatureProjection{
        IslandGrowthMilestoneSignature{IslandGrowthStage::growing, IslandGrowthSignatureKind::coCreation,
                                       IslandGrowthSignatureKind::homecoming},
        std::nullopt};
    const auto model = render(baseBundle(), growth).viewModel;
    EXPECT_EQ(model->growthState, u"drowsy");
    EXPECT_EQ(model->growthStage, u"thriving");
    EXPECT_EQ(model->fogBasisPoints, 1200);
    EXPECT_EQ(model->primarySignatureKind, IslandSceneGrowthSignatureKind::coCreation);
    EXPECT_EQ(model->secondarySignatureKind, IslandSceneGrowthSignatureKind::homecoming);
}

TEST(SceneMapping, TimeOfDayIsLowerCasedButNotTrimmed)
{
    // "Night" matches after lower-casing, but " night" keeps its space and matches nothing.
    // Unmatched words, the empty one included, give day.
    const std::pair<const char *, IslandTimeOfDay> cases[] = {
        {"Night", IslandTimeOfDay::night},  {" night", IslandTimeOfDay::day}, {"MORNING", IslandTimeOfDay::morning},
        {"evening", IslandTimeOfDay::evening}, {"", IslandTimeOfDay::day},      {"dusk", IslandTimeOfDay::day}};
    for (const auto &[word, expected] : cases) {
        SceneBundle bundle = baseBundle();
        bundle.scenery.timeOfDay = QString::fromUtf8(word);
        EXPECT_EQ(render(bundle).viewModel->timeOfDay, expected) << word;
    }
}

TEST(SceneRenderer, MemoisesByBundleAndProfileIdentity)
{
    IslandSceneRendererController controller;
    auto bundle = std::make_shared<const SceneBundle>(baseBundle());
    auto growth = std::make_shared<const IslandGrowthProfile>();
    const auto first = controller.build(bundle, growth);
    // These are shared pointers, so equality means the very same view model object was returned,
    // not an equal one built again.
    EXPECT_EQ(controller.build(bundle, growth).viewModel, first.viewModel);

    // A profile with the same values at another address must miss the memo: the key is the
    // object's identity, not its content. The same holds below for a missing profile and for a
    // copied bundle.
    const auto equalGrowth = std::make_shared<const IslandGrowthProfile>(*growth);
    const auto second = controller.build(bundle, equalGrowth);
    EXPECT_NE(second.viewModel, first.viewModel);
    EXPECT_NE(controller.build(bundle, nullptr).viewModel, second.viewModel);
    EXPECT_NE(controller.build(std::make_shared<const SceneBundle>(*bundle), nullptr).viewModel, second.viewModel);

    // The memo keeps no bundle alive.
    std::weak_ptr<const SceneBundle> watched = bundle;
    // The test's own pointer was the last one left, so neither the controller nor the view models
    // still held by first and second may own the bundle.
    bundle.reset();
    EXPECT_TRUE(watched.expired());
    (void)controller.build(std::make_shared<const SceneBundle>(baseBundle()), nullptr);
    // Building for yet another bundle leaves a single entry, so results for bundles that are gone
    // do not pile up.
    EXPECT_EQ(controller.memoSize(), 1);
}

TEST(SceneViewModel, EditingAvailabilityAndReadOnlyReason)
{
    // Builds a projection in which only the version is set; nullopt stands for a projection that
    // does not state one.
    const auto projection = [](std::optional<int> version) {
        SceneWorldProjection::Fields fields;
        fields.projectionVersion = version;
        return std::make_shared<const SceneWorldProjection>(std::move(fields));
    };
    struct Case {
        bool pipelineV2;
        std::shared_ptr<const SceneWorldProjection> world;
        std::optional<QString> reason;
    };
    // Editing needs both the second pipeline and a projection of version 3. A missing, unversioned
    // or older projection gives the upgrade text, and that check comes first: the last row fails
    // on both counts and still reports the version, not the pipeline.
    const Case cases[] = {
        {true, projection(3), std::nullopt},
        {false, projection(3), QStringLiteral("场景编辑暂不可用")},
        {true, nullptr, QStringLiteral("当前场景只读，等待版本升级")},
        {true, projection(std::nullopt), QStringLiteral("当前场景只读，等待版本升级")},
        {false, projection(2), QStringLiteral("当前场景只读，等待版本升级")},
    };
    for (const Case &c : cases) {
        IslandSceneViewModel model;
        model.sceneChangePipelineV2 = c.pipelineV2;
        model.sceneWorld = c.world;
        // The two methods must agree: editing is available exactly when there is no reason to
        // show.
        EXPECT_EQ(model.sceneTransformEditingAvailable(), !c.reason);
        EXPECT_EQ(model.sceneEditingReadOnlyReason(), c.reason) << c.reason.value_or(QString()).toStdString();
    }
}

// Input is matched regardless of case. An empty category has its own label for uncategorised
// objects, and a source that is not known gets the label for an unknown one.
TEST(SceneViewModel, ProtectionLabelsUpperCaseTheirInput)
{
    EXPECT_EQ(sceneObjectCategoryLabel(QStringLiteral("furniture")), u"家具");
    EXPECT_EQ(sceneObjectCategoryLabel(QStringLiteral("Furniture")), u"家具");
    EXPECT_EQ(sceneObjectCategoryLabel(QStringLiteral("memory")), u"记忆物");
    EXPECT_EQ(sceneObjectCategoryLabel(QString()), u"未分类");
    EXPECT_EQ(sceneObjectSourceLabel(QStringLiteral("ai")), u"AI 氛围");
    EXPECT_EQ(sceneObjectSourceLabel(QStringLiteral("Activity")), u"活动资产");
    EXPECT_EQ(sceneObjectSourceLabel(QStringLiteral("robot")), u"未知来源");
}

TEST(SceneCharacter, EqualByAllNineFields)
{
    IslandSceneCharacter a{QStringLiteral("u1"), QStringLiteral("阿岚"), {0.25, 0.5}, true, true,
                           QStringLiteral("m1"), std::nullopt, false, false};
    IslandSceneCharacter b = a;
    // Assigning a separately built point with the same coordinates shows that positions compare by
    // value. Equal characters must also hash alike, or sets and hashes would hold them twice.
    b.position = IslandSceneGridPoint{0.25, 0.5};
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.isSpeaking = true;
    EXPECT_NE(a, b);
    b = a;
    b.isMuted.reset();
    EXPECT_NE(a, b) << "unknown mute differs from not muted";
    // NaN is unequal to itself, so such a point does not even equal itself, and a change check
    // based on equality would see it as changed each time.
    const IslandSceneGridPoint nanPoint{std::nan(""), 0};
    EXPECT_FALSE(nanPoint == nanPoint);
}

} // namespace
