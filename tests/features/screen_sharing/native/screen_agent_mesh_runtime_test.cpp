// The device mesh through the native host against the test agent, in virtual time: bootstrap,
// "mesh.start", the node's "ready", the confirmation and its renewals by grant version, further
// roles attaching and detaching, and every way it stops. The service's mesh calls are scripted.

#include "features/screen_sharing/runtime/native/screen_agent_mesh_runtime.h"

#include "features/screen_sharing/native/native_test_support.h"

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

namespace {

// The tests build other keys by changing the repeated letter: 'A' for one in upper case, 'b' for
// another node.
const std::string kNodeKey = "nodekey:" + std::string(64, 'a');

// Scripts a mesh that starts, becomes ready and is confirmed, so that a test replaces only the
// step it wants to go wrong. The members are public because the row lambdas of MeshStopTest use
// them from outside the class.
class MeshRuntimeTest : public native_test::NativeHostTest {
public:
    void SetUp() override
    {
        // gtest calls only this override, so the base's set-up has to be called by hand.
        NativeHostTest::SetUp();
        // The text is built at each call, so both expiries count from the clock at that moment:
        // leaseExpiresAt 600 s ahead, expiresAt 60 s ahead.
        _api->bootstrap = [this] {
            return R"({"available": true, "controlUrl": "https://mesh.vantrel.test/control", "bootstrapId": "msb-1",
                       "grantId": "msg-1", "hostname": "vantrel-node", "leaseExpiresAt": ")" +
                   native_test::iso(now().addSecs(600)).toStdString() +
                   R"(", "grantVersion": 1, "authKey": "tskey-once", "expiresAt": ")" +
                   native_test::iso(now().addSecs(60)).toStdString() + R"("})";
        };
        _api->ready = [this](int) { return lease(1); };
        // Calls count from 0 and bootstrap already gave out msg-1 with version 1, so the first
        // attach answers msg-2 with version 2.
        _api->attach = [this](int call) {
            return R"({"grantId": "msg-)" + std::to_string(call + 2) + R"(", "meshLease": )" +
                   leaseObject(call + 2) + "}";
        };
        // ready() and the scripted "mesh.state" events use this same generation 7; change them
        // together.
        _control.on("mesh.start", [](test_agent::TestAgent &agent, const Json &request) {
            agent.reply(request, parseJson(R"({"meshGeneration": 7})"));
        });
    }

    // The id repeats the bootstrapId, and the device and island are those the roles attach with.
    // Tests vary only the version and the node key, the two values the runtime is to judge.
    std::string leaseObject(int version, const std::string &nodeKey = kNodeKey)
    {
        return R"({"id": "msb-1", "deviceId": "device-1", "islandId": "island-1", "nodePublicKey": ")" + nodeKey +
               R"(", "expiresAt": ")" + native_test::iso(now().addSecs(600)).toStdString() +
               R"(", "version": )" + std::to_string(version) + "}";
    }
    std::string lease(int version, const std::string &nodeKey = kNodeKey)
    {
        return R"({"meshLease": )" + leaseObject(version, nodeKey) + "}";
    }

    // Waits for the attach and gives null when the role got no lease. The callback writes to heard
    // by reference, so the vector has to live until the role can no longer be called.
    std::shared_ptr<ScreenMeshRoleLease> attach(const ScreenMeshRoleGrant &grant, std::vector<bool> &heard)
    {
        return awaitResult(_host->attachMesh(_api, QStringLiteral("device-1"), grant,
                                             [&heard](bool available) { heard.push_back(available); },
                                             _api->operation()));
    }
    // Starts the attach without waiting for it.
    async::SharedFuture<std::shared_ptr<ScreenMeshRoleLease>> attachLater(const ScreenMeshRoleGrant &grant,
                                                                          std::vector<bool> &heard)
    {
        return async::SharedFuture<std::shared_ptr<ScreenMeshRoleLease>>::fromTask(
            _host->attachMesh(_api, QStringLiteral("device-1"), grant,
                              [&heard](bool available) { heard.push_back(available); }, _api->operation()));
    }

    // Plays the node's "ready" event. With the defaults it matches the scripted start and lease,
    // so the confirmation can succeed.
    void ready(const std::string &nodeKey = kNodeKey, int generation = 7)
    {
        _control.agent().event("mesh.state", Json{{"meshGeneration", generation}, {"state", "ready"},
                                                  {"nodePublicKey", nodeKey}});
    }

    // The condition never holds, so waitUntil uses up its whole limit while work under way goes
    // on. It is for places where nothing is expected to change and there is no condition to wait
    // for.
    void settle() { waitUntil([] { return false; }, 150); }

    // Ends a test in whatever state it left the mesh; in the FifthIsDropped row, for one, the
    // runtime has not stopped yet.
    void finish()
    {
        // A ready call the test held is answered, so that the confirmation waiting on it ends.
        if (_api->readyGate) {
            _api->readyGate->resolve();
        }
        awaitResult(_agentLease->close());
        expectNothingLeft();
    }

    // Declared before _agentLease, whose initializer already uses it.
    std::shared_ptr<ScreenNativeHost> _host = makeHost();
    std::shared_ptr<ScreenAgentLease> _agentLease = startedLease(_host);
    std::shared_ptr<native_test::FakeScreenShareApi> _api = std::make_shared<native_test::FakeScreenShareApi>();
    // Both roles are on island-1, the island named in the scripted lease, so the viewer can join
    // the mesh the publisher started.
    const ScreenMeshRoleGrant _publisher = ScreenMeshRoleGrant::publisher(QStringLiteral("entry-1"),
                                                                          QStringLiteral("island-1"),
                                                                          QStringLiteral("share-1"));
    const ScreenMeshRoleGrant _viewer = ScreenMeshRoleGrant::viewer(QStringLiteral("entry-2"), QStringLiteral("island-1"),
                                                                    QStringLiteral("share-1"), QStringLiteral("watch-1"));
};

