/*
 * Checks how the registry turns a type or asset key into a visual spec: base, minimum and maximum
 * size, anchor and painter. Names are normalised first, then matched by type or by words in the
 * key, with a fallback for unknown ones. The size functions scale the base size by the object's
 * own factors and clamp the result, and localBounds places it around the anchor. Painters are
 * compared as values, so two names count as the same visual when they select the same painter. The
 * last test covers the paint context that is passed to those painters.
 */
#include "features/island_scene_model/domain/scene_object.h"
#include "features/island_scene_model/domain/scene_voice_room.h"
#include "features/island_scene_model/runtime/visuals/scene_building_visuals.h"
#include "features/island_scene_model/runtime/visuals/scene_decoration_visuals.h"
#include "features/island_scene_model/runtime/visuals/scene_furniture_visuals.h"
#include "features/island_scene_model/runtime/visuals/scene_object_paint_context.h"
#include "features/island_scene_model/runtime/visuals/scene_object_visual_registry.h"
#include "features/island_scene_model/runtime/visuals/scene_terrain_seed.h"
#include "features/island_scene_model/runtime/visuals/scene_voice_room_visuals.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Registry = SceneObjectVisualRegistry;

// The label is printed on failure, which is needed because many calls share this one helper and
// would otherwise report the same lines.
void expectSize(QSizeF actual, double w, double h, const std::string &what)
{
    EXPECT_NEAR(actual.width(), w, 1e-9) << what;
    EXPECT_NEAR(actual.height(), h, 1e-9) << what;
}

// Width and height are factors on the base size, not pixels; the default of 1 leaves the base size
// as it is.
SceneBuilding building(const QString &type, double w = 1, double h = 1)
{
    SceneBuilding b;
    b.type = type;
    b.size = SceneSize{w, h};
    return b;
}

SceneDecoration decoration(const QString &type, const QString &assetKey, double scale = 1)
{
    SceneDecoration d;
    d.type = type;
    d.assetKey = assetKey;
    d.scale = scale;
    return d;
}

TEST(SceneObjectVisualRegistry, BuildingTypesAreNormalisedAndUnknownOnesAreHouses)
{
    struct Row {
        const char16_t *type;
        double w, h;
    };
    // The last four rows share the house size. "RADIO TOWER" is among them because trimming and
    // upper-casing do not turn its inner space into an underscore.
    for (const Row row : {Row{u"CAMPFIRE", 94, 68}, Row{u"workshop", 112, 80}, Row{u" Radio_Tower ", 84, 108},
                          Row{u"LIBRARY", 110, 88}, Row{u"cafe", 102, 80}, Row{u"RESCUE_CENTER", 114, 82},
                          Row{u"DORM", 124, 88}, Row{u"GAME_ROOM", 110, 82}, Row{u"TEXT_CHAT_ROOM", 96, 72},
                          Row{u"MUSIC_ROOM", 102, 78}, Row{u"HOUSE", 96, 80}, Row{u"", 96, 80}, Row{u"CASTLE", 96, 80},
                          Row{u"RADIO TOWER", 96, 80}}) {
        const std::string what = QString::fromUtf16(row.type).toStdString();
        const SceneObjectVisualSpec spec = Registry::building(row.type);
        expectSize(spec.baseSize, row.w, row.h, what);
        expectSize(spec.minSize, 0.78 * row.w, 0.78 * row.h, what);
        expectSize(spec.maxSize, 2.25 * row.w, 2.25 * row.h, what);
        EXPECT_EQ(spec.anchor, QPointF(0.5, 0.72));
        // The painter lookup is given the name already trimmed and in upper case, while the
        // registry receives the raw text and has to do that itself.
        EXPECT_EQ(spec.painter, buildingPainterFor(QString::fromUtf16(row.type).trimmed().toUpper())) << what;
    }
    EXPECT_EQ(Registry::building(u"  music_room").painter, Registry::building(u"MUSIC_ROOM").painter);
    // The inequality keeps the other painter checks meaningful: they would also hold if every type
    // shared one painter.
    EXPECT_NE(Registry::building(u"MUSIC_ROOM").painter, Registry::building(u"HOUSE").painter);
    EXPECT_EQ(Registry::building(u"").painter, Registry::building(u"nonsense").painter);
}

