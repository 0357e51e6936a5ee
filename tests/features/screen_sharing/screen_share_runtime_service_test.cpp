// The share runtime's signalling session against the local service's "screen-share" namespace: a
// publisher and a viewer bind with their grants, renew their leases every renewAfterMs, recover a
// dropped socket, fail on an expired lease or a revoked role, take only current route assignments,
// and release their socket and key when stopped. Sockets and REST travel in real time; the runtime's
// timers run on a virtual scheduler whose wall clock starts at the service's (the same machine's).

#include "screen_runtime_service_fixture.h"
#include "screen_signaling_outcome.h"

#include <gtest/gtest.h>


namespace {

using namespace std::chrono_literals;
using namespace screen_test;
using nlohmann::json;

class ScreenShareRuntimeServiceTest : public ScreenRuntimeServiceTest {};

TEST_F(ScreenShareRuntimeServiceTest, APublisherBindsGoesLiveAndRenewsEveryRenewAfterMs)
{
    Told told;
    const auto grant = startShare();
    const auto publisher = published(told, grant);

    EXPECT_TRUE(publisher->isBound());
    EXPECT_TRUE(publisher->holdsMediaKey());
    ASSERT_FALSE(told.updates.empty());
    EXPECT_TRUE(told.updates.back().connected);
    EXPECT_TRUE(told.updates.back().mediaReady);
    EXPECT_EQ(told.updates.back().viewerCount, 0);
    EXPECT_EQ(shareState(grant.share.id)["status"], "LIVE");
    EXPECT_EQ(shareState(grant.share.id)["publisherBound"], true);

    const auto renewalsBefore = received("screen.renew");
    const auto leaseBefore = *publisher->leaseDeadline();
    time->advance(async::Millis(config.renewAfterMs - 1));
    pumpFor(50);
    EXPECT_EQ(received("screen.renew"), renewalsBefore);
    for (int period = 1; period <= 2; ++period) {
        pumpFor(20); // let the lease move on the service's clock
        time->advance(async::Millis(period == 1 ? 1 : config.renewAfterMs));
        ASSERT_TRUE(pumpUntil([&] { return received("screen.renew") == renewalsBefore + period; }));
    }
    ASSERT_TRUE(pumpUntil([&] { return *publisher->leaseDeadline() > leaseBefore; }));
    EXPECT_TRUE(told.errors().empty());
}

TEST_F(ScreenShareRuntimeServiceTest, ADroppedSocketIsRecoveredWithinTheWindowAndBindsAgain)
{
    Told publisherTold;
    Told viewerTold;
    const auto grant = startShare();
    const auto publisher = published(publisherTold, grant);
    const auto viewer = watching(viewerTold, watchGrant(grant));
    ASSERT_TRUE(viewer->isBound());
    ASSERT_TRUE(pumpUntil([&] { return admittedSince(publisherTold, 0); }));
    // The drop comes once the viewer holds its key. A key still on its way when both sockets drop
    // goes to the viewer's old socket, and the admission's offer that follows the re-bind would
    // then reach a viewer with no key, which fails it by design: that is not this recovery.
    ASSERT_TRUE(pumpUntil([&] { return viewer->holdsMediaKey(); }));

    const auto bindsBefore = received("screen.bind");
    const auto updatesBefore = publisherTold.updates.size();
    for (const char *role : {"publisher", "viewer"}) {
        EXPECT_EQ(control("drop", {{"role", role}})["dropped"], 1);
    }
    // The publisher's recovery ends once its source is ready again, after the bind. The runtime's
    // clock moves meanwhile, in steps of 50 ms each once what was sent has been answered (a retry
    // of the connect or the bind waits on it), and stays well inside the recovery window and
    // before the next renewal.
    const auto recovered = [&] {
        return received("screen.bind") == bindsBefore + 2 && publisher->isBound() && viewer->isBound()
            && !publisher->isRecovering() && !viewer->isRecovering();
    };
    bool rebound = false;
    for (int step = 0; step < 60 && !rebound; ++step) {
        rebound = pumpUntil(recovered, 250);
        if (!rebound) {
            time->advance(async::Millis(50));
        }
    }
    ASSERT_TRUE(rebound || pumpUntil(recovered, 8000))
        << "binds " << received("screen.bind") - bindsBefore << ", bound " << publisher->isBound() << viewer->isBound()
        << ", recovering " << publisher->isRecovering() << viewer->isRecovering() << ", errors "
        << publisherTold.errors().size() << "/" << viewerTold.errors().size() << " "
        << (viewerTold.errors().empty() ? std::string{} : viewerTold.errors().front().toStdString()) << " "
        << (publisherTold.errors().empty() ? std::string{} : publisherTold.errors().front().toStdString());
    // The publisher re-admits its viewer once the recovery bind has gone through.
    ASSERT_TRUE(pumpUntil([&] { return admittedSince(publisherTold, updatesBefore); }));
    for (const Told *told : {&publisherTold, &viewerTold}) {
        EXPECT_TRUE(told->errors().empty()) << told->errors().front().toStdString();
        EXPECT_TRUE(told->connectedLast());
        EXPECT_TRUE(std::any_of(told->updates.begin(), told->updates.end(),
                                [](const ScreenRuntimeUpdate &u) { return u.recovering && !u.connected; }));
    }
    // The recovery window closed with the bind: its deadline no longer fails the runtime, and the
    // renewals on the way (every renewAfterMs) keep the same binding. Time moves in steps, each
    // once every message was answered: one jump past a renewal would time its acknowledgement
    // out in virtual time while it travels in real time, and that recovery is not this one.
    const auto bindsAfter = received("screen.bind");
    const auto renewalsAfter = received("screen.renew");
    advance(ScreenShareRuntime::recoveryWindow + 1s);
    EXPECT_TRUE(publisherTold.errors().empty());
    EXPECT_FALSE(publisher->isRecovering());
    EXPECT_EQ(received("screen.bind"), bindsAfter) << "a recovery ran again";
    EXPECT_GE(received("screen.renew"), renewalsAfter + 2);
    EXPECT_EQ(shareState(grant.share.id)["publisherBound"].get<bool>(), true);
}

TEST_F(ScreenShareRuntimeServiceTest, ARecoveryThatCannotBindFailsAtTheWindowsEnd)
{
    Told told;
    const auto grant = startShare();
    const auto publisher = published(told, grant);
    control("refuse-bind", {{"code", "SCREEN_SHARE_DEPENDENCY_UNAVAILABLE"}, {"times", 0}});
    control("limit", {{"max", 0}});
    control("drop", {{"role", "publisher"}});
    ASSERT_TRUE(pumpUntil([&] { return publisher->isRecovering(); }));
    pumpFor(100);
    time->advance(ScreenShareRuntime::recoveryWindow);
    ASSERT_TRUE(pumpUntil([&] { return !told.errors().empty(); }));
    EXPECT_EQ(told.errors().front(), "SCREEN_SHARE_CONNECTION_TIMEOUT");
    ASSERT_FALSE(told.sources.empty());
    EXPECT_TRUE(told.sources.back().stage == ScreenSourceStage::recovery
                || told.sources.back().stage == ScreenSourceStage::recoveryDeadline);
}

TEST_F(ScreenShareRuntimeServiceTest, ALeaseThatRunsOutBeforeAnythingExtendsItFailsTheRuntime)
{
    // The handshake hangs, so neither the bind nor a renewal moves the grant's expiry.
    Told told;
    auto grant = startShare();
    grant.expiresAt = time->wallNow().addMSecs(2000);
    control("stall");
    const auto publisher = runtime(told, vantrel::test::LocalService::sampleToken, api);
    auto publishing = async::SharedFuture<void>::fromTask(publisher->publish(grant, capture, config));
    pumpFor(50);
    time->advance(1999ms);
    EXPECT_TRUE(told.errors().empty());
    time->advance(1ms);
    ASSERT_EQ(told.errors(), std::vector<QString>{QStringLiteral("SCREEN_SHARE_LEASE_EXPIRED")});
    control("stall", {{"on", false}});
    time->advance(SocketIoScreenShareSignaling::connectTimeout);
    ASSERT_TRUE(pumpUntil([&] { return publishing.isReady(); }));
    EXPECT_TRUE(publishing.hasFailed());
}

TEST_F(ScreenShareRuntimeServiceTest, ARenewalRefusedAsSupersededOrARevokedRoleFailsTheRuntime)
{
    Told renewTold;
    const auto grant = startShare();
    const auto renewing = published(renewTold, grant);
    control("fail-ack", {{"event", "screen.renew"}, {"code", "SCREEN_SHARE_SESSION_SUPERSEDED"}});
    time->advance(async::Millis(config.renewAfterMs));
    ASSERT_TRUE(pumpUntil([&] { return !renewTold.errors().empty(); }));
    EXPECT_EQ(renewTold.errors().front(), "SCREEN_SHARE_SESSION_SUPERSEDED");
    ASSERT_FALSE(renewTold.sources.empty());
    EXPECT_EQ(renewTold.sources.back().stage, ScreenSourceStage::renewSignaling);
    EXPECT_EQ(renewTold.sources.back().errorClass, "Signaling");

    Told viewerTold;
    const auto viewerGrant = watchGrant(grant);
    const auto viewer = watching(viewerTold, viewerGrant);
    control("revoke-role", {{"watchSessionId", viewerGrant.viewerSession.id.toStdString()}});
    ASSERT_TRUE(pumpUntil([&] { return !viewerTold.errors().empty(); }));
    EXPECT_EQ(viewerTold.errors().front(), "SCREEN_SHARE_SESSION_SUPERSEDED");
    ASSERT_FALSE(viewerTold.events.empty());
    EXPECT_EQ(viewerTold.events.back().stage, ScreenDiagnosticStage::failed);
}

TEST_F(ScreenShareRuntimeServiceTest, AViewerTakesItsRouteAndOnlyNewerAssignmentsReplaceIt)
{
    Told publisherTold;
    Told viewerTold;
    const auto grant = startShare();
    const auto publisher = published(publisherTold, grant);
    const auto viewerGrant = watchGrant(grant);
    const auto viewer = watching(viewerTold, viewerGrant);
    const QString watchId = viewerGrant.viewerSession.id;
    ASSERT_TRUE(pumpUntil([&] { return viewer->assignment(watchId) && publisher->assignment(watchId); }));
    const auto first = viewer->assignment(watchId)->routeEpoch;

    const json advanced = control("assign-route", {{"watchSessionId", watchId.toStdString()}});
    ASSERT_TRUE(pumpUntil([&] { return viewer->assignment(watchId)->routeEpoch > first; }));
    EXPECT_EQ(viewer->routeEpoch(), viewer->assignment(watchId)->routeEpoch);
    ASSERT_TRUE(pumpUntil([&] { return publisher->assignment(watchId)->routeEpoch > first; }));
    EXPECT_TRUE(viewerTold.errors().empty());
    EXPECT_TRUE(publisherTold.errors().empty());
}

TEST_F(ScreenShareRuntimeServiceTest, StopReleasesTheSocketAndZeroesTheKey)
{
    Told told;
    const auto grant = startShare();
    const auto publisher = published(told, grant);
    ASSERT_TRUE(publisher->holdsMediaKey());
    const auto updatesBefore = told.updates.size();
    await(publisher->stop());
    EXPECT_TRUE(publisher->isStopped());
    EXPECT_FALSE(publisher->holdsMediaKey());
    EXPECT_FALSE(publisher->isBound());
    ASSERT_TRUE(pumpUntil([&] { return shareState(grant.share.id)["publisherBound"] == false; }));
    // Nothing fires after stop: not the renewal, not the lease.
    const auto renewals = received("screen.renew");
    time->advance(60s);
    pumpFor(50);
    EXPECT_EQ(received("screen.renew"), renewals);
    EXPECT_EQ(told.updates.size(), updatesBefore);
    // A second stop does nothing.
    await(publisher->stop());
    EXPECT_EQ(told.updates.size(), updatesBefore);
}

} // namespace

