// The publisher bridge's viewer outputs and routes against the test agent: routes applied with
// their times clamped, one output peer for the viewers of one first edge (offered once, retired
// with its last viewer), the viewers' answers and ICE passed on or refused, the output's failure
// told as the viewer's route failure, and viewers removed with their routes revoked.

#include "core/screen_share_agent/screen_share_agent_exception.h"
#include "features/screen_sharing/domain/screen_peer_input_exception.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "features/screen_sharing/native/publisher_bridge_fixture.h"

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

namespace {

// Starts with a running bridge whose agent answers each offer request with a fixed SDP. Tests feed
// in routes and viewer signals, and read what reached the agent from _control, what went to the
// viewers from _sent, and what was reported from _routeFailures and _diagnostics.
class PublisherOutputsTest : public native_test::PublisherBridgeTest {
public:
    // The offer handler is set before the bridge starts, so no offer can be requested while it is
    // missing.
    PublisherOutputsTest()
    {
        _control.on("peer.makeOffer", [](test_agent::TestAgent &agent, const Json &request) {
            agent.reply(request, parseJson(R"({"sdp": "v=0 output offer"})"));
        });
        makeBridge();
        start();
    }

    // Routes with the same viewer device share their first edge, whatever their watch session. The
    // key epoch and the expiry can be varied for the checks on old and clamped routes.
    ScreenRouteAssignment route(const QString &watch, const QString &viewer, std::int64_t keyEpoch = 1,
                                int expiresInSeconds = 20)
    {
        native_test::RouteText text;
        text.publisher = QStringLiteral("device-pub");
        text.viewer = viewer;
        text.watchSessionId = watch;
        text.keyEpoch = keyEpoch;
        text.expiresAt = now().addSecs(expiresInSeconds);
        return text.assignment();
    }

    // The route counts as current throughout, so an open made here is never dropped as stale.
    void open(const QString &watch, const ScreenRouteAssignment &assignment)
    {
        awaitResult(_bridge->openViewer(watch, assignment, [] { return true; }));
    }

    // The default route epoch is that of the routes above, so a signal reaches its output unless a
    // test passes another one.
    ScreenNativeSignal viewerSignal(const QString &watch, const char *kind, Json payload, std::int64_t routeEpoch = 1)
    {
        ScreenNativeSignal signal;
        signal.shareId = QStringLiteral("share-1");
        signal.watchSessionId = watch;
        signal.kind = QString::fromLatin1(kind);
        signal.routeEpoch = routeEpoch;
        signal.payload = std::move(payload);
        return signal;
    }

