/*
 * Runs an IslandCoPresenceController against a fake socket transport. Tests feed it events with
 * deliver(), read the commands it sent as lines of text with take(), which also empties them, and
 * move a virtual clock by hand. A session starts with start(), then the microtasks that fetch the
 * token, then a connected event and a snapshot; goOnline() goes through these steps. Events carry
 * the generation of their socket, and control changes carry a revision, so that late ones can be
 * told apart from current ones.
 */
#include "base/async/virtual_scheduler.h"
#include "features/island_presence/controllers/island_co_presence_controller.h"
#include "features/island_presence/domain/island_co_presence_rules.h"
#include "support/fakes/fake_island_session_transport.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace std::chrono_literals;

namespace {

const QString island = QStringLiteral("isl_1");
const QString self = QStringLiteral("u-self");
const QString peer = QStringLiteral("u-peer");

using FakeTransport = FakeIslandSessionTransport;

class IslandCoPresenceControllerTest : public ::testing::Test {
protected:
    IslandCoPresenceControllerTest()
    {
        transport = std::make_shared<FakeTransport>();
        controller = std::make_unique<IslandCoPresenceController>(
            [this]() -> QCoro::Task<std::optional<QString>> {
                std::optional<QString> copy = token; // co_return of a member would move from it
                co_return copy;
            }, transport,
            QStringLiteral("ws://h"), scheduler);
        QObject::connect(controller.get(), &IslandCoPresenceController::changed, controller.get(),
                         [this] { ++changes; });
    }

    // Message times count from a fixed base and are independent of the virtual clock. What matters
    // is their order: at(20) is older than at(30).
    QDateTime at(qint64 ms) const { return QDateTime::fromMSecsSinceEpoch(1800000000000LL + ms, Qt::UTC); }
    IslandCoPresenceMember member(const QString &userId, std::optional<IslandCoPresencePoint> position,
                                  qint64 ms = 0) const
    {
        return {userId, userId + QStringLiteral(" name"), IslandCoPresenceMemberStatus::online, at(ms), position};
    }
    // Read anew on each call, because a restart moves the transport to a new generation. A test
    // that needs the old one must save it first.
    quint64 gen() const { return transport->generation; }

    // Started, connected and given a snapshot with both users; `control` grants control.
    void goOnline(bool control = true, std::optional<IslandCoPresencePoint> ownPosition = IslandCoPresencePoint{0.5, 0.5})
    {
        auto started = controller->start(island, self);
        // The token is fetched by a coroutine, so the connect command goes out only after the
        // microtasks have run.
        scheduler.runMicrotasks();
        transport->deliver(IslandSessionTransportConnected{gen()});
        // The snapshot sets control revision 1, so later control updates need 2 or more to take
        // effect. As the default gives the viewer a position, no spawn move is sent.
        transport->deliver(IslandSessionTransportSnapshot{
            gen(), island, {member(self, ownPosition), member(peer, IslandCoPresencePoint{0.1, 0.1})}, control, 1});
        // Clears the commands and the change count of the start-up, so that a test sees just what
        // it causes itself.
        transport->take();
        changes = 0;
    }

    const IslandCoPresenceState &state() const { return controller->state(); }

