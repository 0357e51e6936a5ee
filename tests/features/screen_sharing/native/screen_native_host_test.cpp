// The native host against the test agent: agent leases per device, hosted sessions with their
// generations and roles, the projection of lease times onto the agent's clock, source readiness,
// and a failed agent replaced only once its last lease is released.

#include "features/screen_sharing/runtime/native/screen_native_host.h"

#include "core/screen_share_agent/screen_share_agent_exception.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "features/screen_sharing/native/native_test_support.h"

#include <QDir>

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

namespace {

// Runs a task to its end and turns the outcome into one string, so a single comparison shows both
// that it failed and why. Agent and signaling exceptions give their code, other standard
// exceptions their message, and a task that succeeds gives "no failure". The typed handlers stand
// before the general one so that the code wins over the message. An exception that is not a
// std::exception passes through.
template <typename T>
std::string failureOf(QCoro::Task<T> task)
{
    try {
        awaitResult(std::move(task));
    } catch (const ScreenShareAgentException &failure) {
        return failure.code();
    } catch (const ScreenSignalingException &failure) {
        return failure.code();
    } catch (const std::exception &failure) {
        return failure.what();
    }
    return "no failure";
}

// Attaches roles that differ in little but their role name: share, device, island, room and expiry
// are the same, so two attaches meet in one hosted session. A test starts its own agent lease
// before the first attach and closes it after the last session lease. The host here has no lease
// clock, so times go to the agent as they are.
class NativeHostSessionTest : public native_test::NativeHostTest {
public:
    // For attaches that must succeed, as a failure is thrown into the test. Attaches that should
    // be refused go through attachTask() and failureOf().
    std::shared_ptr<ScreenNativeSessionLease> attach(const QString &role, ScreenVideoCodec codec = ScreenVideoCodec::vp8,
                                                     std::optional<QString> relayLeaseId = std::nullopt)
    {
        return awaitResult(attachTask(role, codec, relayLeaseId));
    }
    // Returns the task unawaited, so failureOf() can run it and read the refusal.
    QCoro::Task<std::shared_ptr<ScreenNativeSessionLease>> attachTask(const QString &role,
                                                                      ScreenVideoCodec codec = ScreenVideoCodec::vp8,
                                                                      std::optional<QString> relayLeaseId = std::nullopt)
    {
        // The publisher flag and the entry attempt both come from the role: "relay" gives false
        // and "entry-relay", "publisher" gives true and "entry-publisher".
        return _host->attachSession(role == QLatin1String("publisher"), _config, QStringLiteral("device-1"),
                                    QStringLiteral("entry-") + role, _expiry, QStringLiteral("island-1"), role,
                                    QStringLiteral("share-1"), codec, QStringLiteral("room-1"), relayLeaseId);
    }

    // Method names in the order in which the agent received them, for checks on what was sent
    // last. Counting requests of one method cannot show that order.
    std::vector<std::string> methods()
    {
        std::vector<std::string> names;
        for (const Json &request : _control.agent().requests()) {
            names.push_back(request.at("method").get<std::string>());
        }
        return names;
    }

