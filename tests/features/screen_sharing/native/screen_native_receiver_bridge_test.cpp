// The receiver bridge against the test agent: the publisher's first offer attaching the viewer
// role, the input peer negotiated with candidates held and then owned, the inbound ICE bound, the
// local receiver opened once the input carries what the share carries, the input's state and ICE
// progress reported for its own route only, route epochs and key epochs, and close releasing
// everything, also when the agent crashes, stalls or garbles a step.

#include "core/screen_share_agent/screen_share_agent_exception.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "features/screen_sharing/native/fake_native_peer.h"
#include "features/screen_sharing/native/native_test_support.h"
#include "features/screen_sharing/runtime/native/screen_native_receiver_bridge.h"
#include "shared/errors/format_error.h"
#include "support/test_paths.h"

#include <QFile>

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

namespace {

// An offer that sends sound, as the publisher's media peer writes it.
QString offerWithSound()
{
    // The fixture is read in binary mode without QIODevice::Text, so its line endings reach the
    // tests unchanged. The same text is later compared with what the agent receives.
    QFile file(vantrel::test::sourceDir() + QStringLiteral("/tests/fixtures/screen_sharing/local_opus_sendonly.sdp"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}
// Loaded during static initialisation, so both offers exist before a test body runs. The second
// offer has just a video section, so it stands for a share without sound.
const QString kOfferWithSound = offerWithSound();
const QString kOfferWithoutSound = QStringLiteral("v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=sendonly\r\n");

// Numbers the candidates from first to first + count - 1 and puts the number in the candidate
// text, so a test can tell them apart. For example, iceOf(3) yields candidate:0, candidate:1 and
// candidate:2.
Json iceOf(int count, int first = 0)
{
    Json payload = Json{{"candidates", Json::array()}};
    for (int i = first; i < first + count; ++i) {
        payload["candidates"].push_back(Json{{"candidate", "candidate:" + std::to_string(i) + " 1 udp 1 10.0.0.9 7 typ host"}});
    }
    return payload;
}

// Fixture with one bridge viewing device-pub's share from device-view. The bridge talks to the
// scripted agent through _control and to a fake local peer from _peers, and its callbacks append
// to vectors that the tests read. Creating the bridge does not start it: each test calls start()
// or negotiate() itself, and ends with the bridge closed before it checks for leftovers.
class ReceiverBridgeTest : public native_test::NativeHostTest {
public:
    ReceiverBridgeTest()
    {
        _share.id = QStringLiteral("share-1");
        _share.islandId = QStringLiteral("island-1");
        _share.voiceRoomId = QStringLiteral("room-1");
        _route.expiresAt = now().addSecs(20);
        // The two replies carry different texts, so a check on an sdp also shows which side it
        // came from: this one answers the publisher's offer, the next one is what the local
        // receiver is offered.
        _control.on("peer.offer", [](test_agent::TestAgent &agent, const Json &request) {
            agent.reply(request, parseJson(R"({"sdp": "v=0 input answer"})"));
        });
        _control.on("peer.makeOffer", [](test_agent::TestAgent &agent, const Json &request) {
            agent.reply(request, parseJson(R"({"sdp": "v=0 output offer"})"));
        });
        ScreenNativeReceiverBridge::Callbacks callbacks;
        callbacks.onFailure = [this](const QString &code) { _failures.push_back(code); };
        callbacks.onInputConnected = [this](std::int64_t epoch) { _connected.push_back(epoch); };
        callbacks.onNetworkProgress = [this](std::int64_t epoch) { _progress.push_back(epoch); };
        // Records the signal and completes at once, so _sent keeps the order in which the bridge
        // sent. Kind and payload come by value, which keeps them alive in the coroutine frame.
        callbacks.sendSignal = [this](QString kind, Json payload) -> QCoro::Task<void> {
            _sent.emplace_back(kind, payload);
            co_return;
        };
        callbacks.onState = [this](webrtc::PeerConnectionState state) { _states.push_back(state); };
        // The bridge gets its own agent lease here, separate from any a test acquires for the same
        // device. The publisher's device id passed last but two has to match the sender that
        // publisher() writes.
        _bridge = ScreenNativeReceiverBridge::create(
            _host->acquire(QStringLiteral("device-view")),
            ScreenParticipantBinding{QStringLiteral("device-view"), QStringLiteral("entry-view")}, {}, _host,
            callbacks, QStringLiteral("device-pub"), _share, _peers.opener());
    }

    void start()
    {
        // Route epoch 1 and key epoch 1 set here are the defaults publisher() uses, so a signal
        // built without explicit epochs belongs to the started route.
        awaitResult(_bridge->start(_route.assignment(), native_test::mediaKey(5), 1, now().addSecs(30)));
    }

    // Builds a signal as it would arrive from the publisher: sender and publisher are the same
    // device, and share and watch session match the fixture's route. Pass other epochs to make a
    // signal that does not fit the current route.
    ScreenNativeSignal publisher(const char *kind, Json payload, std::int64_t routeEpoch = 1, std::int64_t keyEpoch = 1)
    {
        ScreenNativeSignal signal;
        signal.shareId = QStringLiteral("share-1");
        signal.watchSessionId = QStringLiteral("watch-1");
        signal.senderDeviceId = QStringLiteral("device-pub");
        signal.publisherDeviceId = QStringLiteral("device-pub");
        signal.kind = QString::fromLatin1(kind);
        signal.routeEpoch = routeEpoch;
        signal.keyEpoch = keyEpoch;
        signal.payload = std::move(payload);
        return signal;
    }
    Json offer(const QString &sdp) { return Json{{"sdp", sdp.toStdString()}}; }

    // The fields are spliced into an open JSON object after a comma, so they must be at least one
    // bare "name": value pair without braces. An empty string would leave a trailing comma, which
    // is not valid JSON.
    void event(const char *name, std::string fields)
    {
        _control.agent().event(name, parseJson(R"({"shareId": "share-1", "generation": 1, )" + fields + "}"));
    }

    // Negotiated: the offer answered and the input peer "edge-1" owned.
    void negotiate(const QString &sdp = kOfferWithoutSound)
    {
        // The offer can be handled once start() has finished, so the order of these two calls
        // matters. No track is announced here, which leaves the local receiver unopened until a
        // test sends source.track.
        start();
        awaitResult(_bridge->signal(publisher("offer", offer(sdp))));
        // A failed ASSERT in a helper returns from the helper alone; the calling test still goes
        // on.
        ASSERT_TRUE(_bridge->inboundIceOwner().has_value());
    }

    void finish()
    {
        // Closing comes first because the bridge holds an agent lease until then, and the check
        // that follows expects nothing to be held.
        awaitResult(_bridge->close());
        expectNothingLeft();
    }

    // Default member initialisers run in declaration order before the constructor body, so the
    // host, route and fake peers are ready when the constructor creates the bridge from them.
    std::shared_ptr<ScreenNativeHost> _host = makeHost();
    ScreenShare _share;
    // Built by a lambda called on the spot, so just the viewer differs from RouteText's defaults.
    // The tests rely on those defaults, among them route epoch 1 and edge-a as the first edge.
    native_test::RouteText _route = [] {
        native_test::RouteText route;
        route.viewer = QStringLiteral("device-view");
        return route;
    }();
    native_test::FakePeers _peers;
    std::shared_ptr<ScreenNativeReceiverBridge> _bridge;
    std::vector<QString> _failures;
    std::vector<std::int64_t> _connected;
    std::vector<std::int64_t> _progress;
    std::vector<std::pair<QString, Json>> _sent;
    std::vector<webrtc::PeerConnectionState> _states;
};

TEST_F(ReceiverBridgeTest, TheFirstOfferAttachesTheViewerAndNegotiatesTheInput)
{
    start();
    // Starting opens the local peer, as the next check shows, but asks the agent for no session.
    // That waits for the first offer, because the offer decides whether the session has audio.
    EXPECT_TRUE(_control.requests("session.open").empty()) << "no other role hosts the share";
    EXPECT_EQ(_peers.last().request.sourceDeviceId, "device-pub") << "frames are keyed by the publisher";

    // Publisher candidates before the input peer is known wait.
    awaitResult(_bridge->signal(publisher("ice", iceOf(3))));
    EXPECT_TRUE(_control.requests("peer.ice").empty());

    // This one call drives the whole chain checked below: session.open, route.apply, peer.open for
    // the input, peer.offer, the answer sent back to the publisher, and then the three candidates
    // held since before.
    awaitResult(_bridge->signal(publisher("offer", offer(kOfferWithSound))));
    const Json open = _control.requests("session.open").at(0).at("params");
    EXPECT_EQ(open.at("role"), "viewer");
    EXPECT_EQ(open.at("audioEnabled"), true) << "the offer sends sound";
    const Json applied = _control.requests("route.apply").at(0).at("params");
    EXPECT_EQ(applied.at("role"), "viewer");
    EXPECT_EQ(applied.at("entryAttemptId"), "entry-view");
    const Json input = _control.requests("peer.open").at(0).at("params");
    // The input is opened with the role "source" on the route's first edge, although the session
    // itself has the role "viewer". The agent's id for that peer is edge-1, which later requests
    // and events use.
    EXPECT_EQ(input.at("role"), "source");
    EXPECT_EQ(input.at("edgeId"), "edge-a");
    const Json offered = _control.requests("peer.offer").at(0).at("params");
    EXPECT_EQ(offered, (Json{{"shareId", "share-1"}, {"generation", 1}, {"peerId", "edge-1"}, {"routeEpoch", 1},
                             {"keyEpoch", 1}, {"sdp", kOfferWithSound.toStdString()}}));
    ASSERT_EQ(_sent.size(), 1u);
    EXPECT_EQ(_sent[0].first, "answer");
    EXPECT_EQ(_sent[0].second.at("sdp"), "v=0 input answer");
    // Each held candidate goes out in a request of its own, and the third request carrying
    // candidate:2 shows that their order is kept.
    const auto ice = _control.requests("peer.ice");
    ASSERT_EQ(ice.size(), 3u);
    EXPECT_EQ(ice[2].at("params").at("candidate").at("candidate"), "candidate:2 1 udp 1 10.0.0.9 7 typ host");
    const auto owner = _bridge->inboundIceOwner();
    ASSERT_TRUE(owner.has_value()) << "owned once the queued candidates went";

    // Owned ICE goes in batches, 64 pending at most.
    _control.hold("peer.ice");
    std::vector<async::SharedFuture<void>> batches;
    // Seven batches of 8 make 56 pending and the single one makes 57. Eight more would make 65, so
    // that batch is refused as a whole and the count does not move; seven more fit exactly at 64.
    // After that a further batch is refused too.
    for (int i = 0; i < 7; ++i) {
        batches.push_back(async::SharedFuture<void>::fromTask(_bridge->applyInboundIce(iceOf(8), *owner)));
    }
    batches.push_back(async::SharedFuture<void>::fromTask(_bridge->applyInboundIce(iceOf(1), *owner)));
    EXPECT_EQ(_bridge->pendingInboundCandidates(), 57);
    EXPECT_THROW(awaitResult(_bridge->applyInboundIce(iceOf(8), *owner)), FormatError);
    batches.push_back(async::SharedFuture<void>::fromTask(_bridge->applyInboundIce(iceOf(7), *owner)));
    EXPECT_EQ(_bridge->pendingInboundCandidates(), 64);
    EXPECT_THROW(awaitResult(_bridge->applyInboundIce(iceOf(9), *owner)), FormatError);

    // A second offer takes the ownership away: what is still queued stops at its next check.
    _control.on("peer.ice", [](test_agent::TestAgent &agent, const Json &request) { agent.reply(request); });
    for (const Json &held : _control.requests("peer.ice")) {
        _control.agent().reply(held);
    }
    _bridge->invalidateInboundIceForOffer();
    // Ready covers success and failure alike, so this asks that each batch ends, not how it ends.
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(batches.begin(), batches.end(), [](const auto &batch) { return batch.isReady(); });
    }));
    EXPECT_EQ(_bridge->pendingInboundCandidates(), 0);
    // Three candidates came from the early queue and 64 were accepted later, so 67 requests would
    // mean that everything was sent. Fewer shows that losing the ownership stopped the rest.
    EXPECT_LT(_control.requests("peer.ice").size(), 3u + 64u);
    EXPECT_FALSE(_bridge->inboundIceOwner().has_value());
    finish();
}

