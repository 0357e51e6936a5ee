// Relay assistance against the local service and the test agent: every 10 s a sample of the
// agent, its configuration, a relay lease registered and the relay socket bound, renewed and
// reported; everything withdrawn when the device is unfit, the agent says it is not eligible, the
// service revokes the role or the lease runs out; and an ASSISTED route forwarded through the
// agent between a publisher and a viewer bound to the same service. Sockets, REST and the agent
// travel in real time; the relay's timers run on a virtual scheduler that starts at the service's
// clock.

#include "base/async/qt_scheduler.h"
#include "base/async/virtual_scheduler.h"
#include "core/network/api_test_support.h"
#include "core/realtime/socketio/socket_io_client.h"
#include "core/screen_share_agent/pipe_test_support.h"
#include "core/screen_share_agent/windows_screen_share_agent.h"
#include "features/screen_sharing/data/screen_share_api.h"
#include "features/screen_sharing/runtime/native/screen_native_host.h"
#include "features/screen_sharing/runtime/native/screen_relay_runtime.h"
#include "features/screen_sharing/screen_service_support.h"
#include "shared/json/json_parse.h"
#include "support/screen_share_agent/test_agent_control.h"
#include "support/test_paths.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

const QString kIsland = QStringLiteral("isl_tinglan_0001");
// Device and entry attempt together identify a participant. The same ids are written out again in
// the screen.bind messages and signals further down, so change them together.
const ScreenParticipantBinding kPublisher{QStringLiteral("dev-pub"), QStringLiteral("att-pub")};
const ScreenParticipantBinding kViewer{QStringLiteral("dev-view"), QStringLiteral("att-view")};
const QString kRelayDevice = QStringLiteral("dev-relay");
// Signs in the viewer as a user of its own, while the publisher and the relay share the service's
// sample user.
const char *kThirdToken = "vantrel-third-token";

// Writes the agent's answer to a sample request. The metered flag changes two places that must
// agree: the environment value and the list of limiting reasons, from which the relay takes its
// pause reason. The mode decides between the available and the limited phase.
std::string sampleText(bool metered = false, const std::string &mode = "NORMAL")
{
    return std::string(R"({"protocolVersion": 1,
      "environment": {"thermalState": "NORMAL", "metered": )") + (metered ? "true" : "false") + R"(,
                      "onBattery": false, "powerSaver": false, "meteredKnown": true, "onBatteryKnown": true,
                      "loadKnown": true, "loadRatio": 0.2},
      "link": {"state": "MEASURED", "uplinkBitsPerSecond": 30000000, "rttMs": 9, "lossRatio": 0},
      "usage": {"month": "2026-12", "bytes": 0},
      "limitedReasons": )" + (metered ? R"(["metered_network"])" : "[]") + R"(,
      "sampledAt": "2026-12-19T10:00:00.000Z", "mode": ")" + mode + R"(", "maxOutboundBitsPerSecond": 20000000})";
}

// Collects what one socket receives, in order of arrival. of() returns copies of the payloads of
// one event name, so its size and indexes count that event alone.
struct Heard {
    std::vector<ScreenSignalingEvent> events;
    [[nodiscard]] std::vector<Json> of(const char *name) const
    {
        std::vector<Json> found;
        for (const auto &event : events) {
            if (event.event == QLatin1String(name)) {
                found.push_back(event.data);
            }
        }
        return found;
    }
};