// Follows one mesh through its life: the publisher takes the bootstrap's grant, the viewer
// attaches its own, grant versions 1, 2 and 3 reach the agent, and only the second close stops the
// node.
TEST_F(MeshRuntimeTest, JoinsConfirmsRenewsByGrantVersionAndLeavesWithItsLastRole)
{
    std::vector<bool> owner;
    auto ownerLease = attach(_publisher, owner);
    ASSERT_NE(ownerLease, nullptr);
    EXPECT_EQ(ownerLease->grantId(), "msg-1");
    const Json start = _control.requests("mesh.start").at(0).at("params");
    // The expiry is equal only while now() still gives the time bootstrap saw, so nothing may move
    // the clock before this check.
    EXPECT_EQ(start, (Json{{"controlUrl", "https://mesh.vantrel.test/control"}, {"authKey", "tskey-once"},
                           {"hostname", "vantrel-node"},
                           {"leaseExpiresAt", native_test::iso(now().addSecs(600)).toStdString()},
                           {"grantVersion", 1}}));

    ready();
    // The attach returned before the node was ready, so the role learns of the mesh through its
    // callback, and exactly once.
    ASSERT_TRUE(waitUntil([&] { return !owner.empty(); }));
    EXPECT_EQ(owner, std::vector<bool>{true});
    const Json renew = _control.waitForRequest("mesh.renew").at("params");
    EXPECT_EQ(renew.at("meshGeneration"), 7);
    EXPECT_EQ(renew.at("grantVersion"), 1);
    EXPECT_EQ(_api->count("ready"), 1);

    // A second role attaches its grant: the lease it brings has a newer grant version.
    std::vector<bool> viewer;
    auto viewerLease = attach(_viewer, viewer);
    ASSERT_NE(viewerLease, nullptr);
    EXPECT_EQ(viewerLease->grantId(), "msg-2");
    // No wait is needed here: the mesh is already confirmed, so the viewer has heard by the time
    // its attach returns.
    EXPECT_EQ(viewer, std::vector<bool>{true});
    EXPECT_EQ(_control.waitForRequest("mesh.renew", 2).at("params").at("grantVersion"), 2);

    // The confirmation is repeated every 10 s; a lease of an older grant version changes nothing.
    _api->ready = [this](int) { return lease(1); };
    _scheduler->advance(async::Millis(10000));
    // Version 1 is below the 2 the agent already has, so no request is to follow. The service is
    // asked a second time, but the renewals stay at two.
    settle();
    EXPECT_EQ(_api->count("ready"), 2);
    EXPECT_EQ(_control.requests("mesh.renew").size(), 2u);
    _api->ready = [this](int) { return lease(3); };
    // Ten more seconds bring the next confirmation, and its version 3 is above 2, so a third
    // renewal goes out.
    _scheduler->advance(async::Millis(10000));
    EXPECT_EQ(_control.waitForRequest("mesh.renew", 3).at("params").at("grantVersion"), 3);

    // The owner leaving keeps the mesh for the viewer; the viewer leaving stops it.
    awaitResult(ownerLease->close());
    // The grant from bootstrap is detached by its own id like an attached one, although its role
    // started the mesh.
    EXPECT_EQ(_api->count("detach:msg-1"), 1);
    EXPECT_FALSE(_host->meshRuntime()->isStopped());
    awaitResult(viewerLease->close());
    EXPECT_TRUE(_host->meshRuntime()->isStopped());
    EXPECT_FALSE(_control.waitForRequest("mesh.stop").is_null());
    // The service is told by the bootstrap's id, as the whole mesh ends and not just one grant.
    EXPECT_EQ(_api->count("stop:msb-1"), 1);
    EXPECT_EQ(viewer, std::vector<bool>{true}) << "a detached role is not told";
    EXPECT_EQ(owner, std::vector<bool>{true}) << "a detached owner is not called any more";
    finish();
}

