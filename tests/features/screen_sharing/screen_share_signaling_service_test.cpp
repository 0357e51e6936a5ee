// The screen-share signalling client against the local service's "screen-share" namespace: the
// handshake and its refusals, binding a publisher and a viewer, relayed signals with ICE batches,
// acknowledgements and their limits, epoch fencing by revoked and reassigned routes and departed
// viewers, lease observations, drops and revocations, and a hostile stream of events. Sockets
// travel in real time; the client's own time-outs and queue turns run on a virtual scheduler.

#include "base/async/qt_scheduler.h"
#include "base/async/timeout.h"
#include "base/async/virtual_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/realtime/socketio/socket_io_client.h"
#include "features/screen_sharing/data/screen_share_signaling.h"
#include "features/screen_sharing/domain/screen_lease_clock.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "shared/json/json_parse.h"
#include "support/local_service.h"

#include "screen_service_support.h"
#include "screen_signaling_outcome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vantrel::test::LocalService;

// Two users of the local service: shareWithViewer makes this one the publisher and kThird the
// viewer, so the token a client connects with decides which end of the share it may bind.
const char *kOwner = "vantrel-demo-token";
const char *kThird = "vantrel-third-token";
const std::string kIsland = "isl_tinglan_0001";

// The application's Json and the service helper's json are bridged through text, so a value
// arrives exactly as it would be serialised, not as a shared in-memory type.
json toServiceJson(const Json &value)
{
    return json::parse(value.dump());
}


// What one client heard.
struct Heard {
    // Kept in order of arrival; tests index into it and read back() as the latest event, so a
    // listener must only append.
    std::vector<ScreenSignalingEvent> events;
    // Returns copies picked out afresh on each call, still in arrival order. A count taken inside
    // a pump condition therefore reflects whatever has come in by that turn.
    [[nodiscard]] std::vector<Json> of(const std::string &event) const
    {
        std::vector<Json> found;
        for (const auto &e : events) {
            if (e.event.toStdString() == event) {
                found.push_back(e.data);
            }
        }
        return found;
    }
};