// Fixture joining the local service, a relay device registered there and the scripted agent. Two
// notions of time meet here: sockets, REST and the agent's pipe need real time, which pumpUntil()
// lets pass, while ticks and lease deadlines need the virtual clock, which the tests advance by
// hand.
class RelayRuntimeServiceTest : public apitest::ApiClientTest {
protected:
    void SetUp() override
    {
        ApiClientTest::SetUp();
        // Starts at the real current time because the service stamps leases with its own clock.
        // From another starting point they would look expired or far too long.
        time = std::make_shared<async::VirtualScheduler>(QDateTime::currentDateTimeUtc());
        scheduler = time;
        client = makeClient(localConfig());
        signIn();
        // The lease clock reads the same virtual scheduler as the relay's timers, so a test that
        // moves the time moves both together.
        clock = ScreenLeaseClock::create(schedulerLeaseTimeSource(time));
        api = std::make_shared<HttpScreenShareApi>(client, reader, clock);
        config = await(api->config(api->operation(), kIsland));
        ScreenDeviceCapabilities capabilities;
        capabilities.canCaptureVideo = true;
        capabilities.supportsFrameEncryption = true;
        // This capability registers the device as one that can relay; the publisher and viewer
        // devices registered later leave it unset.
        capabilities.canRelay = true;
        capabilities.audioMode = QStringLiteral("NONE");
        capabilities.videoCodecs = {ScreenVideoCodec::vp8};
        await(api->registerDevice(api->operation(), kRelayDevice, QStringLiteral("WINDOWS"), capabilities));
        // Scheduler and path are copied into locals so that the host's callbacks own what they use
        // and do not reach back into the fixture.
        auto virtualTime = time;
        const QString support = stateRoot.path();
        host = ScreenNativeHost::create(
            {nullptr,
             [virtualTime]() -> std::shared_ptr<ScreenShareAgentPort> { return createAgent({virtualTime, {}, {}}); },
             time, [support] { return support; }});
        // The handlers read the two strings when a request arrives, not when they are registered.
        // A test therefore changes the agent's next answer by assigning sample or configureAnswer
        // before it advances a tick.
        control.on("assistance.sample", [this](test_agent::TestAgent &agent, const Json &request) {
            agent.reply(request, parseJson(sample));
        });
        control.on("assistance.configure", [this](test_agent::TestAgent &agent, const Json &request) {
            agent.reply(request, parseJson(configureAnswer));
        });
    }

    bool pumpUntil(const std::function<bool()> &done, int timeoutMs = 10000)
    {
        return pumpScreenService(*time, done, timeoutMs);
    }
    // The condition is never true, so this runs for the full time. It is used before checking that
    // something did not happen, and its result is ignored because running out of time is expected.
    void pumpFor(int ms)
    {
        pumpUntil([] { return false; }, ms);
    }
    // Starts the task and pumps until it is ready, which a plain blocking wait could not do, since
    // the work needs the event loop. An exception from the task comes out of result() in the test,
    // also for a task without a value.
    template <typename T>
    T await(QCoro::Task<T> task)
    {
        auto future = async::SharedFuture<T>::fromTask(std::move(task));
        EXPECT_TRUE(pumpUntil([&] { return future.isReady(); })) << "still pending";
        if constexpr (std::is_void_v<T>) {
            future.result();
        } else {
            return future.result();
        }
    }
    // Posts to the service's test control endpoint, which plays the parts no client can, such as
    // expiring a lease or assigning a relay.
    json control_(const std::string &action, const json &body = json::object())
    {
        return service().control("POST", QString::fromStdString("/__control/namespace/screen-share/" + action), body);
    }
    // Asks the service and not the runtime, so an empty list proves that the withdrawal arrived
    // there and was not merely noted locally.
    json relays() { return control_("state")["relays"]; }
    // Counts in the service's log of the whole test, whichever socket sent the event, so the
    // numbers add up over several ticks.
    std::size_t received(const std::string &event)
    {
        std::size_t count = 0;
        for (const auto &entry : service().requests()) {
            if (entry["kind"] == "socket.event" && entry["event"] == event) {
                ++count;
            }
        }
        return count;
    }

