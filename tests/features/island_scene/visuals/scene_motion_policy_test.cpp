/*
 * Checks two small rule sets that need no painter: when scene animation is allowed, and which
 * faint colour washes a growth signature adds. A policy is either resolved from a mode string and
 * two flags or built directly from three flags, and its animation budget follows from those flags.
 * The tints are resolved from a palette and two optional kinds, and the tests compare the whole
 * list, so order and strength both count.
 */
#include "features/island_scene_model/runtime/visuals/scene_growth_signature_tints.h"
#include "features/island_scene_model/runtime/visuals/scene_motion_policy.h"

#include <gtest/gtest.h>

namespace {

TEST(SceneMotionPolicy, LowPerformanceModesAreTrimmedAndCaseInsensitive)
{
    struct Row {
        const char16_t *mode;
        bool low;
    };
    // The whole trimmed word has to match: "low-ish" merely starts with a known mode, and "battery
    // saver" has a space where the underscore belongs.
    for (const Row row : {Row{u"  LOW ", true}, Row{u"Lite", true}, Row{u"battery_saver", true}, Row{u"", false},
                          Row{u"balanced", false}, Row{u"low-ish", false}, Row{u"battery saver", false}}) {
        EXPECT_EQ(SceneMotionPolicy::resolve(row.mode, false, false).lowPerformance, row.low)
            << QString::fromUtf16(row.mode).toStdString();
    }
    const SceneMotionPolicy passed = SceneMotionPolicy::resolve(u"high", true, true);
    EXPECT_TRUE(passed.reducedMotion);
    EXPECT_TRUE(passed.voicePriority);
}

TEST(SceneMotionPolicy, AnySingleFlagStopsAnimationAndWithoutMotionKeepsTheOthers)
{
    EXPECT_EQ(SceneMotionPolicy{}.maximumAnimatedObjects(), 24);
    EXPECT_TRUE(SceneMotionPolicy{}.allowsAnimation());
    for (const SceneMotionPolicy policy : {SceneMotionPolicy{true, false, false}, SceneMotionPolicy{false, true, false},
                                           SceneMotionPolicy{false, false, true}}) {
        // One flag is enough to drop the budget from 24 to 0; there is no step in between.
        EXPECT_EQ(policy.maximumAnimatedObjects(), 0);
        EXPECT_FALSE(policy.allowsAnimation());
    }
    const SceneMotionPolicy calm = SceneMotionPolicy{false, true, false}.withoutMotion();
    // withoutMotion sets the first flag and keeps the second, so the reason for the earlier stop
    // is not lost.
    EXPECT_EQ(calm, (SceneMotionPolicy{true, true, false}));
    EXPECT_EQ(SceneMotionPolicy{}.withoutMotion().maximumAnimatedObjects(), 0);
}

TEST(SceneGrowthSignatureTints, PrimaryAndADifferentSecondaryGiveAtMostTwoWashes)
{
    using Kind = IslandSceneGrowthSignatureKind;
    const SceneVisualPalette palette = SceneVisualPalette::evening();
    EXPECT_TRUE(resolveSceneGrowthSignatureTints(palette, std::nullopt, std::nullopt).isEmpty());
    // A secondary kind without a primary adds nothing.
    EXPECT_TRUE(resolveSceneGrowthSignatureTints(palette, std::nullopt, Kind::homecoming).isEmpty());
    EXPECT_EQ(resolveSceneGrowthSignatureTints(palette, Kind::resonance, std::nullopt),
              (QList<SceneGrowthSignatureTint>{{palette.warmLight, 0.03}}));
    // Equal kinds give one wash at 0.03, not a second one on top.
    EXPECT_EQ(resolveSceneGrowthSignatureTints(palette, Kind::coCreation, Kind::coCreation),
              (QList<SceneGrowthSignatureTint>{{palette.sand, 0.03}}));
    EXPECT_EQ(resolveSceneGrowthSignatureTints(palette, Kind::homecoming, Kind::resonance),
              (QList<SceneGrowthSignatureTint>{{palette.shallows, 0.03}, {palette.warmLight, 0.012}}));
}

} // namespace