// Each row is one way the mesh ends before it is of use: the runtime stops, its roles hear that
// the mesh is not available, and the agent is told to stop its node.
struct MeshStop {
    const char *name;
    // Runs before the attach, to change what the agent or the service will answer.
    std::function<void(MeshRuntimeTest &)> setUp;
    // Runs once the attach has returned; left empty where the attach itself already ends the mesh.
    std::function<void(MeshRuntimeTest &)> trigger;
    // False where "mesh.start" does not succeed, so that the role gets null.
    bool attachAnswersLease = true;
    // False where the agent is gone and can receive nothing; the stop at the service is then not
    // checked either.
    bool meshStopSent = true;
};

// gtest finds this by its argument type and prints the row's name in messages instead of the bytes
// of the struct.
void PrintTo(const MeshStop &row, std::ostream *out)
{
    *out << row.name;
}

class MeshStopTest : public MeshRuntimeTest, public ::testing::WithParamInterface<MeshStop> {};

TEST_P(MeshStopTest, StopsAndTellsItsRoles)
{
    const MeshStop &row = GetParam();
    if (row.setUp) {
        row.setUp(*this);
    }
    std::vector<bool> owner;
    auto ownerLease = attach(_publisher, owner);
    EXPECT_EQ(ownerLease != nullptr, row.attachAnswersLease);
    if (row.trigger) {
        row.trigger(*this);
    }
    ASSERT_TRUE(waitUntil([&] { return _host->meshRuntime()->isStopped(); })) << "the mesh did not stop";
    // A role that heard nothing passes as well. One that heard true first has to have heard false
    // last.
    EXPECT_EQ(owner.empty() ? false : owner.back(), false);
    if (row.meshStopSent) {
        EXPECT_FALSE(_control.waitForRequest("mesh.stop").is_null());
        EXPECT_TRUE(waitUntil([&] { return _api->count("stop:msb-1") == 1; }));
    }
    finish();
}

// The rows without a setUp use the normal script. In ALeaseOfAnotherNode the node reports a key of
// 64 times 'a' while the service's lease names 64 times 'b', so the confirmation is for a
// different node.
INSTANTIATE_TEST_SUITE_P(
    Causes, MeshStopTest,
    ::testing::Values(
        MeshStop{"NoReadyWithinTenSeconds", {}, [](auto &t) { t._scheduler->advance(async::Millis(10000)); }},
        MeshStop{"ReadyWithAnUpperCaseKey", {}, [](auto &t) { t.ready("nodekey:" + std::string(64, 'A')); }},
        MeshStop{"NoConfirmationWithinFiveSecondsOfReady",
                 [](auto &t) { t._api->readyGate = async::SharedPromise<void>(); },
                 [](auto &t) {
                     t.ready();
                     // Lets the runtime take in the "ready" event before the clock moves, so that
                     // the five seconds count from the right moment.
                     t.settle();
                     // 4999 ms leaves the mesh running and one more makes 5000, which pins the
                     // limit to the millisecond.
                     t._scheduler->advance(async::Millis(4999));
                     EXPECT_FALSE(t._host->meshRuntime()->isStopped());
                     t._scheduler->advance(async::Millis(1));
                 }},
        MeshStop{"TheNodeFails", {},
                 [](auto &t) {
                     t._control.agent().event("mesh.state", parseJson(R"({"meshGeneration": 7, "state": "failed"})"));
                 }},
        MeshStop{"ALeaseOfAnotherNode", [](auto &t) { t._api->ready = [&t](int) { return t.lease(1, "nodekey:" + std::string(64, 'b')); }; },
                 [](auto &t) { t.ready(); }},
        MeshStop{"MeshStartRefused",
                 [](auto &t) {
                     // Takes the place of the handler from SetUp, which is why it has to be set
                     // before the attach.
                     t._control.on("mesh.start", [](test_agent::TestAgent &agent, const Json &request) {
                         agent.fail(request, "operation_failed");
                     });
                 },
                 {}, false},
        MeshStop{"MalformedMeshGeneration",
                 [](auto &t) {
                     // The agent did answer here, but 0 is not accepted as a generation. The stop
                     // is still expected, unlike after a crash.
                     t._control.on("mesh.start", [](test_agent::TestAgent &agent, const Json &request) {
                         agent.reply(request, parseJson(R"({"meshGeneration": 0})"));
                     });
                 },
                 {}, false},
        MeshStop{"AgentCrashesAtMeshStart",
                 [](auto &t) {
                     // The agent's process ends instead of answering, hence the two false values:
                     // no lease and no "mesh.stop".
                     t._control.on("mesh.start", [](test_agent::TestAgent &agent, const Json &) { agent.exit(5); });
                 },
                 {}, false, false}),
    [](const ::testing::TestParamInfo<MeshStop> &info) { return info.param.name; });