// The local receiver opens once the input carries video, and sound when the share has sound (or
// the agent says its source is ready), and only once.
struct LocalOpening {
    // One row of the table: which offer is used, which tracks the agent announces, what the agent
    // says when asked, and what has to follow. The name also becomes the test's name, so it must
    // be unique and made of letters, digits or underscores.
    const char *name;
    bool sound;
    QStringList tracks;
    // Empty where the row expects no question to the agent; the handler would then answer "not
    // ready", so a question asked by mistake cannot open the receiver.
    std::optional<bool> status;
    bool opens;
    std::size_t statusAsked;
};

// GoogleTest finds this function by the type of its argument and uses it to print a failing row;
// without it the row would be shown as raw bytes.
void PrintTo(const LocalOpening &row, std::ostream *out)
{
    *out << row.name;
}

// A separate class, because TEST_P needs the parameter interface while the plain TEST_F cases
// above and below run without a parameter.
class ReceiverLocalOpeningTest : public ReceiverBridgeTest, public ::testing::WithParamInterface<LocalOpening> {};

TEST_P(ReceiverLocalOpeningTest, OpensTheLocalReceiverWhenTheInputIsComplete)
{
    const LocalOpening &row = GetParam();
    const bool ready = row.status.value_or(false);
    // Registered before the negotiation, so the answer is in place when the first track makes the
    // bridge ask. Share and generation match the session the events are sent for.
    _control.on("agent.status", [ready](test_agent::TestAgent &agent, const Json &request) {
        agent.reply(request, Json{{"sessions", Json::array({Json{{"shareId", "share-1"}, {"generation", 1},
                                                                 {"sourceReady", ready}}})}});
    });
    negotiate(row.sound ? kOfferWithSound : kOfferWithoutSound);
    for (const QString &kind : row.tracks) {
        event("source.track", R"("peerId": "edge-1", "kind": ")" + kind.toStdString() + R"(")");
    }
    // When the input is complete the agent opens local-receiver-1 and makes an offer, the bridge
    // hands that offer to the local peer, and the peer's answer goes back as peer.answer.
    if (row.opens) {
        ASSERT_FALSE(_control.waitForRequest("peer.makeOffer").is_null());
        ASSERT_TRUE(waitUntil([&] { return _peers.last().received.size() == 1; }));
        // Index 1, because index 0 is the input peer opened during the negotiation.
        EXPECT_EQ(_control.requests("peer.open").at(1).at("params"),
                  parseJson(R"({"shareId": "share-1", "generation": 1, "peerId": "local-receiver-1", "role": "viewer",
                                "transport": "local", "watchSessionId": "watch-1"})"));
        EXPECT_EQ(_peers.last().received[0].first, "offer");
        awaitResult(_peers.last().sendAnswer());
        EXPECT_EQ(_control.requests("peer.answer").at(0).at("params").at("peerId"), "local-receiver-1");
        // A repeated video event must not open a second receiver. The wait that follows has a
        // condition that is never true, so it simply runs the event loop for 150 ms and gives a
        // wrong second request time to show up.
        event("source.track", R"("peerId": "edge-1", "kind": "video")");
        waitUntil([] { return false; }, 150);
        EXPECT_EQ(_control.requests("peer.makeOffer").size(), 1u) << "opened once";
    } else {
        waitUntil([] { return false; }, 300);
        EXPECT_TRUE(_control.requests("peer.makeOffer").empty());
    }
    EXPECT_EQ(_control.requests("agent.status").size(), row.statusAsked);
    awaitResult(_bridge->close());
    if (row.opens) {
        // The first peer.close names the local receiver, so it is taken down ahead of any other
        // peer the bridge closes.
        EXPECT_EQ(_control.requests("peer.close").at(0).at("params").at("peerId"), "local-receiver-1");
    }
    expectNothingLeft();
}