    // The projection tests replace this host with one that has a clock before any lease is taken
    // from it.
    std::shared_ptr<ScreenNativeHost> _host = makeHost();
    // Two servers with two URLs and one URL. The session.open request is expected to carry them as
    // a single list of three, in this order.
    ScreenShareConfig _config = [] {
        ScreenShareConfig config;
        config.iceServers = {ScreenIceServer{{QStringLiteral("stun:a.test:3478"), QStringLiteral("stun:b.test:3478")}},
                             ScreenIceServer{{QStringLiteral("stun:c.test:3478")}}};
        return config;
    }();
    // Read once, so the expiry handed to the host and the one in the expected JSON are the same
    // instant.
    QDateTime _expiry = now().addSecs(30);
};

TEST_F(NativeHostSessionTest, TwoRolesOfADeviceShareOneHostedSession)
{
    auto agentLease = startedLease(_host);
    auto viewer = attach(QStringLiteral("viewer"));
    EXPECT_EQ(viewer->generation(), 1);
    const Json open = _control.requests("session.open").at(0).at("params");
    EXPECT_EQ(dumpJson(open),
              dumpJson(parseJson(R"({"shareId": "share-1", "generation": 1, "islandId": "island-1",
                  "voiceRoomId": "room-1", "deviceId": "device-1", "videoCodec": "VP8", "role": "viewer",
                  "leaseExpiresAt": ")" + native_test::iso(_expiry).toStdString() + R"(",
                  "entryAttemptId": "entry-viewer", "assistanceOptIn": false, "audioEnabled": false,
                  "assistance": false, "stunUrls": ["stun:a.test:3478", "stun:b.test:3478", "stun:c.test:3478"]})")))
        << "keys in the order of the wire";
    // False is a value here: the share is hosted, without audio. Once its session is closed the
    // same call returns no value at all, as checked further down.
    EXPECT_EQ(_host->audioForShare(QStringLiteral("share-1")), false);

    // The share is already hosted, so the second role joins with session.attach-role under
    // generation 1 instead of a second session.open. It has to name the same codec as the session.
    auto relay = attach(QStringLiteral("relay"), ScreenVideoCodec::vp8, QStringLiteral("relay-lease-1"));
    const Json attachRole = _control.requests("session.attach-role").at(0).at("params");
    EXPECT_EQ(dumpJson(attachRole),
              dumpJson(parseJson(R"({"shareId": "share-1", "generation": 1, "videoCodec": "VP8", "role": "relay",
                  "leaseExpiresAt": ")" + native_test::iso(_expiry).toStdString() + R"(",
                  "entryAttemptId": "entry-relay", "relayLeaseId": "relay-lease-1", "assistanceOptIn": true})")));

    // The viewer role is still held by the first lease, and a role can be held only once in a
    // session.
    EXPECT_EQ(failureOf(attachTask(QStringLiteral("viewer"))), "Native role is already attached.");
    // The publisher role is free, but the session runs with VP8, so an attach that asks for H264
    // is refused.
    EXPECT_EQ(failureOf(attachTask(QStringLiteral("publisher"), ScreenVideoCodec::h264)),
              kScreenShareSessionSuperseded);

    awaitResult(viewer->close());
    EXPECT_EQ(_control.requests("session.detach-role").size(), 1u);
    EXPECT_TRUE(_control.requests("session.close").empty()) << "the relay still holds the session";
    // With the last role gone the host sends two requests: the relay's own detach, then
    // session.close for the whole session.
    awaitResult(relay->close());
    // Index 1 is the relay's detach, after the viewer's at index 0. It repeats the relay lease id
    // given at the attach.
    EXPECT_EQ(_control.requests("session.detach-role").at(1).at("params"),
              parseJson(R"({"shareId": "share-1", "generation": 1, "role": "relay", "entryAttemptId": "entry-relay",
                            "relayLeaseId": "relay-lease-1"})"));
    EXPECT_EQ(_control.requests("session.close").at(0).at("params"),
              parseJson(R"({"shareId": "share-1", "generation": 1})"));
    EXPECT_FALSE(_host->audioForShare(QStringLiteral("share-1")).has_value());

    // A reopened share is a new session of the next generation.
    auto again = attach(QStringLiteral("viewer"));
    EXPECT_EQ(again->generation(), 2);
    awaitResult(again->close());
    awaitResult(agentLease->close());
    expectNothingLeft();
}

TEST_F(NativeHostSessionTest, ADetachAnsweredWithAClosedSessionClosesAndForgetsIt)
{
    auto agentLease = startedLease(_host);
    auto viewer = attach(QStringLiteral("viewer"));
    auto relay = attach(QStringLiteral("relay"), ScreenVideoCodec::vp8, QStringLiteral("relay-lease-1"));
    // The agent answers as if the session had already ended on its side.
    _control.on("session.detach-role",
                [](test_agent::TestAgent &agent, const Json &request) { agent.fail(request, "session_closed"); });
    // The refused detach does not reach the caller. The host sends session.close and drops the
    // share, although the relay role was still attached.
    awaitResult(viewer->close());
    EXPECT_EQ(methods().back(), "session.close");
    EXPECT_FALSE(_host->audioForShare(QStringLiteral("share-1")).has_value());
    awaitResult(relay->close()); // its session is gone: nothing is sent for it
    // Still the viewer's detach alone, so the relay's close sent none.
    EXPECT_EQ(_control.requests("session.detach-role").size(), 1u);
    awaitResult(agentLease->close());
    expectNothingLeft();
}

TEST_F(NativeHostSessionTest, OneAgentPerDeviceClosedWithItsLastLease)
{
    auto first = startedLease(_host);
    auto second = _host->acquire(QStringLiteral("device-1"));
    // Thrown by acquire() itself, not by a task, so nothing is awaited. Device-1 still has leases,
    // and the host serves one device at a time.
    EXPECT_THROW((void)_host->acquire(QStringLiteral("device-2")), StateError);
    // The start is refused for the wrong device, but the lease is not used up: the next line
    // starts it for device-1.
    EXPECT_EQ(failureOf(second->start(QStringLiteral("device-2"), QString())), "Screen role agent closed.");
    awaitResult(second->start(QStringLiteral("device-1"), _host->stateDirectory(QStringLiteral("device-1"))));
    EXPECT_EQ(_control.agents().size(), 1u) << "one agent for every role of the device";
    EXPECT_EQ(QString::fromStdString(parseJson(_control.agent().launchRecord().toStdString()).at("stateDir")),
              QDir(_stateRoot.path()).absoluteFilePath(QStringLiteral("screen-share/device-1")));

    awaitResult(first->close());
    // Closing a lease twice must count once. Two leases are open, so if this second call counted
    // as well, the tally would reach zero and shut the agent down while the other lease is in use.
    awaitResult(first->close());
    EXPECT_TRUE(_control.requests("agent.shutdown").empty());
    awaitResult(second->close());
    EXPECT_EQ(_control.requests("agent.shutdown").size(), 1u);
    // A closed lease refuses requests itself, as the agent behind it is already shut down.
    EXPECT_EQ(failureOf(second->request(QStringLiteral("agent.status"), Json::object())), "Screen role agent closed.");

    // The next acquire makes a new agent, for any device.
    auto later = startedLease(_host, QStringLiteral("device-2"));
    EXPECT_EQ(_control.agents().size(), 2u);
    awaitResult(later->close());
    expectNothingLeft();
}

TEST_F(NativeHostSessionTest, AFailedAgentStaysUntilItsLastLeaseIsReleased)
{
    auto first = startedLease(_host);
    // The agent exits instead of answering, so the request in flight ends with agent_process_exit.
    _control.on("session.open", [](test_agent::TestAgent &agent, const Json &) { agent.exit(3); });
    EXPECT_EQ(failureOf(attachTask(QStringLiteral("publisher"))), "agent_process_exit");
    auto second = _host->acquire(QStringLiteral("device-1")); // still the failed agent
    EXPECT_EQ(failureOf(second->request(QStringLiteral("agent.status"), Json::object())), "agent_process_exit");
    // Acquiring again did not start a replacement, because the first lease still holds the failed
    // agent.
    EXPECT_EQ(_control.agents().size(), 1u);
    awaitResult(first->close());
    // Only this close releases the failed agent. A lease acquired before it would still get the
    // same one.
    awaitResult(second->close());
    // The exit handler belongs to the control, not to the dead agent, so it must be replaced or
    // the new agent would also exit on its first session.open.
    _control.on("session.open", [](test_agent::TestAgent &agent, const Json &request) { agent.reply(request); });
    auto fresh = startedLease(_host);
    EXPECT_EQ(_control.agents().size(), 2u);
    auto publisher = attach(QStringLiteral("publisher"));
    awaitResult(publisher->close());
    awaitResult(fresh->close());
    expectNothingLeft();
}

TEST_F(NativeHostSessionTest, SourceReadinessIsTheLeasesOwnShareAndGeneration)
{
    auto agentLease = startedLease(_host);
    auto publisher = attach(QStringLiteral("publisher"));
    // Only the first entry is the lease's own, and it is not ready. The others match just the
    // share or just the generation and are ready, so a comparison of one field alone would wrongly
    // answer true.
    std::string status = R"({"sessions": [{"shareId": "share-1", "generation": 1, "sourceReady": false},
                                           {"shareId": "share-1", "generation": 2, "sourceReady": true},
                                           {"shareId": "share-9", "generation": 1, "sourceReady": true}]})";
    // The text is captured by reference, so assigning to status changes the next answer without a
    // new handler.
    _control.on("agent.status", [&status](test_agent::TestAgent &agent, const Json &request) {
        agent.reply(request, parseJson(status));
    });
    EXPECT_FALSE(awaitResult(_host->sourceReady(publisher)));
    status = R"({"sessions": [{"shareId": "share-1", "generation": 1, "sourceReady": true}]})";
    EXPECT_TRUE(awaitResult(_host->sourceReady(publisher)));
    // An object where a list is expected. The answer is false, not an exception.
    status = R"({"sessions": {"shareId": "share-1"}})";
    EXPECT_FALSE(awaitResult(_host->sourceReady(publisher)));
    awaitResult(publisher->close());
    awaitResult(agentLease->close());
    expectNothingLeft();
}