// Joins a real local service to clients whose time-outs obey virtualTime. A test must keep pumping
// for anything to arrive, and must advance virtualTime itself to make a time-out fire.
class ScreenShareSignalingServiceTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first because the configuration below is built from the service's
        // port.
        LocalServiceTest::SetUp();
        config = AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port())));
    }
    void TearDown() override
    {
        // The fixture lets go of its clients before pumping: their listeners point to Heard
        // objects that were locals of the test body and no longer exist. The short pump then gives
        // sockets a chance to finish closing.
        clients.clear();
        pumpFor(20);
    }

    // Real sockets, virtual time-outs: the event loop and the virtual scheduler's turns together.
    bool pumpUntil(const std::function<bool()> &done, int timeoutMs = 8000)
    {
        // Ends as soon as the condition holds, or when timeoutMs has run out; the result tells
        // which. Callers that build on the condition wrap the call in ASSERT_TRUE, the others let
        // a later expectation catch a miss.
        return pumpScreenService(*virtualTime, done, timeoutMs);
    }
    void pumpFor(int ms)
    {
        // The condition is never true, so the whole span is spent pumping. Tests use this to give
        // an unwanted event or a late answer time to show up.
        pumpUntil([] { return false; }, ms);
    }
    template <typename T>
    async::SharedFuture<T> settled(QCoro::Task<T> task)
    {
        // The task becomes a shared future so that its outcome, value or failure, can be read
        // after it has ended. Nothing is thrown here; screenOutcome turns the result into a
        // comparable word.
        auto future = async::SharedFuture<T>::fromTask(std::move(task));
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. A task that
        // hangs is reported here, and the still pending future goes back to the caller.
        EXPECT_TRUE(pumpUntil([&] { return future.isReady(); })) << "still pending";
        return future;
    }

    // Builds a client without connecting it. A missing token and a null one are both possible,
    // which is how the tests reach the refusals made before any socket exists.
    std::shared_ptr<SocketIoScreenShareSignaling> client(std::optional<QString> token, Heard *heard = nullptr)
    {
        SocketIoScreenShareSignaling::Options options;
        options.identity = config.clientIdentity();
        // The token is captured by value, so the provider can be called again for a second connect
        // on the same client and give the same answer.
        options.tokenProvider = [token]() -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> value = token;
            co_return value;
        };
        options.baseUrl = config.wsUrl;
        // The factory holds its own reference to the shared socket client, so that object lasts as
        // long as any client able to ask for another socket.
        options.socketFactory = [c = socketClient](const QUrl &url, const socketio::SocketIoOptions &socketOptions) {
            return createScreenSignalingSocket(c, url, socketOptions);
        };
        options.scheduler = virtualTime;
        auto made = SocketIoScreenShareSignaling::create(std::move(options));
        if (heard) {
            // Listening starts before connect, so events that follow the handshake at once are not
            // missed. The listener stores the bare pointer: the Heard must outlive any pumping
            // that can still deliver to it.
            subscriptions.push_back(made->listen([heard](const ScreenSignalingEvent &e) { heard->events.push_back(e); }));
        }
        clients.push_back(made);
        return made;
    }
    std::shared_ptr<SocketIoScreenShareSignaling> connected(const char *token, Heard *heard = nullptr)
    {
        auto made = client(QString::fromLatin1(token), heard);
        // A failed connect marks the test as failed but still returns the client, so later
        // expectations run against an unconnected one.
        EXPECT_EQ(screenOutcome(settled(made->connect())), "ok");
        return made;
    }

    json control(const std::string &action, const json &body = json::object())
    {
        // Drives the service from behind the client's back: limits, stalls, drops, revocations and
        // floods come in this way, not through the client under test.
        return service().control("POST", QString::fromStdString("/__control/namespace/screen-share/" + action), body);
    }
    json rest(const QByteArray &verb, const QString &path, const json &body, const char *token, const char *key = nullptr)
    {
        QList<std::pair<QByteArray, QByteArray>> headers{{"authorization", QByteArray("Bearer ") + token},
                                                         {"content-type", "application/json"}};
        // The key is sent only when the caller names one; here that is for starting the share and
        // for joining it as a viewer.
        if (key) {
            headers.append(std::pair<QByteArray, QByteArray>("idempotency-key", key));
        }
        const auto exchange = service().send(verb, path, QByteArray::fromStdString(body.dump()), headers);
        // Set-up calls are expected to succeed, so any status from 300 up is a failure, shown with
        // the body the service gave as its reason.
        EXPECT_LT(exchange.status, 300) << exchange.body.toStdString();
        return exchange.json()["data"];
    }
    // Socket events the service received for one event name.
    std::size_t received(const std::string &event)
    {
        // Counts over the service's whole log, so earlier messages of the test are included. To
        // show that a message stayed off the wire, take the count before sending and compare it
        // afterwards.
        std::size_t count = 0;
        for (const auto &entry : service().requests()) {
            if (entry["kind"] == "socket.event" && entry["event"] == event) {
                ++count;
            }
        }
        return count;
    }

    // A live share with one reserved viewer: ids of the share and the watch session.
    void shareWithViewer()
    {
        // The steps depend on one another: the room comes first, then both users enter it, then
        // both devices are registered. The share names the publisher's device and entry attempt,
        // and the viewer session needs the id of the share.
        const auto roomId = QString::fromStdString(control("screening-room", {{"islandId", kIsland}})["roomId"].get<std::string>());
        rest("POST", "/voice-rooms/" + roomId + "/enter", {{"entryAttemptId", "att-pub"}, {"device", "windows"}}, kOwner);
        rest("POST", "/voice-rooms/" + roomId + "/enter", {{"entryAttemptId", "att-view"}, {"device", "windows"}}, kThird);
        const json capabilities = {{"protocolVersion", 1}, {"canCaptureVideo", true}, {"audioMode", "NONE"},
                                   {"supportsFrameEncryption", true}, {"canRelay", false}, {"videoCodecs", {"VP8"}}};
        for (const auto &[device, token] : {std::pair{"dev-pub", kOwner}, std::pair{"dev-view", kThird}}) {
            rest("POST", "/screen-share/devices",
                 {{"deviceId", device}, {"platform", "WINDOWS"}, {"protocolVersion", 1}, {"capabilities", capabilities}},
                 token);
        }
        // Kept in the fixture because the bind, signal and envelope builders read it; calling them
        // before this step would give messages without a real share.
        shareId = rest("POST", "/voice-rooms/" + roomId + "/screen-shares",
                       {{"deviceId", "dev-pub"}, {"entryAttemptId", "att-pub"}, {"protocolVersion", 1}}, kOwner,
                       "start")["share"]["id"]
                      .get<std::string>();
        // The viewer is only reserved at this point; it counts as connected after its media-ready
        // message. The key given here is the one the publisher later hears in
        // "screen.viewer-requested".
        watchId = rest("POST", QString::fromStdString("/screen-shares/" + shareId + "/viewers"),
                       {{"deviceId", "dev-view"},
                        {"entryAttemptId", "att-view"},
                        {"protocolVersion", 1},
                        {"keyAgreementPublicKey", "viewer-key"}},
                       kThird, "watch")["viewerSession"]["id"]
                      .get<std::string>();
    }
    // Both clients with the answers to their binds. The acknowledgements are filled in only when
    // neither bind failed, so a test reading them after a failure sees empty values.
    struct BoundPair {
        std::shared_ptr<SocketIoScreenShareSignaling> publisher;
        std::shared_ptr<SocketIoScreenShareSignaling> viewer;
        Json publisherAck;
        Json viewerAck;
    };
    // The share of shareWithViewer with both ends bound, once the publisher heard of the viewer's route.
    BoundPair bindBoth(Heard &publisherHeard, Heard &viewerHeard)
    {
        shareWithViewer();
        BoundPair pair{connected(kOwner, &publisherHeard), connected(kThird, &viewerHeard), {}, {}};
        // The publisher binds first and is therefore already listening when the viewer's bind
        // leads to a route being assigned.
        const auto publisherBound = settled(pair.publisher->send("screen.bind", publisherBind()));
        const auto viewerBound = settled(pair.viewer->send("screen.bind", viewerBind()));
        EXPECT_EQ(screenOutcome(publisherBound), "ok");
        EXPECT_EQ(screenOutcome(viewerBound), "ok");
        // A failed future has no value to read, so both are checked before either result is taken.
        if (!publisherBound.hasFailed() && !viewerBound.hasFailed()) {
            pair.publisherAck = publisherBound.result();
            pair.viewerAck = viewerBound.result();
        }
        // Leaves exactly one assignment on record. Tests that cause another wait for a count of 2,
        // which relies on this first one having been heard.
        EXPECT_TRUE(pumpUntil([&] { return publisherHeard.of("screen.route-assigned").size() == 1; }));
        return pair;
    }
    Json publisherBind() const
    {
        return Json{{"protocolVersion", 1}, {"deviceId", "dev-pub"}, {"entryAttemptId", "att-pub"}, {"shareId", shareId}};
    }
    // Differs from the publisher's bind by the watch session, which ties this device to its one
    // reservation on the share.
    Json viewerBind() const
    {
        return Json{{"protocolVersion", 1},    {"deviceId", "dev-view"},   {"entryAttemptId", "att-view"},
                    {"shareId", shareId},      {"watchSessionId", watchId}};
    }
    // The defaults fit the first route assigned by bindBoth. The key epoch is fixed at 1, so after
    // a key rotation these messages are out of date whatever route epoch is passed.
    Json signal(const std::string &kind, const Json &payload, int routeEpoch = 1, const std::string &target = "dev-view") const
    {
        return Json{{"shareId", shareId}, {"watchSessionId", watchId}, {"routeEpoch", routeEpoch}, {"keyEpoch", 1},
                    {"targetDeviceId", target}, {"kind", kind}, {"payload", payload}};
    }
    static Json iceCandidates(int count, const std::string &prefix)
    {
        // The prefix keeps candidates of different calls apart: a count of 3 with "a" yields a0,
        // a1 and a2. Merged batches thus hold no duplicates.
        Json list = Json::array();
        for (int i = 0; i < count; ++i) {
            list.push_back({{"candidate", "candidate:" + prefix + std::to_string(i) + " 1 udp 1 127.0.0.1 5000 typ host"},
                            {"sdpMid", "0"}});
        }
        return Json{{"candidates", list}};
    }
    // The inner envelope is a bare placeholder. That is enough because each test that sends one
    // expects the client to refuse it.
    Json envelope(const std::string &watch) const
    {
        return Json{{"shareId", shareId}, {"watchSessionId", watch}, {"keyEpoch", 1},
                    {"recipientDeviceId", "dev-view"}, {"envelope", Json{{"v", 1}}}};
    }

    AppConfig config;
    // Declared before socketClient, whose initialiser uses it: members are initialised in
    // declaration order and destroyed in reverse, so the socket client is also gone before its
    // scheduler.
    async::QtScheduler realTime;
    // Shared by all clients of a test, so advancing it moves the time-outs of every one of them at
    // once.
    std::shared_ptr<async::VirtualScheduler> virtualTime = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<socketio::SocketIoClient> socketClient = std::make_shared<socketio::SocketIoClient>(realTime);
    std::vector<async::Subscription> subscriptions;
    // Keeps clients alive until TearDown, even when a test holds no reference of its own.
    std::vector<std::shared_ptr<SocketIoScreenShareSignaling>> clients;
    std::string shareId;
    std::string watchId;
};

