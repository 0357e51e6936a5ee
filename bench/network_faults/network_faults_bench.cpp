// The long voice scenarios over the network test bed (support/voice_network_call.h), calls of two
// whole clients (and a third person in one), each with its own clean run first:
// - loss and partitions: 0 %, 5 %, 10 % and 20 % random loss on A's link, a 5 s and a 45 s
//   partition of A (the runtime's recovery and the voice rooms' entry recovery take over), and
//   the 45 s partition alone;
// - 150 ms ± 50 ms on A's link, both ways (frames reordered);
// - 300 ms one way on A's link;
// - three people: 0 %, 10 % and 20 % loss and a 5 s partition of A;
// - a screen share to two viewers: 5 % loss at a viewer and at the publisher, a 5 s partition of
//   a viewer and of the publisher, 200 ms one way at a viewer (then with 5 % loss), beside the
//   other viewer and the clean run of the same share.
// Prints "NETWORK-FAULTS voice ..." and "NETWORK-FAULTS screen ..." lines; the goals: at 10 %
// loss at least 95 % of the frames with the tone, at 20 % at least 85 %, sound again within 2 s
// of healing a 5 s partition, at 150 ms ± 50 ms at least 99 %; for the share at 5 % loss at
// least 25 decoded frames a second of its 30 with no freeze over 1 s, after a 5 s partition of a
// viewer a new frame within 3 s of the healing and the other viewer never frozen. Runs under a
// private Xvfb display (a window to capture).
//
//   vantrel_network_faults_bench --gtest_filter=NetworkFaultsBench.*

#include "support/screen_share_network.h"
#include "support/voice_network_call.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::VoiceNetworkLink;
using vantrel::test::VoiceNetworkResult;
using vantrel::test::VoiceNetworkScenario;

const QString kPeer = QStringLiteral("NetworkFaultsBenchChild.SpeaksAndListens");
const QString kSharePeer = QStringLiteral("NetworkFaultsBenchChild.SharesOrWatches");

TEST(NetworkFaultsBenchChild, SpeaksAndListens)
{
    if (!vantrel::test::isVoiceNetworkPeer())
        GTEST_SKIP() << "run by NetworkFaultsBench";
    vantrel::test::runVoiceNetworkPeer();
}

TEST(NetworkFaultsBenchChild, SharesOrWatches)
{
    if (!vantrel::test::isScreenShareNetworkPeer())
        GTEST_SKIP() << "run by NetworkFaultsBench";
    vantrel::test::runScreenShareNetworkPeer();
}

TEST(NetworkFaultsBench, LossAndPartitions)
{
    std::vector<VoiceNetworkResult> results;
    vantrel::test::runVoiceNetworkCall({},
                                       {
                                           {QStringLiteral("0 % loss"), 0, 0, 10000},
                                           {QStringLiteral("5 % loss"), 5, 0, 10000},
                                           {QStringLiteral("10 % loss"), 10, 0, 10000},
                                           {QStringLiteral("20 % loss"), 20, 0, 10000},
                                           {QStringLiteral("5 s partition"), 0, 5000, 14000},
                                           {QStringLiteral("45 s partition"), 0, 45000, 60000},
                                           {QStringLiteral("0 % loss after the partitions"), 0, 0, 10000},
                                       },
                                       kPeer, results);
}

// Three people: A, B and the conferencing service's own node client C; C's tone at A passes A's
// faulty link like B's, C's tone at B is the clean one of the same run.
TEST(NetworkFaultsBench, ThreePeople)
{
    std::vector<VoiceNetworkResult> results;
    VoiceNetworkLink link;
    link.thirdPerson = true;
    vantrel::test::runVoiceNetworkCall(link,
                                       {
                                           {QStringLiteral("three, 0 % loss"), 0, 0, 10000},
                                           {QStringLiteral("three, 10 % loss"), 10, 0, 10000},
                                           {QStringLiteral("three, 20 % loss"), 20, 0, 10000},
                                           {QStringLiteral("three, 5 s partition"), 0, 5000, 14000},
                                       },
                                       kPeer, results);
}

// The 45 s partition alone, beside its clean reference: the call is joined anew (the link was
// silent past ICE consent), and both directions are heard again.
TEST(NetworkFaultsBench, LongPartition)
{
    std::vector<VoiceNetworkResult> results;
    vantrel::test::runVoiceNetworkCall({},
                                       {
                                           {QStringLiteral("0 % loss"), 0, 0, 10000},
                                           {QStringLiteral("45 s partition"), 0, 45000, 60000},
                                           {QStringLiteral("0 % loss after the partition"), 0, 0, 10000},
                                       },
                                       kPeer, results);
}

TEST(NetworkFaultsBench, JitterWithReordering)
{
    std::vector<VoiceNetworkResult> results;
    vantrel::test::runVoiceNetworkCall(VoiceNetworkLink{150, 50},
                                       {
                                           {QStringLiteral("150 ms +- 50 ms"), 0, 0, 10000},
                                           {QStringLiteral("150 ms +- 50 ms, 10 % loss"), 10, 0, 10000},
                                       },
                                       kPeer, results);
}

TEST(NetworkFaultsBench, ThreeHundredMillisecondsOneWay)
{
    std::vector<VoiceNetworkResult> results;
    vantrel::test::runVoiceNetworkCall(VoiceNetworkLink{300, 0}, {{QStringLiteral("300 ms one way"), 0, 0, 10000}}, kPeer, results);
}

// One share to two viewers; the delay comes last, since it stays on the viewer's link (and the
// loss after it adds to it).
TEST(NetworkFaultsBench, ScreenShareToTwoViewers)
{
    using vantrel::test::ScreenShareNetworkScenario;
    std::vector<vantrel::test::ScreenShareNetworkResult> results;
    const QString first = QStringLiteral("v1");
    const QString publisher = QStringLiteral("pub");
    vantrel::test::runScreenShareNetwork(
        {
            {QStringLiteral("0 % loss"), first, 0, 0, 0, 10000},
            {QStringLiteral("5 % loss at viewer 1"), first, 5, 0, 0, 10000},
            {QStringLiteral("5 % loss at the publisher"), publisher, 5, 0, 0, 10000},
            {QStringLiteral("5 s partition of viewer 1"), first, 0, 5000, 0, 12000},
            {QStringLiteral("5 s partition of the publisher"), publisher, 0, 5000, 0, 12000},
            {QStringLiteral("0 % loss after the partitions"), first, 0, 0, 0, 10000},
            {QStringLiteral("200 ms one way at viewer 1"), first, 0, 0, 200, 10000},
            {QStringLiteral("200 ms one way and 5 % loss at viewer 1"), first, 5, 0, 0, 10000},
        },
        kSharePeer, results);
}

} // namespace
