/*
 * Checks how a hit target and a scene model become the item an object inspector shows, and how a
 * building's size control turns new scales into an update. The fixtures build one object of each
 * kind, catalogue assets and world projections, and each test replaces the part it is about.
 * Label, original transform and size control are covered separately, since each has its own rules
 * for missing or unusable data. The last test takes the control alone and covers the requested
 * update, its limits and its error texts.
 */
#include "features/island_scene/interaction/scene_object_edit_item.h"

#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "shared/errors/format_error.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Json = nlohmann::ordered_json;

// The text must be well-formed JSON, as the parser throws on a syntax error; tolerance is tested
// with valid JSON of unexpected shapes.
SceneJsonObject metadata(const char *text)
{
    return SceneJsonObject(Json::parse(text));
}

IslandScenePlaceableAsset asset(QString key, QString name)
{
    IslandScenePlaceableAsset a;
    // The id is built before key is moved from. It differs from the key, so an asset is found in
    // these tests by its assetKey and not by its id.
    a.id = QStringLiteral("asset_") + key;
    a.assetKey = std::move(key);
    a.name = std::move(name);
    return a;
}

// Revision 7 and "hash-7" are fixed because the size control tests expect to find them again in
// the control; only the version and the placements vary.
std::shared_ptr<const SceneWorldProjection> projection(std::optional<int> version, QList<SceneWorldPlacement> placements)
{
    SceneWorldProjection::Fields fields;
    fields.projectionVersion = version;
    fields.planRevision = 7;
    fields.contentHash = QStringLiteral("hash-7");
    fields.placements = std::move(placements);
    return std::make_shared<const SceneWorldProjection>(std::move(fields));
}

// The object id, such as "placement-bld_hall", deliberately differs from the building id, so a
// placement can be tied to its building only through the binding. Without a transform the scale
// arguments have no effect.
SceneWorldPlacement placementFor(const QString &buildingId, bool withTransform, double scaleX = 1, double scaleZ = 1)
{
    SceneWorldPlacement placement;
    placement.objectKind = QStringLiteral("BUILDING");
    placement.objectId = QStringLiteral("placement-") + buildingId;
    placement.binding = SceneWorldBusinessBinding{QStringLiteral("BUILDING"), buildingId};
    if (withTransform) {
        SceneWorldObjectTransform transform;
        transform.scaleX = scaleX;
        transform.scaleZ = scaleZ;
        placement.transform = transform;
    }
    return placement;
}

// One object of each kind with recognisable values. The spaces around the hall's name show whether
// a label is trimmed, the patch id is what marks its layout as adjusted by AI, and the tree has no
// such id.
IslandSceneViewModel sceneWith()
{
    IslandSceneViewModel model;
    model.sceneVersion = 12;
    IslandSceneBuilding hall;
    hall.id = QStringLiteral("bld_hall");
    hall.type = QStringLiteral("WORKSHOP");
    hall.name = QStringLiteral(" 工坊 ");
    hall.size = {4, 3};
    hall.source = QStringLiteral("MANUAL");
    hall.lastLayoutAdjustedByPatchId = QStringLiteral("patch-1");
    model.buildings << hall;
    IslandSceneDecoration tree;
    tree.id = QStringLiteral("dec_tree");
    tree.type = QStringLiteral("tree");
    tree.assetKey = QStringLiteral("tree_round");
    tree.scale = 1.5;
    tree.layer = 2;
    tree.category = QStringLiteral("NATURE");
    model.decorations << tree;
    IslandSceneFurniture sofa;
    sofa.id = QStringLiteral("fur_sofa");
    sofa.type = QStringLiteral("SOFA");
    sofa.assetKey = QStringLiteral("sofa_soft");
    model.furniture << sofa;
    IslandSceneVoiceRoom room;
    room.id = QStringLiteral("vr_1");
    model.voiceRooms << room;
    return model;
}

TEST(SceneObjectInspectorItem, MissingTargetsGiveNoItem)
{
    const IslandSceneViewModel model = sceneWith();
    EXPECT_FALSE(sceneObjectInspectorItemFor(std::nullopt, model));
    // The room is in the model, so it is the kind that yields no item here, not a failed lookup.
    EXPECT_FALSE(sceneObjectInspectorItemFor(SceneHitTarget{SceneObjectKind::voiceRoom, QStringLiteral("vr_1")}, model));
    EXPECT_FALSE(sceneObjectInspectorItemFor(SceneHitTarget{SceneObjectKind::building, QStringLiteral("nope")}, model));
    // The id is looked up in the list of the target's own kind.
    EXPECT_FALSE(sceneObjectInspectorItemFor(SceneHitTarget{SceneObjectKind::decoration, QStringLiteral("bld_hall")}, model));
}