namespace {

struct InboundCase {
    const char *event;
    const char *data; // JSON text; "<share>" stands for the runtime's share id
    std::optional<int> viewerCount;
    std::optional<const char *> error;
};

TEST_F(ScreenShareRuntimeServiceTest, InboundStateAndErrorsApplyByTheirShareAndShape)
{
    const InboundCase cases[] = {
        {"screen.state", R"({"shareId": "<share>", "viewerCount": 3})", 3, std::nullopt},
        {"screen.state", R"({"viewerCount": 2})", 2, std::nullopt},
        {"screen.state", R"({"shareId": "ssh_another", "viewerCount": 1})", std::nullopt, std::nullopt},
        {"screen.state", R"({"viewerCount": "1"})", std::nullopt, std::nullopt},
        {"screen.error", R"({"code": "RATE_LIMITED"})", std::nullopt, std::nullopt},
        {"screen.error", R"({"code": 7})", std::nullopt, std::nullopt},
        {"screen.route-revoked", R"({"shareId": "<share>"})", std::nullopt, std::nullopt},
        {"screen.state", R"({"viewerCount": 5})", std::nullopt, "SCREEN_SHARE_MEDIA_FAILED"},
        // Failed, the runtime is no longer bound: what comes now waits for a bind that never comes.
        {"screen.error", R"({"code": "SCREEN_SHARE_FORBIDDEN"})", std::nullopt, std::nullopt},
    };
    Told told;
    const auto grant = startShare();
    const auto publisher = published(told, grant);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.event) + " " + c.data);
        QString text = QString::fromUtf8(c.data);
        text.replace(QStringLiteral("<share>"), grant.share.id);
        const auto updatesBefore = told.updates.size();
        const auto errorsBefore = told.errors().size();
        control("flood", {{"event", c.event}, {"data", json::parse(text.toStdString())}, {"count", 1},
                          {"userId", vantrel::test::LocalService::sampleUserId}});
        const bool changes = c.viewerCount || c.error;
        const bool heard = pumpUntil([&] { return told.updates.size() > updatesBefore; }, changes ? 8000 : 300);
        EXPECT_EQ(heard, changes);
        if (c.viewerCount) {
            ASSERT_TRUE(heard);
            EXPECT_EQ(told.updates.back().viewerCount, *c.viewerCount);
        }
        const auto errors = told.errors();
        if (c.error) {
            ASSERT_EQ(errors.size(), errorsBefore + 1);
            EXPECT_EQ(errors.back(), QString::fromLatin1(*c.error));
        } else {
            EXPECT_EQ(errors.size(), errorsBefore);
        }
    }
}

} // namespace