// In VideoThenSound the video alone leads to one agent.status, which says not ready, and the audio
// track then completes the input, so the count stays at 1. VideoAloneTheAgentSaysReady opens on
// the status answer without an audio track. SoundAlone shows that audio neither opens the receiver
// nor leads to a question, even in a share without sound.
INSTANTIATE_TEST_SUITE_P(
    Tracks, ReceiverLocalOpeningTest,
    ::testing::Values(LocalOpening{"VideoWithoutSound", false, {QStringLiteral("video")}, {}, true, 0},
                      LocalOpening{"VideoThenSound", true, {QStringLiteral("video"), QStringLiteral("audio")}, false,
                                   true, 1},
                      LocalOpening{"VideoAloneTheAgentSaysReady", true, {QStringLiteral("video")}, true, true, 1},
                      LocalOpening{"VideoAloneNotReady", true, {QStringLiteral("video")}, false, false, 1},
                      LocalOpening{"SoundAlone", false, {QStringLiteral("audio")}, {}, false, 0}),
    [](const ::testing::TestParamInfo<LocalOpening> &info) { return info.param.name; });

TEST_F(ReceiverBridgeTest, LocalCandidatesWaitForTheLocalPeer)
{
    // The gate keeps the local peer from finishing its opening, so start() stays pending while
    // candidates arrive. It is therefore run as a future and not awaited here.
    _peers.gate = async::SharedPromise<void>();
    auto started = async::SharedFuture<void>::fromTask(
        _bridge->start(_route.assignment(), native_test::mediaKey(5), 1, now().addSecs(30)));
    ASSERT_TRUE(waitUntil([&] { return !_peers.openingKeys.empty(); }));
    // Two more than the bridge holds: local-0 to local-63 are kept and the last two are dropped,
    // which the count of 64 and the final entry confirm.
    for (int i = 0; i < 66; ++i) {
        event("peer.candidate", R"("peerId": "local-receiver-1", "candidate": {"candidate": "local-)" +
                                    std::to_string(i) + R"("})");
    }
    // The agent's events and answers come in one stream: an answer asked for after the candidates
    // is back once all of them were taken, however slowly they are read.
    const auto probe = _host->acquire(QStringLiteral("device-view"));
    awaitResult(probe->request(QStringLiteral("agent.status"), Json::object()));
    awaitResult(probe->close());
    // Opened after the probe has returned, so all candidates had to wait and none could go
    // straight to the peer.
    _peers.gate->resolve();
    ASSERT_TRUE(waitUntil([&] { return started.isReady(); }));
    ASSERT_EQ(_peers.last().received.size(), 64u);
    EXPECT_EQ(_peers.last().received[63].second.at("candidates").at(0).at("candidate"), "local-63");
    finish();
}

