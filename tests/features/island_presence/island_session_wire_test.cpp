// Two clients on one island through the local service's "island-session" namespace.
#include "base/async/qt_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/realtime/socketio/socket_io_client.h"
#include "features/island_presence/controllers/island_co_presence_controller.h"
#include "features/island_presence/data/socket_io_island_session_transport.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

using vantrel::test::LocalService;
using vantrel::test::waitUntil;

namespace {

const QString island = QStringLiteral("isl_tinglan_0001");
const QString firstUser = QStringLiteral("usr_demo_0001");
const QString thirdUser = QStringLiteral("usr_demo_0003");

// One client process's worth of co-presence: its own socket.io client, transport and controller.
struct Client {
    // Members are built in declaration order, client, transport, controller, and each initialiser
    // uses the ones before it. Reordering the fields would hand an empty pointer to the next
    // object.
    Client(async::Scheduler &scheduler, const AppConfig &config, QString token)
        : client(std::make_shared<socketio::SocketIoClient>(scheduler)),
          transport(std::make_shared<SocketIoIslandSessionTransport>(
              config.clientIdentity(),
              [c = client](const QUrl &url, const socketio::SocketIoOptions &options) {
                  // The factory holds its own shared pointer to the client, so the socket client
                  // lives at least as long as the transport's copy of this function.
                  return createIslandSessionSocketPeer(c, url, options);
              })),
          controller(std::make_unique<IslandCoPresenceController>(
              [token]() -> QCoro::Task<std::optional<QString>> {
                  std::optional<QString> value = token;
                  co_return value;
              },
              transport, config.wsUrl, scheduler))
    {
    }
    // The controller goes first, while the transport and socket client it works with still exist.
    ~Client() { controller.reset(); }

    [[nodiscard]] const IslandCoPresenceState &state() const { return controller->state(); }
    [[nodiscard]] std::optional<IslandCoPresencePoint> positionOf(const QString &userId) const
    {
        // An empty result has two meanings: the user is not listed, or is listed without a
        // position. Tests that care about leaving look the member up directly instead.
        const auto *member = state().membersByUserId.find(userId);
        return member ? member->position : std::nullopt;
    }

    std::shared_ptr<socketio::SocketIoClient> client;
    std::shared_ptr<SocketIoIslandSessionTransport> transport;
    std::unique_ptr<IslandCoPresenceController> controller;
};

class IslandSessionWireTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the config below is built from the port of its
        // service.
        LocalServiceTest::SetUp();
        config = AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port())));
    }

    // Starts a client and waits on its visible state instead of on the returned task. A timeout is
    // recorded with EXPECT, so the client is returned even if it never came online, and the
    // calling test carries on.
    std::unique_ptr<Client> online(const QString &token, const QString &userId)
    {
        auto client = std::make_unique<Client>(scheduler, config, token);
        auto started = client->controller->start(island, userId);
        EXPECT_TRUE(waitUntil([&] { return client->state().status == IslandCoPresenceStatus::online; }, 15000));
        return client;
    }
    // Posts to the service's control endpoint for this namespace, which lets a test act on
    // connections from the server side.
    nlohmann::json sessionControl(const QString &action, const nlohmann::json &body)
    {
        return service().control("POST", QStringLiteral("/__control/namespace/island-session/") + action, body);
    }

    // Each client keeps using this scheduler by reference. As a fixture member it outlives the
    // clients, which are locals of the test bodies.
    async::QtScheduler scheduler;
    AppConfig config;
};

TEST_F(IslandSessionWireTest, TwoClientsSeeEachOtherMove)
{
    // The order matters: the first must be online before the third joins, or the third's snapshot
    // would not contain it.
    auto first = online(QString::fromLatin1(LocalService::sampleToken), firstUser);
    auto third = online(QStringLiteral("vantrel-third-token"), thirdUser);
    // Both hold control at once because they are different users; control is contested only
    // between clients of the same user, as the next test shows.
    ASSERT_TRUE(first->state().canControl);
    ASSERT_TRUE(third->state().canControl);
    // Each learned of the other: the first through a member update, the third from its snapshot.
    ASSERT_TRUE(waitUntil([&] { return first->state().membersByUserId.find(thirdUser) != nullptr; }));
    EXPECT_TRUE(third->state().membersByUserId.find(firstUser));

    // The return value only says that the sender accepted the move, so its arrival at the other
    // client is awaited separately.
    ASSERT_TRUE(third->controller->move({0.25, 0.75}));
    EXPECT_TRUE(waitUntil([&] { return first->positionOf(thirdUser) == IslandCoPresencePoint{0.25, 0.75}; }));
    ASSERT_TRUE(first->controller->move({0.4, 0.6}));
    EXPECT_TRUE(waitUntil([&] { return third->positionOf(firstUser) == IslandCoPresencePoint{0.4, 0.6}; }));

    // The third leaves: the first stops showing it.
    third->controller->stop();
    // Leaving removes the entry altogether, so the check is for a missing member and not for an
    // offline status.
    EXPECT_TRUE(waitUntil([&] { return first->state().membersByUserId.find(thirdUser) == nullptr; }));
}