TEST_F(ScreenShareSignalingServiceTest, ConnectsWithTheAuthPayloadAndReportsEachRefusal)
{
    // A null string and no value at all lead to the same refusal: a token that is present but null
    // does not count as a token.
    EXPECT_EQ(screenOutcome(settled(client(QString())->connect())), kScreenUnauthenticated);
    EXPECT_EQ(screenOutcome(settled(client(std::nullopt)->connect())), kScreenUnauthenticated);
    EXPECT_TRUE(service().requests().empty()); // no socket was opened

    // This token does go to the service, which turns the handshake down. The different code
    // separates a refusal by the service from a missing sign-in found locally.
    EXPECT_EQ(screenOutcome(settled(client(QStringLiteral("unknown-token"))->connect())), kScreenShareConnectFailed);
    auto first = connected(kOwner);
    // The list is copied into a local because the reference below points into it. The last entry
    // is the handshake of the client just connected; the refused attempt came earlier.
    const auto handshakes = service().requests();
    const json &handshake = handshakes.back();
    ASSERT_EQ(handshake["kind"], "socket.connect");
    EXPECT_EQ(handshake["namespace"], "/screen-share");
    EXPECT_EQ(handshake["auth"]["token"], kOwner);
    EXPECT_EQ(handshake["auth"]["client"]["platform"], toServiceJson(config.clientIdentity().socketMetadata())["platform"]);

    // The client above is still connected with the same token, so a maximum of 1 leaves no room
    // for a second. The limit is raised again before the connects that follow.
    control("limit", {{"max", 1}});
    EXPECT_EQ(screenOutcome(settled(client(QString::fromLatin1(kOwner))->connect())), kRealtimeConnectionLimited);
    control("limit", {{"max", 16}});

    // Connecting again replaces the socket: the service hears one socket of the user, the old
    // one's events are gone with it.
    Heard heard;
    auto again = client(QString::fromLatin1(kThird), &heard);
    EXPECT_EQ(screenOutcome(settled(again->connect())), "ok");
    EXPECT_EQ(screenOutcome(settled(again->connect())), "ok");
    (void)service().emitEvent(QStringLiteral("screen-share"), QStringLiteral("screen.state"), {{"viewerCount", 2}});
    pumpUntil([&] { return !heard.events.empty(); });
    // The first copy has arrived by now. The extra 50 ms would let a second one in if the replaced
    // socket were still delivering, and the count of 1 below would then fail.
    pumpFor(50);
    EXPECT_EQ(heard.of("screen.state").size(), 1U);
}

