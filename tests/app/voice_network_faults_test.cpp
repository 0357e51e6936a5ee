// Two client processes in a voice call over a lossy, partitioned network (voice_network_call.h):
// A's link loses 0 %, 10 % and 20 % of its packets at random, both ways, then drops everything
// for 5 s and heals. The test prints, for each direction, the share of 20 ms frames with the
// other's tone, the longest silence and the time from the healing to sound again, beside the
// 0 % run, what each sent the service meanwhile (no write twice), and checks that nothing is
// left running and every namespace is gone. The longer scenarios are in bench/network_faults.

#include "support/voice_network_call.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::VoiceNetworkResult;
using vantrel::test::VoiceNetworkScenario;

// A client of the call. Skipped in ordinary runs.
TEST(VoiceNetworkFaultsChild, SpeaksAndListens)
{
    if (!vantrel::test::isVoiceNetworkPeer())
        GTEST_SKIP() << "run by VoiceNetworkFaultsTest";
    vantrel::test::runVoiceNetworkPeer();
}

TEST(VoiceNetworkFaultsTest, TwoClientsThroughLossAndAPartition)
{
    const std::vector<VoiceNetworkScenario> scenarios{
        {QStringLiteral("0 % loss"), 0, 0, 6000},
        {QStringLiteral("10 % loss"), 10, 0, 6000},
        {QStringLiteral("20 % loss"), 20, 0, 6000},
        {QStringLiteral("5 s partition"), 0, 5000, 14000},
    };
    std::vector<VoiceNetworkResult> results;
    vantrel::test::runVoiceNetworkCall({}, scenarios, QStringLiteral("VoiceNetworkFaultsChild.SpeaksAndListens"), results);
    ASSERT_EQ(results.size(), scenarios.size());
    // Over a clean network the tone is there throughout; under loss most of it still is; after
    // the partition it comes back without anyone doing anything.
    EXPECT_GT(results[0].toB.present, 0.95) << "A at B";
    EXPECT_GT(results[0].toA.present, 0.95) << "B at A";
    for (const std::size_t lossy : {1u, 2u}) {
        EXPECT_GT(results[lossy].toB.present, 0.5) << results[lossy].scenario.toStdString();
        EXPECT_GT(results[lossy].toA.present, 0.5) << results[lossy].scenario.toStdString();
    }
    EXPECT_GE(results[3].toB.backAfterHealMs, 0) << "A is heard at B again after the healing";
    EXPECT_GE(results[3].toA.backAfterHealMs, 0) << "B is heard at A again after the healing";
    // Whatever the realtime channel lost or reconnected, nothing was written twice.
    for (const VoiceNetworkResult &result : results) {
        EXPECT_TRUE(result.sentByA.repeated.isEmpty()) << result.scenario.toStdString() << ": " << result.sentByA.repeated.join(u' ').toStdString();
        EXPECT_TRUE(result.sentByB.repeated.isEmpty()) << result.scenario.toStdString() << ": " << result.sentByB.repeated.join(u' ').toStdString();
    }
}

} // namespace