TEST_F(IslandSessionWireTest, HandsControlOverBetweenClientsOfOneUser)
{
    // Both clients use the same token and user id. The first to join gets control, and the second
    // comes online without it.
    auto desk = online(QString::fromLatin1(LocalService::sampleToken), firstUser);
    auto laptop = online(QString::fromLatin1(LocalService::sampleToken), firstUser);
    EXPECT_TRUE(desk->state().canControl);
    EXPECT_FALSE(laptop->state().canControl);
    // Without control a move is turned down by the return value, at the caller's side.
    EXPECT_FALSE(laptop->controller->move({0.5, 0.5}));

    // Hiding the desk gives up control, and the service then passes it to the laptop without the
    // laptop asking.
    desk->controller->setVisible(false);
    ASSERT_TRUE(waitUntil([&] { return laptop->state().canControl; }));
    EXPECT_TRUE(laptop->controller->move({0.3, 0.3}));

    // Visible again, the desk asks for control and gets it only once the laptop lets go.
    desk->controller->setVisible(true);
    // Unlike move, this returns true without control being held: the target is remembered and
    // carried out once control arrives. That is why (0.9, 0.9) shows up only after the laptop is
    // hidden.
    EXPECT_TRUE(desk->controller->requestDirectMove({0.9, 0.9}));
    laptop->controller->setVisible(false);
    EXPECT_TRUE(waitUntil([&] { return desk->positionOf(firstUser) == IslandCoPresencePoint{0.9, 0.9}; }));
    EXPECT_TRUE(desk->state().canControl);
}

TEST_F(IslandSessionWireTest, RejoinsAfterADroppedConnectionAndIgnoresBrokenPayloads)
{
    auto first = online(QString::fromLatin1(LocalService::sampleToken), firstUser);
    auto third = online(QStringLiteral("vantrel-third-token"), thirdUser);
    // The two entries are the first user itself and the third, so the user's own entry counts
    // towards the size.
    ASSERT_TRUE(waitUntil([&] { return first->state().membersByUserId.size() == 2; }));
    // A copy, not a reference, so that it keeps the state from before the broken payloads.
    const IslandCoPresenceMembers shown = first->state().membersByUserId;

    // Broken payloads from the service change nothing that is shown.
    for (const auto &payload : {
             nlohmann::json{{"islandId", island.toStdString()}, {"userId", thirdUser.toStdString()},
                            {"position", {{"x", 2}, {"y", 0}}}, {"occurredAt", "2030-01-01T00:00:00Z"}},
             nlohmann::json{{"islandId", island.toStdString()}, {"userId", thirdUser.toStdString()},
                            {"position", {{"x", 0.1}, {"y", 0.1}}}, {"occurredAt", "2030-01-01T00:00:00Z"},
                            {"extra", true}},
             nlohmann::json{{"islandId", island.toStdString()}, {"userId", 7}}}) {
        service().emitEvent(QStringLiteral("island-session"), QStringLiteral("avatar.moved"), payload);
    }
    // This snapshot has no "self" object. Were it accepted, its empty member list would wipe out
    // both entries.
    service().emitEvent(QStringLiteral("island-session"), QStringLiteral("session.snapshot"),
                        nlohmann::json{{"islandId", island.toStdString()}, {"members", nlohmann::json::array()}});
    ASSERT_TRUE(third->controller->move({0.33, 0.66})); // a good move after them still arrives
    ASSERT_TRUE(waitUntil([&] { return first->positionOf(thirdUser) == IslandCoPresencePoint{0.33, 0.66}; }));
    // Compared only after the good move has shown up, which gives the payloads sent before it time
    // to have an effect.
    EXPECT_EQ(first->state().membersByUserId.size(), shown.size());

    // A network loss: offline, then back online by the client library's own reconnect.
    EXPECT_GE(sessionControl(QStringLiteral("drop"), {{"userId", firstUser.toStdString()}}).value("dropped", 0), 1);
    // The offline state has to be seen first; otherwise the next wait could pass on the old online
    // status before the loss was noticed.
    ASSERT_TRUE(waitUntil([&] { return first->state().status == IslandCoPresenceStatus::offline; }));
    EXPECT_TRUE(waitUntil([&] { return first->state().status == IslandCoPresenceStatus::online; }, 20000));
    // The first join gave one snapshot, so a revision of at least 2 proves that the client
    // rejoined the island and took a fresh one, not merely that the socket came back.
    EXPECT_GE(first->state().snapshotRevision, 2);
}

TEST_F(IslandSessionWireTest, RefusedConnectionsEndInTheirFailure)
{
    // An unknown token is refused as unauthenticated, whereas the outsider below has an accepted
    // token and fails only at the join.
    Client stranger(scheduler, config, QStringLiteral("not-a-token"));
    auto started = stranger.controller->start(island, QStringLiteral("usr_nobody"));
    ASSERT_TRUE(waitUntil([&] { return stranger.state().status == IslandCoPresenceStatus::failed; }, 15000));
    EXPECT_EQ(stranger.state().failureCode, QStringLiteral("UNAUTHENTICATED"));

    // The second user is not a member of this island: the join is refused.
    Client outsider(scheduler, config, QStringLiteral("vantrel-second-token"));
    auto joined = outsider.controller->start(island, QStringLiteral("usr_demo_0002"));
    // Waits for the code instead of the status, then checks that the refusal is final: the client
    // ends in failed and not in offline.
    ASSERT_TRUE(waitUntil([&] { return outsider.state().failureCode.has_value(); }, 15000));
    EXPECT_EQ(outsider.state().failureCode, QStringLiteral("FORBIDDEN"));
    EXPECT_EQ(outsider.state().status, IslandCoPresenceStatus::failed);
}

} // namespace
