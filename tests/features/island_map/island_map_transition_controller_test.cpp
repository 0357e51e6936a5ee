/*
 * Drives the zoom transition from the island view to the map by direct calls, without a clock or
 * event loop. Prefetching and the map becoming ready are separate steps: the zoom commits from the
 * armed phase, which needs both a ready map and a scale of at most 0.68, while the button needs
 * the ready map but no zoom.
 */
#include "features/island_map/travel/island_map_transition_controller.h"

#include <gtest/gtest.h>

namespace {

using Phase = IslandMapTransitionPhase;

TEST(IslandMapTransitionController, ArmsOnlyWithTheMapReadyAtOrBelow068)
{
    IslandMapTransitionController c;
    c.setLocalScale(4);
    EXPECT_DOUBLE_EQ(c.state().localScale, 3) << "the island view zooms 1 to 3 times";
    const quint64 generation = c.beginPrefetch();
    EXPECT_EQ(c.state().phase, Phase::prefetching);
    EXPECT_EQ(c.beginPrefetch(), generation) << "one preparation per generation";
    c.setLocalScale(2);
    EXPECT_DOUBLE_EQ(c.state().localScale, 3) << "the local zoom holds while departing";
    c.beginExploring();
    c.setExplorationScale(0.5);
    // Exploration stops at 0.68, so 0.5 is stored as the arming threshold itself and the refusal
    // below comes from the map not being ready.
    EXPECT_DOUBLE_EQ(c.state().transitionScale, 0.68);
    EXPECT_EQ(c.state().phase, Phase::exploring) << "not armed before the map is ready";
    EXPECT_FALSE(c.beginCommit());
    c.setMapReady();
    // setMapReady() arms at once because the scale already sits at 0.68; no further zoom is
    // needed.
    EXPECT_EQ(c.state().phase, Phase::armed);
    c.setExplorationScale(0.7);
    EXPECT_EQ(c.state().phase, Phase::exploring);
    EXPECT_FALSE(c.beginCommit()) << "0.7 snaps back";
    c.setExplorationScale(0.68);
    EXPECT_TRUE(c.beginCommit());
    c.markNavigating();
    EXPECT_EQ(c.state().phase, Phase::navigating);
    c.resetTransition();
    EXPECT_EQ(c.state().phase, Phase::idle);
    EXPECT_DOUBLE_EQ(c.state().transitionScale, 1);
    EXPECT_DOUBLE_EQ(c.state().localScale, 3) << "the local zoom stays";
    EXPECT_GT(c.state().generation, generation);
}

TEST(IslandMapTransitionController, FailuresAndTheButtonCommit)
{
    IslandMapTransitionController c;
    c.fail(QStringLiteral("x"));
    EXPECT_EQ(c.state().phase, Phase::idle) << "nothing fails while idle";
    EXPECT_FALSE(c.beginButtonCommit());
    (void)c.beginPrefetch();
    EXPECT_FALSE(c.beginButtonCommit()) << "the map is not ready";
    c.fail(QStringLiteral("群岛暂时无法展开，请稍后重试。"));
    EXPECT_EQ(c.state().phase, Phase::failed);
    EXPECT_EQ(c.state().failureMessage, QStringLiteral("群岛暂时无法展开，请稍后重试。"));
    c.setAnimationScale(0.1);
    // The animation scale has a lower floor than exploration, 0.26 against 0.68, so 0.1 is raised
    // to 0.26.
    EXPECT_DOUBLE_EQ(c.state().transitionScale, 0.26);
    c.reset({}, 1);
    (void)c.beginPrefetch();
    c.setMapReady();
    EXPECT_TRUE(c.beginButtonCommit()) << "the button needs no zoom";
}

} // namespace