TEST_F(ScreenShareSignalingServiceTest, DisposalDuringTheTokenWaitAndAStalledHandshakeEndTheConnect)
{
    // Resolved by hand, so that disposal can be placed exactly between the request for the token
    // and its arrival.
    async::SharedPromise<std::optional<QString>> token;
    SocketIoScreenShareSignaling::Options options;
    options.identity = config.clientIdentity();
    // A coroutine lambda reads its captures from the lambda object, not from its own frame, so the
    // provider has to stay alive while it waits for the future.
    options.tokenProvider = [future = token.future()]() -> QCoro::Task<std::optional<QString>> {
        std::optional<QString> value = co_await future;
        co_return value;
    };
    options.baseUrl = config.wsUrl;
    options.socketFactory = [c = socketClient](const QUrl &url, const socketio::SocketIoOptions &o) {
        return createScreenSignalingSocket(c, url, o);
    };
    options.scheduler = virtualTime;
    auto waiting = SocketIoScreenShareSignaling::create(options);
    // Not passed through settled, which would wait for an end that cannot come before the token is
    // resolved.
    auto connecting = async::SharedFuture<void>::fromTask(waiting->connect());
    waiting->dispose();
    // The token that arrives is a good one, so the only thing left to end this connect is the
    // earlier disposal: the client must check again after the wait instead of opening a socket.
    token.resolve(QString::fromLatin1(kOwner));
    pumpUntil([&] { return connecting.isReady(); });
    EXPECT_EQ(screenOutcome(connecting), kScreenShareSessionSuperseded);

    control("stall");
    auto stalled = client(QString::fromLatin1(kOwner));
    auto attempt = async::SharedFuture<void>::fromTask(stalled->connect());
    // 300 ms of real time pass with no answer and the attempt stays pending, since its time-out
    // counts virtual time.
    pumpFor(300);
    EXPECT_EQ(screenOutcome(attempt), "pending");
    // Five virtual seconds are enough to end the handshake. Afterwards the client is not
    // connected, and a send fails at once instead of waiting for a socket.
    virtualTime->advance(5s);
    pumpUntil([&] { return attempt.isReady(); });
    EXPECT_EQ(screenOutcome(attempt), "timeout");
    EXPECT_FALSE(stalled->isConnected());
    EXPECT_EQ(screenOutcome(settled(stalled->send("screen.renew", Json::object()))), kScreenShareConnectFailed);
}