// With the lease clock, every lease time sent is a deadline on this machine's clock, taken from
// the sample frozen when the session opened.
class NativeHostProjectionTest : public NativeHostSessionTest {
public:
    // The base has already made a host without a clock by the time this runs, as this class's
    // members are set up after it. The clock is first given a sample that expires 45 seconds from
    // now, so there is something to freeze when a session opens; then the host is replaced, before
    // any lease exists.
    NativeHostProjectionTest()
    {
        _clock->observeFresh45(now().addSecs(45), _clock->beginRequest());
        _host = makeHost(_clock);
    }
    std::shared_ptr<ScreenLeaseClock> _clock = ScreenLeaseClock::create(schedulerLeaseTimeSource(_scheduler));
};

TEST_F(NativeHostProjectionTest, ProjectsLeaseTimesAndRefusesWhatNoLongerProjects)
{
    auto agentLease = startedLease(_host);
    // The test freezes its own projection from the same clock. No other sample is observed in
    // between, so it must give the same deadlines as the one the host froze for the session.
    const ScreenLeaseProjection projection = _clock->freeze();
    auto publisher = attach(QStringLiteral("publisher"));
    EXPECT_EQ(_control.requests("session.open").at(0).at("params").at("leaseExpiresAt"),
              screenIsoText(projection.nativeDeadline(_expiry)));

    // A renewal never shortens the lease; a later one is sent projected.
    EXPECT_EQ(failureOf(publisher->renew(_expiry.addSecs(-5))), kScreenShareLeaseExpired);
    EXPECT_TRUE(_control.requests("session.renew").empty());
    // Five seconds later than the lease held, so it is accepted. It is projected with the sample
    // of the session's opening, not with a new one.
    awaitResult(publisher->renew(_expiry.addSecs(5)));
    EXPECT_EQ(_control.requests("session.renew").at(0).at("params").at("leaseExpiresAt"),
              screenIsoText(projection.nativeDeadline(_expiry.addSecs(5))));

    // Builds what applyRoute() takes: the route as it stands on the wire, plus the generation,
    // role and entry attempt that tie it to this lease.
    const auto routeParams = [&](const native_test::RouteText &route) {
        Json params = route.assignment().toJson();
        params["generation"] = publisher->generation();
        params["role"] = "publisher";
        params["entryAttemptId"] = "entry-publisher";
        return params;
    };
    native_test::RouteText route;
    route.expiresAt = now().addSecs(20);
    EXPECT_TRUE(awaitResult(publisher->applyRoute(routeParams(route))));
    const Json applied = _control.requests("route.apply").at(0).at("params");
    // The route's own expiry and that of its edge are both projected. An edge time left
    // unconverted would be compared with the wrong clock by the agent.
    EXPECT_EQ(applied.at("expiresAt"), screenIsoText(projection.nativeDeadline(route.expiresAt)));
    EXPECT_EQ(applied.at("edges").at(0).at("leaseExpiresAt"), screenIsoText(projection.nativeDeadline(route.expiresAt)));

    native_test::RouteText ended = route;
    // Only the edge is one second past its end; the route still has about 20 seconds. That is
    // enough for the answer false, with no request sent.
    ended.edgeExpiresAt = now().addSecs(-1);
    EXPECT_FALSE(awaitResult(publisher->applyRoute(routeParams(ended))));
    Json otherGeneration = routeParams(route);
    // The session has generation 1. A route for another generation is an error and throws, unlike
    // an expired one, which only answers false.
    otherGeneration["generation"] = 7;
    EXPECT_EQ(failureOf(publisher->applyRoute(otherGeneration)), kScreenShareSessionSuperseded);
    EXPECT_EQ(_control.requests("route.apply").size(), 1u) << "nothing else was applied";

    awaitResult(publisher->close());
    // The same parameters were accepted before the close, so the refusal comes from the lease
    // alone.
    EXPECT_EQ(failureOf(publisher->applyRoute(routeParams(route))), kScreenShareLeaseExpired);
    awaitResult(agentLease->close());
    expectNothingLeft();
}

} // namespace