// Walks one input peer through connect, loss, reconnect, progress and failure, and puts foreign or
// repeated events in between that must leave no trace in the recorded vectors.
TEST_F(ReceiverBridgeTest, TheInputsStateAndProgressCountOnlyForItsOwnRoute)
{
    negotiate();
    event("peer.state", R"("peerId": "edge-1", "state": "connected")");
    ASSERT_TRUE(waitUntil([&] { return _connected.size() == 1; }));
    // Two losses of edge-1 and one of a foreign peer yield a single entry. The connected state
    // before them went to onInputConnected and not to onState, which is why the list holds just
    // the loss.
    event("peer.state", R"("peerId": "edge-1", "state": "disconnected")");
    event("peer.state", R"("peerId": "edge-1", "state": "disconnected")");
    event("peer.state", R"("peerId": "edge-2", "state": "disconnected")");
    waitUntil([] { return false; }, 150);
    EXPECT_EQ(_states, std::vector<webrtc::PeerConnectionState>{webrtc::PeerConnectionState::disconnected})
        << "one loss per owner";
    event("peer.state", R"("peerId": "edge-1", "state": "connected")");
    event("peer.state", R"("peerId": "edge-1", "state": "disconnected")");
    ASSERT_TRUE(waitUntil([&] { return _states.size() == 2; })) << "after connected it is told again";

    // The event with the wrong epoch goes first. Events arrive in order, so once the matching one
    // has been reported the wrong one has been dealt with, and one recorded entry proves that it
    // was dropped.
    event("peer.ice-state", R"("peerId": "edge-1", "state": "completed", "edgeId": "edge-a",
                               "watchSessionId": "watch-1", "routeEpoch": 2, "keyEpoch": 1)");
    event("peer.ice-state", R"("peerId": "edge-1", "state": "completed", "edgeId": "edge-a",
                               "watchSessionId": "watch-1", "routeEpoch": 1, "keyEpoch": 1)");
    ASSERT_TRUE(waitUntil([&] { return !_progress.empty(); }));
    EXPECT_EQ(_progress, std::vector<std::int64_t>{1}) << "a stale route epoch is no progress";

    // The agent's candidates for the input go to the publisher.
    event("peer.candidate", R"("peerId": "edge-1", "candidate": {"candidate": "from-agent"})");
    // The first signal was the answer from the negotiation, so the candidate is the second.
    ASSERT_TRUE(waitUntil([&] { return _sent.size() == 2; }));
    EXPECT_EQ(_sent[1].first, "ice");

    // A failed input is over: its later offers are ignored; session ends are not the receiver's.
    event("session.closed", R"("peerId": "edge-1")");
    event("peer.state", R"("peerId": "edge-1", "state": "failed")");
    ASSERT_TRUE(waitUntil([&] { return !_bridge->inboundIceOwner(); }));
    // The offer completes without an error, yet the agent still has seen one peer.offer, the one
    // from negotiate().
    awaitResult(_bridge->signal(publisher("offer", offer(kOfferWithoutSound))));
    EXPECT_EQ(_control.requests("peer.offer").size(), 1u);
    EXPECT_TRUE(_failures.empty());
    finish();
}