TEST_F(ScreenShareSignalingServiceTest, BindsBothEndsRelaysSignalsInIceBatchesAndObservesLeases)
{
    Heard publisherHeard;
    Heard viewerHeard;
    const BoundPair pair = bindBoth(publisherHeard, viewerHeard);
    const auto &publisher = pair.publisher;
    const auto &viewer = pair.viewer;
    EXPECT_EQ(pair.publisherAck["keyEpoch"], 1);
    EXPECT_EQ(pair.viewerAck["assignments"][0]["route"], "DIRECT");
    EXPECT_EQ(publisherHeard.of("screen.viewer-requested")[0]["keyAgreementPublicKey"], "viewer-key");

    // A reserved viewer's renewal feeds the lease clock nothing; a confirmed one does.
    EXPECT_EQ(screenOutcome(settled(viewer->send("screen.renew", Json::object()))), "ok");
    EXPECT_FALSE(viewer->leaseClock()->serverLowerMs().has_value());
    const Json context{{"shareId", shareId}, {"watchSessionId", watchId}, {"routeEpoch", 1}, {"keyEpoch", 1}};
    const auto ready = settled(viewer->sendMediaReady(context, [] { return true; }));
    // The result is read on the next line, which needs a successful answer, hence ASSERT.
    ASSERT_EQ(screenOutcome(ready), "ok");
    EXPECT_EQ(ready.result()["viewerSession"]["status"], "CONNECTED");
    EXPECT_TRUE(viewer->leaseClock()->serverLowerMs().has_value());
    EXPECT_EQ(screenOutcome(settled(publisher->send("screen.source-ready", Json::object()))), "ok");
    EXPECT_TRUE(publisher->leaseClock()->serverLowerMs().has_value());

    // The offer goes first; candidates sent while it is acknowledged wait and go out together.
    service().setAckDelay(QStringLiteral("screen-share"), 300);
    // The four sends are started without waiting in between, so the candidates are already queued
    // while the offer's acknowledgement is held back for 300 ms.
    auto offer = async::SharedFuture<Json>::fromTask(publisher->send("screen.signal", signal("offer", {{"sdp", "v=0\r\n"}})));
    std::vector<async::SharedFuture<Json>> ice;
    ice.push_back(async::SharedFuture<Json>::fromTask(publisher->send("screen.signal", signal("ice", iceCandidates(3, "a")))));
    ice.push_back(async::SharedFuture<Json>::fromTask(publisher->send("screen.signal", signal("ice", iceCandidates(3, "b")))));
    ice.push_back(async::SharedFuture<Json>::fromTask(publisher->send("screen.signal", signal("ice", iceCandidates(3, "c")))));
    // Three sends end up in two messages, yet each caller's own future must complete: the answer
    // to a merged message settles every send that went into it.
    ASSERT_TRUE(pumpUntil([&] {
        return std::all_of(ice.begin(), ice.end(), [](const auto &f) { return f.isReady(); });
    }));
    EXPECT_EQ(screenOutcome(offer), "ok");
    for (const auto &future : ice) {
        EXPECT_EQ(screenOutcome(future), "ok");
    }
    ASSERT_TRUE(pumpUntil([&] { return viewerHeard.of("screen.signal").size() == 3; }));
    const auto relayed = viewerHeard.of("screen.signal");
    EXPECT_EQ(relayed[0]["kind"], "offer");
    // Nine candidates were sent as 3 + 3 + 3 and arrive as 6 + 3. Whole batches are joined; the
    // third is not split to fill up the message before it. With the offer that makes three
    // signals.
    EXPECT_EQ(relayed[1]["payload"]["candidates"].size(), 6U);
    EXPECT_EQ(relayed[2]["payload"]["candidates"].size(), 3U);
    EXPECT_EQ(relayed[1]["senderDeviceId"], "dev-pub");

    // Three acknowledgements at most are pending; five messages of different keys all complete.
    std::vector<async::SharedFuture<Json>> routeReports;
    std::size_t mostPending = 0;
    // The watch sessions w0 to w4 differ so that the reports do not share a key and wait behind
    // one another. The 300 ms delay still applies, which lets acknowledgements pile up.
    for (int i = 0; i < 5; ++i) {
        routeReports.push_back(async::SharedFuture<Json>::fromTask(
            publisher->send("screen.route-state", Json{{"shareId", shareId}, {"watchSessionId", "w" + std::to_string(i)},
                                                       {"routeEpoch", 1}, {"route", "DIRECT"}, {"meshReady", false}})));
    }
    ASSERT_TRUE(pumpUntil([&] {
        // Sampled on each turn of the pump, since the peak is over by the time the reports are
        // complete. The exact match with 3 shows both that the limit holds and that it is reached.
        mostPending = std::max(mostPending, publisher->pendingAcknowledgements());
        return std::all_of(routeReports.begin(), routeReports.end(), [](const auto &f) { return f.isReady(); });
    }));
    EXPECT_EQ(mostPending, 3U);
    EXPECT_EQ(screenOutcome(routeReports[4]), kScreenShareSessionSuperseded); // the service knows no such session
}