    void finish()
    {
        awaitResult(_bridge->close());
        expectNothingLeft();
    }
};

TEST_F(PublisherOutputsTest, ViewersOfOneEdgeShareAnOutputOfferedOnceAndClosedWithTheLast)
{
    const auto first = route(QStringLiteral("watch-1"), QStringLiteral("device-view"));
    open(QStringLiteral("watch-1"), first);
    const Json applied = _control.requests("route.apply").at(0).at("params");
    EXPECT_EQ(applied.at("generation"), 1);
    EXPECT_EQ(applied.at("role"), "publisher");
    EXPECT_EQ(applied.at("entryAttemptId"), "entry-pub");
    EXPECT_EQ(applied.at("watchSessionId"), "watch-1");
    // Index 1, because another peer was opened before this output.
    EXPECT_EQ(_control.requests("peer.open").at(1).at("params").at("peerId"), "edge-1");
    EXPECT_EQ(_control.requests("peer.makeOffer").at(0).at("params"),
              parseJson(R"({"shareId": "share-1", "generation": 1, "peerId": "edge-1", "routeEpoch": 1, "keyEpoch": 1})"));
    // An entry of _sent holds the watch session, the kind and the payload, in that order.
    ASSERT_EQ(_sent.size(), 1u);
    EXPECT_EQ(std::get<0>(_sent[0]), "watch-1");
    EXPECT_EQ(std::get<1>(_sent[0]), "offer");
    EXPECT_EQ(std::get<2>(_sent[0]).at("sdp"), "v=0 output offer");
    EXPECT_TRUE(_bridge->hasCurrentOutput(first));

    // A second viewer behind the same first edge (same devices and transport) binds the peer.
    const auto second = route(QStringLiteral("watch-2"), QStringLiteral("device-view"));
    open(QStringLiteral("watch-2"), second);
    EXPECT_EQ(_control.requests("peer.bind-edge").at(0).at("params").at("peerId"), "edge-1");
    EXPECT_EQ(_control.requests("peer.makeOffer").size(), 1u) << "no second offer";
    // Both viewers' routes are listed when asking for only one of them, as they hang on the same
    // output.
    EXPECT_EQ(_bridge->outputRoutesFor(QStringLiteral("watch-2")).size(), 2);

    // The agent's candidates for the output go to the viewer that first mapped it.
    _control.agent().event("peer.candidate", parseJson(R"({"shareId": "share-1", "generation": 1, "peerId": "edge-1",
                                                           "candidate": {"candidate": "candidate:7 1 udp 1 10.0.0.7 5 typ host"}})"));
    // The event names only the peer, so the bridge has to pick the viewer. The total of two is the
    // offer and one candidate, not a copy for each viewer.
    ASSERT_TRUE(waitUntil([&] { return _sent.size() == 2; }));
    EXPECT_EQ(std::get<0>(_sent[1]), "watch-1");
    EXPECT_EQ(std::get<1>(_sent[1]), "ice");

    // The viewer that opened the peer leaves first, and the peer stays for the other one. What
    // counts is the last viewer, not the first.
    awaitResult(_bridge->retireOutput(QStringLiteral("watch-1"), first, [] { return true; }));
    EXPECT_TRUE(_control.requests("peer.close").empty()) << "the other viewer still uses it";
    awaitResult(_bridge->retireOutput(QStringLiteral("watch-2"), second, [] { return true; }));
    EXPECT_EQ(_control.requests("peer.close").at(0).at("params"),
              parseJson(R"({"shareId": "share-1", "generation": 1, "peerId": "edge-1", "routeEpoch": 1, "keyEpoch": 1})"));

    // A removed viewer's route is revoked.
    awaitResult(_bridge->removeViewer(QStringLiteral("watch-1")));
    EXPECT_EQ(_control.requests("route.revoke").at(0).at("params"),
              parseJson(R"({"shareId": "share-1", "generation": 1, "watchSessionId": "watch-1", "routeEpoch": 1})"));
    EXPECT_TRUE(_diagnostics.empty());
    finish();
}

TEST_F(PublisherOutputsTest, RoutesAreClampedAndOldOrExpiredOnesAnswerFalse)
{
    // Its 60 seconds reach past the lease, so its times are cut. Its key epoch 2 also becomes the
    // floor: the next route, with 1, is refused although its viewer is a different one, and the
    // one after it, with 2, is let through.
    const auto later = route(QStringLiteral("watch-1"), QStringLiteral("device-view"), 2, 60);
    EXPECT_TRUE(awaitResult(_bridge->applyRoute(later, [] { return true; })));
    const Json applied = _control.requests("route.apply").at(0).at("params");
    EXPECT_EQ(applied.at("expiresAt"), native_test::iso(_leaseExpiry).toStdString()) << "clamped to the lease";
    EXPECT_EQ(applied.at("edges").at(0).at("leaseExpiresAt"), native_test::iso(_leaseExpiry).toStdString());

    // Below the key-epoch floor of this build: no request at all.
    EXPECT_FALSE(awaitResult(_bridge->applyRoute(route(QStringLiteral("watch-2"), QStringLiteral("device-v2"), 1),
                                                 [] { return true; })));
    EXPECT_EQ(_control.requests("route.apply").size(), 1u);

    // Applied, but its clamped expiry is already past.
    EXPECT_FALSE(awaitResult(_bridge->applyRoute(route(QStringLiteral("watch-3"), QStringLiteral("device-v3"), 2, -1),
                                                 [] { return true; })));
    // The count rises from 1 to 2: the expired route was sent and still answered false, while the
    // one below the floor left the count unchanged.
    EXPECT_EQ(_control.requests("route.apply").size(), 2u);

    // Built by hand because route() has no codec to set. A codec that does not fit the session
    // throws, where old and expired routes only answer false.
    native_test::RouteText otherCodec;
    otherCodec.publisher = QStringLiteral("device-pub");
    otherCodec.codec = QStringLiteral("H264");
    otherCodec.expiresAt = now().addSecs(20);
    EXPECT_THROW(awaitResult(_bridge->applyRoute(otherCodec.assignment(), [] { return true; })), ScreenSignalingException);
    finish();
}

TEST_F(PublisherOutputsTest, ViewerSignalsReachTheirOutputOrAreRefused)
{
    const auto assignment = route(QStringLiteral("watch-1"), QStringLiteral("device-view"));
    open(QStringLiteral("watch-1"), assignment);
    // The signal names a watch session, not a peer. The bridge finds edge-1 through it and adds
    // the generation and key epoch that the agent needs.
    awaitResult(_bridge->signal(viewerSignal(QStringLiteral("watch-1"), "answer", parseJson(R"({"sdp": "v=0 viewer"})"))));
    EXPECT_EQ(_control.requests("peer.answer").at(0).at("params"),
              parseJson(R"({"shareId": "share-1", "generation": 1, "peerId": "edge-1", "sdp": "v=0 viewer",
                            "routeEpoch": 1, "keyEpoch": 1})"));

    // Makes one payload with the given number of candidates, to test both sides of the limit of
    // eight.
    const auto ice = [](int count) {
        Json payload = Json{{"candidates", Json::array()}};
        for (int i = 0; i < count; ++i) {
            payload["candidates"].push_back(Json{{"candidate", "candidate:" + std::to_string(i)}});
        }
        return payload;
    };
    // Eight candidates in one signal become eight peer.ice requests.
    awaitResult(_bridge->signal(viewerSignal(QStringLiteral("watch-1"), "ice", ice(8))));
    EXPECT_EQ(_control.requests("peer.ice").size(), 8u);
    try {
        awaitResult(_bridge->signal(viewerSignal(QStringLiteral("watch-1"), "ice", ice(9))));
        // Without this, a call that returned normally would skip the handler and let the test
        // pass.
        ADD_FAILURE() << "nine candidates were taken";
    } catch (const ScreenPeerInputException &failure) {
        // False because the bridge refused the input itself, before the agent saw any of it. When
        // the agent refuses an answer, further down, the flag is true.
        EXPECT_FALSE(failure.physicalPeer());
    }
    // Still 8: the signal with nine is refused as a whole, not cut down to its first eight.
    EXPECT_EQ(_control.requests("peer.ice").size(), 8u);
    ASSERT_EQ(_diagnostics.size(), 1u);
    EXPECT_EQ(_diagnostics[0].stage, ScreenSourceStage::remoteSignal);

    // Another route epoch than the output's: ignored without error.
    awaitResult(_bridge->signal(viewerSignal(QStringLiteral("watch-1"), "answer", parseJson(R"({"sdp": "x"})"), 2)));
    // The count stays at 1 and no exception came, so a late signal from another route epoch does
    // no harm to the current output.
    EXPECT_EQ(_control.requests("peer.answer").size(), 1u);

    // Set only now, as the first answer of this test had to succeed.
    _control.on("peer.answer",
                [](test_agent::TestAgent &agent, const Json &request) { agent.fail(request, "operation_failed"); });
    try {
        awaitResult(_bridge->signal(viewerSignal(QStringLiteral("watch-1"), "answer", parseJson(R"({"sdp": "y"})"))));
        ADD_FAILURE() << "the refusal was not passed on";
    } catch (const ScreenPeerInputException &failure) {
        EXPECT_TRUE(failure.physicalPeer());
    }
    finish();
}

TEST_F(PublisherOutputsTest, AnOutputThatFailsFailsItsViewersRoute)
{
    const auto assignment = route(QStringLiteral("watch-1"), QStringLiteral("device-view"));
    open(QStringLiteral("watch-1"), assignment);
    // Events are raised on the same agent that opened the output, since they name its peer edge-1.
    test_agent::TestAgent &agent = _control.agent();
    // Not the owner's watch session: nothing.
    agent.event("peer.state", parseJson(R"({"shareId": "share-1", "generation": 1, "peerId": "edge-1",
                                            "watchSessionId": "watch-9", "state": "failed"})"));
    agent.event("peer.state", parseJson(R"({"shareId": "share-1", "generation": 1, "peerId": "edge-1",
                                            "watchSessionId": "watch-1", "state": "failed"})"));
    ASSERT_TRUE(waitUntil([&] { return _routeFailures.size() == 1; }));
    // The event for watch-9 was sent first. Had it been reported, it would stand here in place of
    // watch-1.
    EXPECT_EQ(_routeFailures[0].watchSessionId, "watch-1");
    EXPECT_TRUE(_bridge->hasCurrentOutput(assignment)) << "a failed output keeps its mapping";
    agent.event("peer.state", parseJson(R"({"shareId": "share-1", "generation": 1, "peerId": "edge-1",
                                            "watchSessionId": "watch-1", "state": "closed"})"));
    // Waiting for the report first makes the next check firm: by the time a closed output is
    // reported, its mapping must already be gone.
    ASSERT_TRUE(waitUntil([&] { return _routeFailures.size() == 2; }));
    EXPECT_FALSE(_bridge->hasCurrentOutput(assignment)) << "a closed one loses it first";

    // A peer the agent no longer knows retires without a report.
    _control.on("peer.close",
                [](test_agent::TestAgent &agent, const Json &request) { agent.fail(request, "peer_not_found"); });
    // The closed event removed the mapping, so the viewer is opened again to have an output to
    // retire.
    open(QStringLiteral("watch-1"), assignment);
    awaitResult(_bridge->retireOutput(QStringLiteral("watch-1"), assignment, [] { return true; }));
    // This one request is from the retire just made. The output that the agent itself reported as
    // closed was not closed a second time.
    EXPECT_EQ(_control.requests("peer.close").size(), 1u);
    EXPECT_TRUE(_diagnostics.empty());
    finish();
}

} // namespace