TEST_F(ReceiverBridgeTest, ANewRouteEpochReopensTheInputAndKeyEpochsNeverGoBack)
{
    negotiate();
    native_test::RouteText renewed = _route;
    // Only the expiry moves, from 20 to 25 seconds ahead; epoch and edges stay, so this is a
    // renewal and not a new route.
    renewed.expiresAt = now().addSecs(25);
    awaitResult(_bridge->applyRoute(renewed.assignment()));
    EXPECT_EQ(_control.requests("peer.open").size(), 1u) << "the same epoch and last edge keep the input";
    EXPECT_TRUE(_bridge->inboundIceOwner().has_value());

    native_test::RouteText next = _route;
    next.routeEpoch = 2;
    next.firstEdgeId = QStringLiteral("edge-a2");
    next.expiresAt = now().addSecs(25);
    awaitResult(_bridge->applyRoute(next.assignment()));
    // The input edge is opened again for the new epoch: the agent's peer of that edge is bound to it.
    ASSERT_EQ(_control.requests("peer.bind-edge").size(), 1u);
    EXPECT_EQ(_control.requests("peer.bind-edge").at(0).at("params").at("edgeId"), "edge-a2");
    EXPECT_EQ(_control.requests("peer.bind-edge").at(0).at("params").at("routeEpoch"), 2);
    EXPECT_EQ(_bridge->inputPeerId(), QStringLiteral("edge-1"));
    EXPECT_FALSE(_bridge->inboundIceOwner().has_value()) << "ICE waits for the new epoch's offer";
    // Same epoch and edges as the route now applied, with another codec. A codec change within a
    // watch is refused with an exception and not negotiated.
    native_test::RouteText otherCodec = next;
    otherCodec.codec = QStringLiteral("H264");
    EXPECT_THROW(awaitResult(_bridge->applyRoute(otherCodec.assignment())), ScreenSignalingException);

    // Epoch 3 is taken, epoch 2 is older and is dropped without an error, and epoch 3 again is
    // taken. The peer therefore sees two keys, the second filled with 8.
    awaitResult(_bridge->replaceKey(native_test::mediaKey(6), 3));
    awaitResult(_bridge->replaceKey(native_test::mediaKey(7), 2));
    awaitResult(_bridge->replaceKey(native_test::mediaKey(8), 3));
    ASSERT_EQ(_peers.last().keys.size(), 2u);
    EXPECT_EQ(_peers.last().keys[1], std::vector<std::uint8_t>(32, 8)) << "the same epoch replaces the key again";
    EXPECT_EQ(_bridge->keyEpoch(), 3);
    EXPECT_FALSE(_bridge->hasCurrentVideoAuthentication());
    finish();
}

