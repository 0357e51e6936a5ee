// The publisher bridge against the test agent: the publisher role attached, the source peer fed
// into the agent and ready by its tracks (or the agent's status when sound is expected), keys,
// bitrate and the lease passed on, the session's end heard, and close releasing everything once,
// also when the agent crashes, stalls or is closed at any step of the build.

#include "base/async/timeout.h"
#include "core/screen_share_agent/screen_share_agent_exception.h"
#include "features/screen_sharing/native/publisher_bridge_fixture.h"

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

namespace {

using native_test::PublisherBridgeTest;

TEST_F(PublisherBridgeTest, FeedsTheSourceIntoTheAgentUntilItIsReady)
{
    // Candidates the agent finds for the source peer before that peer exists wait, 64 at most.
    _control.on("peer.open", [](test_agent::TestAgent &agent, const Json &request) {
        for (int i = 0; i < 66; ++i) {
            agent.event("peer.candidate", Json{{"shareId", "share-1"}, {"generation", 1}, {"peerId", "source-1"},
                                               {"candidate", Json{{"candidate", "agent-" + std::to_string(i)}}}});
        }
        agent.reply(request);
    });
    makeBridge();
    start();

    EXPECT_EQ(_control.requests("session.open").at(0).at("params").at("role"), "publisher");
    EXPECT_EQ(_control.requests("session.open").at(0).at("params").at("audioEnabled"), false);
    EXPECT_EQ(_control.requests("peer.open").at(0).at("params"),
              parseJson(R"({"shareId": "share-1", "generation": 1, "peerId": "source-1", "role": "source",
                            "transport": "local"})"));
    EXPECT_EQ(_control.requests("peer.offer").at(0).at("params"),
              parseJson(R"({"shareId": "share-1", "generation": 1, "peerId": "source-1", "sdp": "v=0 local offer"})"));

    native_test::FakeNativePeer &peer = _peers.last();
    EXPECT_EQ(peer.request.shareId, "share-1");
    EXPECT_EQ(peer.request.sourceDeviceId, "device-pub");
    EXPECT_TRUE(peer.request.iceServers.isEmpty()) << "the source peer is local";
    EXPECT_EQ(_peers.openingKeys.at(0), std::vector<std::uint8_t>(32, 7));
    ASSERT_EQ(peer.received.size(), 65u);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(peer.received[i].first, "ice");
        EXPECT_EQ(peer.received[i].second.at("candidates").at(0).at("candidate"), "agent-" + std::to_string(i));
    }
    EXPECT_EQ(peer.received[64].first, "answer");
    EXPECT_EQ(peer.received[64].second.at("sdp"), "v=0 agent answer");
    EXPECT_EQ(peer.offers, 1) << "the held candidates came before the offer";

    // The source peer's candidates go to the agent one a request; keys and bitrate go to the peer.
    awaitResult(peer.sendIce(2));
    ASSERT_EQ(_control.requests("peer.ice").size(), 2u);
    EXPECT_EQ(_control.requests("peer.ice").at(1).at("params").at("peerId"), "source-1");
    awaitResult(_bridge->replaceKey(native_test::mediaKey(9)));
    EXPECT_EQ(peer.keys.back(), std::vector<std::uint8_t>(32, 9));
    awaitResult(_bridge->setSourceBitrate(1500000));
    EXPECT_EQ(peer.bitrates.back(), 1500000);

    // Only its own share and generation end the session, once per event.
    test_agent::TestAgent &agent = _control.agent();
    agent.event("session.closed", parseJson(R"({"shareId": "share-1", "generation": 2})"));
    agent.event("session.closed", parseJson(R"({"shareId": "share-9", "generation": 1})"));
    agent.event("quota.state", parseJson(R"({"shareId": "share-1", "generation": "1"})"));
    agent.event("session.closed", parseJson(R"({"shareId": "share-1", "generation": 1})"));
    agent.event("quota.state", parseJson(R"({"shareId": "share-1", "generation": 1})"));
    ASSERT_TRUE(waitUntil([&] { return _failures.size() == 2; }));
    EXPECT_EQ(_failures[0], "SCREEN_SHARE_NATIVE_SESSION_ENDED");

