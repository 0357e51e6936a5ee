// Edge peers of a hosted session against the test agent: one peer per edge and role, bound to a
// second route once the first one committed, closed when its only provisional holder discards it
// or its route went stale at once, closed again under the current epochs when the agent calls the
// first close stale, and replaced when the agent no longer knows it.

#include "features/screen_sharing/runtime/native/screen_native_host_edges.h"

#include "base/async/virtual_scheduler.h"
#include "core/screen_share_agent/screen_share_agent_exception.h"
#include "features/screen_sharing/data/screen_signal_send_queue.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "features/screen_sharing/native/native_test_support.h"

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

namespace {

// The constructor starts one agent lease and attaches one publisher session for share-1, so a test
// begins at the point where edges can be opened. Tests then call open() for a route, settle the
// returned edge with commit() or discard(), and read what the test agent received through
// _control. Source diagnostics gather in _diagnostics. The sessions are not closed by the class
// itself: a test ends with finish(), or with the same closes written out.
class NativeEdgesTest : public native_test::NativeHostTest {
public:
    // The agent lease has to be running before the session is attached, because attaching sends
    // requests to that agent. The session lasts 30 seconds, longer than the 20 seconds of the
    // routes below, so no route outlives it.
    NativeEdgesTest()
    {
        _agentLease = startedLease(_host);
        _publisher = awaitResult(_host->attachSession(false, {}, QStringLiteral("device-1"), QStringLiteral("entry-1"),
                                                      now().addSecs(30), QStringLiteral("island-1"),
                                                      QStringLiteral("publisher"), QStringLiteral("share-1"),
                                                      ScreenVideoCodec::vp8, QStringLiteral("room-1")));
    }

    // Two calls that differ only in the watch session give routes over the same edge, which is
    // what lets a second open meet the peer of the first. Passing another watch is therefore
    // enough to ask for a bind.
    ScreenRouteAssignment route(const QString &watch, std::int64_t routeEpoch = 1)
    {
        native_test::RouteText text;
        text.publisher = QStringLiteral("device-1");
        text.watchSessionId = watch;
        text.routeEpoch = routeEpoch;
        text.expiresAt = now().addSecs(20);
        return text.assignment();
    }

    // Starts the open and returns without waiting, so a test can also observe an open that is held
    // back or that fails. The edge is the first one of the assignment and the role is fixed to
    // viewer, so two opens compete for the same peer. With provisional left true, the edge stays
    // unsettled until commit() or discard().
    async::SharedFuture<ScreenNativeEdge> open(const ScreenRouteAssignment &assignment, bool provisional = true,
                                               std::function<bool()> isCurrent = {},
                                               std::optional<ScreenSignalingRouteScope> scope = std::nullopt)
    {
        return async::SharedFuture<ScreenNativeEdge>::fromTask(ScreenNativeHostEdges::openEdge(
            _host, _publisher, assignment, assignment.edges.at(0), QStringLiteral("viewer"), std::move(isCurrent),
            [this](const ScreenSourceDiagnostic &diagnostic) { _diagnostics.push_back(diagnostic); }, provisional,
            std::move(scope)));
    }

    // For opens that are expected to succeed. A timeout is recorded as a failure but does not stop
    // the function, since it must return an edge; an open that failed rethrows its exception from
    // result().
    ScreenNativeEdge opened(const async::SharedFuture<ScreenNativeEdge> &future)
    {
        EXPECT_TRUE(waitUntil([&] { return future.isReady(); })) << "the open did not end";
        return future.result();
    }

    // The session is closed while its agent is still leased, then the agent lease goes, and only
    // after both can nothing be left.
    void finish()
    {
        awaitResult(_publisher->close());
        awaitResult(_agentLease->close());
        expectNothingLeft();
    }