TEST_F(ReceiverBridgeTest, WithoutALocalPeerThereIsNoProgress)
{
    // The bridge was not started here, so there is no local peer to ask. Both queries answer with
    // zero instead of failing, and closing such a bridge works as well.
    EXPECT_EQ(awaitResult(_bridge->videoProgress()), ScreenVideoProgress::zero());
    EXPECT_EQ(awaitResult(_bridge->decodedFrameCount()), 0);
    EXPECT_FALSE(_bridge->ownsLiveVideoStream(nullptr));
    finish();
}

TEST_F(ReceiverBridgeTest, ClosesWithinTwoSecondsWhenTheAgentStallsTheRelease)
{
    negotiate();
    auto otherRole = _host->acquire(QStringLiteral("device-view")); // the agent outlives the bridge
    // The agent receives the detach but does not answer, so close() has nothing to end it except
    // its own timeout.
    _control.hold("session.detach-role");
    auto closing = async::SharedFuture<void>::fromTask(_bridge->close());
    ASSERT_FALSE(_control.waitForRequest("session.detach-role").is_null());
    // Real time passes while virtual time stands still. Closing must still be pending, which
    // proves that it waits for the agent and that the later end comes from the advanced timer.
    waitUntil([] { return false; }, 150);
    EXPECT_FALSE(closing.isReady());
    _scheduler->advance(ScreenNativeReceiverBridge::sessionReleaseTimeout);
    ASSERT_TRUE(waitUntil([&] { return closing.isReady(); }));
    // Running into the timeout is not reported as an error: close() completes normally and has
    // released the lease and the local peer.
    EXPECT_FALSE(closing.hasFailed());
    EXPECT_EQ(_host->leaseCount(), 1) << "the bridge's agent lease is released";
    EXPECT_TRUE(_peers.last().closed);
    // Replaces the hold before the second lease is closed, so a detach sent from here on gets its
    // answer.
    _control.on("session.detach-role", [](test_agent::TestAgent &agent, const Json &request) { agent.reply(request); });
    awaitResult(otherRole->close());
    expectNothingLeft();
}