namespace {

TEST_F(ScreenShareRuntimeServiceTest, OneSharedConnectAndAStopDuringTheHandshakeEndsQuietly)
{
    Told told;
    const auto grant = startShare();
    control("stall");
    const auto publisher = runtime(told, vantrel::test::LocalService::sampleToken, api);
    const auto first = publisher->prepareSignaling();
    EXPECT_TRUE(first.sameAs(publisher->prepareSignaling()));
    auto publishing = async::SharedFuture<void>::fromTask(publisher->publish(grant, capture, config));
    pumpFor(50);
    EXPECT_FALSE(publishing.isReady());
    const auto updatesBefore = told.updates.size();
    await(publisher->stop());
    ASSERT_TRUE(pumpUntil([&] { return publishing.isReady(); }));
    EXPECT_FALSE(publishing.hasFailed()) << "a stopped attempt ends without an error";
    EXPECT_EQ(screenOutcome(publisher->prepareSignaling()), "SCREEN_SHARE_SESSION_SUPERSEDED");
    control("stall", {{"on", false}});
    time->advance(60s);
    pumpFor(100);
    EXPECT_EQ(received("screen.bind"), 0U);
    EXPECT_EQ(told.updates.size(), updatesBefore);
    EXPECT_FALSE(publisher->holdsMediaKey());
}

} // namespace