    // The controller is declared after the scheduler, token and transport and is therefore
    // destroyed before them. Its token callback reads the fixture's token through this.
    async::VirtualScheduler scheduler;
    std::optional<QString> token = QStringLiteral("tok");
    std::shared_ptr<FakeTransport> transport;
    std::unique_ptr<IslandCoPresenceController> controller;
    int changes = 0;
};

TEST_F(IslandCoPresenceControllerTest, JoinsOnEveryConnectAndPlacesMembersWithoutPosition)
{
    auto started = controller->start(island, self);
    scheduler.runMicrotasks();
    EXPECT_EQ(state().status, IslandCoPresenceStatus::connecting);
    transport->deliver(IslandSessionTransportConnected{gen()});
    transport->deliver(IslandSessionTransportSnapshot{
        gen(), island, {member(peer, std::nullopt), member(self, std::nullopt)}, true, 3});
    EXPECT_EQ(state().status, IslandCoPresenceStatus::online);
    ASSERT_EQ(state().membersByUserId.size(), 2);
    EXPECT_EQ(state().membersByUserId.values().front().userId, peer); // wire order kept
    // The spawn point is computed from the island and user ids, so the test can work out the same
    // point for itself.
    const auto spawn = stableIslandCoPresenceSpawn(island, self);
    EXPECT_EQ(state().membersByUserId.find(self)->position, spawn);
    EXPECT_TRUE(state().canControl);
    EXPECT_EQ(state().controlRevision, 3);
    // The service learns where the own avatar was placed.
    EXPECT_EQ(transport->take(), (QStringList{"connect tok", "join isl_1 1",
                                              QStringLiteral("move %1 %2").arg(spawn.x).arg(spawn.y)}));

    transport->deliver(IslandSessionTransportDisconnected{gen()});
    EXPECT_EQ(state().status, IslandCoPresenceStatus::offline);
    // Without a connection nothing is known about the others, so the peer is removed while the own
    // member stays, marked offline.
    ASSERT_EQ(state().membersByUserId.size(), 1);
    EXPECT_EQ(state().membersByUserId.find(self)->status, IslandCoPresenceMemberStatus::offline);
    transport->deliver(IslandSessionTransportConnected{gen()});
    // A reconnect keeps the generation and needs no new connect command, but the island has to be
    // joined again.
    EXPECT_EQ(transport->take(), QStringList{"join isl_1 1"});

    // Another island's or an older socket's messages change nothing.
    transport->deliver(IslandSessionTransportSnapshot{gen(), QStringLiteral("other"), {}, true, 9});
    transport->deliver(IslandSessionTransportSnapshot{gen() - 1, island, {}, true, 9});
    EXPECT_EQ(state().status, IslandCoPresenceStatus::offline);
}

// Sends are at least 100 ms apart. 0.2 goes out at 0 ms; 0.3 at 40 ms and 0.4 at 70 ms have to
// wait. Nothing is sent at 99 ms, and at 100 ms the latest point, 0.4, goes out; 0.3 is never
// sent.
TEST_F(IslandCoPresenceControllerTest, ThrottlesOwnMovesWithATrailingSend)
{
    goOnline();
    EXPECT_TRUE(controller->move({0.2, 0.2}));
    scheduler.advance(40ms);
    EXPECT_TRUE(controller->move({0.3, 0.3}));
    EXPECT_EQ(state().membersByUserId.find(self)->position, (IslandCoPresencePoint{0.3, 0.3})); // at once locally
    scheduler.advance(30ms);
    EXPECT_TRUE(controller->move({0.4, 0.4}));
    EXPECT_EQ(transport->take(), QStringList{"move 0.2 0.2"});
    scheduler.advance(29ms);
    EXPECT_TRUE(transport->take().isEmpty());
    scheduler.advance(1ms);
    EXPECT_EQ(transport->take(), QStringList{"move 0.4 0.4"});
    // Counts the three moves made locally, not the two that were sent.
    EXPECT_EQ(state().movementRevision, 3);

    // A trailing send after control was lost is dropped.
    scheduler.advance(50ms);
    // It is now 150 ms and the last send was at 100 ms, so this move waits for 200 ms. Control is
    // withdrawn before then.
    controller->move({0.6, 0.6});
    transport->deliver(IslandSessionTransportControlUpdated{gen(), island, false, 2});
    scheduler.advance(100ms);
    EXPECT_TRUE(transport->take().isEmpty());
    EXPECT_FALSE(controller->move({0.7, 0.7}));
    EXPECT_FALSE(controller->move({1.5, 0.7}));
}

// Remote moves are collected for 16 ms and then published as one change. Of the five here, the
// ones at 10, 30 and 40 ms count; the one at 20 ms is older than the pending 30, and "ghost" is
// not a member.
TEST_F(IslandCoPresenceControllerTest, FoldsRemoteMovesIntoOneBatch)
{
    goOnline();
    const qint64 revision = state().movementRevision;
    transport->deliver(IslandSessionTransportAvatarMoved{gen(), island, peer, {0.2, 0.2}, at(10)});
    transport->deliver(IslandSessionTransportAvatarMoved{gen(), island, peer, {0.4, 0.4}, at(30)});
    transport->deliver(IslandSessionTransportAvatarMoved{gen(), island, peer, {0.3, 0.3}, at(20)}); // older: dropped
    transport->deliver(IslandSessionTransportAvatarMoved{gen(), island, peer, {0.5, 0.5}, at(40)});
    transport->deliver(IslandSessionTransportAvatarMoved{gen(), island, QStringLiteral("ghost"), {0.5, 0.5}, at(40)});
    EXPECT_EQ(changes, 0);
    scheduler.advance(16ms);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(state().membersByUserId.find(peer)->position, (IslandCoPresencePoint{0.5, 0.5}));
    EXPECT_EQ(state().membersByUserId.find(peer)->updatedAt, at(40));
    // The revision grows by the number of accepted moves, 3, although observers were told once.
    EXPECT_EQ(state().movementRevision, revision + 3);
    // A move for an unknown user must not create a member.
    EXPECT_FALSE(state().membersByUserId.find(QStringLiteral("ghost")));

    // Older than what the member already holds: nothing.
    transport->deliver(IslandSessionTransportAvatarMoved{gen(), island, peer, {0.9, 0.9}, at(35)});
    scheduler.advance(16ms);
    EXPECT_EQ(changes, 1);

    // A flood keeps one pending move per user and still makes one change.
    for (int i = 0; i < 10000; ++i) {
        // The times rise with i, so each of the 10000 moves is newer than the last and counts in
        // the revision. The final one, i = 9999, has x = 0.999.
        transport->deliver(IslandSessionTransportAvatarMoved{gen(), island, peer, {0.001 * (i % 1000), 0.5}, at(100 + i)});
    }
    scheduler.advance(16ms);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(state().movementRevision, revision + 3 + 10000);
}

TEST_F(IslandCoPresenceControllerTest, AppliesMemberUpdates)
{
    goOnline();
    // Stamped 5 ms after the snapshot's members, so the update is newer and is applied.
    auto leaving = member(peer, std::nullopt, 5);
    leaving.status = IslandCoPresenceMemberStatus::offline;
    transport->deliver(IslandSessionTransportMemberUpdated{gen(), island, leaving});
    EXPECT_FALSE(state().membersByUserId.find(peer));

    auto ownOffline = member(self, std::nullopt, 5);
    ownOffline.status = IslandCoPresenceMemberStatus::offline;
    transport->deliver(IslandSessionTransportMemberUpdated{gen(), island, ownOffline});
    // Going offline removes a peer but not the viewer, whose entry stays with the new status.
    EXPECT_EQ(state().membersByUserId.find(self)->status, IslandCoPresenceMemberStatus::offline);

    transport->deliver(IslandSessionTransportMemberUpdated{gen(), island, member(QStringLiteral("new"), std::nullopt, 10)});
    EXPECT_FALSE(state().membersByUserId.find(QStringLiteral("new"))->position); // no spawn for updates
    transport->deliver(IslandSessionTransportMemberUpdated{gen(), island, member(QStringLiteral("new"), IslandCoPresencePoint{0.1, 0.1}, 9)});
    EXPECT_FALSE(state().membersByUserId.find(QStringLiteral("new"))->position); // older: ignored
}

TEST_F(IslandCoPresenceControllerTest, GrantsDirectMovesOnlyWithinTheirDeadline)
{
    goOnline(false);
    // Without control the move is not made yet: the target is remembered, the call returns true,
    // and the visibility command asks the service for control.
    EXPECT_TRUE(controller->requestDirectMove({0.8, 0.8}));
    EXPECT_EQ(transport->take(), QStringList{"visibility 1"});
    transport->deliver(IslandSessionTransportControlUpdated{gen(), island, false, 2}); // refusal: still pending
    transport->deliver(IslandSessionTransportControlUpdated{gen(), island, true, 1});  // older: ignored
    EXPECT_FALSE(state().canControl);
    scheduler.advance(1000ms);
    // The grant arrives 1000 ms after the request, within the deadline, so the remembered move is
    // made locally and sent.
    transport->deliver(IslandSessionTransportControlUpdated{gen(), island, true, 3});
    EXPECT_EQ(state().membersByUserId.find(self)->position, (IslandCoPresencePoint{0.8, 0.8}));
    EXPECT_EQ(transport->take(), QStringList{"move 0.8 0.8"});

    transport->deliver(IslandSessionTransportControlUpdated{gen(), island, false, 4});
    EXPECT_TRUE(controller->requestDirectMove({0.2, 0.2}));
    // This time the grant comes 3001 ms after the request. The target 0.2 has lapsed, so the
    // avatar stays at 0.8.
    scheduler.advance(3001ms);
    transport->deliver(IslandSessionTransportControlUpdated{gen(), island, true, 5});
    EXPECT_EQ(state().membersByUserId.find(self)->position, (IslandCoPresencePoint{0.8, 0.8}));
}

TEST_F(IslandCoPresenceControllerTest, HiddenClientsNeverHoldControl)
{
    goOnline();
    controller->move({0.2, 0.2});
    scheduler.advance(10ms);
    controller->move({0.3, 0.3}); // pending trailing send
    // Hiding gives up control at once and cancels the waiting move to 0.3, so the 200 ms that
    // follow bring no further send.
    controller->setVisible(false);
    EXPECT_FALSE(state().canControl);
    EXPECT_FALSE(state().visibleToPeers);
    scheduler.advance(200ms);
    EXPECT_EQ(transport->take(), (QStringList{"move 0.2 0.2", "visibility 0"}));
    // Both messages offer control with newer revisions, 9 and 10. While the client is hidden the
    // offer is not taken, whatever the revision.
    transport->deliver(IslandSessionTransportControlUpdated{gen(), island, true, 9});
    transport->deliver(IslandSessionTransportSnapshot{gen(), island, {member(self, std::nullopt)}, true, 10});
    EXPECT_FALSE(state().canControl);
    EXPECT_TRUE(transport->take().isEmpty()); // no spawn move while hidden
}

TEST_F(IslandCoPresenceControllerTest, FallsOfflineAfterSilenceOnlyWhileHoldingControl)
{
    goOnline(false);
    // 31 s of silence is harmless here because the viewer does not hold control.
    scheduler.advance(31s);
    EXPECT_EQ(state().status, IslandCoPresenceStatus::online);

    transport->deliver(IslandSessionTransportControlUpdated{gen(), island, true, 2});
    scheduler.advance(29s);
    // A peer's move counts as a sign of life and restarts the 30 s limit. After the next 29 s, 58
    // s have passed since control was granted but 29 s since this message; one more second makes
    // 30 and the session goes offline.
    transport->deliver(IslandSessionTransportAvatarMoved{gen(), island, peer, {0.2, 0.2}, at(60000)});
    scheduler.advance(29s);
    EXPECT_EQ(state().status, IslandCoPresenceStatus::online);
    scheduler.advance(1s);
    EXPECT_EQ(state().status, IslandCoPresenceStatus::offline);
    EXPECT_EQ(state().membersByUserId.size(), 1);
    // The next snapshot brings it back.
    transport->deliver(IslandSessionTransportSnapshot{gen(), island, {member(self, IslandCoPresencePoint{0.5, 0.5})}, true, 3});
    EXPECT_EQ(state().status, IslandCoPresenceStatus::online);
}

TEST_F(IslandCoPresenceControllerTest, RestartsOnceThenRecordsTheFailure)
{
    auto started = controller->start(island, self);
    scheduler.runMicrotasks();
    // Saved now, because the restart below replaces the socket and gen() would then return the new
    // number.
    const quint64 first = gen();
    transport->deliver(IslandSessionTransportFailure{first, QStringLiteral("SESSION_CONNECT_FAILED")});
    // The restart asks for the token again, so the second connect also needs the microtasks to
    // run.
    scheduler.runMicrotasks();
    EXPECT_EQ(transport->take(), (QStringList{"connect tok", "disconnect", "connect tok"}));
    EXPECT_EQ(state().status, IslandCoPresenceStatus::connecting);

    transport->deliver(IslandSessionTransportFailure{first, QStringLiteral("FORBIDDEN")}); // replaced socket
    EXPECT_EQ(state().status, IslandCoPresenceStatus::connecting);

    // The single automatic restart is used up. The code is recorded, no command follows, and the
    // status stays connecting while a retry by hand remains possible.
    transport->deliver(IslandSessionTransportFailure{gen(), QStringLiteral("SESSION_CONNECT_FAILED")});
    EXPECT_EQ(state().failureCode, QStringLiteral("SESSION_CONNECT_FAILED"));
    EXPECT_TRUE(state().canRetryConnection());
    EXPECT_EQ(state().status, IslandCoPresenceStatus::connecting);
    EXPECT_TRUE(transport->take().isEmpty());

    auto again = controller->start(island, self);
    scheduler.runMicrotasks();
    // A refusal is final: even on a fresh start it brings no automatic restart, the status becomes
    // failed and no retry is offered.
    transport->deliver(IslandSessionTransportFailure{gen(), QStringLiteral("FORBIDDEN")});
    EXPECT_EQ(state().status, IslandCoPresenceStatus::failed);
    EXPECT_FALSE(state().canControl);
    EXPECT_FALSE(state().canRetryConnection());
    EXPECT_EQ(transport->take().back(), QStringLiteral("disconnect"));
}

TEST_F(IslandCoPresenceControllerTest, ControlNotHeldDropsControlOnly)
{
    goOnline();
    // This code concerns control and not the connection, so the session stays online and the
    // viewer just loses control.
    transport->deliver(IslandSessionTransportFailure{gen(), QStringLiteral("SESSION_CONTROL_NOT_HELD")});
    EXPECT_EQ(state().status, IslandCoPresenceStatus::online);
    EXPECT_FALSE(state().canControl);
    // A code the controller has no special handling for is recorded, but it does not end the
    // session.
    transport->deliver(IslandSessionTransportFailure{gen(), QStringLiteral("SOMETHING_ELSE")});
    EXPECT_EQ(state().failureCode, QStringLiteral("SOMETHING_ELSE"));
    EXPECT_EQ(state().status, IslandCoPresenceStatus::online);
}

TEST_F(IslandCoPresenceControllerTest, WithoutTokenFailsAndStopLeavesFirst)
{
    // The token callback reads this member at each start, so clearing it makes the start fail, and
    // setting it again lets the next one succeed.
    token.reset();
    auto started = controller->start(island, self);
    scheduler.runMicrotasks();
    EXPECT_EQ(state().status, IslandCoPresenceStatus::failed);
    EXPECT_EQ(state().failureCode, QStringLiteral("SESSION_AUTH_UNAVAILABLE"));

    token = QStringLiteral("tok");
    goOnline();
    controller->stop();
    // The leave command must come before the disconnect, since it needs the open connection.
    EXPECT_EQ(transport->take(), (QStringList{"leave isl_1", "disconnect"}));
    EXPECT_EQ(state().status, IslandCoPresenceStatus::stopped);
    // Stopping twice is allowed, and the second call sends nothing.
    controller->stop();
    EXPECT_TRUE(transport->take().isEmpty());

    controller->dispose();
    // dispose() sends a disconnect even though the session is already stopped, and then releases
    // the transport.
    EXPECT_EQ(transport->take(), (QStringList{"disconnect", "dispose"}));
}

} // namespace