TEST(SceneObjectInspectorItem, LabelsFollowTheCatalogueThenTheType)
{
    struct Case {
        const char *name;
        SceneObjectKind kind;
        QString type;
        QList<IslandScenePlaceableAsset> catalogue;
        QString label;
    };
    // A decoration takes the trimmed catalogue name of its assetKey unless that is blank or merely
    // repeats the key; then its type decides, ignoring case, so "TrEe" gives "树". Types without a
    // word of their own get "岛上装饰". Furniture falls back to "家具", and a building keeps its own
    // name with the spaces.
    const QList<Case> cases{
        {"trimmed catalogue name", SceneObjectKind::decoration, QStringLiteral("tree"),
         {asset(QStringLiteral("other"), QStringLiteral("别的")), asset(QStringLiteral("tree_round"), QStringLiteral("  圆树 "))},
         QStringLiteral("圆树")},
        {"name equal to the key", SceneObjectKind::decoration, QStringLiteral("tree"),
         {asset(QStringLiteral("tree_round"), QStringLiteral("tree_round"))}, QStringLiteral("树")},
        {"blank name", SceneObjectKind::decoration, QStringLiteral("TrEe"), {asset(QStringLiteral("tree_round"), QStringLiteral("  "))},
         QStringLiteral("树")},
        {"sign", SceneObjectKind::decoration, QStringLiteral("SIGN"), {}, QStringLiteral("岛上装饰")},
        {"unlisted type", SceneObjectKind::decoration, QStringLiteral("STATUE"), {}, QStringLiteral("岛上装饰")},
        {"lamp", SceneObjectKind::decoration, QStringLiteral("lamp"), {}, QStringLiteral("灯")},
        {"furniture without a name", SceneObjectKind::furniture, QStringLiteral("SOFA"), {}, QStringLiteral("家具")},
        {"furniture with a name", SceneObjectKind::furniture, QStringLiteral("SOFA"),
         {asset(QStringLiteral("sofa_soft"), QStringLiteral("沙发"))}, QStringLiteral("沙发")},
        {"building name unchanged", SceneObjectKind::building, QStringLiteral("WORKSHOP"),
         {asset(QStringLiteral("tree_round"), QStringLiteral("圆树"))}, QStringLiteral(" 工坊 ")},
    };
    for (const Case &c : cases) {
        IslandSceneViewModel model = sceneWith();
        // Only the decoration takes its type from the case; for furniture and buildings the column
        // repeats what sceneWith already sets.
        model.decorations[0].type = c.type;
        const QString id = c.kind == SceneObjectKind::decoration ? QStringLiteral("dec_tree")
                           : c.kind == SceneObjectKind::furniture ? QStringLiteral("fur_sofa")
                                                                  : QStringLiteral("bld_hall");
        const auto item = sceneObjectInspectorItemFor(SceneHitTarget{c.kind, id}, model, c.catalogue);
        ASSERT_TRUE(item) << c.name;
        EXPECT_EQ(item->label, c.label) << c.name;
    }
}

TEST(SceneObjectInspectorItem, CopiesTheObjectAndLeavesBuildingsWithoutScaleAndLayer)
{
    const IslandSceneViewModel model = sceneWith();
    const auto tree = sceneObjectInspectorItemFor(SceneHitTarget{SceneObjectKind::decoration, QStringLiteral("dec_tree")}, model);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->assetKey, QStringLiteral("tree_round"));
    EXPECT_EQ(tree->scale, 1.5);
    EXPECT_EQ(tree->layer, 2);
    EXPECT_EQ(tree->category, QStringLiteral("NATURE"));
    EXPECT_FALSE(tree->layoutAdjustedByAi);
    const auto hall = sceneObjectInspectorItemFor(SceneHitTarget{SceneObjectKind::building, QStringLiteral("bld_hall")}, model);
    ASSERT_TRUE(hall);
    // The fields that do not apply to a building are empty rather than zero or a default, so a
    // reader can tell "not applicable" from a real value.
    EXPECT_FALSE(hall->assetKey);
    EXPECT_FALSE(hall->scale);
    EXPECT_FALSE(hall->layer);
    EXPECT_FALSE(hall->category);
    EXPECT_TRUE(hall->layoutAdjustedByAi);
    EXPECT_EQ(hall->source, QStringLiteral("MANUAL"));
}