namespace {

// Events that come before the bind is applied wait for it, up to 64; the 65th fails the runtime.
class ScreenShareRuntimeBufferTest : public ScreenShareRuntimeServiceTest {
protected:
    void floodBeforeTheBind(int sent, Told &told)
    {
        const auto grant = startShare();
        gate->hold = true;
        const auto publisher = runtime(told, vantrel::test::LocalService::sampleToken, api);
        auto publishing = async::SharedFuture<void>::fromTask(publisher->publish(grant, capture, config));
        ASSERT_TRUE(pumpUntil([&] { return !gate->held.empty(); }));
        control("flood", {{"event", "screen.state"}, {"data", {{"viewerCount", 1}}}, {"count", sent},
                          {"userId", vantrel::test::LocalService::sampleUserId}});
        pumpFor(400);
        EXPECT_FALSE(publisher->isBound());
        gate->release();
        ASSERT_TRUE(pumpUntil([&] { return publishing.isReady(); }));
        ASSERT_FALSE(publishing.hasFailed());
        pumpFor(50);
    }
    static long countedOnes(const Told &told)
    {
        return std::count_if(told.updates.begin(), told.updates.end(),
                             [](const ScreenRuntimeUpdate &u) { return u.viewerCount == 1; });
    }
};

TEST_F(ScreenShareRuntimeBufferTest, SixtyFourEventsWaitForTheBindAndApplyAfterIt)
{
    Told told;
    floodBeforeTheBind(64, told);
    EXPECT_EQ(countedOnes(told), 64);
    EXPECT_TRUE(told.errors().empty());
}

TEST_F(ScreenShareRuntimeBufferTest, TheSixtyFifthEventBeforeTheBindIsAnInvalidSignal)
{
    Told told;
    floodBeforeTheBind(65, told);
    ASSERT_FALSE(told.errors().empty());
    EXPECT_EQ(told.errors().front(), "SCREEN_SHARE_SIGNAL_INVALID");
}

} // namespace