    // Made by a member initialiser, so it exists before the constructor body asks it for a lease.
    std::shared_ptr<ScreenNativeHost> _host = makeHost();
    std::shared_ptr<ScreenAgentLease> _agentLease;
    std::shared_ptr<ScreenNativeSessionLease> _publisher;
    // Filled by the callback that open() passes on. An empty list at the end of a test shows that
    // no step was reported as a failure, even one whose exception was not passed on.
    std::vector<ScreenSourceDiagnostic> _diagnostics;
};

TEST_F(NativeEdgesTest, ASecondRouteOfTheSameEdgeWaitsForTheFirstAndBindsItsPeer)
{
    const auto first = opened(open(route(QStringLiteral("watch-1"))));
    EXPECT_EQ(first.peerId(), "edge-1");
    EXPECT_FALSE(first.reused());
    EXPECT_EQ(_control.requests("peer.open").at(0).at("params"),
              parseJson(R"({"shareId": "share-1", "generation": 1, "watchSessionId": "watch-1", "routeEpoch": 1,
                            "keyEpoch": 1, "edgeId": "edge-a", "role": "viewer", "transport": "public",
                            "peerId": "edge-1"})"));

    auto second = open(route(QStringLiteral("watch-2")));
    // The condition never holds, so this is simply a pause of the full time limit. It gives the
    // second open the chance to go ahead wrongly before the checks that it has not.
    waitUntil([] { return false; }, 150);
    EXPECT_FALSE(second.isReady()) << "a provisional edge is settled first";
    EXPECT_TRUE(_control.requests("peer.bind-edge").empty());
    // Settling the first edge releases the waiting open. It then sends peer.bind-edge with watch-2
    // for edge-1, so the count of peer.open stays at 1.
    first.commit();
    const auto bound = opened(second);
    EXPECT_EQ(bound.peerId(), "edge-1");
    EXPECT_TRUE(bound.reused());
    EXPECT_EQ(_control.requests("peer.bind-edge").at(0).at("params").at("watchSessionId"), "watch-2");
    EXPECT_EQ(_control.requests("peer.open").size(), 1u);
    first.commit(); // once only
    finish();
}

TEST_F(NativeEdgesTest, AProvisionalEdgeDiscardedByItsOnlyHolderIsClosedAndForgotten)
{
    const auto edge = opened(open(route(QStringLiteral("watch-1"))));
    // Nobody else holds edge-1 and it was never committed, so the discard closes the peer at the
    // agent, under the epochs it was opened with.
    awaitResult(edge.discard());
    EXPECT_EQ(_control.requests("peer.close").at(0).at("params"),
              parseJson(R"({"shareId": "share-1", "generation": 1, "peerId": "edge-1", "routeEpoch": 1,
                            "keyEpoch": 1})"));
    edge.commit(); // after the discard: nothing
    awaitResult(edge.discard());
    EXPECT_EQ(_control.requests("peer.close").size(), 1u);
    // The same route is opened again. A new id and reused() being false show that the host dropped
    // edge-1 and did not try to bind to the closed peer.
    const auto next = opened(open(route(QStringLiteral("watch-1"))));
    EXPECT_EQ(next.peerId(), "edge-2");
    EXPECT_FALSE(next.reused());
    EXPECT_TRUE(_diagnostics.empty());
    finish();
}

TEST_F(NativeEdgesTest, ARouteThatGoesStaleRightAfterThePeerOpenedClosesIt)
{
    // Stays true until the agent has the peer.open in hand, so the host still finds the route
    // current when it sends the request. Were it false from the start, there might be no opened
    // peer to clean up.
    bool current = true;
    _control.on("peer.open", [&current](test_agent::TestAgent &agent, const Json &request) {
        // Cleared before the reply goes out, so the host cannot see the answer while the route
        // still counts as current.
        current = false;
        agent.reply(request);
    });
    const auto failed = open(route(QStringLiteral("watch-1")), true, [&current] { return current; });
    ASSERT_TRUE(waitUntil([&] { return failed.isReady(); }));
    // Checked before the rethrow, because std::rethrow_exception must not be given a null pointer.
    ASSERT_TRUE(failed.hasFailed());
    // Only ScreenScopeSuperseded is caught. An exception of another type leaves the test body and
    // fails the test.
    try {
        std::rethrow_exception(failed.failure());
    } catch (const ScreenScopeSuperseded &) {
    }
    // The agent had already opened edge-1, so failing the caller is not enough: the peer must be
    // closed as well, or it would stay behind with no holder.
    EXPECT_EQ(_control.requests("peer.close").at(0).at("params").at("peerId"), "edge-1");
    ASSERT_EQ(_diagnostics.size(), 1u);
    EXPECT_EQ(_diagnostics[0].stage, ScreenSourceStage::edgeOpen);
    EXPECT_EQ(_diagnostics[0].failureCode, kScreenShareSessionSuperseded);
    finish();
}

TEST_F(NativeEdgesTest, AStaleCloseIsSentAgainUnderTheScopesCurrentEpochs)
{
    auto scheduler = std::make_shared<async::VirtualScheduler>();
    // The queue sends nothing that matters here, and its sender answers with an empty object. It
    // is needed for its route scope, whose current epochs the test moves by feeding in
    // route-assigned messages.
    ScreenSignalSendQueue queue(scheduler, [](const QString &, const Json &) {
        return async::SharedFuture<Json>::ready(Json::object());
    });
    queue.observeContext(QStringLiteral("screen.route-assigned"),
                         parseJson(R"({"shareId": "share-1", "watchSessionId": "watch-1", "routeEpoch": 1,
                                       "keyEpoch": 1})"));
    // Taken after the first route-assigned message, so the queue already knows share-1 and watch-1
    // at epochs 1 and 1.
    const ScreenSignalingRouteScope scope = queue.captureRouteScope(1, 1, QStringLiteral("share-1"),
                                                                    QStringLiteral("watch-1"));
    const auto edge = opened(open(route(QStringLiteral("watch-1")), true, {}, scope));
    // The epoch moves from 1 to 5 after the edge was opened under 1. The scope given to open()
    // earlier must still lead to the 5, since the edge receives nothing else to learn it from.
    queue.observeContext(QStringLiteral("screen.route-assigned"),
                         parseJson(R"({"shareId": "share-1", "watchSessionId": "watch-1", "routeEpoch": 5,
                                       "keyEpoch": 1})"));
    int closes = 0;
    _control.on("peer.close", [&closes](test_agent::TestAgent &agent, const Json &request) {
        // The post-increment makes the first close see 0 and fail as stale, while the second sees
        // 1 and succeeds.
        if (closes++ == 0) {
            agent.fail(request, "stale_generation");
        } else {
            agent.reply(request);
        }
    });
    // One discard gives two requests: the close refused as stale, then a repeat with route epoch
    // 5. As the repeat succeeds, discard() does not throw and no diagnostic is made.
    awaitResult(edge.discard());
    ASSERT_EQ(_control.requests("peer.close").size(), 2u);
    EXPECT_EQ(_control.requests("peer.close").at(1).at("params").at("routeEpoch"), 5);
    EXPECT_TRUE(_diagnostics.empty());

    // Without newer epochs a stale close is a failure of the clean-up, reported and passed on.
    const auto other = opened(open(route(QStringLiteral("watch-1")), true, {}, scope));
    queue.observeContext(QStringLiteral("screen.route-assigned"),
                         parseJson(R"({"shareId": "share-1", "watchSessionId": "watch-1", "routeEpoch": 1,
                                       "keyEpoch": 1})"));
    // Takes the place of the counting handler and refuses every close, so here even a repeat could
    // not succeed.
    _control.on("peer.close",
                [](test_agent::TestAgent &agent, const Json &request) { agent.fail(request, "stale_generation"); });
    EXPECT_THROW(awaitResult(other.discard()), ScreenShareAgentException);
    // The list was empty after the first discard, so this single entry belongs to the second one.
    ASSERT_EQ(_diagnostics.size(), 1u);
    EXPECT_EQ(_diagnostics[0].stage, ScreenSourceStage::freshPeerCleanup);
    EXPECT_EQ(_diagnostics[0].errorClass, "NativeAgent");
    EXPECT_EQ(_diagnostics[0].failureCode, "stale_generation");
    finish();
}

TEST_F(NativeEdgesTest, APeerTheAgentNoLongerKnowsIsReplaced)
{
    // Not provisional, so there is nothing to settle and the second open goes straight to its bind
    // without a commit().
    const auto first = opened(open(route(QStringLiteral("watch-1")), false));
    _control.on("peer.bind-edge",
                [](test_agent::TestAgent &agent, const Json &request) { agent.fail(request, "peer_not_found"); });
    // Within this one open the bind to edge-1 is tried once, answered with peer_not_found, and
    // followed by a fresh peer.open. The caller sees no error, only a new peer that is not marked
    // as reused.
    const auto second = opened(open(route(QStringLiteral("watch-2")), false));
    EXPECT_EQ(_control.requests("peer.bind-edge").size(), 1u);
    EXPECT_EQ(second.peerId(), "edge-2");
    EXPECT_FALSE(second.reused());

    // A lease that is no longer live opens nothing.
    awaitResult(_publisher->close());
    const auto stale = open(route(QStringLiteral("watch-3")));
    ASSERT_TRUE(waitUntil([&] { return stale.isReady(); }));
    try {
        std::rethrow_exception(stale.failure());
    } catch (const ScreenSignalingException &failure) {
        // The code tells the closed lease apart from other signaling failures. An exception of
        // another type is not caught and fails the test.
        EXPECT_EQ(failure.code(), kScreenShareLeaseExpired);
    }
    // The publisher was closed above, so only the agent lease is left to close before the final
    // check.
    awaitResult(_agentLease->close());
    expectNothingLeft();
}

} // namespace
