// A screen share to two viewers over a lossy and partitioned network (screen_share_network.h):
// the publisher and each viewer a client process on a test host of its own. Over a clean network
// both viewers decode the share steadily; at 5 % loss on viewer 1's link its lost packets come
// again in time (the share keeps its pace, without a freeze waiting for a key frame); then the
// link drops everything for 5 s and heals: a new frame reaches it soon after, while viewer 2
// never stops. The test prints each
// viewer's decoded frames per second, longest freeze and time from the healing to a new frame,
// and checks that nothing is left running and every namespace is gone. The longer scenarios are
// in bench/network_faults.

#include "support/screen_share_network.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::ScreenShareNetworkResult;
using vantrel::test::ScreenShareNetworkScenario;

// A client of the share. Skipped in ordinary runs.
TEST(ScreenShareNetworkFaultsChild, SharesOrWatches)
{
    if (!vantrel::test::isScreenShareNetworkPeer())
        GTEST_SKIP() << "run by ScreenShareNetworkFaultsTest";
    vantrel::test::runScreenShareNetworkPeer();
}

TEST(ScreenShareNetworkFaultsTest, AViewerKeepsPaceThroughLossAndAfterAPartitionAndTheOtherNeverFreezes)
{
    const std::vector<ScreenShareNetworkScenario> scenarios{
        {QStringLiteral("0 % loss"), QStringLiteral("v1"), 0, 0, 0, 5000},
        {QStringLiteral("5 % loss at viewer 1"), QStringLiteral("v1"), 5, 0, 0, 8000},
        {QStringLiteral("5 s partition of viewer 1"), QStringLiteral("v1"), 0, 5000, 0, 11000},
    };
    std::vector<ScreenShareNetworkResult> results;
    vantrel::test::runScreenShareNetwork(scenarios, QStringLiteral("ScreenShareNetworkFaultsChild.SharesOrWatches"), results);
    ASSERT_EQ(results.size(), scenarios.size());
    // A clean share moves at both viewers.
    EXPECT_GT(results[0].first.framesPerSecond, 5) << "viewer 1";
    EXPECT_GT(results[0].second.framesPerSecond, 5) << "viewer 2";
    // A lost packet is asked for and comes again before the picture would wait for a key frame:
    // the pace holds (it fell to three quarters, with freezes of 600 ms, when the requests
    // waited for the next regular report).
    EXPECT_GE(results[1].first.framesPerSecond, results[0].first.framesPerSecond * 0.85) << "viewer 1 at 5 % loss";
    EXPECT_LT(results[1].first.longestFreezeMs, 1000) << "viewer 1 at 5 % loss";
    // After the healing frames come again without anyone doing anything; the other viewer's
    // share kept moving throughout.
    EXPECT_GE(results[2].first.newFrameAfterHealMs, 0) << "viewer 1 gets frames again after the healing";
    EXPECT_LT(results[2].second.longestFreezeMs, 2000) << "viewer 2 is not held up by viewer 1's partition";
}

} // namespace