    // Makes a signaling client for one user without connecting it. Passing a Heard makes the
    // client record its events there by address, so that object must stay alive as long as events
    // can arrive; the forwarding test disposes both sockets before its records go out of scope.
    std::shared_ptr<SocketIoScreenShareSignaling> socket(const char *token, Heard *heard = nullptr)
    {
        SocketIoScreenShareSignaling::Options options;
        options.identity = localConfig().clientIdentity();
        options.leaseClock = clock;
        const QString bearer = QString::fromLatin1(token);
        options.tokenProvider = [bearer]() -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> value = bearer;
            co_return value;
        };
        options.baseUrl = localConfig().wsUrl;
        // The clients made here share one socket client that runs on the real-time scheduler,
        // while the signaling's own timers, set just below, follow the virtual one.
        options.socketFactory = [c = socketClient](const QUrl &url, const socketio::SocketIoOptions &socketOptions) {
            return createScreenSignalingSocket(c, url, socketOptions);
        };
        options.scheduler = time;
        auto made = SocketIoScreenShareSignaling::create(std::move(options));
        if (heard) {
            // The subscription is stored in the fixture, so listening does not end when this
            // function returns.
            listening.push_back(made->listen([heard](const ScreenSignalingEvent &event) { heard->events.push_back(event); }));
        }
        return made;
    }

    // Creates and starts a relay that records its states, and returns once it is bound. Both
    // conditions are needed: the callers read states.back(), which requires at least one entry,
    // and the lease, which requires an active relay.
    std::shared_ptr<ScreenRelayRuntime> startRelay()
    {
        relay = ScreenRelayRuntime::create(api, config, kRelayDevice, host, kIsland, {}, [this](const ScreenAssistanceState &state) {
            states.push_back(state);
        }, api->operation(), socket(vantrel::test::LocalService::sampleToken));
        await(relay->start());
        EXPECT_TRUE(pumpUntil([&] { return relay->isActive() && !states.empty(); })) << "the relay did not bind";
        return relay;
    }

    // The order matters: the relay is stopped first, then each agent process must be gone,
    // including those that crashed or were replaced, then the pipe workers, and last no handle may
    // be open.
    void stopAndCheck()
    {
        await(relay->stop());
        for (const auto &agent : control.agents()) {
            EXPECT_TRUE(pumpUntil([&] { return agent->gone(); })) << "agent process " << agent->pid() << " is left";
        }
        EXPECT_TRUE(pumpUntil([] { return pipe_test::pipeWorkerThreads() == 0; })) << "a pipe worker is left";
        EXPECT_EQ(win32_standin::openHandles(), 0u);
    }

    std::shared_ptr<async::VirtualScheduler> time;
    std::shared_ptr<ScreenLeaseClock> clock;
    std::shared_ptr<HttpScreenShareApi> api;
    ScreenShareConfig config;
    // Declared ahead of socketClient, whose initialiser uses it; swapping the two would hand over
    // a scheduler that is not yet constructed.
    async::QtScheduler realTime;
    std::shared_ptr<socketio::SocketIoClient> socketClient = std::make_shared<socketio::SocketIoClient>(realTime);
    test_agent::TestAgentControl control;
    QTemporaryDir stateRoot;
    std::shared_ptr<ScreenNativeHost> host;
    std::shared_ptr<ScreenRelayRuntime> relay;
    std::vector<ScreenAssistanceState> states;
    std::vector<async::Subscription> listening;
    // Starts as a fit, unmetered device in normal mode with an eligible agent, so startRelay()
    // succeeds unless a test changes one of the two answers first.
    std::string sample = sampleText();
    std::string configureAnswer = R"({"eligible": true})";
};