TEST(SceneObjectVisualRegistry, EachAxisIsScaledAndClampedOnItsOwn)
{
    expectSize(Registry::buildingSize(building(QStringLiteral("HOUSE"))), 96, 80, "1 x 1");
    expectSize(Registry::buildingSize(building(QStringLiteral("HOUSE"), 2, 1)), 192, 80, "2 x 1");
    // Factor 3 is cut to 2.25, giving 216 wide, and factor 0.5 is raised to 0.78, giving 62.4
    // high; neither axis affects the other.
    expectSize(Registry::buildingSize(building(QStringLiteral("HOUSE"), 3, 0.5)), 2.25 * 96, 0.78 * 80, "3 x 0.5");
    // Decorations have one scale for both axes and their own limits, 0.64 and 2.1, so scale 0
    // still gives a tree of 37.12 x 49.92.
    expectSize(Registry::decorationSize(decoration(QStringLiteral("TREE"), {}, 0)), 0.64 * 58, 0.64 * 78, "scale 0");
    expectSize(Registry::decorationSize(decoration(QStringLiteral("TREE"), {}, 5)), 2.1 * 58, 2.1 * 78, "scale 5");
    expectSize(Registry::decorationSize(decoration(QStringLiteral("TREE"), {}, 1.5)), 87, 117, "scale 1.5");
    // Garbage factors: negative and -inf clamp to the minimum, +inf to the maximum, NaN counts as 1.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    expectSize(Registry::buildingSize(building(QStringLiteral("HOUSE"), -3, -inf)), 0.78 * 96, 0.78 * 80, "negative");
    // NaN has to be replaced before the clamp, because comparisons with NaN are false and a clamp
    // would let it through.
    expectSize(Registry::buildingSize(building(QStringLiteral("HOUSE"), inf, nan)), 2.25 * 96, 80, "inf and NaN");
}

TEST(SceneObjectVisualRegistry, DecorationsFurnitureAndVoiceRoomsTakeTheirSizeRules)
{
    expectSize(Registry::decoration(u" flower_patch ", u"").baseSize, 58, 38, "flower patch");
    // The largest puddle is 2.1 times its base of 70 x 32.
    expectSize(Registry::decoration(u"RAIN_PUDDLE", u"").maxSize, 147, 67.2, "puddle max");
    expectSize(Registry::decoration(u"FOUNTAIN", u"").baseSize, 54, 50, "unknown decoration");
    expectSize(Registry::decoration(u"FOUNTAIN", u"").minSize, 34.56, 32, "unknown decoration min");

    expectSize(Registry::furniture(u"CHAIR", u"x").baseSize, 46, 52, "capital chair");
    // The word "stool" in the asset key outweighs the type "table", so the chair size applies.
    expectSize(Registry::furniture(u"table", u"oak-stool").baseSize, 46, 52, "stool in the key");
    expectSize(Registry::furniture(u"BENCH", u"").minSize, 44.88, 27.2, "bench min");
    expectSize(Registry::furniture(u"desk", u"").maxSize, 134.4, 100.8, "desk takes the general size");

    SceneVoiceRoom room;
    room.assetKey = QStringLiteral("Cozy-Stage-01");
    // The key holds both "cozy" and "stage". Testing for stage first gives 132 x 94; the other
    // order would give the cozy size of 116 x 96.
    expectSize(Registry::voiceRoomSize(room), 132, 94, "stage is tested first");
    expectSize(Registry::voiceRoom(u"  COZY ").baseSize, 116, 96, "cozy");
    expectSize(Registry::voiceRoom(u"").baseSize, 116, 84, "basic");
    // Equal limits mean that a voice room has one fixed size.
    EXPECT_EQ(Registry::voiceRoom(u"cozy").minSize, Registry::voiceRoom(u"cozy").maxSize);
    EXPECT_EQ(Registry::forVoiceRoom(room).painter, voiceRoomPainterFor(u"stage"));
}

TEST(SceneObjectVisualRegistry, PainterSelectionFollowsTheNormalisedTypeAndTheAssetKeyWords)
{
    EXPECT_EQ(decorationPainterFor(u"  tree ", u""), decorationPainterFor(u"TREE", u"x"));
    // For a sign, "cs2" may stand anywhere in the key and in either case; the next check shows
    // that other key words do not select that painter.
    EXPECT_EQ(decorationPainterFor(u"SIGN", u"banner-CS2-red"), decorationPainterFor(u"sign", u"cs2"));
    EXPECT_NE(decorationPainterFor(u"SIGN", u"banner"), decorationPainterFor(u"SIGN", u"cs2"));
    // The key "tree" does not rescue an unknown type: it still gets the default painter, as an
    // empty type does.
    EXPECT_EQ(decorationPainterFor(u"", u""), decorationPainterFor(u"FOUNTAIN", u"tree"));
    EXPECT_NE(decorationPainterFor(u"", u""), decorationPainterFor(u"TREE", u""));

    const auto chair = furniturePainterFor(u"chair", u"");
    // Chair words in the key win over a known type, so their test has to come before the table
    // test.
    EXPECT_EQ(furniturePainterFor(u"Table", u"chair-set"), chair) << "chair words first";
    EXPECT_EQ(furniturePainterFor(u"sofa", u"STOOL"), chair);
    EXPECT_EQ(furniturePainterFor(u"x", u"desktop"), furniturePainterFor(u"table", u"")) << "desk by containment";
    EXPECT_EQ(furniturePainterFor(u"  bench ", u""), furniturePainterFor(u"BENCH", u""));
    EXPECT_NE(furniturePainterFor(u"bench", u""), furniturePainterFor(u"table", u""));
    // A sofa has no painter of its own here and shares the one used for an empty type.
    EXPECT_EQ(furniturePainterFor(u"sofa", u""), furniturePainterFor(u"", u""));
    EXPECT_NE(furniturePainterFor(u"sofa", u""), chair);

    EXPECT_EQ(voiceRoomPainterFor(u"  MY-COZY-ROOM "), voiceRoomPainterFor(u"cozy"));
    // An unknown key such as "round" falls back to the basic room.
    EXPECT_EQ(voiceRoomPainterFor(u""), voiceRoomPainterFor(u"round"));
    EXPECT_NE(voiceRoomPainterFor(u"cozy"), voiceRoomPainterFor(u""));
}