    // Close once: the peer, the publisher role (the last: the session closes) and the agent.
    auto closing = async::SharedFuture<void>::fromTask(_bridge->close());
    awaitResult(_bridge->close());
    EXPECT_TRUE(closing.isReady());
    EXPECT_EQ(peer.closes, 1);
    EXPECT_EQ(_control.requests("session.detach-role").size(), 1u);
    EXPECT_EQ(_control.requests("session.close").size(), 1u);
    EXPECT_EQ(_control.requests("agent.shutdown").size(), 1u);
    expectNothingLeft();
}

// With shared sound expected, the source is ready once the agent has both tracks, or, when only
// video came, once the agent's status says so (asked once, on the first video track, unless the
// audio is heard with it).
struct AudioReadiness {
    const char *name;
    QStringList kinds;
    std::optional<bool> statusReady; // the agent's status, when it is asked
    bool ready;
    std::size_t statusAsked;
};

void PrintTo(const AudioReadiness &row, std::ostream *out)
{
    *out << row.name;
}

class PublisherAudioReadinessTest : public PublisherBridgeTest,
                                    public ::testing::WithParamInterface<AudioReadiness> {};

TEST_P(PublisherAudioReadinessTest, WaitsForTheSoundOrTheAgentsWord)
{
    const AudioReadiness &row = GetParam();
    answerOffersWith(row.kinds);
    const bool statusReady = row.statusReady.value_or(false);
    _control.on("agent.status", [statusReady](test_agent::TestAgent &agent, const Json &request) {
        agent.reply(request, Json{{"sessions", Json::array({Json{{"shareId", "share-1"}, {"generation", 1},
                                                                 {"sourceReady", statusReady}}})}});
    });
    makeBridge();
    auto started = startLater(true);
    ASSERT_FALSE(_control.waitForRequest("peer.offer").is_null());
    waitUntil([&] { return started.isReady(); }, row.ready ? 15000 : 300);
    EXPECT_EQ(started.isReady() && !started.hasFailed(), row.ready);
    EXPECT_EQ(_control.requests("session.open").at(0).at("params").at("audioEnabled"), true);
    if (row.kinds.contains(QStringLiteral("audio"))) {
        // The audio's event may come in after the video's was heard, which asks once meanwhile.
        EXPECT_LE(_control.requests("agent.status").size(), 1u);
    } else {
        EXPECT_EQ(_control.requests("agent.status").size(), row.statusAsked);
    }
    if (!row.ready) {
        _scheduler->advance(ScreenNativeBridge::sourceReadyTimeout);
        ASSERT_TRUE(waitUntil([&] { return started.isReady(); }));
        EXPECT_THROW(std::rethrow_exception(started.failure()), async::TimeoutError);
    }
    awaitResult(_bridge->close());
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, PublisherAudioReadinessTest,
    ::testing::Values(AudioReadiness{"VideoThenAudio", {QStringLiteral("video"), QStringLiteral("audio")}, {}, true, 0},
                      AudioReadiness{"VideoAloneTheAgentSaysReady", {QStringLiteral("video")}, true, true, 1},
                      AudioReadiness{"VideoAloneNotReadyTimesOut", {QStringLiteral("video")}, false, false, 1},
                      AudioReadiness{"NoTracksTimesOut", {}, {}, false, 0}),
    [](const ::testing::TestParamInfo<AudioReadiness> &info) { return info.param.name; });

TEST_F(PublisherBridgeTest, ABridgeClosedWhileItAttachesReleasesWhatTheAttachGave)
{
    _control.hold("session.open");
    makeBridge();
    auto viewerRole = _host->acquire(QStringLiteral("device-pub")); // keeps the agent beyond the bridge
    auto started = startLater();
    const Json open = _control.waitForRequest("session.open");
    auto closing = async::SharedFuture<void>::fromTask(_bridge->close());
    ASSERT_TRUE(waitUntil([&] { return closing.isReady(); }));
    _control.agent().reply(open);
    ASSERT_TRUE(waitUntil([&] { return started.isReady(); }));
    EXPECT_FALSE(started.hasFailed());
    EXPECT_FALSE(closing.hasFailed());
    ASSERT_TRUE(waitUntil([&] { return _control.requests("session.close").size() == 1; }))
        << "the lease the attach returned is closed";
    EXPECT_EQ(_control.requests("session.detach-role").size(), 1u);
    EXPECT_TRUE(_control.requests("peer.open").empty());
    EXPECT_TRUE(_peers.peers.empty());
    awaitResult(viewerRole->close());
    expectNothingLeft();
}