TEST_F(RelayRuntimeServiceTest, RegistersBindsRenewsAndWithdrawsWhenUnfitOrRevoked)
{
    startRelay();
    EXPECT_EQ(states.back().phase, ScreenAssistancePhase::available);
    EXPECT_FALSE(states.back().reason.has_value());
    ASSERT_EQ(relays().size(), 1u);
    // Copied out, because the lease held by the relay goes away on withdrawal and the id is
    // compared with a later one.
    const QString firstLease = relay->relayLease()->id;
    EXPECT_EQ(control.agent().requests("assistance.configure").at(0).at("params").at("optIn"), true);
    EXPECT_EQ(received("screen.relay-state"), 1u);

    // Every 10 s: sampled, renewed, reported.
    time->advance(ScreenRelayRuntime::tickPeriod);
    ASSERT_TRUE(pumpUntil([&] { return received("screen.relay-state") == 2; }));
    EXPECT_EQ(received("screen.renew"), 1u);

    // An unfit device withdraws everything, at the service too, and pauses with the first reason.
    sample = sampleText(true);
    // The reason expected below is the first entry of limitedReasons, which sampleText() fills in
    // for a metered device.
    time->advance(ScreenRelayRuntime::tickPeriod);
    ASSERT_TRUE(pumpUntil([&] { return states.back().phase == ScreenAssistancePhase::paused; }));
    EXPECT_EQ(states.back().reason, QStringLiteral("metered_network"));
    EXPECT_FALSE(relay->isActive());
    ASSERT_TRUE(pumpUntil([&] { return relays().empty(); })) << "the relay lease was not withdrawn";

    // Fit again: a new registration and bind.
    sample = sampleText(false, "LIMITED");
    // The device is fit but the agent reports the mode LIMITED. The relay registers and serves all
    // the same, and shows the phase limited instead of available. The new lease id proves a fresh
    // registration and not a revived old lease.
    time->advance(ScreenRelayRuntime::tickPeriod);
    ASSERT_TRUE(pumpUntil([&] { return relay->isActive() && states.back().phase == ScreenAssistancePhase::limited; }));
    const QString secondLease = relay->relayLease()->id;
    EXPECT_NE(secondLease, firstLease);

    // The service revoking the role (its lease ran out there) withdraws; the next tick registers again.
    control_("expire-lease", {{"relayLeaseId", secondLease.toStdString()}});
    // Virtual time has not moved, so the withdrawal here comes from the service's message and not
    // from a tick. Registering again does wait for the next tick.
    ASSERT_TRUE(pumpUntil([&] { return !relay->isActive(); }));
    time->advance(ScreenRelayRuntime::tickPeriod);
    ASSERT_TRUE(pumpUntil([&] { return relay->isActive(); }));
    EXPECT_NE(relay->relayLease()->id, secondLease);
    stopAndCheck();
    EXPECT_TRUE(pumpUntil([&] { return relays().empty(); })) << "stop withdraws the lease";
}

TEST_F(RelayRuntimeServiceTest, AnIneligibleDeviceIsPausedAndItsLeaseWithdrawn)
{
    startRelay();
    // The sample still describes a fit device, so the pause can come from nothing but the answer
    // to assistance.configure. That answer gives no reason, and the relay reports
    // health_unavailable.
    configureAnswer = R"({"eligible": false})";
    time->advance(ScreenRelayRuntime::tickPeriod);
    ASSERT_TRUE(pumpUntil([&] { return states.back().phase == ScreenAssistancePhase::paused; }));
    EXPECT_EQ(states.back().reason, QStringLiteral("health_unavailable"));
    ASSERT_TRUE(pumpUntil([&] { return relays().empty(); }));
    stopAndCheck();
}

TEST_F(RelayRuntimeServiceTest, ALeaseThatHasRunOutWhenAcceptedWithdrawsAtOnce)
{
    startRelay();
    // This machine's clock jumps a minute ahead: the lease the next renewal brings is already over.
    time->setWallNow(time->wallNow().addSecs(60));
    time->advance(ScreenRelayRuntime::tickPeriod);
    // Both conditions together show that the renewal was sent and that its answer caused the
    // withdrawal. The relay must not keep a lease that is already over until a later tick.
    ASSERT_TRUE(pumpUntil([&] { return received("screen.renew") == 1 && !relay->isActive(); }));
    EXPECT_FALSE(relay->relayLease().has_value());
    ASSERT_TRUE(pumpUntil([&] { return relays().empty(); })) << "the lease was not withdrawn at the service";
    stopAndCheck();
}

