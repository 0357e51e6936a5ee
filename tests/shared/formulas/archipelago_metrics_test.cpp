/*
 * Pins the island size score between a floor of 20 and a cap of 100, with negative and NaN inputs
 * landing on the floor instead of spreading.
 */
#include "shared/formulas/archipelago_metrics.h"

#include <gtest/gtest.h>

#include <limits>

TEST(IslandSizeScore, RangesFromTwentyToOneHundred)
{
    EXPECT_DOUBLE_EQ(islandSizeScore(0, 0, 0), 20);
    EXPECT_DOUBLE_EQ(islandSizeScore(20, 50, 1), 100);
    EXPECT_DOUBLE_EQ(islandSizeScore(500, 5000, 7), 100);
    EXPECT_DOUBLE_EQ(islandSizeScore(-3, -10, -1), 20);
    // 20 + 30 * 25/50 + 30 * 5/20 + 20 * 0.5
    EXPECT_DOUBLE_EQ(islandSizeScore(5, 25, 0.5), 20 + 15 + 7.5 + 10);
    EXPECT_DOUBLE_EQ(islandSizeScore(0, 0, std::numeric_limits<double>::quiet_NaN()), 20);
}