TEST_F(PublisherBridgeTest, RenewsNeverShorterAndTheRoutesOnlyWhenTheLeaseGrew)
{
    // A renewal that comes while the first attach is on its way is kept for the attach.
    _control.hold("session.open");
    makeBridge();
    auto started = startLater();
    const Json open = _control.waitForRequest("session.open");
    awaitResult(_bridge->renew(_leaseExpiry.addSecs(10)));
    EXPECT_TRUE(_control.requests("session.renew").empty());
    _control.agent().reply(open);
    ASSERT_TRUE(waitUntil([&] { return started.isReady(); }));
    ASSERT_FALSE(started.hasFailed());
    EXPECT_EQ(_control.requests("session.renew").at(0).at("params").at("leaseExpiresAt"),
              native_test::iso(_leaseExpiry.addSecs(10)).toStdString());

    native_test::RouteText route;
    route.publisher = QStringLiteral("device-pub");
    route.expiresAt = now().addSecs(60);
    EXPECT_TRUE(awaitResult(_bridge->applyRoute(route.assignment(), [] { return true; })));
    EXPECT_EQ(_control.requests("route.apply").at(0).at("params").at("expiresAt"),
              native_test::iso(_leaseExpiry.addSecs(10)).toStdString())
        << "a route never outlasts the publisher lease";

    awaitResult(_bridge->renew(_leaseExpiry)); // earlier: nothing
    EXPECT_EQ(_control.requests("session.renew").size(), 1u);
    awaitResult(_bridge->renew(_leaseExpiry.addSecs(10))); // the same: sent again, no route
    EXPECT_EQ(_control.requests("session.renew").size(), 2u);
    EXPECT_EQ(_control.requests("route.apply").size(), 1u);
    awaitResult(_bridge->renew(_leaseExpiry.addSecs(20))); // later: the owned route follows
    EXPECT_EQ(_control.requests("session.renew").size(), 3u);
    ASSERT_EQ(_control.requests("route.apply").size(), 2u);
    EXPECT_EQ(_control.requests("route.apply").at(1).at("params").at("expiresAt"),
              native_test::iso(_leaseExpiry.addSecs(20)).toStdString());
    awaitResult(_bridge->close());
    expectNothingLeft();
}

// The agent crashing or stalling at one step of the build: start fails with the agent's failure,
// and close still releases everything.
struct BuildFault {
    const char *name;
    const char *method;
    bool crash;
    const char *code;
};

void PrintTo(const BuildFault &row, std::ostream *out)
{
    *out << row.name;
}

class PublisherBuildFaultTest : public PublisherBridgeTest, public ::testing::WithParamInterface<BuildFault> {};

TEST_P(PublisherBuildFaultTest, FailsTheStartAndStillClosesEverything)
{
    const BuildFault &row = GetParam();
    const bool crash = row.crash;
    _control.on(row.method, [crash](test_agent::TestAgent &agent, const Json &) {
        if (crash) {
            agent.exit(11);
        }
    });
    makeBridge();
    auto started = startLater();
    ASSERT_FALSE(_control.waitForRequest(row.method).is_null());
    if (!crash) {
        waitUntil([] { return false; }, 150);
        EXPECT_FALSE(started.isReady());
        _scheduler->advance(kAgentRequestTimeout);
    }
    ASSERT_TRUE(waitUntil([&] { return started.isReady(); }));
    EXPECT_EQ(screenShareAgentCodeOf(started.failure()), row.code);
    auto closing = async::SharedFuture<void>::fromTask(_bridge->close());
    ASSERT_TRUE(waitUntil([&] { return closing.isReady(); })) << "close did not end";
    for (const auto &peer : _peers.peers) {
        EXPECT_TRUE(peer->closed);
    }
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Steps, PublisherBuildFaultTest,
                         ::testing::Values(BuildFault{"CrashAtTheAttach", "session.open", true, "agent_process_exit"},
                                           BuildFault{"CrashAtTheSourcePeer", "peer.open", true, "agent_process_exit"},
                                           BuildFault{"CrashAtTheOffer", "peer.offer", true, "agent_process_exit"},
                                           BuildFault{"StallAtTheOffer", "peer.offer", false, "agent_timeout"}),
                         [](const ::testing::TestParamInfo<BuildFault> &info) { return info.param.name; });

} // namespace