TEST_F(RelayRuntimeServiceTest, AnAgentThatCrashesMidSampleFailsAssistanceAndWithdrawsIt)
{
    startRelay();
    // Installed after the relay is running, so the first sample was answered and the crash hits a
    // relay that holds a lease.
    control.on("assistance.sample", [](test_agent::TestAgent &agent, const Json &) { agent.exit(6); });
    time->advance(ScreenRelayRuntime::tickPeriod);
    // A crash ends in failed, not in paused as for an unfit device, and carries a fixed reason
    // code. The lease is withdrawn at the service even though the agent is gone.
    ASSERT_TRUE(pumpUntil([&] { return states.back().phase == ScreenAssistancePhase::failed; }));
    EXPECT_EQ(states.back().reason, QStringLiteral("SCREEN_SHARE_ASSISTANCE_UNAVAILABLE"));
    EXPECT_FALSE(relay->isActive());
    ASSERT_TRUE(pumpUntil([&] { return relays().empty(); }));
    stopAndCheck();
}

TEST_F(RelayRuntimeServiceTest, StoppedDuringItsFirstStartItStartsNothing)
{
    // The agent's hello stays unanswered, which freezes start() halfway and leaves room to stop it
    // there.
    control.hold("hello");
    // Created directly, because startRelay() waits for a bound relay, and this one is stopped
    // before it can bind. It gets no state callback.
    relay = ScreenRelayRuntime::create(api, config, kRelayDevice, host, kIsland, {}, {}, api->operation(),
                                       socket(vantrel::test::LocalService::sampleToken));
    auto starting = async::SharedFuture<void>::fromTask(relay->start());
    ASSERT_TRUE(pumpUntil([&] { return !control.requests("hello").empty(); }));
    auto stopping = async::SharedFuture<void>::fromTask(relay->stop());
    // Both futures have to end although hello is still held: stop() must release a start() that is
    // waiting for the agent.
    ASSERT_TRUE(pumpUntil([&] { return starting.isReady() && stopping.isReady(); }));
    // Covers several tick periods, so a timer left running by the interrupted start would send a
    // sample, and the short real wait gives that request time to arrive.
    time->advance(std::chrono::seconds(30));
    pumpFor(200);
    EXPECT_TRUE(control.requests("assistance.sample").empty());
    EXPECT_TRUE(relays().empty());
    stopAndCheck();
}