TEST_F(ScreenShareSignalingServiceTest, RevokedAndReassignedRoutesAndADepartedViewerFenceWhatIsSent)
{
    Heard publisherHeard;
    Heard viewerHeard;
    // Only the publisher is taken from the pair; the viewer stays connected because the fixture's
    // list still holds it.
    const auto publisher = bindBoth(publisherHeard, viewerHeard).publisher;

    control("revoke-route", {{"watchSessionId", watchId}});
    // The refusal below rests on what this client has heard, so the revocation must have arrived
    // before the send.
    ASSERT_TRUE(pumpUntil([&] { return publisherHeard.of("screen.route-revoked").size() == 1; }));
    const std::size_t signalsBefore = received("screen.signal");
    EXPECT_EQ(screenOutcome(settled(publisher->send("screen.signal", signal("offer", {{"sdp", "v=0"}})))),
              kScreenShareSessionSuperseded);
    EXPECT_EQ(received("screen.signal"), signalsBefore); // never on the wire

    const json assignment = control("assign-route", {{"watchSessionId", watchId}});
    EXPECT_EQ(assignment["routeEpoch"], 2);
    ASSERT_TRUE(pumpUntil([&] { return publisherHeard.of("screen.route-assigned").size() == 2; }));
    // Captured for key epoch 1 and route epoch 2, the pair in force now. The same object is asked
    // again after the viewer has left, when it must no longer be current.
    const auto scope = publisher->captureRouteScope(1, 2, QString::fromStdString(shareId), QString::fromStdString(watchId));
    EXPECT_TRUE(scope.isCurrent());
    EXPECT_EQ(screenOutcome(settled(publisher->send("screen.signal", signal("offer", {{"sdp", "v=0"}}, 2)))), "ok");
    // The same offer as the line before but with epoch 1: a new assignment does not bring the old
    // route back to life.
    EXPECT_EQ(screenOutcome(settled(publisher->send("screen.signal", signal("offer", {{"sdp", "v=0"}}, 1)))),
              kScreenShareSessionSuperseded);

    // The viewer leaves: the publisher hears it with a key rotation, and nothing more goes to it.
    rest("DELETE", QString::fromStdString("/screen-shares/" + shareId + "/viewers/" + watchId),
         {{"deviceId", "dev-view"}, {"entryAttemptId", "att-view"}}, kThird);
    // Waiting for the rotation makes sure the client has processed the departure before the scope
    // and the envelope are tried.
    ASSERT_TRUE(pumpUntil([&] { return publisherHeard.of("screen.key-rotation-required").size() == 1; }));
    EXPECT_EQ(publisherHeard.of("screen.key-rotation-required")[0]["keyEpoch"], 2);
    EXPECT_FALSE(scope.isCurrent());
    const std::size_t envelopesBefore = received("screen.key-envelope");
    EXPECT_EQ(screenOutcome(settled(publisher->send("screen.key-envelope", envelope(watchId)))), kScreenShareSessionSuperseded);
    EXPECT_EQ(received("screen.key-envelope"), envelopesBefore);
}