// The agent failing a step of the negotiation: the signal fails with the agent's failure and close
// releases everything.
struct NegotiationFault {
    // One row per step that can break: the request at which the agent misbehaves, what it does
    // instead of answering, and the failure code the signal has to end with.
    const char *name;
    const char *method;
    std::function<void(test_agent::TestAgent &, const Json &)> act;
    const char *code;
    // Set for a step that is not answered at all, where virtual time has to move before the
    // request gives up. The other faults end the request by themselves.
    bool advance = false;
};

void PrintTo(const NegotiationFault &row, std::ostream *out)
{
    *out << row.name;
}

class ReceiverNegotiationFaultTest : public ReceiverBridgeTest,
                                     public ::testing::WithParamInterface<NegotiationFault> {};

TEST_P(ReceiverNegotiationFaultTest, FailsTheSignalAndStillCloses)
{
    const NegotiationFault &row = GetParam();
    // Replaces the fixture's handler for this step before anything starts, so the first request of
    // that kind already meets the fault.
    _control.on(row.method, row.act);
    start();
    auto signalled = async::SharedFuture<void>::fromTask(_bridge->signal(publisher("offer", offer(kOfferWithoutSound))));
    ASSERT_FALSE(_control.waitForRequest(row.method).is_null());
    if (row.advance) {
        // Lets the event loop run first, so the request and its timer are in place when the
        // virtual clock jumps by the full timeout.
        waitUntil([] { return false; }, 150);
        _scheduler->advance(kAgentRequestTimeout);
    }
    ASSERT_TRUE(waitUntil([&] { return signalled.isReady(); }));
    EXPECT_EQ(screenShareAgentCodeOf(signalled.failure()), row.code);
    // Waited for with a bound, so a close() that hangs on a broken agent fails the test instead of
    // blocking it.
    auto closing = async::SharedFuture<void>::fromTask(_bridge->close());
    ASSERT_TRUE(waitUntil([&] { return closing.isReady(); }));
    EXPECT_TRUE(_peers.last().closed);
    expectNothingLeft();
}

// The rows break three successive steps: attaching the session, applying the route and answering
// the offer. The raw bytes are given with their length of 7, because a plain C string would end at
// the first zero byte. The stalling handler is empty on purpose and needs the clock to be
// advanced.
INSTANTIATE_TEST_SUITE_P(
    Steps, ReceiverNegotiationFaultTest,
    ::testing::Values(
        NegotiationFault{"CrashAtTheAttach", "session.open", [](auto &agent, auto &) { agent.exit(4); },
                         "agent_process_exit"},
        NegotiationFault{"GarbageAtTheRoute", "route.apply",
                         [](auto &agent, auto &) { agent.raw(QByteArray("\x03\x00\x00\x00[1]", 7)); },
                         "agent_invalid_frame"},
        NegotiationFault{"StallAtTheOffer", "peer.offer", [](auto &, auto &) {}, "agent_timeout", true}),
    [](const ::testing::TestParamInfo<NegotiationFault> &info) { return info.param.name; });

} // namespace