// Up to four "mesh.state" events that come before "mesh.start" answered are handled after it, in
// order; a fifth is dropped.
struct EarlyEvents {
    const char *name;
    // The number of "starting" events sent ahead of the "failed" one. With 3 the failure is the
    // fourth event and is kept; with 4 it is the fifth and is lost.
    int ignoredBefore;
    bool stops;
};

void PrintTo(const EarlyEvents &row, std::ostream *out)
{
    *out << row.name;
}

class MeshEarlyEventsTest : public MeshRuntimeTest, public ::testing::WithParamInterface<EarlyEvents> {};

TEST_P(MeshEarlyEventsTest, AreHeldUntilTheGenerationIsKnown)
{
    // The request is recorded but not answered, which keeps the generation unknown until the test
    // replies.
    _control.hold("mesh.start");
    std::vector<bool> owner;
    auto attaching = attachLater(_publisher, owner);
    const Json start = _control.waitForRequest("mesh.start");
    for (int i = 0; i < GetParam().ignoredBefore; ++i) {
        _control.agent().event("mesh.state", parseJson(R"({"meshGeneration": 7, "state": "starting"})"));
    }
    _control.agent().event("mesh.state", parseJson(R"({"meshGeneration": 7, "state": "failed"})"));
    // Gives the events time to arrive while the start is still unanswered; otherwise they might
    // not have to be held.
    settle();
    _control.agent().reply(start, parseJson(R"({"meshGeneration": 7})"));
    ASSERT_TRUE(waitUntil([&] { return attaching.isReady(); }));
    // In the row that does not stop there is nothing to wait for, so both rows get the same pause
    // before the check.
    settle();
    EXPECT_EQ(_host->meshRuntime()->isStopped(), GetParam().stops);
    finish();
}

INSTANTIATE_TEST_SUITE_P(Pending, MeshEarlyEventsTest,
                         ::testing::Values(EarlyEvents{"FourthIsHandled", 3, true},
                                           EarlyEvents{"FifthIsDropped", 4, false}),
                         [](const ::testing::TestParamInfo<EarlyEvents> &info) { return info.param.name; });

TEST_F(MeshRuntimeTest, AttachesOnlyItsIslandAndOnlyOnceConfirmed)
{
    std::vector<bool> owner;
    auto ownerLease = attach(_publisher, owner);
    ASSERT_NE(ownerLease, nullptr);

    std::vector<bool> other;
    const auto elsewhere = ScreenMeshRoleGrant::viewer(QStringLiteral("entry-3"), QStringLiteral("island-2"),
                                                       QStringLiteral("share-9"), QStringLiteral("watch-9"));
    // The running mesh belongs to island-1 and this grant to island-2, so the role gets null at
    // once.
    EXPECT_EQ(attach(elsewhere, other), nullptr);
    EXPECT_EQ(_api->count("attach"), 0) << "another island's grant is not sent";

    // Not yet confirmed: the attach waits for the confirmation; the mesh stopping first answers none.
    std::vector<bool> viewer;
    // ready() is not called in this test, so the mesh stays unconfirmed and the viewer's grant
    // cannot be sent yet.
    auto waiting = attachLater(_viewer, viewer);
    settle();
    EXPECT_FALSE(waiting.isReady());
    _control.agent().event("mesh.state", parseJson(R"({"meshGeneration": 7, "state": "stopped"})"));
    ASSERT_TRUE(waitUntil([&] { return waiting.isReady(); }));
    EXPECT_EQ(waiting.result(), nullptr);
    // Still zero: the waiting grant was dropped together with the mesh and not sent late.
    EXPECT_EQ(_api->count("attach"), 0);
    finish();
}

TEST_F(MeshRuntimeTest, AMeshThatIsNotAvailableSaysSoOnceAndStartsNothing)
{
    // Replaces the answer from SetUp before the first role attaches, since that attach is what
    // asks for the bootstrap.
    _api->bootstrap = [] { return std::string(R"({"available": false, "reason": "MESH_DISABLED"})"); };
    std::vector<bool> owner;
    EXPECT_EQ(attach(_publisher, owner), nullptr);
    EXPECT_EQ(owner, std::vector<bool>{false});
    std::vector<bool> viewer;
    // The second role also gets null, and the count below stays at one: the first refusal stands
    // and the service is not asked again.
    EXPECT_EQ(attach(_viewer, viewer), nullptr);
    EXPECT_EQ(_api->count("bootstrap"), 1);
    EXPECT_TRUE(_control.requests("mesh.start").empty());
    finish();
}

} // namespace