TEST(SceneObjectVisualRegistry, PlaceablesFallBackToAHouseOrTheDefaultDecoration)
{
    // forPlaceable accepts this local type, so it works with the member names and not with one
    // fixed class; renaming a member here breaks the call.
    struct Asset {
        IslandScenePlaceableKind kind;
        QString assetKey;
        std::optional<QString> decorationType;
        std::optional<QString> buildingType;
    };
    const auto specOf = [](Asset a) { return Registry::forPlaceable(a); };
    expectSize(specOf({IslandScenePlaceableKind::building, {}, {}, std::nullopt}).baseSize, 96, 80, "typeless building");
    expectSize(specOf({IslandScenePlaceableKind::building, {}, {}, QStringLiteral("DORM")}).baseSize, 124, 88, "dorm");
    expectSize(specOf({IslandScenePlaceableKind::decoration, {}, std::nullopt, {}}).baseSize, 54, 50, "typeless decoration");
    // Voice rooms are chosen by the asset key, while the two optional types stay empty.
    expectSize(specOf({IslandScenePlaceableKind::voiceRoom, QStringLiteral("stage"), {}, {}}).baseSize, 132, 94, "stage");
}

TEST(SceneObjectVisualRegistry, LocalBoundsPutTheAnchorAtTheOriginAndEmptyForBadSizes)
{
    const SceneObjectVisualSpec spec = Registry::building(u"HOUSE");
    // The anchor lies at 0.5 of the width and 0.72 of the height, so 100 x 50 extends 50 to each
    // side, 36 above the origin and 14 below.
    EXPECT_EQ(spec.localBounds(QSizeF(100, 50)), QRectF(QPointF(-50, -36), QPointF(50, 14)));
    EXPECT_TRUE(spec.localBounds(QSizeF(-10, 50)).isEmpty());
    // NaN needs its own case because a plain test for a negative size would not catch it.
    EXPECT_TRUE(spec.localBounds(QSizeF(std::numeric_limits<double>::quiet_NaN(), 50)).isEmpty());
    EXPECT_TRUE(spec.localBounds(QSizeF(std::numeric_limits<double>::infinity(), 50)).isEmpty());
}

TEST(SceneObjectPaintContext, StableVariantHashesTheIdAndDarkMeansASkyBelowPointFortyFive)
{
    SceneObjectPaintContext context;
    context.objectId = QStringLiteral("tree-7");
    EXPECT_EQ(context.stableVariant(), SceneTerrainSeed::stableHash(u"tree-7"));
    EXPECT_FALSE(context.isDark());
    context.palette = SceneVisualPalette::night();
    EXPECT_TRUE(context.isDark());
    // Grey channels whose luminance is exactly 0.45 are not dark; just below is.
    const double channelAt045 = std::pow(0.45, 1 / 2.4) * 1.055 - 0.055;
    // The channel value, about 0.701, is 0.45 passed through the inverse of the sRGB decoding
    // curve; with three equal channels the luminance equals that decoded value. The added 1e-9
    // keeps rounding from pushing it under the limit.
    context.palette.sky = SceneColor::fromChannels(1, channelAt045 + 1e-9, channelAt045 + 1e-9, channelAt045 + 1e-9);
    EXPECT_FALSE(context.isDark());
    context.palette.sky = SceneColor::fromChannels(1, channelAt045 - 1e-6, channelAt045 - 1e-6, channelAt045 - 1e-6);
    EXPECT_TRUE(context.isDark());
    // Any ordered comparison with NaN is false, so the "below 0.45" test fails and the sky counts
    // as light.
    context.palette.sky = SceneColor::fromChannels(1, std::nan(""), 0, 0);
    EXPECT_FALSE(context.isDark()) << "NaN is not dark";
}

} // namespace