TEST_F(RelayRuntimeServiceTest, ForwardsAnAssistedRouteThroughTheAgent)
{
    // A share with a publisher and a viewer, both bound.
    const QString roomId = QString::fromStdString(
        control_("screening-room", {{"islandId", kIsland.toStdString()}})["roomId"].get<std::string>());
    enterScreenVoiceRoom(service(), roomId, kPublisher.entryAttemptId, vantrel::test::LocalService::sampleToken);
    enterScreenVoiceRoom(service(), roomId, kViewer.entryAttemptId, kThirdToken);
    // The viewer is another user, so it needs its own credential reader, client and API object.
    // Only the lease clock is shared with the fixture's API.
    auto thirdReader = std::make_shared<apitest::FakeCredentialReader>();
    thirdReader->token = QString::fromLatin1(kThirdToken);
    auto thirdClient = makeClient(localConfig());
    thirdClient->configureSessionCredentialReader(thirdReader);
    thirdClient->updateAuthContext(QStringLiteral("user:usr_demo_0003"));
    auto thirdApi = std::make_shared<HttpScreenShareApi>(thirdClient, thirdReader, clock);
    ScreenDeviceCapabilities capabilities;
    capabilities.canCaptureVideo = true;
    capabilities.supportsFrameEncryption = true;
    capabilities.audioMode = QStringLiteral("NONE");
    capabilities.videoCodecs = {ScreenVideoCodec::vp8};
    await(api->registerDevice(api->operation(), kPublisher.deviceId, QStringLiteral("WINDOWS"), capabilities));
    await(thirdApi->registerDevice(thirdApi->operation(), kViewer.deviceId, QStringLiteral("WINDOWS"), capabilities));
    // Starting the share yields the share id that watching needs, and watching yields the watch
    // session id. Both appear in the binds, the signals and the control calls below.
    const ScreenPublisherGrant grant = await(api->start(api->operation(), roomId, kPublisher));
    const ScreenViewerGrant watch =
        await(thirdApi->watch(thirdApi->operation(), grant.share.id, kViewer, QStringLiteral("viewer-key")));
    const std::string shareId = grant.share.id.toStdString();
    const std::string watchId = watch.viewerSession.id.toStdString();
    Heard publisherHeard;
    Heard viewerHeard;
    auto publisher = socket(vantrel::test::LocalService::sampleToken, &publisherHeard);
    auto viewer = socket(kThirdToken, &viewerHeard);
    // Each socket connects before it binds. The viewer's bind also names its watch session, which
    // the publisher's does not.
    await(publisher->connect());
    await(publisher->send(QStringLiteral("screen.bind"),
                          Json{{"protocolVersion", 1}, {"deviceId", "dev-pub"}, {"entryAttemptId", "att-pub"},
                               {"shareId", shareId}}));
    await(viewer->connect());
    await(viewer->send(QStringLiteral("screen.bind"),
                       Json{{"protocolVersion", 1}, {"deviceId", "dev-view"}, {"entryAttemptId", "att-view"},
                            {"shareId", shareId}, {"watchSessionId", watchId}}));

    // The two texts differ, so the checks can tell the answer meant for the publisher from the
    // offer meant for the viewer.
    control.on("peer.offer", [](test_agent::TestAgent &agent, const Json &request) {
        agent.reply(request, parseJson(R"({"sdp": "v=0 relay answer"})"));
    });
    control.on("peer.makeOffer", [](test_agent::TestAgent &agent, const Json &request) {
        agent.reply(request, parseJson(R"({"sdp": "v=0 relay offer"})"));
    });
    startRelay();
    // The control call makes the service route this watch session through the relay's current
    // lease. The returned route epoch goes into the signals sent below, and the revocation at the
    // end is checked against it.
    const json assigned = control_("assist", {{"watchSessionId", watchId}, {"relayLeaseId", relay->relayLease()->id.toStdString()}});
    const std::int64_t routeEpoch = assigned["routeEpoch"].get<std::int64_t>();
    // Both ends must have heard of the new route before one of them signals for it.
    ASSERT_TRUE(pumpUntil([&] { return !publisherHeard.of("screen.route-assigned").empty() && !viewerHeard.of("screen.route-assigned").empty(); }));
    pumpFor(200);
    EXPECT_TRUE(control.requests("session.open").empty()) << "the relay waits for the publisher's offer";

    // The publisher's offer (with sound) opens the relay's session and is answered through the agent.
    QFile sdpFile(vantrel::test::sourceDir() + QStringLiteral("/tests/fixtures/screen_sharing/local_opus_sendonly.sdp"));
    ASSERT_TRUE(sdpFile.open(QIODevice::ReadOnly));
    const std::string offerSdp = sdpFile.readAll().toStdString();
    // Sends to the relay's device whichever socket is used, since on an assisted route publisher
    // and viewer each talk to the relay and not to each other.
    const auto signal = [&](const std::shared_ptr<SocketIoScreenShareSignaling> &from, const char *kind, Json payload) {
        await(from->send(QStringLiteral("screen.signal"),
                         Json{{"shareId", shareId}, {"watchSessionId", watchId}, {"routeEpoch", routeEpoch},
                              {"keyEpoch", 1}, {"targetDeviceId", "dev-relay"}, {"kind", kind}, {"payload", payload}}));
    };
    signal(publisher, "offer", Json{{"sdp", offerSdp}});
    // Once the answer has come back, the agent requests that led to it have been made, so the
    // checks below can read them without waiting.
    ASSERT_TRUE(pumpUntil([&] { return !publisherHeard.of("screen.signal").empty(); })) << "no answer reached the publisher";
    // The fixture offer has sound, hence audioEnabled. The session also names the relay lease
    // under which it forwards.
    const Json open = control.requests("session.open").at(0).at("params");
    EXPECT_EQ(open.at("role"), "relay");
    EXPECT_EQ(open.at("audioEnabled"), true);
    EXPECT_EQ(open.at("assistance"), true);
    EXPECT_EQ(open.at("relayLeaseId"), Json(relay->relayLease()->id.toStdString()));
    EXPECT_EQ(control.requests("route.apply").at(0).at("params").at("route"), "ASSISTED");
    EXPECT_EQ(control.requests("peer.open").at(0).at("params").at("role"), "source");
    EXPECT_EQ(control.requests("peer.offer").at(0).at("params").at("sdp"), Json(offerSdp));
    const Json answer = publisherHeard.of("screen.signal").at(0);
    EXPECT_EQ(answer.at("kind"), "answer");
    EXPECT_EQ(answer.at("senderDeviceId"), "dev-relay");
    EXPECT_EQ(answer.at("payload").at("sdp"), "v=0 relay answer");

    // Once the input carries video and sound the viewer's output is offered to the viewer.
    for (const char *kind : {"video", "audio"}) {
        control.agent().event("source.track", Json{{"shareId", shareId}, {"generation", 1}, {"peerId", "edge-1"},
                                                   {"kind", kind}});
    }
    ASSERT_TRUE(pumpUntil([&] { return !viewerHeard.of("screen.signal").empty(); })) << "no offer reached the viewer";
    EXPECT_EQ(control.requests("peer.open").at(1).at("params").at("role"), "viewer");
    EXPECT_EQ(viewerHeard.of("screen.signal").at(0).at("payload").at("sdp"), "v=0 relay offer");

    // The viewer's answer and the publisher's candidates reach their peers; the agent's reach the viewer.
    signal(viewer, "answer", Json{{"sdp", "v=0 viewer answer"}});
    ASSERT_TRUE(pumpUntil([&] { return !control.requests("peer.answer").empty(); }));
    // The viewer's answer goes to the output peer, while the publisher's candidates below go to
    // the input peer, so the relay chooses the peer by who sent the signal.
    EXPECT_EQ(control.requests("peer.answer").at(0).at("params").at("peerId"), "edge-2");
    signal(publisher, "ice", Json{{"candidates", Json::array({Json{{"candidate", "candidate:1 1 udp 1 10.0.0.1 5 typ host"}},
                                                             Json{{"candidate", "candidate:2 1 udp 1 10.0.0.2 5 typ host"}}})}});
    // One signal with two candidates becomes two requests to the agent, one for each.
    ASSERT_TRUE(pumpUntil([&] { return control.requests("peer.ice").size() == 2; }));
    EXPECT_EQ(control.requests("peer.ice").at(1).at("params").at("peerId"), "edge-1");
    control.agent().event("peer.candidate", Json{{"shareId", shareId}, {"generation", 1}, {"peerId", "edge-2"},
                                                 {"candidate", Json{{"candidate", "candidate:9 1 udp 1 10.0.0.9 5 typ host"}}}});
    // The viewer's first signal was the offer, so the agent's candidate for edge-2 is the second.
    ASSERT_TRUE(pumpUntil([&] { return viewerHeard.of("screen.signal").size() == 2; }));
    EXPECT_EQ(viewerHeard.of("screen.signal").at(1).at("kind"), "ice");

    // The service revoking the route ends the relay's part of the share.
    control_("revoke-route", {{"watchSessionId", watchId}});
    ASSERT_TRUE(pumpUntil([&] { return !control.requests("session.close").empty(); }));
    // The revocation passed to the agent carries the epoch of the route being ended, the same one
    // the assignment returned.
    EXPECT_EQ(control.requests("route.revoke").at(0).at("params").at("routeEpoch"), routeEpoch);
    // The sockets are disposed while their event records still exist, and before the fixture
    // checks for leftovers.
    publisher->dispose();
    viewer->dispose();
    stopAndCheck();
}

} // namespace