TEST_F(ScreenShareSignalingServiceTest, AcknowledgementFailuresTimeOutsDropsAndRevocations)
{
    shareWithViewer();
    Heard heard;
    auto publisher = connected(kOwner, &heard);
    control("refuse-bind", {{"code", "SCREEN_SHARE_FORBIDDEN"}});
    EXPECT_EQ(screenOutcome(settled(publisher->send("screen.bind", publisherBind()))), "SCREEN_SHARE_FORBIDDEN");
    // The refusal was good for one bind: the same message now succeeds with no control call in
    // between.
    ASSERT_EQ(screenOutcome(settled(publisher->send("screen.bind", publisherBind()))), "ok");
    control("fail-ack", {{"event", "screen.renew"}, {"code", "RATE_LIMITED"}});
    EXPECT_EQ(screenOutcome(settled(publisher->send("screen.renew", Json::object()))), kScreenRateLimited);

    // Too large to send: refused before the wire.
    const std::size_t sent = received("screen.signal");
    EXPECT_EQ(screenOutcome(settled(publisher->send("screen.signal", signal("offer", {{"sdp", std::string(70000, 'x')}})))),
              kScreenShareSignalInvalid);
    EXPECT_EQ(received("screen.signal"), sent);

    // No acknowledgement within 4 s.
    service().setAckDelay(QStringLiteral("screen-share"), 5000);
    auto slow = async::SharedFuture<Json>::fromTask(publisher->send("screen.renew", Json::object()));
    // The message must be on the wire before time is advanced, or its time-out would not be
    // running yet. The real delay of 5 s keeps the true answer from coming first.
    pumpUntil([&] { return publisher->pendingAcknowledgements() == 1; });
    virtualTime->advance(4s);
    pumpUntil([&] { return slow.isReady(); });
    EXPECT_EQ(screenOutcome(slow), "timeout");
    // A timed-out message gives its place back; otherwise the limit on pending acknowledgements
    // would slowly be used up.
    EXPECT_EQ(publisher->pendingAcknowledgements(), 0U);

    // A dropped connection supersedes what the queue holds (the message on the wire and the one
    // behind it), "disconnected" arrives, and nothing more is sent.
    auto onWire = async::SharedFuture<Json>::fromTask(publisher->send("screen.renew", Json::object()));
    auto queued = async::SharedFuture<Json>::fromTask(publisher->send("screen.renew", Json::object()));
    // Two renewals were sent and one is pending: the second waits for the first, whose answer is
    // still held back by the 5 s delay.
    pumpUntil([&] { return publisher->pendingAcknowledgements() == 1; });
    control("drop", {{"role", "publisher"}});
    ASSERT_TRUE(pumpUntil([&] { return !heard.of("disconnected").empty(); }));
    pumpUntil([&] { return onWire.isReady() && queued.isReady(); });
    EXPECT_EQ(screenOutcome(onWire), kScreenShareSessionSuperseded);
    EXPECT_EQ(screenOutcome(queued), kScreenShareSessionSuperseded);
    EXPECT_EQ(publisher->pendingAcknowledgements(), 0U);
    // Sent after the drop, so it fails for want of a connection, while the two that were already
    // in the queue were superseded.
    EXPECT_EQ(screenOutcome(settled(publisher->send("screen.renew", Json::object()))), kScreenShareConnectFailed);

    // Back again. A message whose acknowledgement is late when the socket is replaced is settled
    // by the replacement; the late answer changes nothing.
    service().setAckDelay(QStringLiteral("screen-share"), 300);
    ASSERT_EQ(screenOutcome(settled(publisher->connect())), "ok");
    auto replaced = async::SharedFuture<Json>::fromTask(publisher->send("screen.renew", Json::object()));
    pumpUntil([&] { return publisher->pendingAcknowledgements() == 1; });
    // Set back to 0 for what follows; the renewal already on the wire is the one whose answer is
    // meant to come late.
    service().setAckDelay(QStringLiteral("screen-share"), 0);
    ASSERT_EQ(screenOutcome(settled(publisher->connect())), "ok");
    EXPECT_EQ(screenOutcome(replaced), kScreenShareSessionSuperseded);
    // 400 ms outlasts the 300 ms delay, so the late answer has had its chance to arrive when the
    // outcome is checked a second time.
    pumpFor(400);
    EXPECT_EQ(screenOutcome(replaced), kScreenShareSessionSuperseded);
    // A revoked role halts key deliveries until the next connection.
    ASSERT_EQ(screenOutcome(settled(publisher->send("screen.bind", publisherBind()))), "ok");
    control("revoke-role", {{"shareId", shareId}});
    ASSERT_TRUE(pumpUntil([&] { return !heard.of("screen.role-revoked").empty(); }));
    const std::size_t envelopes = received("screen.key-envelope");
    EXPECT_EQ(screenOutcome(settled(publisher->send("screen.key-envelope", envelope(watchId)))), kScreenShareSessionSuperseded);
    EXPECT_EQ(received("screen.key-envelope"), envelopes);

    publisher->dispose();
    // Disposal gives "superseded" where a lost connection gave "connect failed": a disposed client
    // is finished, not waiting to be connected again.
    EXPECT_EQ(screenOutcome(settled(publisher->send("screen.renew", Json::object()))), kScreenShareSessionSuperseded);
}