TEST(SceneObjectInspectorItem, ReadsTheOriginalTransformTolerantly)
{
    struct Case {
        const char *json;
        std::optional<IslandSceneGridPoint> position;
        std::optional<double> rotation;
        std::optional<double> scale;
        std::optional<std::int64_t> layer;
    };
    // Each field is read by itself, so one bad value does not discard the others. Position is
    // clamped to 0..1, which turns (1.7, -3) into (1, 0), and needs both coordinates in an object.
    // Layer is rounded, 3.6 to 4, and may be negative, but 1e300 does not fit the integer and
    // gives nothing. Strings, booleans and null are not taken as numbers, and a top-level array
    // yields no fields.
    const QList<Case> cases{
        {R"({"position":{"x":1.7,"y":-3},"rotation":90,"scale":0.5,"layer":3.6})", IslandSceneGridPoint{1.0, 0.0}, 90.0, 0.5, 4},
        {R"({"position":{"x":0.2},"rotation":"90","layer":"3"})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {R"({"position":[0.1,0.2],"layer":-2,"scale":null})", std::nullopt, std::nullopt, std::nullopt, -2},
        {R"({"layer":1e300,"rotation":true})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {R"([1,2,3])", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        IslandSceneViewModel model = sceneWith();
        model.decorations[0].originalTransform = metadata(c.json);
        const auto item = sceneObjectInspectorItemFor(SceneHitTarget{SceneObjectKind::decoration, QStringLiteral("dec_tree")}, model);
        ASSERT_TRUE(item) << c.json;
        EXPECT_EQ(item->originalPosition.has_value(), c.position.has_value()) << c.json;
        if (c.position && item->originalPosition) {
            EXPECT_EQ(*item->originalPosition, *c.position) << c.json;
        }
        EXPECT_EQ(item->originalRotation, c.rotation) << c.json;
        EXPECT_EQ(item->originalScale, c.scale) << c.json;
        EXPECT_EQ(item->originalLayer, c.layer) << c.json;
    }
}

TEST(SceneObjectInspectorItem, BuildingSizesAreReadOnlyForBuildingsAndWithinTheLimit)
{
    struct Case {
        const char *json;
        bool present;
    };
    // Both sides must be present and above zero, and 10 is still allowed: 10 by 0.5 passes, 10.01
    // by 1 does not.
    for (const Case &c : {Case{R"({"size":{"width":10,"height":0.5}})", true}, Case{R"({"size":{"width":10.01,"height":1}})", false},
                          Case{R"({"size":{"width":0,"height":1}})", false}, Case{R"({"size":{"width":2}})", false}}) {
        IslandSceneViewModel model = sceneWith();
        model.buildings[0].originalTransform = metadata(c.json);
        // The decoration gets the same JSON, so a size missing from its item is due to its kind
        // and not to the data.
        model.decorations[0].originalTransform = metadata(c.json);
        const auto hall = sceneObjectInspectorItemFor(SceneHitTarget{SceneObjectKind::building, QStringLiteral("bld_hall")}, model);
        ASSERT_TRUE(hall);
        EXPECT_EQ(hall->originalBuildingSize.has_value(), c.present) << c.json;
        const auto tree = sceneObjectInspectorItemFor(SceneHitTarget{SceneObjectKind::decoration, QStringLiteral("dec_tree")}, model);
        EXPECT_FALSE(tree->originalBuildingSize) << c.json;
    }
    IslandSceneViewModel model = sceneWith();
    // Scale and layer are valid numbers here, yet a building's item leaves them out, in line with
    // its current scale and layer.
    model.buildings[0].originalTransform = metadata(R"({"scale":2,"layer":3})");
    const auto hall = sceneObjectInspectorItemFor(SceneHitTarget{SceneObjectKind::building, QStringLiteral("bld_hall")}, model);
    EXPECT_FALSE(hall->originalScale);
    EXPECT_FALSE(hall->originalLayer);
}

TEST(SceneObjectInspectorItem, SizeControlOnlyForABoundPlacementOfVersionThree)
{
    struct Case {
        const char *name;
        std::shared_ptr<const SceneWorldProjection> projection;
        bool present;
    };
    const QString id = QStringLiteral("bld_hall");
    // The first case puts another building's placement in front, so the search has to go by
    // binding. In the fifth case the first bound placement has no transform, and the search does
    // not go on to the second one, which has.
    const QList<Case> cases{
        {"version 3 with a transform", projection(3, {placementFor(QStringLiteral("other"), true), placementFor(id, true, 2, 0.5)}), true},
        {"version 2", projection(2, {placementFor(id, true)}), false},
        {"no version", projection(std::nullopt, {placementFor(id, true)}), false},
        {"unbound", projection(3, {placementFor(QStringLiteral("other"), true)}), false},
        {"first bound placement without a transform", projection(3, {placementFor(id, false), placementFor(id, true)}), false},
        {"no projection", nullptr, false},
    };
    for (const Case &c : cases) {
        IslandSceneViewModel model = sceneWith();
        model.sceneWorld = c.projection;
        const auto item = sceneObjectInspectorItemFor(SceneHitTarget{SceneObjectKind::building, id}, model);
        ASSERT_TRUE(item) << c.name;
        EXPECT_EQ(item->buildingSizeControl.has_value(), c.present) << c.name;
        if (c.present && item->buildingSizeControl) {
            const SceneBuildingSizeControl &control = *item->buildingSizeControl;
            EXPECT_EQ(control.buildingId, id);
            // Width and depth are the building's raw size of 4 by 3, while the scales 2 and 0.5
            // come from scaleX and scaleZ of its placement; they are kept apart and not
            // multiplied.
            EXPECT_EQ(control.width, 4);
            EXPECT_EQ(control.depth, 3);
            EXPECT_EQ(control.widthScale, 2);
            EXPECT_EQ(control.depthScale, 0.5);
            // The scene version comes from the model, the plan revision and content hash from the
            // projection. Together they record the state the control was made from.
            EXPECT_EQ(control.sceneVersion, 12);
            EXPECT_EQ(control.planRevision, 7);
            EXPECT_EQ(control.contentHash, QStringLiteral("hash-7"));
        }
    }
}

TEST(SceneBuildingSizeControl, ResizeAsksForTheRawSizeWithTheFenceOrThrows)
{
    const SceneBuildingSizeControl control{.buildingId = QStringLiteral("bld_hall"),
                                           .width = 4,
                                           .depth = 3,
                                           .widthScale = 1,
                                           .depthScale = 1,
                                           .sceneVersion = 12,
                                           .planRevision = 7,
                                           .contentHash = QStringLiteral("hash-7")};
    // The raw size grows by the new scale over the current one: 4 * 2 / 1 = 8 wide and 3 * 1 / 1 =
    // 3 deep. The depth travels as the height of the size.
    const IslandSceneObjectUpdate update = control.resize(2, 1);
    EXPECT_EQ(update.kind, SceneObjectKind::building);
    EXPECT_EQ(update.id, QStringLiteral("bld_hall"));
    ASSERT_TRUE(update.size);
    EXPECT_EQ(update.size->width(), 8);
    EXPECT_EQ(update.size->height(), 3);
    // The three values pass through unchanged, so the update names the state it expects to be
    // applied to.
    EXPECT_EQ(update.expectedSceneVersion, 12);
    EXPECT_EQ(update.expectedPlanRevision, 7);
    EXPECT_EQ(update.expectedContentHash, QStringLiteral("hash-7"));
    // Apart from the size nothing is set, so a resize does not ask for a change of any other
    // property.
    EXPECT_FALSE(update.position || update.rotation || update.scale || update.layer || update.locked
                 || update.allowAiLayoutAdjust || update.assetKey);

    // Returns the error text so that the cases can tell the two failures apart. Only FormatError
    // is caught; another exception would escape and fail the test.
    const auto message = [&control](double w, double d, SceneBuildingSizeControl base) -> std::string {
        try {
            (void)base.resize(w, d);
        } catch (const FormatError &error) {
            return error.what();
        }
        (void)control;
        return "no error";
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(message(3, 1, control), "Building size exceeds the raw wire limit.");
    EXPECT_EQ(message(1, 1e308, control), "Building size exceeds the raw wire limit.");
    EXPECT_EQ(message(2.5, 1, control), "no error"); // exactly 10
    // A requested scale has to be finite and above zero; these are refused with the other message,
    // which shows that inputs are checked apart from the resulting size.
    for (const double bad : {0.0, -1.0, nan, inf})
        EXPECT_EQ(message(bad, 1, control), "Invalid building size reference.") << bad;
    // The current scale is a divisor, so zero is refused as an invalid reference even though the
    // requested scales are fine.
    SceneBuildingSizeControl zeroScale = control;
    zeroScale.widthScale = 0;
    EXPECT_EQ(message(1, 1, zeroScale), "Invalid building size reference.");
    SceneBuildingSizeControl tiny = control;
    // This scale is positive and so passes the input check, but 4 / 1e-308 is beyond the range of
    // a double and the result fails the size limit instead.
    tiny.widthScale = 1e-308;
    EXPECT_EQ(message(1, 1, tiny), "Building size exceeds the raw wire limit.");
}

} // namespace