TEST_F(ScreenShareSignalingServiceTest, AHostilePeerLeavesTheClientBoundedAndItsStateTrue)
{
    shareWithViewer();
    Heard heard;
    auto publisher = connected(kOwner, &heard);
    ASSERT_EQ(screenOutcome(settled(publisher->send("screen.bind", publisherBind()))), "ok");

    // 10,000 events in a second: all heard, with nothing kept.
    control("flood", {{"event", "screen.state"}, {"data", {{"viewerCount", 1}}}, {"count", 10000}, {"perSecond", 10000}});
    // The long limit leaves room for a slow machine; the pump returns as soon as the last event is
    // in.
    ASSERT_TRUE(pumpUntil([&] { return heard.of("screen.state").size() == 10000; }, 120000));
    EXPECT_EQ(publisher->pendingAcknowledgements(), 0U);
    EXPECT_EQ(publisher->queue().pendingWeight(), 0);

    // An unknown event is not heard; nesting deeper than the client parses is dropped whole.
    Json deep = Json::array();
    for (int i = 0; i < 400; ++i) {
        // Wraps the value so far in a one-element array. Starting from an empty array, 400 turns
        // give 401 levels.
        deep = Json::array({deep});
    }
    // Sent ahead of the signals below. Once those have been heard, its absence means it was
    // ignored and not merely late.
    service().emitEvent(QStringLiteral("screen-share"), QStringLiteral("screen.bogus"), {{"x", 1}});
    service().emitEvent(QStringLiteral("screen-share"), QStringLiteral("screen.signal"), toServiceJson(Json{{"nested", deep}}));
    // Sizes are the bytes that came: 12,800 numbers the service writes as 1e-7 (64,000 bytes)
    // are heard whole, though this client would write them back 12,800 bytes longer.
    nlohmann::json pad = nlohmann::json::array();
    for (int n = 0; n < 12800; ++n) {
        // Each number takes 5 bytes with its comma, 64,000 together and under the limit of 65,536.
        // Written back by this client they would take 76,800, so measuring a re-serialised copy
        // would wrongly find the event too large.
        pad.push_back(1e-7);
    }
    service().emitEvent(QStringLiteral("screen-share"), QStringLiteral("screen.signal"),
                        {{"watchSessionId", watchId}, {"kind", "answer"}, {"payload", {{"pad", pad}}}});
    // One over 64 KiB that names its watch session comes without its payload, for its route to
    // fail alone, and halts nothing.
    service().emitEvent(QStringLiteral("screen-share"), QStringLiteral("screen.signal"),
                        {{"watchSessionId", watchId}, {"kind", "answer"}, {"payload", {{"sdp", std::string(65537, 'x')}}}});
    // Of the signals sent, two count: the padded one and the oversized one. The deeply nested one
    // went out before both and would make it three if it were let through.
    ASSERT_TRUE(pumpUntil([&] { return heard.of("screen.signal").size() == 2; }));
    EXPECT_EQ(heard.of("screen.signal")[0]["payload"]["pad"].size(), 12800U);
    // back() is the oversized signal, the last one sent so far. The payload is gone but the event
    // is marked, so a listener can tell it from a signal that had none.
    EXPECT_FALSE(heard.events.back().data.contains("payload"));
    EXPECT_TRUE(heard.events.back().oversized);
    EXPECT_EQ(screenOutcome(settled(publisher->send("screen.renew", Json::object()))), "ok");

    // Any other signal over 64 KiB becomes "screen.error" with SCREEN_SHARE_SIGNAL_INVALID.
    service().emitEvent(QStringLiteral("screen-share"), QStringLiteral("screen.signal"),
                        {{"kind", "offer"}, {"payload", {{"sdp", std::string(65537, 'x')}}}});
    ASSERT_TRUE(pumpUntil([&] { return !heard.of("screen.error").empty(); }));
    pumpFor(100);
    EXPECT_EQ(heard.of("screen.error").size(), 1U);
    EXPECT_EQ(heard.of("screen.error")[0], Json({{"code", kScreenShareSignalInvalid}}));
    // Still two: the error takes the place of the signal and is not delivered in addition to it.
    EXPECT_EQ(heard.of("screen.signal").size(), 2U);
    EXPECT_TRUE(heard.of("screen.bogus").empty());

    // Still connected and answering; the invalid signal halted key deliveries only.
    EXPECT_TRUE(publisher->isConnected());
    EXPECT_EQ(screenOutcome(settled(publisher->send("screen.renew", Json::object()))), "ok");
    // The watch session is still there and the connection answers, so this refusal comes from the
    // halt set by the invalid signal.
    EXPECT_EQ(screenOutcome(settled(publisher->send("screen.key-envelope", envelope(watchId)))), kScreenShareSessionSuperseded);
}

} // namespace
